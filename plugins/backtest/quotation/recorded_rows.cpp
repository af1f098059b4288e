#include "plugins/backtest/quotation/recorded_rows.h"

namespace vlm::BacktestPlugin {

void RecordedRows::record(const std::vector<ConstantPtr>& columns, int row) {
  auto sameColumns = [&](const std::vector<ConstantPtr>& kept) {
    if (kept.size() != columns.size()) return false;
    for (size_t c = 0; c < kept.size(); ++c)
      if (kept[c].get() != columns[c].get()) return false;
    return true;
  };
  if (columns_.empty() || !sameColumns(columns_.back())) columns_.push_back(columns);
  rows_.push_back({static_cast<int>(columns_.size()) - 1, row});
}

bool RecordedRows::restart() {
  rows_.clear();
  if (columns_.size() <= 1) return false;
  columns_.erase(columns_.begin(), columns_.end() - 1);
  return true;
}

}  // namespace vlm::BacktestPlugin
