// The daily total portfolios and the return summary of a multi-asset engine, for the
// strategy, one account or every account. With one shared cash account the engine keeps
// the daily rows itself and summarizes the strategy as a whole; with separate accounts
// each account engine keeps its own results and they are stacked under an assetType
// column ("stocks", "futures", "options" for daily rows).
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/decimal_result_rows.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/core/account_benchmark.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_results {

// Built at the first call and shared by later ones, so the fields follow the multiReturnSummary
// headers and need no list of their own.
const std::vector<Field>& returnSummaryFields() {
  static const std::vector<Field> fields = makeJITFields(multiReturnSummaryColumnNames, multiReturnSummaryColumnTypes);
  return fields;
}

}  // namespace multi_asset_results

using namespace multi_asset_results;

ConstantPtr MultiBacktestEngine::getDailyTotalPortfolios(Heap* callerHeap, const std::string& accountName) {
  const TablePtr& strategyRows = portfolioSchema.portfolioTable;
  // Hands out the engine's own table, not a copy, so the caller sees the live rows. The stacked
  // answers below start from getValue() to keep the strategy's table unchanged.
  if (accountName == strategyAccountType) return strategyRows;
  if (sharesAccount) {
    if (!accountName.empty()) return portfolioSchema.accountPortfolioTables[parseAccountString(accountName)];
    ConstantPtr all = strategyRows->getValue();
    for (auto& [group, engine] : subEngines) {
      std::vector<ConstantPtr> args{all, portfolioSchema.accountPortfolioTables[group], Util::createBool(1)};
      // Each result becomes the first argument of the next union, so the strategy rows stay in
      // front and the accounts follow in the order of subEngines.
      all = unionAllFunction->call(callerHeap, args);
    }
    return all;
  }
  // args[0] is the running result that each unionAccountRows call extends.
  std::vector<ConstantPtr> args{ConstantPtr(), makeVoid(), Util::createBool(1)};
  if (accountName.empty()) {
    args[0] = strategyRows->getValue();
    for (auto& [group, engine] : subEngines)
      unionAccountRows(callerHeap, args, engine->getDailyTotalPortfolios(callerHeap, accountName).as<Table>(),
                       getAccountTypeName(group, false, true), 1);
    return args[0];
  }
  // Starts from an empty table with the multi-asset columns, so the answer for one account holds
  // no strategy rows.
  args[0] = Util::createTable(multiPortfolioColumnNames, multiPortfolioColumnTypes, 0, 0);
  const int group = parseAccountString(accountName);
  BacktestEngine& engine = getSubEngine(group, "getDatilTotalPortfolios");
  unionAccountRows(callerHeap, args, engine.getDailyTotalPortfolios(callerHeap, accountName).as<Table>(),
                   getAccountTypeName(group, false, true), 1);
  return args[0];
}

ConstantPtr MultiBacktestEngine::getReturnSummary(Heap* callerHeap, const std::string& accountName) {
  if (sharesAccount) {
    // One shared cash account has a single summary for the whole strategy, so any account name is
    // refused.
    if (!accountName.empty()) throwBacktestError("Can't specify asset type when share the same account.");
    ReturnSummaryRecord record;
    // While a trading day is open its daily row is not yet relied on; the current net value, and
    // the benchmark's when one is configured, enter the summary as today's.
    if (beforeTradingDone) {
      record.includeToday = true;
      record.todayNetValue = getNetValue();
      if (!config.benchmark.empty()) record.todayBenchmarkNetValue = getBenchmarkNetValue(accountBenchmark->lastPrice);
    }
    computeReturnSummary(callerHeap, record, false);
    TableRowWriter writer = buildReturnSummary(returnSummaryFields(), record, true);
    // These four follow the values buildReturnSummary wrote, and their order has to match the last
    // summary columns. maxMarginRatio is the peak that updateMaxMarginRatio keeps after bar steps.
    for (double v : {record.benchmarkReturn, record.turnoverRate, record.dailyWinningRate, maxMarginRatio})
      writer.appendDouble(nullIfNotFinite(v));
    return buildTableFromColumns(writer);
  }
  // A copy, so the rows stacked here do not pile up in returnSummaryTable from one query to the
  // next.
  std::vector<ConstantPtr> args{returnSummaryTable->getValue(), makeVoid(), Util::createBool(1)};
  if (!accountName.empty()) {
    BacktestEngine& engine = getSubEngine(parseAccountString(accountName), "getReturnSummary");
    unionAccountRows(callerHeap, args, engine.getReturnSummary(callerHeap).as<Table>(), accountName, 0);
    return args[0];
  }
  for (auto& [group, engine] : subEngines)
    unionAccountRows(callerHeap, args, engine->getReturnSummary(callerHeap).as<Table>(), getAccountTypeName(group), 0);
  // Accounts the engine lacks still get a row of zeros, behind the real ones: an engine with only
  // futures answers futures, then stock, then option.
  for (int group : {STOCK_GROUP, FUTURES_GROUP, OPTION_GROUP}) {
    if (subEngines.count(group)) continue;
    std::vector<ConstantPtr> zeros{Util::createString(getAccountTypeName(group))};
    // Starts at 1 because column 0 already holds the account's name.
    for (size_t i = 1; i < multiReturnSummaryColumnNames.size(); ++i) zeros.push_back(Util::createDouble(0.0));
    appendToTable(args[0].as<Table>(), zeros);
  }
  return args[0];
}

}  // namespace vlm::BacktestPlugin
