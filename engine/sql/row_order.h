// Orders of rows by sort keys, for order by, context by ... csort and pivot labels.
#pragma once

#include <vector>

#include "engine/tables/row_sort.h"

namespace vlm::sql {

class RowOrder {
 public:
  // Keys are vectors of `rows` elements (a scalar key orders nothing), each ascending
  // or descending. Nulls sort first in ascending order.
  RowOrder(const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending, INDEX rows);
  // Sorts positions (rows of the keys) in place, stably.
  void sort(std::vector<INDEX>::iterator begin, std::vector<INDEX>::iterator end) const;
  void sort(INDEX* begin, INDEX* end) const { sort_.sort(begin, end); }
  // The stable sorted order of all rows.
  std::vector<INDEX> sorted() const { return sort_.sorted(); }

 private:
  RowSort sort_;
};

// Adds the sort keys to `sort` after the keys it has: vectors of sort.rows() elements
// (a scalar orders nothing), ascending where `ascending` says so (true past its end).
void addSortKeys(RowSort& sort, const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending);

}  // namespace vlm::sql
