/*
 * Keeps the sets of columns that recorded rows point into, adding a set only when its pointers
 * differ from the latest one's, so that a row is just two numbers.
 */
#include "plugins/backtest/quotation/recorded_rows.h"

#include <cstring>

namespace vlm::BacktestPlugin {

void RecordedRows::checkColumns(const std::vector<ConstantPtr>& columns) {
  // Compared as the pointers they hold, all at once.
  static_assert(sizeof(ConstantPtr) == sizeof(Constant*));
  auto sameColumns = [&](const std::vector<ConstantPtr>& kept) {
    return kept.size() == columns.size() &&
           (kept.empty() || std::memcmp(kept.data(), columns.data(), kept.size() * sizeof(ConstantPtr)) == 0);
  };
  if (columns_.empty() || !sameColumns(columns_.back())) columns_.push_back(columns);
  checked_ = &columns;
}

bool RecordedRows::restart() {
  rows_.clear();
  // A single set keeps its number 0, so nothing changes; of three sets, number 2 becomes number 0.
  if (columns_.size() <= 1) return false;
  columns_.erase(columns_.begin(), columns_.end() - 1);
  return true;
}

}  // namespace vlm::BacktestPlugin
