// Orders of rows by sort keys, for order by, context by ... csort and pivot labels.
#pragma once

#include <vector>

#include "engine/tables/column_keys.h"

namespace vlm::sql {

class RowOrder {
 public:
  // Keys are vectors of `rows` elements (a scalar key orders nothing), each ascending
  // or descending. Nulls sort first in ascending order.
  RowOrder(const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending, INDEX rows);
  // Sorts positions (rows of the keys) in place, stably.
  void sort(std::vector<INDEX>::iterator begin, std::vector<INDEX>::iterator end) const;
  // The stable sorted order of all rows.
  std::vector<INDEX> sorted() const;

 private:
  std::vector<ColumnKeys> keys_;
  std::vector<bool> ascending_;
  INDEX rows_;
};

}  // namespace vlm::sql
