// The queries of a multi-asset engine. A query of one account goes to that account's
// engine (an empty account means the stock account); daily positions and trade details
// with an empty account combine every account, stock rows first, with the account's name
// in the assetType column.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

// The true passed to parseAccountString is what lets an empty account name through. The calls that
// omit it are made with a name already known not to be empty, or one that has to be given.
ConstantPtr MultiBacktestEngine::getPosition(Heap* callerHeap, const std::string& symbol, const std::string& accountName) {
  return getSubEngine(parseAccountString(accountName, true), "getPosition").getPosition(callerHeap, symbol);
}

ConstantPtr MultiBacktestEngine::getOpenOrders(Heap* callerHeap, const std::string& symbol,
                                               const std::vector<long long>& orderIds, const std::string& label,
                                               bool outputQueuePosition, const std::string& accountName) {
  return getSubEngine(parseAccountString(accountName, true), "getOpenOrders")
      .getOpenOrders(callerHeap, symbol, orderIds, label, outputQueuePosition);
}

ConstantPtr MultiBacktestEngine::getLastPrice(const std::string& symbol, const std::string& accountName) {
  return getSubEngine(parseAccountString(accountName, true), "getLastPrice").getLastestPrices(symbol);
}

ConstantPtr MultiBacktestEngine::getAvailableCash(const std::string& accountName) {
  return getSubEngine(parseAccountString(accountName, true), "getAvailableCash").getAvailableCash();
}

// The account name is used twice: once to pick the engine, then handed on unchanged, so the engine
// also sees an empty name as empty.
ConstantPtr MultiBacktestEngine::getTodayPnl(const std::string& symbol, const std::string& accountName) {
  return getSubEngine(parseAccountString(accountName, true), "getTodayPnl").getTodayPnl(symbol, accountName);
}

// Inserts the account name as the second column and shifts the rest by one: source columns 0, 1, 2
// land in result columns 0, 2, 3. The rows must therefore have at least one column fewer than
// dailyPositionColumns has entries.
void MultiBacktestEngine::appendAccountRows(const TablePtr& result, const TablePtr& rows, const std::string& accountName) {
  const INDEX n = rows->size();
  if (n == 0) return;
  VectorPtr names = Util::createVector(DT_STRING, n, n);
  for (INDEX i = 0; i < n; ++i) names->setString(i, accountName);
  // The column list is a member reused between calls, so two appends must not run on it at the
  // same time.
  dailyPositionColumns[0] = rows->getColumn(0);
  dailyPositionColumns[1] = names;
  for (size_t p = 2; p < dailyPositionColumns.size(); ++p)
    dailyPositionColumns[p] = rows->getColumn(static_cast<INDEX>(p - 1));
  appendToTable(result, dailyPositionColumns);
  // Dropping the references here keeps the member from holding the account's columns alive until
  // the next query.
  for (ConstantPtr& column : dailyPositionColumns) column.clear();
}

TablePtr MultiBacktestEngine::getDailyPosition(const std::string& symbol, const std::string& accountName) {
  TablePtr result = dailyPositionTable->getValue().as<Table>();
  // A named account's rows carry the name just as the caller wrote it, while the combined answer
  // uses the name derived from the group.
  if (!accountName.empty()) {
    BacktestEngine& engine = getSubEngine(parseAccountString(accountName), "getDailyPosition");
    // The qualified call runs the base class version directly and bypasses any override.
    appendAccountRows(result, engine.BacktestEngine::getDailyPosition(symbol), accountName);
    return result;
  }
  for (auto& [group, engine] : subEngines)
    appendAccountRows(result, engine->BacktestEngine::getDailyPosition(symbol), getAccountTypeName(group));
  return result;
}

// The running result lives in args[0] and the next account's rows go into args[1], so repeated
// calls chain the unions. An account without rows leaves the result as it was.
void MultiBacktestEngine::unionAccountRows(Heap* callerHeap, std::vector<ConstantPtr>& args, const TablePtr& rows,
                                           const std::string& accountName, int column) {
  if (rows->size() == 0) return;
  args[1] = rows;
  args[0] = unionAllFunction->call(callerHeap, args);
  TablePtr combined = args[0].as<Table>();
  ConstantPtr names = combined->getColumn(column);
  // Only null names are filled. Because this happens after each union, rows added for an earlier
  // account already have their name and can't be relabelled by a later one.
  for (INDEX i = 0; i < combined->size(); ++i)
    if (names->isNull(i)) names->setString(i, accountName);
}

TablePtr MultiBacktestEngine::getTradeDetails(Heap* callerHeap, const std::string& accountName) {
  // The void is a placeholder that unionAccountRows overwrites. If no account has rows, the
  // starting table is returned without any union.
  std::vector<ConstantPtr> args{tradeDetails.table()->getValue(), makeVoid(), Util::createBool(1)};
  if (!accountName.empty()) {
    BacktestEngine& engine = getSubEngine(parseAccountString(accountName), "getTradeDetails");
    unionAccountRows(callerHeap, args, engine.tradeDetails.table(), accountName, 1);
  } else {
    for (auto& [group, engine] : subEngines)
      unionAccountRows(callerHeap, args, engine->tradeDetails.table(), getAccountTypeName(group), 1);
  }
  return args[0].as<Table>();
}

// Sets the output tables of all accounts or of none. Accounts with shared cash are refused before
// anything is touched.
void MultiBacktestEngine::setRealTimeOutputTable(Heap* callerHeap, const RealTimeOutputTables& stock,
                                                 const RealTimeOutputTables& futures,
                                                 const RealTimeOutputTables& option) {
  if (sharesAccount) throwBacktestError("Not support setRealTimeOutputTable interface  when share the same account.");
  // A table one account refuses changes no account: the accounts set before it get
  // their previous tables back.
  std::vector<std::pair<BacktestEngine*, RealTimeOutputTables>> previous;
  try {
    for (auto& [group, engine] : subEngines) {
      // The old tables are saved before the setter runs, so the engine whose setter throws is
      // restored along with those set before it.
      previous.emplace_back(engine.get(), engine->realTimeOutputTables);
      if (group == STOCK_GROUP) engine->setRealTimeOutputTable(callerHeap, stock);
      else if (group == FUTURES_GROUP) engine->setRealTimeOutputTable(callerHeap, futures);
      else if (group == OPTION_GROUP) engine->setRealTimeOutputTable(callerHeap, option);
      else throwBacktestError("This strategy shouldn't appear in the multi-backtest: " + std::to_string(group));
    }
  } catch (...) {
    // Restoring assigns the member directly instead of calling the setter, so undoing the change
    // can't be refused in its turn.
    for (auto& [engine, tables] : previous) engine->realTimeOutputTables = tables;
    throw;
  }
  // Reached only when every engine accepted its tables, so this record never describes a refused
  // set.
  accountOutputTables[STOCK_GROUP] = stock;
  accountOutputTables[FUTURES_GROUP] = futures;
  accountOutputTables[OPTION_GROUP] = option;
}

}  // namespace vlm::BacktestPlugin
