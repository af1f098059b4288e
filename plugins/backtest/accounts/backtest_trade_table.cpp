/*
 * Turns (name, type) pairs into zero-length columns for the base table, and routes each appended
 * batch to the callback without touching those columns.
 */
#include "plugins/backtest/accounts/backtest_trade_table.h"

#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

namespace {

std::vector<ConstantPtr> emptyColumns(const std::vector<std::pair<std::string, int>>& spec) {
  std::vector<ConstantPtr> columns;
  columns.reserve(spec.size());
  for (const auto& [name, type] : spec) {
    VectorPtr column = Util::createVector(type, 0, 0, true, type == DT_DECIMAL128 ? 8 : 0);
    // Stops at the first type the engine can't build, so the base never receives a null column.
    if (column.isNull())
      throw RuntimeException("[PLUGIN::BACKTEST] Can't create column " + name + " of type " +
                             Util::getDataTypeString(type) + ".");
    columns.push_back(column);
  }
  return columns;
}

// Walks the pairs in the same order as emptyColumns, so name i belongs to column i.
std::vector<std::string> columnNames(const std::vector<std::pair<std::string, int>>& spec) {
  std::vector<std::string> names;
  names.reserve(spec.size());
  for (const auto& column : spec) names.push_back(column.first);
  return names;
}

}  // namespace

BacktestTradeTable::BacktestTradeTable(const std::vector<std::pair<std::string, int>>& columns,
                                       TradeRowsCallback callback)
    : BasicTable(emptyColumns(columns), columnNames(columns)), callback_(std::move(callback)) {}

bool BacktestTradeTable::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  // All three arguments go by reference, so what the callback writes there reaches the caller of
  // append.
  callback_(values, insertedRows, errMsg);
  return true;
}

}  // namespace vlm::BacktestPlugin
