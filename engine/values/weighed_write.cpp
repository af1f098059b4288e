#include "engine/values/weighed_write.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "engine/util/util.h"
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

// The long texts of a pool's new elements: each text it lacks once.
class PoolGrowth {
 public:
  explicit PoolGrowth(const SymbolBase& pool) : pool_(pool) {}
  long long add(const std::string& text) {
    long long buffer = textBuffer(text.size());
    return buffer > 0 && seen_.insert(text).second && pool_.find(text) < 0 ? buffer : 0;
  }

 private:
  const SymbolBase& pool_;
  std::unordered_set<std::string_view> seen_;  // the long texts met
};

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
  std::optional<PoolGrowth> growth;
  if (pool) growth.emplace(*pool);
  for (INDEX i = 0, n = std::min(count, value.size()); i < n; ++i) {
    const std::string& text = value.getStringRef(i);
    total += growth ? growth->add(text) : textBuffer(text.size());
  }
  return total;
}

INDEX at(const INDEX* positions, INDEX k) { return positions ? positions[k] : k; }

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

long long elementBytes(const Vector& target, const INDEX* to, const Vector& source, const INDEX* from, INDEX count) {
  if (count <= 0) return 0;
  const int type = target.getType();
  if (type == DT_STRING || type == DT_BLOB) {
    if (!isText(source.getType())) return 0;
    // A text element takes a buffer of its own for a text longer than the one it holds
    // (CountedText::assign); a text that fits is written into the buffer held.
    long long total = 0;
    for (INDEX k = 0; k < count; ++k) {
      const std::string& text = source.getStringRef(at(from, k));
      if (text.size() > target.getStringRef(at(to, k)).capacity()) total += textBuffer(text.size());
    }
    return total;
  }
  if (type == DT_SYMBOL) {
    SymbolBasePtr pool = target.getSymbolBase();
    if (!pool || source.getSymbolBase().get() == pool.get() || !isText(source.getType())) return 0;
    PoolGrowth growth(*pool);
    long long total = 0;
    for (INDEX k = 0; k < count; ++k) total += growth.add(source.getStringRef(at(from, k)));
    return total;
  }
  return bytes(target, source, count);
}

bool writeElements(Vector& target, const INDEX* to, const Vector& source, const INDEX* from, INDEX count) {
  if (count <= 0) return true;
  if (isArrayType(target.getType())) {
    // Each row written one by one would rebuild the whole storage: one rebuild takes them
    // all, made anew before it replaces the old (done whole or refused by itself).
    VectorPtr rows = from ? source.getByIndices(from, count) : source.getSubVector(0, count);
    VectorPtr positions = Util::createVector(DT_INT, 0, count);
    if (to) {
      positions->appendInt(to, count);
    } else {
      std::vector<INDEX> all(static_cast<size_t>(count));
      for (INDEX k = 0; k < count; ++k) all[k] = k;
      positions->appendInt(all.data(), count);
    }
    return target.set(ConstantPtr(positions), ConstantPtr(rows));
  }
  Scope whole(elementBytes(target, to, source, from, count));
  for (INDEX k = 0; k < count; ++k)
    if (!target.set(at(to, k), source.get(at(from, k)))) return false;
  return true;
}

bool fits(long long bytes) {
  try {
    memory_budget::checkHeadroom(bytes);
    return true;
  } catch (const MemoryException&) {
    return false;
  }
}

long long copyBytes(const Vector& vector, INDEX rows) { return rows > 0 ? meanRow(vector) * rows : 0; }

void Scope::begin(long long bytes, bool always) {
  if (bytes > 0) memory_budget::checkHeadroom(bytes);
  if (bytes > 0 || always) unrefused_.emplace();
}

}  // namespace vlm::weighed_write
