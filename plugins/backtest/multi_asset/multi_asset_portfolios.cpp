// The total portfolio of a multi-asset engine: one row per account, or the strategy's
// row summing the accounts. With separate accounts an account's row is its own engine's
// answer and the strategy row sums every account's figures (frozen funds included). With
// one shared cash account the rows are built here from the accounts' figures: the
// account rows carry the shared cash and leave the equity-based columns empty, the
// strategy row counts the shared cash once.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/result_rows.h"
#include "plugins/backtest/core/account_benchmark.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_portfolios {

// Each value is a position in the portfolio record's column lists, so the order must match that of
// the record's columns. An enumerator added in the middle shifts the ones after it: a column put
// before P_CASH would move cash from 6 to 7.
enum PortfolioColumn : int {
  P_TRADE_DATE = 0,
  P_ASSET_TYPE,
  P_MARGIN,
  P_FLOATING_PNL,
  P_REALIZED_PNL,
  P_TOTAL_PNL,
  P_CASH,
  P_TOTAL_MARKET_VALUE,
  P_TOTAL_EQUITY,
  P_MARGIN_RATIO,
  P_PNL,
  P_NET_VALUE,
  P_TOTAL_RETURN,
  P_RATIO,
  P_TOTAL_FEE,
  P_FROZEN_FUNDS,
  // The two benchmark columns are filled in the strategy's daily row alone, and there only when
  // the configuration names a benchmark.
  P_BENCHMARK_CLOSE_PRICE,
  P_BENCHMARK_NET_VALUE,
};

// One row of the portfolio record: the daily row, the real-time table row or the
// real-time dictionary.
struct RowWriter {
  ResultRecord& record;
  // False selects the daily row. The dictionary flag matters only when this one is true, and then
  // chooses between the dictionary and the table row.
  bool realTime;
  bool dictionary;

  // Figures pass through nullIfNotFinite here, so a caller may divide by a zero initial cash
  // without testing it first.
  void put(int column, double value) { record.setDouble(column, nullIfNotFinite(value), realTime, dictionary); }
  void putNull(int column) { record.setDouble(column, DOUBLE_NULL, realTime, dictionary); }
  void putDate(int date) { record.setInt(P_TRADE_DATE, date, realTime, dictionary); }
  void putAssetType(const std::string& text) {
    if (!realTime) {
      record.portfolioRowColumns.at(P_ASSET_TYPE)->setString(0, text);
    } else if (!dictionary) {
      record.rowColumns.at(P_ASSET_TYPE)->setString(0, text);
    } else {
      // A fresh scalar: an answer handed out earlier keeps its value.
      ConstantPtr value = Util::createString(text);
      record.rowDictionary->set(Util::createString(record.names.at(P_ASSET_TYPE)), value);
      record.rowValues.at(P_ASSET_TYPE) = value;
    }
  }
};

// The flag separates "no daily row yet" from "the last daily equity was zero", which both return
// 0.0. Callers need the difference, because the first case measures against the initial cash and
// the second leaves the ratio null.
double lastDailyEquity(const ResultRecord& record, bool& hasRows) {
  const TablePtr& daily = record.portfolioTable;
  hasRows = daily->size() > 0;
  return hasRows ? daily->getColumn(record.totalEquityIndex)->getDouble(daily->size() - 1) : 0.0;
}

}  // namespace multi_asset_portfolios

using namespace multi_asset_portfolios;

// Every engine adds its figures to the same structure. Cash shared between accounts belongs to
// none of them and is added by the caller.
StrategyPortfoliosData MultiBacktestEngine::sumAccounts() const {
  StrategyPortfoliosData sums;
  for (const auto& [group, engine] : subEngines) engine->addToTotalPortfolios(sums);
  return sums;
}

// The row can come from three places: the shared-cash builder below, the account's own engine, or
// the sum over the engines. An empty name is refused before any of them is chosen.
ConstantPtr MultiBacktestEngine::getTotalPortfolios(const std::string& accountName) {
  if (accountName.empty()) throwBacktestError("Argument account can't be empty.");
  if (sharesAccount) {
    getAccountTotalPortfolios(accountName, false, portfolioSchema.dictionaryMode, nullptr);
    return createResultTable(portfolioSchema);
  }
  if (accountName != strategyAccountType)
    return getSubEngine(parseAccountString(accountName), "getTotalPortfolios").computeRealTimeTotalPortfolios();
  fillStrategyPortfolioRow(sumAccounts(), portfolioSchema.dictionaryMode, true);
  return createResultTable(portfolioSchema);
}

// Builds one row into portfolioSchema for the shared-cash case and leaves it to the caller to read
// out. The previous pointer may be null; otherwise it must have room for four doubles, and only an
// account row writes to it.
void MultiBacktestEngine::getAccountTotalPortfolios(const std::string& accountName, bool daily, bool dictionary,
                                                    double* previous) {
  const bool strategy = accountName == strategyAccountType;
  int group = -1;
  StrategyPortfoliosData a;
  if (!strategy) {
    group = parseAccountString(accountName);
    getSubEngine(group, "getTotalPortfolios").addToTotalPortfolios(a);
  }
  // Only the strategy's daily row goes to the daily columns. An account's daily row is written to
  // the real-time table row, with the dictionary switched off.
  RowWriter row{portfolioSchema, !(strategy && daily), dictionary && !daily};
  // The sums are needed for an account row too, because its margin ratio is taken against the
  // equity of the whole strategy.
  StrategyPortfoliosData t = sumAccounts();
  const AccountInfo& shared = *account;
  // With cash 1000, frozen 100, profit 50 and margin 200 the available cash is 750.
  const double availableCash = shared.cash - shared.frozenCash + shared.pnl - shared.margin;
  // The shared account's initial cash and available cash join the sums once, after the engines
  // have added theirs.
  t.initialCash += shared.initialCash;
  t.equity += availableCash;
  row.putDate(resultTradeDate());
  if (!strategy) {
    row.putAssetType(getAccountTypeName(group, false, true));
    row.put(P_MARGIN, a.margin);
    row.put(P_FLOATING_PNL, a.floatingPnl);
    row.put(P_REALIZED_PNL, a.realizedPnl);
    row.put(P_TOTAL_PNL, a.floatingPnl + a.realizedPnl);
    row.put(P_CASH, availableCash);
    row.put(P_TOTAL_MARKET_VALUE, a.totalMarketValue);
    row.putNull(P_TOTAL_EQUITY);
    row.put(P_MARGIN_RATIO, t.equity != 0 ? a.margin / t.equity : 0.0);
    // The order of these four values is the one in which accountPreviousValues is read below:
    // realized, market value, floating, short option profit.
    if (previous) {
      previous[0] = a.realizedPnl;
      previous[1] = a.totalMarketValue;
      previous[2] = a.floatingPnl;
      previous[3] = a.shortOptionPnl;
    }
    // The profit of the day: the account's profit since its last daily row (all of it
    // on the first day).
    std::array<double, 4>& p = accountPreviousValues[group];
    const TablePtr& accountDaily = portfolioSchema.accountPortfolioTables[group];
    const bool later = accountDaily && accountDaily->size() > 0;
    // Options are valued by market value plus short option profit, the other accounts by floating
    // profit. An option account with realized 10, market value 200 and short profit -30 stands at
    // 180; if its previous values add up to 140, the day's profit is 40.
    double pnl = group == OPTION_GROUP ? a.realizedPnl + a.totalMarketValue + a.shortOptionPnl
                                       : a.realizedPnl + a.floatingPnl;
    if (later) pnl -= group == OPTION_GROUP ? p[0] + p[1] + p[3] : p[0] + p[2];
    row.put(P_PNL, pnl);
    row.putNull(P_NET_VALUE);
    row.putNull(P_TOTAL_RETURN);
    row.putNull(P_RATIO);
    row.put(P_TOTAL_FEE, a.totalFee);
    row.put(P_FROZEN_FUNDS, a.frozenFunds);
    return;
  }
  row.putAssetType(strategyAccountType);
  row.put(P_MARGIN, t.margin);
  row.put(P_FLOATING_PNL, t.floatingPnl);
  row.put(P_REALIZED_PNL, t.realizedPnl);
  row.put(P_TOTAL_PNL, t.floatingPnl + t.realizedPnl);
  row.put(P_CASH, availableCash);
  row.put(P_TOTAL_MARKET_VALUE, t.totalMarketValue);
  row.put(P_TOTAL_EQUITY, t.equity);
  row.put(P_MARGIN_RATIO, t.equity != 0 ? t.margin / t.equity : 0.0);
  bool hasRows = false;
  const double last = lastDailyEquity(portfolioSchema, hasRows);
  // Without a daily row the profit is measured from the initial cash. With a last equity of 1000
  // and a current one of 1050 the profit is 50 and the ratio 0.05.
  const double pnl = hasRows ? t.equity - last : t.equity - t.initialCash;
  row.put(P_PNL, pnl);
  if (hasRows && last == 0) row.putNull(P_RATIO);
  else row.put(P_RATIO, hasRows ? t.equity / last - 1 : t.equity / t.initialCash - 1);
  const double netValue = t.equity / t.initialCash;
  row.put(P_NET_VALUE, netValue);
  row.put(P_TOTAL_RETURN, netValue - 1);
  row.put(P_TOTAL_FEE, t.totalFee);
  row.put(P_FROZEN_FUNDS, t.frozenFunds);
  // The lines below change the running statistics, so a real-time query has to leave here. Each
  // daily strategy call adds one net value and may add one winning day, which makes one call per
  // day a condition for correct counts.
  if (!daily) return;
  if (pnl > 0) ++winningDays;
  const double kept = nullIfNotFinite(netValue);
  netValues->appendDouble(&kept, 1);
  if (!config.benchmark.empty()) {
    const double price = accountBenchmark ? accountBenchmark->lastPrice : 0.0;
    row.put(P_BENCHMARK_CLOSE_PRICE, price);
    row.put(P_BENCHMARK_NET_VALUE, getBenchmarkNetValue(price));
  }
}

// The separate-account counterpart: cash, equity and profit are taken as the engines summed them,
// with no shared cash to add. It leaves winningDays and netValues alone.
void MultiBacktestEngine::fillStrategyPortfolioRow(const StrategyPortfoliosData& s, bool dictionary, bool realTime) {
  RowWriter row{portfolioSchema, realTime, dictionary && realTime};
  row.putDate(resultTradeDate());
  row.putAssetType(strategyAccountType);
  row.put(P_MARGIN, s.margin);
  row.put(P_FLOATING_PNL, s.floatingPnl);
  row.put(P_REALIZED_PNL, s.realizedPnl);
  row.put(P_TOTAL_PNL, s.floatingPnl + s.realizedPnl);
  row.put(P_CASH, s.cash);
  row.put(P_TOTAL_MARKET_VALUE, s.totalMarketValue);
  row.put(P_TOTAL_EQUITY, s.totalEquity);
  row.put(P_MARGIN_RATIO, s.totalEquity != 0 ? s.margin / s.totalEquity : 0.0);
  row.put(P_PNL, s.pnl);
  // The test for zero initial cash keeps the division from producing a value that isn't finite.
  const double netValue = s.initialCash != 0 ? s.totalEquity / s.initialCash : 0.0;
  row.put(P_NET_VALUE, netValue);
  row.put(P_TOTAL_RETURN, netValue - 1);
  bool hasRows = false;
  const double last = lastDailyEquity(portfolioSchema, hasRows);
  // Three cases: a last equity of zero has no ratio and gives null, an earlier row is the base
  // when there is one, and otherwise the initial cash is.
  if (hasRows && last == 0) row.putNull(P_RATIO);
  else if (hasRows) row.put(P_RATIO, s.totalEquity / last - 1);
  else row.put(P_RATIO, s.initialCash != 0 ? s.totalEquity / s.initialCash - 1 : 0.0);
  row.put(P_TOTAL_FEE, s.totalFee);
  row.put(P_FROZEN_FUNDS, s.frozenFunds);
  if (realTime || config.benchmark.empty()) return;
  const double price = accountBenchmark ? accountBenchmark->lastPrice : 0.0;
  row.put(P_BENCHMARK_CLOSE_PRICE, price);
  row.put(P_BENCHMARK_NET_VALUE, getBenchmarkNetValue(price));
}

}  // namespace vlm::BacktestPlugin
