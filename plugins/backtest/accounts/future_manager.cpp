/*
 * Keeps the margin books of a futures or option account by turning orders, fills, mark prices and
 * funding entries into changes of cash, held margin and profit. checkOrder writes negative frozen
 * amounts into an order, addOpenOrder takes them from cash, and openPosition or closePosition then
 * books the fills. Held margin is valued at the mark price, so updateMarkPrice moves cash when
 * that price moves. Fills and price updates reach the account totals through apply, while freezing
 * and funding change cash directly.
 */
#include "plugins/backtest/accounts/future_manager.h"

#include <algorithm>

namespace vlm::BacktestPlugin {

namespace {

bool holdsPosition(const SymbolAccount& s) {
  return s.longPosition > DECIMAL128_ZERO || s.shortPosition > DECIMAL128_ZERO;
}

// The funding of `qty` at `rate` and `price`: a part per contract and a part on the notional.
decimal128 fundingAmount(const SymbolAccount& s, decimal128 rate, decimal128 qty, decimal128 price) {
  // One of the two factors is zero, depending on the fee mode. At rate 0.001, 3 contracts at 100
  // with a multiplier of 1 give 0.003 in mode 1 and 0.3 in mode 2.
  return (rate * (qty * s.perContractFeeFactor)) + (rate * ((qty * price) * s.perNotionalFeeFactor));
}

}  // namespace

// Returns 3 when cash is negative afterwards, else 0. An unchanged price still tests cash, but a
// symbol without a position returns 0 without the test.
int FutureManager::updateMarkPrice(const std::string& symbol, decimal128 price) {
  SymbolAccount& s = requireSymbol(symbol);
  Deltas deltas{};
  if (price != s.markPrice) {
    decimal128 previous = s.markPrice;
    s.markPrice = price;
    if (holdsPosition(s)) {
      decimal128 floating =
          (((price - s.longAvgPrice) * s.longPosition) + ((s.shortAvgPrice - price) * s.shortPosition)) *
          s.contractMultiplier;
      decimal128 floatingChange = floating - s.floatingPnl;
      s.floatingPnl = floating;
      // The margin of both sides follows the price; the difference moves to or from cash.
      decimal128 marginChange = ((s.longPosition + s.shortPosition) * (previous - price)) * s.marginFactor;
      // With 2 long, a marginFactor of 0.1 and a price going from 100 to 110, marginChange is -2:
      // cash falls by 2, and the same -2 books 2 more as held margin.
      deltas = {marginChange, {}, floatingChange, {}, {}, marginChange, {}};
    }
  }
  s.hasMarkPrice = true;
  if (s.longPosition <= DECIMAL128_ZERO && s.shortPosition <= DECIMAL128_ZERO) return 0;
  apply(deltas);
  return cash < DECIMAL128_ZERO ? 3 : 0;
}

bool FutureManager::checkOrder(const std::string& symbol, OpenOrder& order) const {
  const SymbolAccount& s = requireSymbol(symbol);
  if (!order.isOpen) {
    const decimal128& available = order.isLong ? s.longAvailableQty : s.shortAvailableQty;
    if (available < order.qty) return false;
  } else {
    order.frozenFee = DECIMAL128_ZERO - fee(s, s.maxFeeRate, order.qty, order.price);
    order.frozenMargin = DECIMAL128_ZERO - (order.qty * order.price) * s.marginFactor;
  }
  // The frozen amounts are negative, so this sum is the cash left: buying 2 at 100 with a
  // marginFactor of 0.1 freezes -20 plus the fee. A closing order gets no frozen amounts here.
  return (cash + order.frozenMargin) + order.frozenFee >= DECIMAL128_ZERO;
}

void FutureManager::addOpenOrder(int orderId, const std::string& symbol, const OpenOrder& order) {
  SymbolAccount& s = symbolAccount(symbol);
  insertOrder(s, orderId, symbol, order);
  if (order.isOpen) {
    cash = cash + (order.frozenMargin + order.frozenFee);
  } else {
    // The quantity stops being available at submission, before any fill, so two closing orders
    // cannot claim the same contracts.
    decimal128& available = order.isLong ? s.longAvailableQty : s.shortAvailableQty;
    available = available - order.qty;
  }
}

bool FutureManager::openPosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) {
  SymbolAccount& s = requireSymbol(symbol);
  OpenOrder& order = requireOrder(s, orderId, symbol);
  markAtFirstFill(s, fill.price);
  decimal128 atMark = (s.markPrice * fill.qty) * s.marginFactor;
  decimal128 atOrder = (order.price * fill.qty) * s.marginFactor;
  // Margin was frozen at the order price but is held at the mark. For 2 contracts with a
  // marginFactor of 0.1, an order price of 100 and a mark of 105 give 20 and 21, so cash pays 1
  // more.
  decimal128 marginBack = atOrder != atMark ? atOrder - atMark : DECIMAL128_ZERO;
  Side book = side(s, order.isLong);
  addToSide(s, book, fill);
  decimal128 floating = order.isLong ? ((s.markPrice - fill.price) * fill.qty) * s.contractMultiplier
                                     : ((fill.price - s.markPrice) * fill.qty) * s.contractMultiplier;
  s.floatingPnl = s.floatingPnl + floating;
  // Uses the rate and order price at which checkOrder froze the fee, so a complete fill brings the
  // order's frozen fee back to zero, apart from truncation.
  decimal128 frozenPart = fee(s, s.maxFeeRate, fill.qty, order.price);
  decimal128 noFee = DECIMAL128_ZERO - fee(s, isTaker ? s.takerRate : s.makerRate, fill.qty, fill.price);
  order.filledQty = order.filledQty + fill.qty;
  order.filledValue = order.filledValue + fill.qty * fill.price;
  order.frozenFee = order.frozenFee - (DECIMAL128_ZERO - frozenPart);
  order.frozenMargin = order.frozenMargin + atOrder;
  book.availableQty = book.availableQty + fill.qty;
  // The fill takes its share of the frozen margin and fee out of the order, holds margin
  // at the mark price, and gives back the margin difference and the fee not charged.
  apply({marginBack + (frozenPart + noFee), noFee, floating, noFee, DECIMAL128_ZERO, DECIMAL128_ZERO - atMark,
         DECIMAL128_ZERO});
  return cash >= DECIMAL128_ZERO;
}

OpenOrder FutureManager::closePosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) {
  SymbolAccount& s = requireSymbol(symbol);
  OpenOrder& order = requireOrder(s, orderId, symbol);
  markAtFirstFill(s, fill.price);
  bool isLong = order.isLong;
  Side book = side(s, isLong);
  // v: the fill's value less the cost of the consumed lots (negated for the short side).
  decimal128 v = isLong ? fill.qty * fill.price : DECIMAL128_ZERO - fill.qty * fill.price;
  decimal128 unrealized, realized, margin;
  closeFromLots(book, book.lots, fill.qty, [&](decimal128 lotPrice, decimal128 part) {
    if (isLong) {
      unrealized = unrealized + (part * (s.markPrice - lotPrice)) * s.contractMultiplier;
      realized = realized + (part * (fill.price - lotPrice)) * s.contractMultiplier;
      v = v - (part * lotPrice);
    } else {
      unrealized = unrealized + (part * (lotPrice - s.markPrice)) * s.contractMultiplier;
      realized = realized + (part * (lotPrice - fill.price)) * s.contractMultiplier;
      v = v + (part * lotPrice);
    }
    // Margin is released at the current mark, the price at which it is held, not at the lot's own
    // price.
    margin = margin + (s.marginFactor * s.markPrice) * part;
  });
  s.floatingPnl = s.floatingPnl - unrealized;
  s.realizedPnl = s.realizedPnl + realized;
  decimal128 noFee = DECIMAL128_ZERO - fee(s, isTaker ? s.takerRate : s.makerRate, fill.qty, fill.price);
  order.filledQty = order.filledQty + fill.qty;
  order.filledValue = order.filledValue + fill.qty * fill.price;
  // A short of 2 opened at 100 and closed at 90 has v = -180 + 200 = 20. Cash receives that times
  // the multiplier, plus the released margin, less the fee.
  apply({((v * s.contractMultiplier) + margin) + noFee, noFee, DECIMAL128_ZERO - unrealized, realized + noFee,
         DECIMAL128_ZERO, margin, DECIMAL128_ZERO});
  return order;
}

bool FutureManager::settleFunding(long long time) {
  for (auto& [symbol, s] : accounts) {
    while (s.fundingCursor < s.fundingEntries.size() && s.fundingEntries[s.fundingCursor].time <= time) {
      // The cursor advances before booking, so an entry is not charged again after a zero rate or
      // a false return.
      const FundingEntry& e = s.fundingEntries[s.fundingCursor++];
      if (e.rate == DECIMAL128_ZERO) continue;
      decimal128 price = e.hasMarkPrice ? e.markPrice : s.markPrice;
      bool longsPay = e.rate > DECIMAL128_ZERO;
      decimal128 rate = longsPay ? e.rate : DECIMAL128_ZERO - e.rate;
      decimal128 paid = fundingAmount(s, rate, longsPay ? s.longPosition : s.shortPosition, price);
      decimal128 received = fundingAmount(s, rate, longsPay ? s.shortPosition : s.longPosition, price);
      totalFee = totalFee + (DECIMAL128_ZERO - paid);
      fundingFee = fundingFee + (DECIMAL128_ZERO - paid);
      cash = cash + (DECIMAL128_ZERO - paid);
      // What the other side receives makes up for fees paid, as a payment lowers them.
      totalFee = totalFee + received;
      fundingFee = fundingFee + received;
      cash = cash + received;
    }
    // Tested once per symbol, so a payment may overdraw cash if the same symbol's later due
    // entries make it good.
    if (cash < DECIMAL128_ZERO) return false;
  }
  return true;
}

void FutureManager::skipFundingBefore(long long time) {
  for (auto& [symbol, s] : accounts)
    while (s.fundingCursor < s.fundingEntries.size() && s.fundingEntries[s.fundingCursor].time < time)
      ++s.fundingCursor;
}

// Both cursor loops stop at the first entry that is too late, hence the sort. With the cursor back
// at 0, past entries fall due at the next settleFunding unless skipFundingBefore passes them
// first.
void FutureManager::setFundingSchedule(const std::string& symbol, std::vector<FundingEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FundingEntry& a, const FundingEntry& b) { return a.time < b.time; });
  SymbolAccount& s = symbolAccount(symbol);
  s.fundingEntries = std::move(entries);
  s.fundingCursor = 0;
}

}  // namespace vlm::BacktestPlugin
