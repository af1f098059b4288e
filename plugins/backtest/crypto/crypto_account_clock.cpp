// The account as time moves on: quotations marked into the book and handed to the
// simulator, funding as its times come due, the daily settlement, the end of the data and
// the indicator engines of the first quotation.
#include <cfloat>
#include <climits>

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/crypto/crypto_account_calls.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/crypto/crypto_bar_engine.h"
#include "plugins/matching_engine/crypto/crypto_snapshot_engine.h"

namespace vlm::BacktestPlugin {

namespace crypto_account_clock {

// Carries an account through time: each quotation is marked into the book and matched by the
// simulator, funding is booked as it falls due, and each day is closed into records and
// statistics. The quotation methods fill a reused record and go through callSimulator, so order
// events and strategy callbacks run after the simulator returns but before the method does.
// advanceTime sets currentTimestamp, which expired orders and the cash shortage message use.
// settleDay relies on the fill flag and day totals gathered since the previous settlement and
// resets them for the next.
void copyLevels(const DecimalLevels& levels, std::vector<int128>& out) {
  out.assign(levels.values, levels.values + levels.count);
}

// One side of the book: its levels up to the first null price, as the simulator reads them.
void copySide(const DecimalLevels& prices, const DecimalLevels& qtys, std::vector<int128>& outPrices,
              std::vector<int128>& outQtys) {
  MatchingEnginePlugin::copySnapshotSide(prices.values, static_cast<size_t>(prices.count), qtys.values,
                                         static_cast<size_t>(qtys.count), outPrices, outQtys);
}

// A null limit is no limit.
int128 limitOrNone(int128 limit) { return limit == DECIMAL128_NULL ? 0 : limit; }

void appendValue(const VectorPtr& v, double value) { v->appendDouble(&value, 1); }

}  // namespace crypto_account_clock

using namespace crypto_account_clock;

int CryptocurrencyEngine::updatePrice(const CryptoSnapshotRow& row) {
  SecurityManager& b = book();
  std::string symbol(row.symbol);
  if (b.accounts.find(symbol) == b.accounts.end())
    throwBacktestArgumentError("updatePrice", "unknown symbol " + symbol + " in " + accountName + " account");
  // A row without a last price leaves the mark where it was.
  if (row.lastPrice != DECIMAL128_NULL) {
    int code = b.updateMarkPrice(symbol, decimal128::fromRaw(row.lastPrice));
    // Leaving here skips the margin ratio and the simulator, so no open order is matched against
    // this row.
    if (code != 0) return code;
  }
  updateMaxMarginRatio();
  // The record is a member reused for every row, so its lists can keep their capacity. A field
  // that is not assigned below would carry over the previous row's value.
  MatchingEnginePlugin::CryptoSnapshotQuote& q = snapshotRecord;
  q.timestamp = row.timestamp;
  copySide(row.offerPrice, row.offerQty, q.offerPrice, q.offerQty);
  copySide(row.bidPrice, row.bidQty, q.bidPrice, q.bidQty);
  q.totalBidQty = row.totalBidQty;
  q.totalOfferQty = row.totalOfferQty;
  q.lastPrice = row.lastPrice;
  q.lowPrice = row.lowPrice;
  q.highPrice = row.highPrice;
  q.upLimitPrice = limitOrNone(row.upLimitPrice);
  q.downLimitPrice = limitOrNone(row.downLimitPrice);
  copyLevels(row.tradePrice, q.reservedListA);
  copyLevels(row.tradeQty, q.reservedListB);
  q.reserved = 0;
  // The pointer is used without a check, so matchEngine must already exist and be a snapshot
  // simulator; updateBar needs the bar simulator in the same way.
  auto* simulator = matchEngine.cast<MatchingEnginePlugin::CryptoSnapshotEngine>();
  // Fills from this quotation are booked and their callbacks run before this statement ends, so a
  // cash shortage or margin failure is thrown from here.
  callSimulator([&] { simulator->processQuote(symbol, q); });
  return 0;
}

int CryptocurrencyEngine::updateBar(const CryptoBarRow& row) {
  SecurityManager& b = book();
  std::string symbol(row.symbol);
  if (b.accounts.find(symbol) == b.accounts.end())
    throwBacktestArgumentError("updatePrice", "unknown symbol " + symbol + " in " + accountName + " account");
  MatchingEnginePlugin::CryptoBarQuote& q = barRecord;
  q.time = row.tradeTime;
  q.open = row.open;
  q.low = row.low;
  q.high = row.high;
  q.close = row.close;
  q.volume = row.volume;
  q.amount = row.amount;
  q.upLimitPrice = limitOrNone(row.upLimitPrice);
  q.downLimitPrice = limitOrNone(row.downLimitPrice);
  auto* simulator = matchEngine.cast<MatchingEnginePlugin::CryptoMidLowSnapshotEngine>();
  callSimulator([&] { simulator->processQuote(symbol, q); });
  if (row.close == DECIMAL128_NULL) return 0;
  // Unlike updatePrice, the mark comes after matching: fills and callbacks of this bar still see
  // the earlier mark, and only then does the close replace it. A null close keeps the old mark.
  return b.updateMarkPrice(symbol, decimal128::fromRaw(row.close));
}

void CryptocurrencyEngine::refreshNextFunding() {
  // LLONG_MAX stays when no symbol has an entry left, which lets advanceTime return early from
  // then on. Only the entry at each cursor is looked at, so a symbol's entries must be in
  // ascending time.
  nextFundingTime = LLONG_MAX;
  for (const auto& [symbol, s] : book().accounts)
    if (s.fundingCursor < s.fundingEntries.size())
      nextFundingTime = std::min(nextFundingTime, s.fundingEntries[s.fundingCursor].time);
}

void CryptocurrencyEngine::advanceTime(long long time) {
  SecurityManager& b = book();
  // This must be tested before currentTimestamp is overwritten, as the unset value is what
  // identifies the first quotation.
  if (currentTimestamp == NO_QUOTATION_TIME) {
    b.skipFundingBefore(time);
    refreshNextFunding();
  }
  currentTimestamp = time;
  // Books without due entries are not walked.
  if (time < nextFundingTime) return;
  // An entry due exactly at `time` is booked too. With entries at 100 and 200, a call at 150
  // settles the first and the refresh moves the next due time to 200.
  b.settleFunding(time);
  refreshNextFunding();
}

void CryptocurrencyEngine::settleDay() {
  SecurityManager& b = book();
  for (auto& [symbol, s] : b.accounts) {
    // The record has to be taken before the day's buy and sell totals are zeroed just below, or it
    // would hold zeros.
    s.dailyRecords.push_back({b.tradeDate, s.longPosition, s.longAvgPrice, s.shortPosition, s.shortAvgPrice,
                              s.longOpenQty, s.longOpenValue, s.shortOpenQty, s.shortOpenValue, s.todayBuyVolume,
                              s.todayBuyValue, s.todaySellVolume, s.todaySellValue});
    s.todayBuyVolume = s.todayBuyValue = s.todaySellVolume = s.todaySellValue = kDecimalZero;
  }
  AccountPortfolio portfolio = computePortfolio();
  const int date = reportedTradeDate(tradeDate, CRYPTO_DATE_BEFORE_FIRST_QUOTATION);
  dailyRecords.push_back({date, portfolio});
  outputDailyPortfolio(date, portfolio);
  appendValue(netValues, portfolio.netValue);
  std::set<std::string> held;
  for (const auto& [symbol, s] : b.accounts)
    if (s.longPosition != kDecimalZero || s.shortPosition != kDecimalZero) held.insert(symbol);
  // Turnover is the number of symbols newly held divided by the number held at the previous
  // settlement. Going from {A, B} to {B, C, D} adds 2 / 2 = 1. An empty previous set is skipped,
  // which also avoids dividing by zero.
  if (!lastSettlementSymbols.empty()) {
    size_t added = 0;
    for (const std::string& symbol : held) added += lastSettlementSymbols.count(symbol) == 0 ? 1 : 0;
    ++turnoverDays;
    turnoverSum += static_cast<double>(added) / static_cast<double>(lastSettlementSymbols.size());
  }
  lastSettlementSymbols.swap(held);
  ++settledDays;
  // A day without a fill, margin or market value is left out of this count. onTrade raises
  // tradedToday on a fill, and it is lowered here for the next day.
  if (tradedToday || portfolio.margin != kDecimalZero || portfolio.marketValue != kDecimalZero) ++winningRateDays;
  tradedToday = false;
  if (portfolio.pnl > kDecimalZero) ++winningDays;
  if (hasBenchmark) {
    // The benchmark's net value is its mark price over the mark of the first settlement.
    auto found = b.accounts.find(config.benchmark);
    if (found == b.accounts.end() || !found->second.hasMarkPrice || !(found->second.markPrice > kDecimalZero))
      throwBacktestError("Can't get the benchmark start price of " + config.benchmark + ".");
    double price = found->second.markPrice.toDouble();
    // -DBL_MAX means no start price has been taken yet. The first settlement appends its price
    // twice, so the price series gets one entry more than the net values: marks of 50 and 55 add
    // 50, 50, 55 and 1, 1.1.
    if (benchmarkStartPrice == -DBL_MAX) {
      benchmarkStartPrice = price;
      appendValue(benchmarkPrices, price);
    }
    appendValue(benchmarkPrices, price);
    appendValue(benchmarkNetValues, price / benchmarkStartPrice);
  }
  outputDailyPositions();
}

void CryptocurrencyEngine::expireOpenOrders() {
  SecurityManager& b = book();
  for (auto& [id, order] : openOrders) {
    order.orderStatus = -3;
    // For an expired order tradeQty holds the unfilled rest: 10 ordered with 4 filled gives 6. It
    // is set before the order is copied into the history and written out.
    order.tradeQty = order.orderQty - order.filledQty;
    order.updateTime = currentTimestamp;
    orderHistory.emplace_back(id, order);
    outputTradeDetails(id, order);
    b.removeOpenOrder(static_cast<int>(id), order.symbol);
  }
  // Cleared only after the loop, which still walks this map. The strategy gets no callback for
  // these orders.
  openOrders.clear();
  userOrders.clear();
  // What completely filled orders still hold in the book goes back as for any ended
  // order: an opening order's leftover amounts to cash, a closing order's nothing.
  for (auto& [symbol, s] : b.accounts) {
    // The ids are copied first so that the walk over s.openOrders is over before removeOpenOrder
    // changes the book.
    std::vector<long long> left;
    for (const auto& entry : s.openOrders) left.push_back(entry.first);
    for (long long id : left) b.removeOpenOrder(static_cast<int>(id), symbol);
  }
}

void CryptocurrencyEngine::finishAccount() {
  if (matchEngine) {
    std::vector<ConstantPtr> arguments{matchEngine};
    // The simulator is reset rather than stopped, and matchEngine is kept, so stopMatchEngine
    // still has something to stop.
    MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().resetMatchEngine(heap, arguments);
  }
  setRunState(false);
}

long long CryptocurrencyEngine::startIndicatorEngines(const TablePtr& quotation) {
  for (const auto& [kind, subscription] : indicatorSubscriptions)
    createIndicatorEngine(heap, kind, subscription.first, quotation, subscription.second);
  // Emptied so that a later call starts no engine twice; it then just returns the current
  // indicator count.
  indicatorSubscriptions.clear();
  return info.numIndicators;
}

}  // namespace vlm::BacktestPlugin
