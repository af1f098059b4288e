// The option account valued at the last prices: the exchange-style margin of short
// options by the underlying's kind, the amount that short positions and open orders
// occupy (kept in the account's frozenCash), long market value, floating profit, equity
// and net value, the largest margin ratio and the total-portfolio row. Long options are
// assets at their last price; short options tie up margin and count their floating
// profit in equity.
#include <algorithm>
#include <cmath>

#include "engine/util/util.h"
#include "plugins/backtest/core/strategy_portfolios.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/futures/future_contract_terms.h"
#include "plugins/backtest/option/option_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace option_valuation {

// Columns of the option total-portfolio row.
enum PortfolioColumn : int {
  O_TRADE_DATE = 0,
  O_MARGIN,
  O_FLOATING_PNL,
  O_REALIZED_PNL,
  O_TOTAL_PNL,
  O_TOTAL_MARKET_VALUE,
  O_CASH,
  O_TOTAL_EQUITY,
  O_MARGIN_RATIO,
  O_PNL,
  O_NET_VALUE,
  O_TOTAL_RETURN,
  O_RATIO,
  O_TOTAL_FEE,
  O_BENCHMARK_CLOSE_PRICE,
  O_BENCHMARK_NET_VALUE,
};

// The figures of one portfolio row.
struct OptionFigures {
  double occupied = 0;
  double floatingPnl = 0;
  double longMarketValue = 0;
  double available = 0;
  double equity = 0;
  double marginRatio = 0;
  double pnl = 0;
  double netValue = 0;
  double ratio = 0;
};

}  // namespace option_valuation

double shortOptionMargin(int underlyingAssetType, bool isCall, double P, double S, double K, double u, double m,
                         long long qty) {
  const double a = static_cast<double>(qty);
  const double otm = isCall ? std::max(K - S, 0.0) : std::max(S - K, 0.0);
  switch (underlyingAssetType) {
    case 1: {
      // Futures options: the premium plus the futures margin, at least half of it.
      const double futuresMargin = S * a * u * m;
      return P * a * u + std::max(0.5 * futuresMargin, futuresMargin - 0.5 * otm * u * a);
    }
    case 2: {
      // Index options: 12% of the underlying less the out-of-the-money amount, with a
      // floor of half of 12% of the underlying (a call) or of the strike (a put).
      const double floorBase = isCall ? S : K;
      return P * a * u + std::max(0.5 * 0.12 * floorBase * a * u, 0.12 * S * a * u - otm * u * a);
    }
    case 3:
      // Fund options: per unit of the underlying; a put never needs more than its strike
      // and its floor is 7% of the strike.
      if (isCall) return a * u * (P + std::max(0.07 * S, 0.12 * S - otm));
      return a * u * std::min(K, P + std::max(0.07 * K, 0.12 * S - otm));
    default:
      throwBacktestError("Invalid option underlyingAssetType, should be 1, 2 or 3.");
  }
}

using namespace option_valuation;

double OptionBacktestEngine::computeShortMargin(const OptionPositionBook& book, const std::string& symbol,
                                                long long qty) {
  // Both prices are looked up before the kind is tested: a missing one fails first.
  const double P = getLastPrice(symbol, lastPrices);
  const double S = getUnderlyingPrice(symbol);
  return shortOptionMargin(book.underlyingAssetType, book.type == 1, P, S, book.strikePrice, contractCoefficient(book),
                           book.marginRatio, qty);
}

double OptionBacktestEngine::orderAmounts() const {
  double frozen = 0;
  // A buy-open's amount has already left cash; closing orders hold quantities.
  for (const auto& [id, order] : userOrders)
    if (order.direction == 2 || order.direction == 4) frozen += order.frozenCash;
  return frozen;
}

double OptionBacktestEngine::shortMargin() {
  double margin = 0;
  for (auto& [symbol, book] : shortPositions) {
    // An empty book needs no margin, whether or not its option was quoted.
    if (book->openQty == 0) continue;
    margin += computeShortMargin(static_cast<const OptionPositionBook&>(*book), symbol, book->openQty);
  }
  return margin;
}

double OptionBacktestEngine::updateMarketValue() {
  const double occupied = shortMargin() + orderAmounts();
  account->frozenCash = occupied;
  return occupied;
}

double OptionBacktestEngine::computeFloatingPnl(bool includeLong) {
  double pnl = 0;
  for (auto& [symbol, book] : shortPositions) {
    if (book->openQty == 0 && book->openAmount == 0) continue;
    const double last = getLastPrice(symbol, lastPrices);
    pnl += (book->openAmount - last * static_cast<double>(book->openQty)) * contractCoefficient(*book);
  }
  if (!includeLong) return pnl;
  for (auto& [symbol, book] : longPositions) {
    if (book->openQty == 0 && book->openAmount == 0) continue;
    const double last = getLastPrice(symbol, lastPrices);
    pnl += (static_cast<double>(book->openQty) * last - book->openAmount) * contractCoefficient(*book);
  }
  return pnl;
}

double OptionBacktestEngine::computeLongMarketValue() {
  double value = 0;
  for (auto& [symbol, book] : longPositions) {
    if (book->openQty == 0) continue;
    value += contractCoefficient(*book) * static_cast<double>(book->openQty) * getLastPrice(symbol, lastPrices);
  }
  return value;
}

ConstantPtr OptionBacktestEngine::getAvailableCash() {
  updateMarketValue();
  return Util::createDouble(nullIfNotFinite(availableCash()));
}

double OptionBacktestEngine::checkMaintenanceMargin() { return 0; }

namespace option_valuation {

OptionFigures computeOptionFigures(OptionBacktestEngine& e) {
  OptionFigures f;
  f.occupied = e.updateMarketValue();
  f.available = e.availableCash();
  f.longMarketValue = e.computeLongMarketValue();
  const double shortFloating = e.computeFloatingPnl(false);
  f.floatingPnl = e.computeFloatingPnl(true);
  f.equity = f.available + f.occupied + f.longMarketValue + shortFloating;
  f.marginRatio = f.equity != 0 ? f.occupied / f.equity : 0;
  const double base = e.account->initialCash;
  f.netValue = f.equity / base;
  const TablePtr& daily = e.portfolioSchema.portfolioTable;
  if (daily->size() == 0) {
    f.pnl = f.equity - base;
    f.ratio = f.netValue - 1.0;
  } else {
    const double previous = daily->getColumn(e.portfolioSchema.totalEquityIndex)->getDouble(daily->size() - 1);
    f.pnl = f.equity - previous;
    f.ratio = previous != 0 ? f.equity / previous - 1.0 : DOUBLE_NULL;
  }
  return f;
}

}  // namespace option_valuation

double OptionBacktestEngine::getNetValue() { return computeOptionFigures(*this).netValue; }

void OptionBacktestEngine::addToTotalPortfolios(StrategyPortfoliosData& totals) {
  OptionFigures f = computeOptionFigures(*this);
  totals.initialCash += sharesAccount ? 0.0 : account->initialCash;
  totals.margin += f.occupied;
  totals.floatingPnl += f.floatingPnl;
  totals.realizedPnl += realizedTotal;
  totals.cash += f.available;
  totals.totalMarketValue += f.longMarketValue;
  totals.totalEquity += f.equity;
  totals.pnl += f.pnl;
  totals.totalFee += totalFee;
  totals.equity += sharesAccount ? f.equity - f.available : f.equity;
  totals.shortOptionPnl = computeFloatingPnl(false);
}

void OptionBacktestEngine::onMinuteTimer() {
  const double occupied = updateMarketValue();
  const double equity =
      availableCash() + occupied + computeLongMarketValue() + computeFloatingPnl(false);
  const double ratio = equity != 0 ? occupied / equity : 0;
  // A NaN ratio leaves the maximum as it was.
  if (ratio > maxMarginRatio) maxMarginRatio = ratio;
}

void OptionBacktestEngine::appendPortfolioRow(bool dayEnd, bool asDictionary, bool counted) {
  const bool hadRows = portfolioSchema.portfolioTable->size() > 0;
  OptionFigures f = computeOptionFigures(*this);
  ResultRecord& record = portfolioSchema;
  const bool realTime = !dayEnd;
  auto put = [&](int column, double value) { record.setDouble(column, nullIfNotFinite(value), realTime, asDictionary); };
  record.setInt(O_TRADE_DATE, resultTradeDate(), realTime, asDictionary);
  put(O_MARGIN, f.occupied);
  put(O_FLOATING_PNL, f.floatingPnl);
  put(O_REALIZED_PNL, realizedTotal);
  put(O_TOTAL_PNL, f.floatingPnl + realizedTotal);
  put(O_TOTAL_MARKET_VALUE, f.longMarketValue);
  put(O_CASH, f.available);
  put(O_TOTAL_EQUITY, f.equity);
  put(O_MARGIN_RATIO, f.marginRatio);
  put(O_PNL, f.pnl);
  put(O_NET_VALUE, f.netValue);
  put(O_TOTAL_RETURN, f.netValue - 1.0);
  put(O_RATIO, f.ratio);
  put(O_TOTAL_FEE, totalFee);
  if (dayEnd && !config.benchmark.empty() && !config.multiAssetSubEngine) {
    put(O_BENCHMARK_CLOSE_PRICE, getLastPrice(config.benchmark, lastPrices));
    put(O_BENCHMARK_NET_VALUE, getBenchmarkNetValue(-1.0));
  }
  if (dayEnd && counted) {
    // The first day-end row has no previous equity to beat.
    if (hadRows && f.pnl > 0) ++winningDays;
    const double netValue = nullIfNotFinite(f.netValue);
    netValues->appendDouble(&netValue, 1);
  }
}

ConstantPtr OptionBacktestEngine::computeRealTimeTotalPortfolios() {
  if (!config.jit) {
    appendPortfolioRow(false, config.createdByBacktester, true);
    return createResultTable(portfolioSchema);
  }
  OptionFigures f = computeOptionFigures(*this);
  Falcore::JITOstrelInstance& object = *jitObjects.portfolioObject;
  object.writeInt(O_TRADE_DATE, resultTradeDate());
  const double values[] = {f.occupied,   f.floatingPnl, realizedTotal,        f.floatingPnl + realizedTotal,
                           f.longMarketValue, f.available, f.equity,        f.marginRatio,
                           f.pnl,        f.netValue,    f.netValue - 1.0,     f.ratio == DOUBLE_NULL ? 0 : f.ratio,
                           totalFee};
  for (int i = 0; i < 13; ++i) object.writeDouble(O_MARGIN + i, nullIfNotFinite(values[i]));
  return jitObjects.portfolioObject;
}

}  // namespace vlm::BacktestPlugin
