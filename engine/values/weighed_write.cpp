#include "engine/values/weighed_write.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "engine/values/symbol_base.h"
#include "engine_support/counted_text.h"

namespace vlm::weighed_write {

namespace {

bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

// The buffer a text of `length` bytes takes as an element (none when it fits inside).
long long textBuffer(size_t length) {
  return length > CountedText::kInside ? memory_budget::heapBlockBytes(length + 1) : 0;
}

// Whether `value` is one value for every element (a scalar, or a vector of one).
bool isOneValue(const Constant& value) { return value.isScalar() || value.size() == 1; }

// The buffers the long texts of `value` take written into `count` elements: each element
// its own, or (`pool`: a symbol pool, which keeps a text once) each text the pool lacks
// once.
long long textBytes(const Constant& value, INDEX count, const SymbolBase* pool) {
  if (!isText(value.getType())) return 0;  // a number written as text is short
  if (isOneValue(value)) {
    const std::string& text = value.isScalar() ? value.getStringRef() : value.getStringRef(0);
    long long buffer = textBuffer(text.size());
    if (!pool) return buffer * count;
    return buffer > 0 && pool->find(text) < 0 ? buffer : 0;
  }
  long long total = 0;
  std::unordered_set<std::string_view> seen;  // the long texts met, for a pool
  for (INDEX i = 0, n = std::min(count, value.size()); i < n; ++i) {
    const std::string& text = value.getStringRef(i);
    long long buffer = textBuffer(text.size());
    if (buffer > 0 && (!pool || (seen.insert(text).second && pool->find(text) < 0))) total += buffer;
  }
  return total;
}

// The bytes of a mean row of `vector`, at least its element width.
long long meanRow(const Vector& vector) {
  long long width = std::max<long long>(vector.getUnitLength(), 1);
  INDEX size = vector.size();
  return size > 0 ? std::max(width, (vector.getAllocatedMemory() + size - 1) / size) : width;
}

}  // namespace

long long bytes(const Vector& target, const Constant& value, INDEX count) {
  if (count <= 0) return 0;
  const int type = target.getType();
  if (type == DT_STRING || type == DT_BLOB) return textBytes(value, count, nullptr);
  if (type == DT_SYMBOL) {
    SymbolBasePtr pool = target.getSymbolBase();
    // The ids of a vector of the same pool are copied: its texts are all there.
    if (!pool || (value.isVector() && value.getSymbolBase().get() == pool.get())) return 0;
    return textBytes(value, count, pool.get());
  }
  if (type == DT_ANY) return 0;  // it holds the values given, not copies
  if (isArrayType(type)) return target.getAllocatedMemory() + value.getAllocatedMemory();
  if (!target.isView() && target.getDataArray()) return 0;
  return value.getAllocatedMemory() * (isOneValue(value) ? count : 1);
}

long long copyBytes(const Vector& vector, INDEX rows) { return rows > 0 ? meanRow(vector) * rows : 0; }

void Scope::begin(long long bytes, bool always) {
  if (bytes > 0) memory_budget::checkHeadroom(bytes);
  if (bytes > 0 || always) unrefused_.emplace();
}

}  // namespace vlm::weighed_write
