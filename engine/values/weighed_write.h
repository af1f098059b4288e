// Changes in place made whole at the memory limit (-maxMemSize): a write of values into
// the elements a vector already has (set, fill), or a change of many such writes (the
// columns of a table's rows), is weighed before its first write and refused then, with
// MemoryException and nothing changed, when the limit has no room for it; once begun it
// runs without refusals of the limit (memory_budget::CountOnly), so that it never stops
// with some elements, rows or columns written and others not. What it takes beyond its
// weight may pass the limit; the next change is then refused up front.
#pragma once

#include <optional>

#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm::weighed_write {

// The bytes that writing `value` (one scalar, or a vector of one value, for every element;
// or a vector of one value per element) into `count` elements of `target` may take: the
// buffers of the long texts written into text elements (a short text lives inside its
// element; a symbol pool adds each text it lacks once, none from a vector of its own
// pool); none for elements of a fixed width in storage of the vector's own, nor for an
// ANY vector, which holds the values given; a copy of `target` and the value for an array
// vector, which rebuilds its storage for a row of another length; otherwise the value's
// own memory for each element one value fills. Reads `value` alone, never the whole of
// `target`.
long long bytes(const Vector& target, const Constant& value, INDEX count);

// The bytes that writing element from[k] of `source` into element to[k] of `target`, for
// each k < count, may take (a null `to` or `from` stands for 0 .. count - 1): the buffer
// of each long text that does not fit the buffer of the text element it replaces (a
// symbol pool adds each text it lacks once, none from a vector of its own pool); the
// rows of an array vector as bytes() weighs them; none for elements of a fixed width in
// storage of the vector's own, nor for an ANY vector. Reads the elements written and
// replaced alone.
long long elementBytes(const Vector& target, const INDEX* to, const Vector& source, const INDEX* from, INDEX count);

// Whether the limit has room for `bytes` more now (checkHeadroom would let them pass).
bool fits(long long bytes);

// The bytes of writing `value` into the `count()` elements of the first `most` of `target`
// that the write touches, where `count` takes a pass over `target` to find them (its
// nulls): the bytes of all `most` (bytes above) when the limit has room for them, so that
// the pass is taken only near the limit; otherwise the bytes of the `count()` elements.
template <class Count>
long long boundedBytes(const Vector& target, const Constant& value, INDEX most, Count&& count) {
  const long long bound = bytes(target, value, most);
  return bound <= 0 || fits(bound) ? bound : bytes(target, value, count());
}

// The bytes a copy of `rows` rows of `vector` takes (getByIndices): by its mean row,
// long texts, arrays and spare capacity included, at least its element width.
long long copyBytes(const Vector& vector, INDEX rows);

// Weighs a change and lets it run unrefused while the scope lives: the calling thread's
// allocations are counted but not refused.
class Scope {
 public:
  // A change of `bytes` in all (weighed with bytes and copyBytes above), refused with
  // MemoryException, nothing counted, when the limit has no room for them; a change of
  // none is not refused.
  explicit Scope(long long bytes) { begin(bytes, true); }
  // The write of `value` into `count` elements of `target` (bytes above). A write weighed
  // at nothing is left as it is, except into a symbol pool, which a new short symbol
  // grows too; so is the write of one element, which is done whole or refused by itself.
  Scope(const Vector& target, const Constant& value, INDEX count) {
    if (count > 1) begin(weighed_write::bytes(target, value, count), target.getType() == DT_SYMBOL);
  }

 private:
  void begin(long long bytes, bool always);

  std::optional<memory_budget::CountOnly> unrefused_;
};

// Writes element from[k] of `source` into element to[k] of `target` for each k < count (a
// null `to` or `from` stands for 0 .. count - 1; no position of `to` twice, none of them
// read by a later write), whole: weighed before the first write (elementBytes) and
// refused then, with MemoryException and nothing changed, when the limit has no room for
// them; an array vector takes them in one rebuild of its storage. For the builtins that
// rewrite elements of their argument in place one by one (ffill!, bfill!, sort!). False
// when `target` refuses an element (a window, a value of another type): for elements of
// its own type, the callers', that is the first, before anything changed.
bool writeElements(Vector& target, const INDEX* to, const Vector& source, const INDEX* from, INDEX count);

}  // namespace vlm::weighed_write
