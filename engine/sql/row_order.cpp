/*
 * Turns sort keys into the columns of a RowSort, in the order given, and sorts ranges of row
 * positions with it.
 */
#include "engine/sql/row_order.h"

namespace vlm::sql {

void addSortKeys(RowSort& sort, const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending) {
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k]->isScalar()) continue;
    if (keys[k]->size() != sort.rows())
      throw RuntimeException("A sort key has " + std::to_string(keys[k]->size()) + " values for " +
                             std::to_string(sort.rows()) + " rows.");
    sort.addColumn(keys[k], k < ascending.size() ? ascending[k] : true, "sort key " + std::to_string(k + 1));
  }
}

RowOrder::RowOrder(const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending, INDEX rows) : sort_(rows) {
  addSortKeys(sort_, keys, ascending);
}

void RowOrder::sort(std::vector<INDEX>::iterator begin, std::vector<INDEX>::iterator end) const {
  // An empty range may begin at the vector's end, which must not be dereferenced to get the
  // pointers below.
  if (begin == end) return;
  sort_.sort(&*begin, &*begin + (end - begin));
}

}  // namespace vlm::sql
