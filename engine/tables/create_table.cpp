// The table factories of Util.
#include <algorithm>

#include "engine/tables/basic_table.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"

namespace vlm {

// Hands the columns to BasicTable as given, with no check or conversion of its own.
TablePtr Util::createTable(const std::vector<std::string>& colNames, const std::vector<ConstantPtr>& cols) {
  return new BasicTable(cols, colNames);
}

// Builds each column at the requested size before the table exists, so a type that can't be a
// column throws without leaving a partial table.
TablePtr Util::createTable(const std::vector<std::string>& colNames, const std::vector<int>& colTypes, INDEX size,
                           INDEX capacity, const std::vector<int>& extraParams) {
  if (colNames.size() != colTypes.size())
    throw RuntimeException("A table needs one type per column name: " + std::to_string(colTypes.size()) +
                           " types for " + std::to_string(colNames.size()) + " names.");
  if (!extraParams.empty() && extraParams.size() != colTypes.size())
    throw RuntimeException("A table needs one extra type parameter per column: " +
                           std::to_string(extraParams.size()) + " for " + std::to_string(colTypes.size()) +
                           " columns.");
  if (size < 0 || capacity < 0) throw RuntimeException("The size and capacity of a table can't be negative.");
  // A capacity below the size is raised to it: size 10 with capacity 0 gives room for 10 rows.
  INDEX room = std::max(size, capacity);
  std::vector<ConstantPtr> cols;
  for (size_t i = 0; i < colTypes.size(); ++i) {
    // An empty extraParams means scale 0 for every column; otherwise entry i belongs to column i.
    int scale = extraParams.empty() ? 0 : extraParams[i];
    cols.push_back(column_values::createColumn(colTypes[i], scale, size, room));
  }
  return new BasicTable(cols, colNames);
}

}  // namespace vlm
