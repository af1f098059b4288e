#include "engine/sql/row_order.h"

#include <algorithm>
#include <numeric>

namespace vlm::sql {

RowOrder::RowOrder(const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending, INDEX rows) : rows_(rows) {
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k]->isScalar()) continue;
    if (keys[k]->size() != rows)
      throw RuntimeException("A sort key has " + std::to_string(keys[k]->size()) + " values for " +
                             std::to_string(rows) + " rows.");
    keys_.emplace_back(keys[k], keys[k]->getType(), keys[k]->getScale(), rows, "sort key " + std::to_string(k + 1));
    ascending_.push_back(k < ascending.size() ? ascending[k] : true);
  }
}

void RowOrder::sort(std::vector<INDEX>::iterator begin, std::vector<INDEX>::iterator end) const {
  if (keys_.empty()) return;
  std::stable_sort(begin, end, [&](INDEX a, INDEX b) {
    for (size_t k = 0; k < keys_.size(); ++k) {
      int c = keys_[k].compare(a, b);
      if (c != 0) return ascending_[k] ? c < 0 : c > 0;
    }
    return false;
  });
}

std::vector<INDEX> RowOrder::sorted() const {
  std::vector<INDEX> order(rows_);
  std::iota(order.begin(), order.end(), 0);
  sort(order.begin(), order.end());
  return order;
}

}  // namespace vlm::sql
