// A write of values into the elements a vector already has (set, fill), made whole at
// the memory limit (-maxMemSize): the memory it may take is weighed before the first
// element changes, and refused then, with MemoryException and nothing changed, when the
// limit has no room for it; once begun, the write runs without refusals of the limit
// (memory_budget::CountOnly), so that it never stops with some elements written and
// others not. What it takes beyond its weight may pass the limit; the next change is
// then refused up front.
#pragma once

#include <optional>

#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm::weighed_write {

// The bytes that writing `value` (one scalar for every element, or a vector of one value
// per element) into `count` elements of `target` may take: the buffers of the long texts
// written into text elements (a short text lives inside its element; a symbol pool adds
// each text once); none for elements of a fixed width in storage of the vector's own, nor
// for an ANY vector, which holds the values given; a copy of `target` and the value for
// an array vector, which rebuilds its storage for a row of another length; otherwise the
// value's own memory for each element a scalar fills.
long long bytes(const Vector& target, const Constant& value, INDEX count);

// Weighs the write of `value` into `count` elements of `target` (bytes above), refused
// with MemoryException, nothing counted, when the limit has no room for it; while the
// scope lives the calling thread's writes are counted but not refused. A write weighed at
// nothing is left as it is, except into a symbol pool, which a new short symbol grows too;
// so is the write of one element, which is done whole or refused by itself.
class Scope {
 public:
  Scope(const Vector& target, const Constant& value, INDEX count) {
    if (count > 1) begin(weighed_write::bytes(target, value, count), target.getType() == DT_SYMBOL);
  }

 private:
  void begin(long long bytes, bool always);

  std::optional<memory_budget::CountOnly> unrefused_;
};

}  // namespace vlm::weighed_write
