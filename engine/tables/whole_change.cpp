#include "engine/tables/whole_change.h"

#include <algorithm>

namespace vlm::whole_change {

long long copyBytes(const Vector& column, INDEX rows) {
  if (rows <= 0) return 0;
  long long perRow = std::max<long long>(column.getUnitLength(), 1);
  if (INDEX size = column.size(); size > 0) perRow = std::max(perRow, (column.getAllocatedMemory() + size - 1) / size);
  return perRow * rows;
}

long long writeBytes(const Vector& column, INDEX rows) {
  bool fixedWidth = !column.isView() && column.getType() != DT_SYMBOL && column.getDataArray();
  return fixedWidth ? 0 : 2 * copyBytes(column, rows);
}

}  // namespace vlm::whole_change
