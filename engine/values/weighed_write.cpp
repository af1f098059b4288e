#include "engine/values/weighed_write.h"

#include <algorithm>

#include "engine_support/counted_text.h"

namespace vlm::weighed_write {

namespace {

bool isText(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

// The buffer a text of `length` bytes takes as an element (none when it fits inside).
long long textBuffer(size_t length) {
  return length > CountedText::kInside ? memory_budget::heapBlockBytes(length + 1) : 0;
}

// The buffers the long texts of `value` take as `count` elements.
long long textBytes(const Constant& value, INDEX count) {
  if (!isText(value.getType())) return 0;  // a number written as text is short
  if (value.isScalar()) return textBuffer(value.getStringRef().size()) * count;
  long long total = 0;
  for (INDEX i = 0, n = std::min(count, value.size()); i < n; ++i) total += textBuffer(value.getStringRef(i).size());
  return total;
}

}  // namespace

long long bytes(const Vector& target, const Constant& value, INDEX count) {
  if (count <= 0) return 0;
  const int type = target.getType();
  if (type != DT_SYMBOL && !target.isView() && target.getDataArray()) return 0;
  if (isText(type)) return textBytes(value, count);
  long long own = value.getAllocatedMemory() * (value.isScalar() ? count : 1);
  if (isArrayType(type)) own += target.getAllocatedMemory();
  return own;
}

bool Scope::weigh(long long bytes) {
  if (bytes > 0) memory_budget::checkHeadroom(bytes);
  return true;
}

}  // namespace vlm::weighed_write
