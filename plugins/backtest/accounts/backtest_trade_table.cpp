#include "plugins/backtest/accounts/backtest_trade_table.h"

#include "engine/util/util.h"

namespace vlm::BacktestPlugin {

namespace trade_table {

std::vector<ConstantPtr> emptyColumns(const std::vector<std::pair<std::string, int>>& columns) {
  std::vector<ConstantPtr> out;
  for (const auto& [name, type] : columns) {
    int scale = (type % DT_ARRAY_BASE) == DT_DECIMAL128 ? 8 : 0;
    if (type > DT_ARRAY_BASE)
      out.push_back(Util::createArrayVector(type, 0, 0, 0, 0, true, scale));
    else
      out.push_back(Util::createVector(type, 0, 0, true, scale));
  }
  return out;
}

std::vector<std::string> names(const std::vector<std::pair<std::string, int>>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.first);
  return out;
}

}  // namespace trade_table

BacktestTradeTable::BacktestTradeTable(const std::vector<std::pair<std::string, int>>& columns,
                                       TradeRowsCallback callback)
    : BasicTable(trade_table::emptyColumns(columns), trade_table::names(columns)), callback_(std::move(callback)) {}

bool BacktestTradeTable::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  callback_(values, insertedRows, errMsg);
  return true;
}

}  // namespace vlm::BacktestPlugin
