// Rows of order-book snapshots (the 13 columns of the snapshot output: symbol, time,
// average bid and offer prices and total quantities of the trades, the depth's bid and
// offer prices and quantities as arrays, last, high and low price), collected and then
// written as engine columns: as the result of getSnapshot or as rows appended to the
// configured snapshot output table.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/matching_engine/stock_tick/depth_book.h"

namespace vlm::MatchingEnginePlugin {

class SnapshotRows {
 public:
  // Every row holds `levels` entries per side.
  explicit SnapshotRows(int levels) : levels_(levels) {}
  void clear();
  size_t size() const { return symbols_.size(); }
  // One row: the depth's first `levels` entries of each side (padding shows price 0).
  void add(const std::string& symbol, long long time, const DepthBook& depth);
  // The 13 columns of the rows.
  std::vector<ConstantPtr> columns() const;
  // Appends the rows to `table` under its lock; a refusal raises RuntimeException
  // "append snapshot Table Fail for " followed by the table's message.
  void appendTo(const TablePtr& table) const;

 private:
  int levels_;
  std::vector<std::string> symbols_;
  std::vector<long long> times_;
  std::vector<double> avgBid_, avgOffer_;
  std::vector<long long> totalBid_, totalOffer_;
  std::vector<double> bidPrices_, offerPrices_;
  std::vector<long long> bidQtys_, offerQtys_;
  std::vector<double> last_, high_, low_;
};

}  // namespace vlm::MatchingEnginePlugin
