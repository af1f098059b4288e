/*
 * Keeps a stock position as lots plus counters, updating both together so that a side's quantity
 * matches the sum of its lots. Dividends go through stages: recordDividendBase fixes the
 * quantities, computeBonusShares turns them into pending shares, and addBonusShares credits those
 * as lots, while takeCashDividend hands over the cash. Between the stages pending shares count in
 * the total and market value but have no lot, so they can't be closed. rollDay starts the day's
 * counters afresh and tells newTradingDay whether a price is needed.
 */
#include "plugins/backtest/accounts/stock_position_book.h"

#include <algorithm>

#include "engine_support/exceptions.h"
#include "plugins/backtest/accounts/share_ratios.h"

namespace vlm::BacktestPlugin {

void StockPositionBook::reset(std::string newSymbol) {
  symbol = std::move(newSymbol);
  dayStartPrice = 0;
  longSide = StockPositionSide();
  shortSide = StockPositionSide();
  longLots.clear();
  shortLots.clear();
}

void StockPositionBook::openLots(bool isLong, long long qty, double price) {
  StockPositionSide& s = side(isLong);
  s.qty += qty;
  s.todayOpenQty += qty;
  s.cumOpenQty += qty;
  s.todayOpenAmount += qty * price;
  s.cumOpenAmount += qty * price;
  lots(isLong).push_back({price, qty});
}

// Doesn't check frozen shares or shares bought today; the caller applies those limits through the
// quantity queries. With lots of 100 at 10 and 200 at 12, closing 150 returns 1000 + 600 = 1600.
double StockPositionBook::closeLots(bool isLong, long long qty, double price) {
  StockPositionSide& s = side(isLong);
  s.todayCloseAmount += qty * price;
  s.qty -= qty;
  s.todayCloseQty += qty;
  double cost = 0;
  long long remaining =
      consumeFront(lots(isLong), qty, [&cost](const PositionLot& lot, long long part) { cost += part * lot.price; });
  if (remaining > 0) throw RuntimeException("[PLUGIN::BACKTEST] Close position failed.");
  return cost;
}

// Pending shares count, so a side whose lots are all sold is still held while bonus shares are
// due.
bool StockPositionBook::hasPosition() const {
  return longSide.qty + longSide.pendingBonusQty + shortSide.qty + shortSide.pendingBonusQty > 0;
}

double StockPositionBook::floatingPnl(double lastPrice) const {
  double pnl = 0;
  for (const PositionLot& lot : longLots) pnl += lot.qty * (lastPrice - lot.price);
  for (const PositionLot& lot : shortLots) pnl += lot.qty * (lot.price - lastPrice);
  return pnl;
}

double StockPositionBook::marketValue(double lastPrice) const {
  double value = (longSide.qty + longSide.pendingBonusQty) * lastPrice;
  // 100 shares shorted at 10 with a last price of 8 are worth 100 * (20 - 8) = 1200: the 1000
  // brought in plus a gain of 200.
  for (const PositionLot& lot : shortLots) value += lot.qty * (2 * lot.price - lastPrice);
  // Bonus shares pending on the short side brought in no cash, so they are a plain debt at the
  // last price.
  return value - lastPrice * shortSide.pendingBonusQty;
}

double StockPositionBook::recordDividendBase(double cashDividendPerShare) {
  longSide.recordDateQty = longSide.qty;
  shortSide.recordDateQty = shortSide.qty;
  longSide.cashDividend = longSide.qty * cashDividendPerShare;
  shortSide.cashDividend = shortSide.qty * cashDividendPerShare;
  return longSide.qty * cashDividendPerShare;
}

double StockPositionBook::computeBonusShares(double capitalConversion, double bonusRatio, double allotRatio,
                                             double allotPrice) {
  double ratio = capitalConversion + bonusRatio + allotRatio;
  longSide.pendingBonusQty = sharesForRatio(longSide.recordDateQty, ratio);
  shortSide.pendingBonusQty = sharesForRatio(shortSide.recordDateQty, ratio);
  // Allotted shares are part of the pending ones, and the cap keeps the remainder in
  // addBonusShares from going negative. For 150 shares with ratios 0.1, 0.2 and 0.33, 94 are
  // pending (94.5 truncated), of which 49 are allotted and 45 cost nothing.
  longSide.pendingAllotQty = std::min(sharesForRatio(longSide.recordDateQty, allotRatio), longSide.pendingBonusQty);
  longSide.pendingAllotPrice = allotPrice;
  return (longSide.recordDateQty + shortSide.recordDateQty) * allotRatio * allotPrice;
}

double StockPositionBook::takeCashDividend() {
  double amount = longSide.cashDividend - shortSide.cashDividend;
  // Clearing both sides makes a second call return 0, so a dividend is paid once.
  longSide.cashDividend = shortSide.cashDividend = 0;
  return amount;
}

void StockPositionBook::addBonusShares() {
  for (bool isLong : {true, false}) {
    StockPositionSide& s = side(isLong);
    long long allotted = isLong ? s.pendingAllotQty : 0;
    // todayOpenQty stays as it is, so credited long shares don't fall under the rule against
    // selling shares bought today.
    s.qty += s.pendingBonusQty;
    if (allotted > 0) lots(isLong).push_back({s.pendingAllotPrice, allotted});
    // The test avoids an empty lot when nothing is left beyond the allotted shares.
    if (s.pendingBonusQty > allotted) lots(isLong).push_back({0.0, s.pendingBonusQty - allotted});
    s.pendingBonusQty = 0;
    s.pendingAllotQty = 0;
  }
}

bool StockPositionBook::rollDay() {
  for (StockPositionSide* s : {&longSide, &shortSide}) {
    // Includes pending shares, so crediting them later in the day doesn't look like a change from
    // the previous day.
    s->prevDayQty = s->qty + s->pendingBonusQty;
    s->todayOpenQty = s->todayCloseQty = 0;
    s->todayOpenAmount = s->todayCloseAmount = 0;
    // Only a side that is flat at the day start loses its cumulative counters; one closed and
    // reopened within a day keeps them.
    if (s->prevDayQty == 0) {
      s->cumOpenQty = 0;
      s->cumOpenAmount = 0;
    }
  }
  if (longSide.prevDayQty == 0 && shortSide.prevDayQty == 0) {
    dayStartPrice = 0;
    return false;
  }
  return true;
}

void StockPositionBook::throwNoLastPrice() const {
  throw RuntimeException("[PLUGIN::BACKTEST] Market data for symbol " + symbol +
                         " has not been received yet, and its last price is unavailable.");
}

void StockPositionBook::setInitialPosition(long long qty, double costPrice, double lastPrice, bool isLastDay) {
  longSide.qty += qty;
  longLots.push_back({costPrice, qty});
  // Only the cumulative counters grow; raising todayOpenQty as well would keep these shares out of
  // closableQuantity until the next rollDay.
  longSide.cumOpenQty += qty;
  longSide.cumOpenAmount += qty * costPrice;
  if (isLastDay) {
    longSide.prevDayQty = qty;
    dayStartPrice = lastPrice;
  }
}

}  // namespace vlm::BacktestPlugin
