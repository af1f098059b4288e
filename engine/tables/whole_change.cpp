/*
 * Estimates the bytes a change of table rows may take, so that it can be weighed before its first
 * write. Both estimates multiply the row count by a mean row, taken from a vector's allocated
 * memory.
 */
#include "engine/tables/whole_change.h"

#include <algorithm>

namespace vlm::whole_change {

namespace {

// The bytes of a mean row of `vector`, at least its element width.
long long meanRow(const Vector& vector) {
  long long width = std::max<long long>(vector.getUnitLength(), 1);
  INDEX size = vector.size();
  // Rounds up: 3 rows in 100 bytes with elements of 8 give (100 + 2) / 3 = 34.
  return size > 0 ? std::max(width, (vector.getAllocatedMemory() + size - 1) / size) : width;
}

}  // namespace

long long copyBytes(const Vector& column, INDEX rows) { return rows > 0 ? meanRow(column) * rows : 0; }

long long writeBytes(const Vector& column, INDEX rows, const Constant& values) {
  // SYMBOL columns are weighed even when they have a data array.
  if (rows <= 0 || (!column.isView() && column.getType() != DT_SYMBOL && column.getDataArray())) return 0;
  long long perRow = values.isVector() ? meanRow(static_cast<const Vector&>(values))
                                       : std::max<long long>(column.getUnitLength(), 1) + values.getAllocatedMemory();
  return 2 * perRow * rows;
}

}  // namespace vlm::whole_change
