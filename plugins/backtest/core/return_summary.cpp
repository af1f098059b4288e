// The return summary computed from the daily net-value series, and the result tables
// every engine shares: the daily total-portfolio rows (with their real-time copy), the
// daily positions and trading statistics, the manual day end and the dividend input.
#include <algorithm>
#include <cmath>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace return_summary {

// The values are positions in the StatisticsFunctionTable that callById indexes, so their order
// must match the order in which that table is filled.
enum StatisticsId : int { MAX = 0, IMAX, DELTAS, PREV, CUMMAX, SUB, RATIO, STD, SKEW, KURTOSIS, COVAR };

// The square root of 252 trading days, which turns a daily standard deviation into a yearly one:
// 0.01 a day becomes about 0.159.
constexpr double SQRT_252 = 15.874507866387544;

// A placeholder in the table is not called and gives a Void instead. Callers that need a number
// pass the result through valueOr.
ConstantPtr callById(StatisticsFunctionTable& functions, Heap* heap, int id, std::vector<ConstantPtr> arguments) {
  const FunctionDefPtr& function = functions.at(id);
  if (function->isPlaceholder()) return ConstantPtr(new Void());
  return function->call(heap, arguments);
}

// A statistic as a double; `fallback` when it is null.
double valueOr(const ConstantPtr& v, double fallback) { return !v || v->isNull() ? fallback : v->getDouble(); }

// A copy of `series` with room for one more value.
VectorPtr copyWithRoom(const VectorPtr& series) { return series->copyWithRoom(1); }

// Used on the copies made by copyWithRoom, so today's provisional value never enters the engine's
// own series.
void appendOne(const VectorPtr& v, double value) { v->appendDouble(&value, 1); }

}  // namespace return_summary

using namespace return_summary;

VectorPtr BacktestEngine::computeDailyReturns(Heap* callerHeap, StatisticsFunctionTable& functions,
                                              const VectorPtr& series) {
  // The series goes into more than one call and is still needed afterwards, so it must not pass
  // for a temporary whose memory a function may reuse.
  series->setTemporary(false);
  ConstantPtr deltas = callById(functions, callerHeap, DELTAS, {series});
  ConstantPtr previous = callById(functions, callerHeap, PREV, {series});
  return callById(functions, callerHeap, RATIO, {deltas, previous}).as<Vector>();
}

ReturnSummaryRecord BacktestEngine::summarizeReturnsToNow(Heap* callerHeap, bool withFeesAndBottom) {
  ReturnSummaryRecord record;
  // While a trading day is open its value is not in netValues yet, so the current value is handed
  // over in the record and counted as one more day.
  if (beforeTradingDone) {
    record.includeToday = true;
    record.todayNetValue = getNetValue();
    record.todayBenchmarkNetValue = getBenchmarkNetValue(-1.0);
  }
  computeReturnSummary(callerHeap, record, withFeesAndBottom);
  return record;
}

// Fills the record from the net-value series, in which position 0 is the start value and position
// `days` the latest day. Statistics that cannot be computed keep the record's initial value or
// become 0. The benchmark part comes last because it needs the annual return and the daily returns
// found before it.
void BacktestEngine::computeReturnSummary(Heap* callerHeap, ReturnSummaryRecord& record, bool withFeesAndBottom) {
  VectorPtr values = copyWithRoom(netValues);
  VectorPtr benchmark = copyWithRoom(benchmarkNetValues);
  // The days whose net value was recorded (after the start value): a day end that failed
  // after counting its day but before recording its value adds no day.
  int days = std::min(settledDays, static_cast<int>(netValues->size()) - 1);
  // With a start value and two settled days, days is 2; today's value is appended at position 3
  // and days becomes 3, so it still points at the last value.
  if (record.includeToday) {
    appendOne(values, record.todayNetValue);
    appendOne(benchmark, record.todayBenchmarkNetValue);
    ++days;
  }
  // With no finished or current day the record stays as it is, and the division by `days` below is
  // never reached.
  if (days == 0) return;
  record.dailyWinningRate =
      winningRateDays == 0 ? 0 : static_cast<double>(winningDays) / static_cast<double>(winningRateDays);
  record.maxMarginRatio = maxMarginRatio;
  if (turnoverDays > 0) record.turnoverRate = turnoverSum / turnoverDays;
  // Scales the whole period to a year of 252 days. A net value of 1.1 after 126 days has exponent
  // 2 and an annual return of 1.21 - 1 = 0.21.
  const double exponent = 252.0 / days;
  const double nav = values->getDouble(days);
  // Net values are relative to a start of 1, so subtracting 1 gives the return.
  record.totalReturn = nav - 1;
  record.annualReturn = std::pow(nav, exponent) - 1;

  StatisticsFunctionTable functions;
  resolveStatisticsFunctions(functions, callerHeap);
  VectorPtr returns = computeDailyReturns(callerHeap, functions, values);
  returns->setTemporary(false);
  const double sd = valueOr(callById(functions, callerHeap, STD, {returns}), 0);
  // Constant returns, or too few for a deviation (null becomes 0), leave volatility and Sharpe
  // ratio unset rather than dividing by 0. No risk-free rate is subtracted.
  if (sd > 0) {
    record.annualVolatility = sd * SQRT_252;
    record.sharpeRatio = record.annualReturn / record.annualVolatility;
  }
  record.annualSkew = valueOr(callById(functions, callerHeap, SKEW, {returns}), 0);
  record.annualKur = valueOr(callById(functions, callerHeap, KURTOSIS, {returns}), 0);

  values->setTemporary(false);
  // Drawdown is the largest fall from the running peak, relative to that peak. Values 1.0, 1.2,
  // 0.9, 1.1 have peaks 1.0, 1.2, 1.2, 1.2; the widest gap is 0.3 of 1.2, so the result is 0.25.
  ConstantPtr peak = callById(functions, callerHeap, CUMMAX, {values});
  peak->setTemporary(false);
  ConstantPtr gap = callById(functions, callerHeap, SUB, {peak, values});
  ConstantPtr relative = callById(functions, callerHeap, RATIO, {gap, peak});
  record.maxDrawdown = valueOr(callById(functions, callerHeap, MAX, {relative}), 0);
  if (record.maxDrawdown > 0) record.drawdownRatio = record.annualReturn / record.maxDrawdown;

  if (withFeesAndBottom) {
    record.totalFee = totalFee;
    record.financialFee = financialFee;
    record.secuLendingFee = secuLendingFee;
    if (withBottomNetValue) {
      // These figures come from the rows of the portfolio table, so the exponent uses their count
      // n and not `days`, and today's open value is not added. A last value of 1.05 after 126 rows
      // is 0.1025 a year; with an annual return of 0.21 the excess is 0.1075.
      ConstantPtr column = portfolioSchema.portfolioTable->getColumn(portfolioSchema.bottomNetValueIndex);
      INDEX n = column->size();
      if (n > 0) {
        double last = column->getDouble(n - 1);
        record.bottomRet = last - 1;
        record.bottomExcessRet = record.annualReturn - (std::pow(last, 252.0 / n) - 1);
      }
    }
  }

  // Without a benchmark there is nothing to compare with (today's value is a 0 then).
  if (config.benchmark.empty() || benchmark->size() <= days) return;
  // The benchmark series runs in step with the net values, so the same position and exponent
  // apply.
  const double b = benchmark->getDouble(days);
  record.benchmarkReturn = b - 1;
  const double benchmarkAnnual = std::pow(b, exponent) - 1;
  record.annualExcessReturn = record.annualReturn - benchmarkAnnual;
  VectorPtr benchmarkReturns = computeDailyReturns(callerHeap, functions, benchmark);
  benchmarkReturns->setTemporary(false);
  const double covariance = valueOr(callById(functions, callerHeap, COVAR, {returns, benchmarkReturns}), 0);
  const double sdb = valueOr(callById(functions, callerHeap, STD, {benchmarkReturns}), 0);
  // Beta is the covariance over the benchmark's variance; without a varying benchmark
  // there is none, and beta and alpha stay 0.
  if (sdb != 0) {
    // A covariance of 0.0002 and a deviation of 0.01 give beta 2. With annual returns of 0.21 and
    // 0.08 for the benchmark, alpha is 0.21 - 0.16 = 0.05.
    record.beta = covariance / (sdb * sdb);
    record.alpha = record.annualReturn - record.beta * benchmarkAnnual;
  }
}

// Starts the summary row and returns the writer, not a table, so that more columns can follow;
// fees, turnover and the benchmark return, for example, are not written here.
TableRowWriter BacktestEngine::buildReturnSummary(const std::vector<Field>& columns, const ReturnSummaryRecord& record,
                                                  bool withStrategyColumn) {
  TableSpec spec;
  spec.createClass(columns, "returnSummary");
  TableRowWriter writer(spec);
  if (withStrategyColumn) writer.appendString("strategy");
  // Values are appended by position, so this order must match `columns`, counted after the
  // strategy column when there is one.
  for (double v : {record.totalReturn, record.annualReturn, record.annualVolatility, record.annualSkew,
                   record.annualKur, record.sharpeRatio, record.maxDrawdown, record.drawdownRatio, record.beta,
                   record.alpha, record.annualExcessReturn})
    writer.appendDouble(v);
  return writer;
}

TablePtr BacktestEngine::dailyPortfolioOutputLayout() const {
  // A sub-engine of a multi-asset backtest writes its output in the unified layout, as
  // appendDailyPortfolioRow does; any other engine uses its own portfolio table's layout.
  if (!config.multiAssetSubEngine) return portfolioSchema.portfolioTable;
  return Util::createTable(multiPortfolioColumnNames, multiPortfolioColumnTypes, 0, 0);
}

namespace {

// One day's portfolio row, a value (or a column of one row) per column, into the engine's
// daily portfolio table and a bound "dailyTotalPortfolios" output table.
template <class Row>
void appendDailyPortfolioRow(BacktestEngine& e, const Row& row) {
  // A table may change the list it appends from: each append gets a copy of the row, in a
  // list the engine keeps between days.
  auto appendCopy = [&](const TablePtr& table) {
    KeptList::Lease values(e.dayPortfolioRow);
    values->assign(row.begin(), row.end());
    appendKeptValues(table, *values);
  };
  appendCopy(e.portfolioSchema.portfolioTable);
  const TablePtr& output = e.realTimeOutputTables.tables[RealTimeOutputTables::DAILY_TOTAL_PORTFOLIOS];
  // The engine's own table has its row by now; without a bound output there is nothing more to do.
  if (!output || output->isNull()) return;
  if (!e.config.multiAssetSubEngine) {
    appendCopy(output);
    return;
  }
  const ColumnNames* names = nullptr;
  // Picks the column names that label this group's values. For any other group the row stays in
  // the engine's table alone.
  switch (e.config.strategyGroup) {
    case STOCK_GROUP:
      names = &stockPortfolioColumnNames;
      break;
    case FUTURES_GROUP:
      names = &futuresPortfolioColumnNames;
      break;
    case OPTION_GROUP:
      names = &optionPortfolioColumnNames;
      break;
    default:
      return;
  }
  // Takes as many leading values as there are names, so the row must hold at least that many, in
  // the order of the names.
  std::vector<ConstantPtr> values(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(names->size()));
  TablePtr rowTable = Util::createTable(*names, values);
  TablePtr unified = Util::createTable(multiPortfolioColumnNames, multiPortfolioColumnTypes, 0, 1);
  FunctionDefPtr unionAll = findFunction(e.heap, "unionAll");
  if (!unionAll) return;
  // The true flag makes unionAll match columns by name. Joined to the empty unified table, the row
  // takes on the full layout, and columns its group lacks are left null.
  std::vector<ConstantPtr> arguments{unified, rowTable, Util::createBool(1)};
  TablePtr widened = unionAll->call(e.heap, arguments).as<Table>();
  ConstantPtr assetType = widened->getColumn(1);
  const std::string account = getAccountTypeName(e.config.strategyGroup, false, true);
  // The account type is not among the group's values, so it is written into column 1 before the
  // row is appended.
  for (INDEX i = 0; i < row.at(0)->size(); ++i) assetType->setString(i, account);
  appendRow(output, widened);
}

}  // namespace

void BacktestEngine::appendDailyTotalPortfolios(const std::vector<ConstantPtr>& row) {
  appendDailyPortfolioRow(*this, row);
}

void BacktestEngine::appendDailyTotalPortfolios(const std::vector<VectorPtr>& row) {
  appendDailyPortfolioRow(*this, row);
}

TablePtr BacktestEngine::getDailyPosition(const std::string& symbol) {
  const TablePtr& table = positionSchema.dailyPositionTable;
  // An empty symbol means every symbol and returns the engine's own table, not a copy; a caller
  // that changes it changes the engine's record.
  if (symbol.empty()) return table;
  return selectRowsByKey(table, table->getColumn(0), symbol);
}

TablePtr BacktestEngine::getDailyTradingStatistics(const std::string& symbol) {
  if (config.strategyGroup != FUTURES_GROUP && config.strategyGroup != OPTION_GROUP)
    throw RuntimeException("Not support getDailyTradingStatistics interface.");
  const TablePtr& table = tradingStatisticsSchema.dailyStatisticsTable;
  if (symbol.empty()) return table;
  return selectRowsByKey(table, table->getColumn(0), symbol);
}

// Ends the day on the user's request. It is refused while match results are being handled, since
// settlement would run in the middle of them, and in backtest mode.
void BacktestEngine::triggerDailySettlement(Heap* callerHeap) {
  if (processingMatchResults)
    throwBacktestError("Not support to invoke triggerDailySettlement when handling trade orders.");
  if (isBacktestMode) throwBacktestError("Not support to invoke triggerDailySettlement when isBacktestMode is true.");
  // Set before the day end runs, so that handleAfterTrade already finds it.
  manualSettlement = true;
  handleAfterTrade(callerHeap, true);
}

void BacktestEngine::setStockDividend(const TablePtr& table) {
  if (config.strategyGroup != STOCK_GROUP && config.strategyGroup != MARGIN_GROUP)
    throwBacktestError("only support setStockDividend interface in stock and margin.");
  // Checked before anything is kept: a refused table leaves the previous one in place.
  StockDividendIndexes indexes;
  checkStockDividendTable(table, indexes);
  // The indexes were worked out for this table's columns, so both must be replaced together.
  config.stockDividend = table;
  stockDividends = indexes;
}

void BacktestEngine::keepEventCallbacks(Heap* callerHeap, const ConstantPtr& callbacks) {
  // Passing null drops the callbacks kept before.
  keptEventCallbacks = callbacks ? callbacks->getValue(callerHeap) : ConstantPtr();
}

}  // namespace vlm::BacktestPlugin
