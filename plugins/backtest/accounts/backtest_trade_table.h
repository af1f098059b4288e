// The table a backtest engine hands a simulator as its trade output: appending to it
// stores nothing and passes every batch of appended columns to the engine's callback,
// on the appending (the engine's) thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/tables/basic_table.h"

namespace vlm::BacktestPlugin {

using TradeRowsCallback = std::function<void(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg)>;

class BacktestTradeTable : public BasicTable {
 public:
  // One empty column per (name, type) pair (DECIMAL128 at scale 8; array types as array
  // vectors).
  BacktestTradeTable(const std::vector<std::pair<std::string, int>>& columns, TradeRowsCallback callback);
  // Hands the values to the callback and reports success; the table stays empty.
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using BasicTable::append;

 private:
  TradeRowsCallback callback_;
};

}  // namespace vlm::BacktestPlugin
