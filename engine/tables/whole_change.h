// A change of the rows a table holds, made whole at the memory limit (-maxMemSize): it is
// weighed before its first write and refused then, with MemoryException and nothing
// changed, when the limit has no room for it; once begun it runs without refusals of the
// limit (memory_budget::CountOnly), so that it never stops with some columns changed and
// others not. What it takes beyond its weight may pass the limit; the next change is then
// refused up front.
#pragma once

#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm::whole_change {

// The bytes a copy of `rows` rows of `column` takes (getByIndices): by its mean row,
// long texts, arrays and spare capacity included, at least its element width.
long long copyBytes(const Vector& column, INDEX rows);
// The bytes that writing `rows` of `values` into `column` in place may take: none when
// its elements are of a fixed width in storage of its own; otherwise twice the rows (the
// values it builds, and the old ones until they go), each weighed by the mean row of
// `values` (a vector), or as one element and the value (a scalar written to every row).
// Reads `values` alone, never the whole column.
long long writeBytes(const Vector& column, INDEX rows, const Constant& values);

// Weighs a change of `bytes` (refused when the limit has no room for them) and lets the
// change run unrefused while it lives.
class Weighed {
 public:
  explicit Weighed(long long bytes) : weighed_(weigh(bytes)) {}

 private:
  static bool weigh(long long bytes) {
    memory_budget::checkHeadroom(bytes);
    return true;
  }

  bool weighed_;
  memory_budget::CountOnly unrefused_;
};

}  // namespace vlm::whole_change
