/*
 * Books spot buys and sells against one cash balance and one long side per symbol. checkOrder
 * computes the frozen amounts, addOpenOrder takes them from cash or reserves the coins, and each
 * fill then settles its own part. Buy amounts are frozen as negative numbers that rise toward zero
 * as fills arrive, so removeOpenOrder returns only the rest. Symbol records change first, and
 * apply then moves the account totals by the same operation's differences.
 */
#include "plugins/backtest/accounts/spot_manager.h"

namespace vlm::BacktestPlugin {

int SpotManager::updateMarkPrice(const std::string& symbol, decimal128 price) {
  SymbolAccount& s = requireSymbol(symbol);
  // Needs the old mark, so it comes before the assignment below.
  decimal128 valueChange = (price - s.markPrice) * s.longPosition;
  s.markPrice = price;
  s.hasMarkPrice = true;
  // Computed afresh from the average price; only the difference from the stored figure goes to the
  // account total.
  decimal128 floating = ((price - s.longAvgPrice) * s.longPosition) * s.contractMultiplier;
  decimal128 floatingChange = floating - s.floatingPnl;
  s.floatingPnl = floating;
  apply({{}, {}, floatingChange, {}, valueChange, {}, {}});
  return 0;
}

bool SpotManager::checkOrder(const std::string& symbol, OpenOrder& order) const {
  const SymbolAccount& s = requireSymbol(symbol);
  if (!order.isOpen && s.longAvailableQty < order.qty) return false;
  order.frozenFee = decimal128() - fee(s, s.maxFeeRate, order.qty, order.price);
  decimal128 amount = order.price * order.qty;
  // A buy of 2 at 100 gives -200 and a sell +200, so a sell's expected proceeds count toward
  // covering its fee in the check below.
  order.frozenAmount = order.isOpen ? decimal128() - amount : amount;
  return (cash + order.frozenAmount) + order.frozenFee >= decimal128();
}

void SpotManager::addOpenOrder(int orderId, const std::string& symbol, const OpenOrder& order) {
  SymbolAccount& s = requireSymbol(symbol);
  // Comes before anything is frozen, so a refused duplicate id leaves cash and coins as they were.
  insertOrder(s, orderId, symbol, order);
  if (order.isOpen) {
    cash = cash + (order.frozenAmount + order.frozenFee);
  } else {
    // This is the only deduction for a sale: closePosition leaves the available quantity alone,
    // and removeOpenOrder gives back just the unfilled part.
    s.longAvailableQty = s.longAvailableQty - order.qty;
  }
}

bool SpotManager::openPosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) {
  SymbolAccount& s = requireSymbol(symbol);
  OpenOrder& order = requireOrder(s, orderId, symbol);
  // Without a mark, the floating profit of a first fill would be measured from zero; marking at
  // the fill price makes it 0.
  markAtFirstFill(s, fill.price);
  addToSide(s, side(s, true), fill);
  decimal128 floating = (s.markPrice - fill.price) * fill.qty;
  s.floatingPnl = s.floatingPnl + floating;
  // Uses the order's price, as checkOrder did, so the fills together release the fee that was
  // frozen. With a notional factor of 1, 2 ordered at 100 and filled at 99, a maximum rate of
  // 0.002 and a paid rate of 0.001, 0.4 is released, 0.198 paid, and 2 + 0.202 = 2.202 returns to
  // cash.
  decimal128 frozenPart = fee(s, s.maxFeeRate, fill.qty, order.price);
  decimal128 paid = fee(s, isTaker ? s.takerRate : s.makerRate, fill.qty, fill.price);
  order.filledQty = order.filledQty + fill.qty;
  order.filledValue = order.filledValue + fill.qty * fill.price;
  order.frozenAmount = order.frozenAmount + order.price * fill.qty;
  order.frozenFee = order.frozenFee - (decimal128() - frozenPart);
  s.longAvailableQty = s.longAvailableQty + fill.qty;
  // The fill takes its share of the frozen amount and fee out of the order; what a
  // better price or a lower fee rate leaves over goes back to cash.
  decimal128 cashBack = ((order.price - fill.price) * fill.qty) + (frozenPart - paid);
  decimal128 noFee = decimal128() - paid;
  apply({cashBack, noFee, floating, decimal128() + noFee, decimal128() + (s.markPrice * fill.qty), {}, {}});
  return cash >= decimal128();
}

OpenOrder SpotManager::closePosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) {
  SymbolAccount& s = requireSymbol(symbol);
  OpenOrder& order = requireOrder(s, orderId, symbol);
  markAtFirstFill(s, fill.price);
  decimal128 unrealized, realized;
  // Each part moves from floating to realized profit: 2 coins from a lot at 100, marked at 105 and
  // sold at 107, take 10 out of floating and add 14 to realized, with a multiplier of 1. Selling
  // more than is held throws here, before the order or the totals change.
  closeFromLots(side(s, order.isLong), s.longLots, fill.qty, [&](decimal128 lotPrice, decimal128 part) {
    unrealized = unrealized + s.contractMultiplier * ((s.markPrice - lotPrice) * part);
    realized = realized + s.contractMultiplier * ((fill.price - lotPrice) * part);
  });
  s.floatingPnl = s.floatingPnl - unrealized;
  s.realizedPnl = s.realizedPnl + realized;
  decimal128 noFee = decimal128() - fee(s, isTaker ? s.takerRate : s.makerRate, fill.qty, fill.price);
  order.filledQty = order.filledQty + fill.qty;
  order.filledValue = order.filledValue + fill.price * fill.qty;
  apply({(fill.price * fill.qty) + noFee, noFee, decimal128() - unrealized, realized + noFee,
         decimal128() - (s.markPrice * fill.qty), {}, {}});
  return order;
}

decimal128 SpotManager::frozenOrderCash() const {
  decimal128 total;
  for (const auto& [symbol, s] : accounts) {
    decimal128 symbolSum;
    // Sell orders are skipped because they reserve coins, not cash; the negation turns the
    // negative frozen amounts positive.
    for (const auto& [id, order] : s.openOrders)
      if (order.isOpen) symbolSum = symbolSum + (decimal128() - (order.frozenFee + order.frozenAmount));
    total = total + symbolSum;
  }
  return total;
}

}  // namespace vlm::BacktestPlugin
