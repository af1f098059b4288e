#include "engine/tables/whole_change.h"

#include <algorithm>

namespace vlm::whole_change {

long long copyBytes(const Vector& column, INDEX rows) {
  if (rows <= 0) return 0;
  long long perRow = std::max<long long>(column.getUnitLength(), 1);
  if (INDEX size = column.size(); size > 0) perRow = std::max(perRow, (column.getAllocatedMemory() + size - 1) / size);
  return perRow * rows;
}

long long writeBytes(const Vector& column, INDEX rows, const Constant* values) {
  if (!column.isView() && column.getType() != DT_SYMBOL && column.getDataArray()) return 0;
  long long bytes = copyBytes(column, rows);
  if (values && values->isVector()) bytes = std::max(bytes, copyBytes(static_cast<const Vector&>(*values), rows));
  return 2 * bytes;
}

}  // namespace vlm::whole_change
