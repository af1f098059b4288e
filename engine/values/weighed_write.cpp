#include "engine/values/weighed_write.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "engine_support/counted_text.h"

namespace vlm::weighed_write {

namespace {

bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

// The buffer a text of `length` bytes takes as an element (none when it fits inside).
long long textBuffer(size_t length) {
  return length > CountedText::kInside ? memory_budget::heapBlockBytes(length + 1) : 0;
}

// The buffers the long texts of `value` take written into `count` elements: each element
// its own, or (`distinct`: a symbol pool, which keeps a text once) each text once.
long long textBytes(const Constant& value, INDEX count, bool distinct) {
  if (!isText(value.getType())) return 0;  // a number written as text is short
  if (value.isScalar()) return textBuffer(value.getStringRef().size()) * (distinct ? 1 : count);
  long long total = 0;
  std::unordered_set<std::string_view> seen;  // the long texts met, for a pool
  for (INDEX i = 0, n = std::min(count, value.size()); i < n; ++i) {
    const std::string& text = value.getStringRef(i);
    long long buffer = textBuffer(text.size());
    if (buffer > 0 && (!distinct || seen.insert(text).second)) total += buffer;
  }
  return total;
}

}  // namespace

long long bytes(const Vector& target, const Constant& value, INDEX count) {
  if (count <= 0) return 0;
  const int type = target.getType();
  if (type == DT_STRING || type == DT_BLOB) return textBytes(value, count, false);
  if (type == DT_SYMBOL) return textBytes(value, count, true);
  if (type == DT_ANY) return 0;  // it holds the values given, not copies
  if (isArrayType(type)) return target.getAllocatedMemory() + value.getAllocatedMemory();
  if (!target.isView() && target.getDataArray()) return 0;
  return value.getAllocatedMemory() * (value.isScalar() ? count : 1);
}

void Scope::begin(long long bytes, bool always) {
  if (bytes > 0) memory_budget::checkHeadroom(bytes);
  if (bytes > 0 || always) unrefused_.emplace();
}

}  // namespace vlm::weighed_write
