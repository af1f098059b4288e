#include "engine/ops/symbol_match.h"

#include <string>
#include <vector>

#include "engine/ops/elem_type.h"
#include "engine/ops/operand.h"
#include "engine/values/symbol_base.h"
#include "engine/values/vector.h"

namespace vlm::ops {

namespace symbol_match_detail {

// A pool much larger than the vector makes the marks cost more than comparing texts.
constexpr long long kPoolPerElement = 8;

bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL; }

}  // namespace symbol_match_detail

ConstantPtr symbolsAmong(const Constant& symbols, const Constant& texts, bool negate) {
  using namespace symbol_match_detail;
  if (symbols.isScalar() || symbols.getForm() != DF_VECTOR || symbols.getType() != DT_SYMBOL || !isText(texts.getType()))
    return ConstantPtr();
  SymbolBasePtr pool = symbols.getSymbolBase();
  if (!pool) return ConstantPtr();
  const INDEX n = symbols.size();
  const long long poolSize = pool->size();
  if (poolSize > kPoolPerElement * std::max<INDEX>(n, 1024)) return ConstantPtr();
  // Marks of the pool's ids: 1 for a wanted text (0 when negated). An id past the
  // marks (a text added to the pool after they were made) is not wanted.
  std::vector<char> marks(static_cast<size_t>(poolSize) + 1, negate ? 1 : 0);
  const INDEX wanted = texts.isScalar() ? 1 : texts.size();
  for (INDEX j = 0; j < wanted; ++j) {
    int id = pool->find(texts.isScalar() ? texts.getString() : texts.getString(j));
    if (id >= 0 && id < poolSize) marks[static_cast<size_t>(id)] = negate ? 0 : 1;
  }
  const char outsider = negate ? 1 : 0;
  const unsigned limit = static_cast<unsigned>(poolSize);
  ResultBuffer out(ElemType{DT_BOOL, 0}, n);
  char* hits = static_cast<char*>(out.data());
  const auto& vector = static_cast<const Vector&>(symbols);
  const int* direct = static_cast<const int*>(vector.getDataArray());
  parallel::forRange(n, [&](INDEX begin, INDEX end) {
    int buffer[kBlockSize];
    for (INDEX start = begin; start < end; start += kBlockSize) {
      const INDEX len = std::min(kBlockSize, end - start);
      const int* ids = direct ? direct + start : vector.getSymbolConst(start, len, buffer, pool.get(), false);
      char* o = hits + start;
      for (INDEX i = 0; i < len; ++i) {
        unsigned id = static_cast<unsigned>(ids[i]);
        o[i] = id < limit ? marks[id] : outsider;
      }
    }
  });
  return out.toVector(false);
}

}  // namespace vlm::ops
