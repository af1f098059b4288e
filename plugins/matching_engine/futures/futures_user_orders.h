// Reads futures user orders from a checked user-order table, row by row: the stock
// order fields at the engine's price scale, the direction code (a buy for codes 1 and
// 4) and, for the snapshot engine, the time-in-force.
#pragma once

#include <string>

#include "plugins/matching_engine/core/futures_records.h"
#include "plugins/matching_engine/core/stock_user_orders.h"

namespace vlm::MatchingEnginePlugin {

class FuturesUserOrderReader {
 public:
  // Snapshot engines (a FuturesUserOrderTableIndex, with time-in-force) and bar engines
  // (a UserOrderTableIndex) alike.
  FuturesUserOrderReader(const TablePtr& table, const EngineArgument& argument, long long clockOffset,
                         double priceScale);
  INDEX rows() const { return reader_.rows(); }
  void read(INDEX row, FuturesUserOrderRecord& order, std::string& symbol, long long& nextOrderId);

 private:
  static UserOrderTableIndex orderColumns(const EngineArgument& argument);
  StockUserOrderReader reader_;
  int timeInForce_ = -1;
};

}  // namespace vlm::MatchingEnginePlugin
