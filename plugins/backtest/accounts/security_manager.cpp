/*
 * Supplies the steps a derived account book builds on: checked look-ups, fee and margin factors,
 * opening a side, and releasing an order. setSymbolReference has to come before orders and fills,
 * because it creates the record and sets the factors that fee() multiplies by. A fill then goes
 * through requireSymbol and requireOrder into a Side, whose references write straight into the
 * symbol's record, and apply carries the result into the account totals. Frozen cash is held as
 * negative amounts, so releasing it means subtracting it from cash.
 */
#include "plugins/backtest/accounts/security_manager.h"

#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

void SecurityManager::apply(const Deltas& d) {
  cash = cash + d.cash;
  totalFee = totalFee + d.totalFee;
  floatingPnl = floatingPnl + d.floatingPnl;
  realizedPnl = realizedPnl + d.realizedPnl;
  marketValue = marketValue + d.marketValue;
  positionMargin = positionMargin + d.positionMargin;
  fundingFee = fundingFee + d.fundingFee;
}

SymbolAccount& SecurityManager::requireSymbol(const std::string& symbol) {
  auto it = accounts.find(symbol);
  if (it == accounts.end())
    throw RuntimeException("[PLUGIN::BACKTEST] The account holds no record of symbol " + symbol + ".");
  return it->second;
}

// The look-up it borrows uses find and doesn't insert, so casting const away leaves the book
// unchanged.
const SymbolAccount& SecurityManager::requireSymbol(const std::string& symbol) const {
  return const_cast<SecurityManager*>(this)->requireSymbol(symbol);
}

OpenOrder& SecurityManager::requireOrder(SymbolAccount& account, int orderId, const std::string& symbol) {
  auto it = account.openOrders.find(orderId);
  if (it == account.openOrders.end())
    throw RuntimeException("[PLUGIN::BACKTEST] Order " + std::to_string(orderId) + " of symbol " + symbol +
                           " is not open.");
  return it->second;
}

void SecurityManager::insertOrder(SymbolAccount& account, int orderId, const std::string& symbol,
                                  const OpenOrder& order) {
  // emplace leaves an existing entry alone, so a duplicate id throws with the first order and its
  // frozen amounts intact.
  if (!account.openOrders.emplace(orderId, order).second)
    throw RuntimeException("[PLUGIN::BACKTEST] Order " + std::to_string(orderId) + " of symbol " + symbol +
                           " is already open.");
}

void SecurityManager::throwCloseFailed() { throw RuntimeException("[PLUGIN::BACKTEST] Close position failed."); }

void SecurityManager::setSymbolReference(const std::string& symbol, const SymbolReference& reference) {
  SymbolAccount& s = symbolAccount(symbol);
  s.contractMultiplier = reference.contractSize * reference.tradeUnit;
  s.makerRate = reference.makerRate;
  s.takerRate = reference.takerRate;
  // Whether a fill is maker or taker isn't known when the order is placed, so the larger rate is
  // the one to freeze at.
  s.maxFeeRate = reference.makerRate > reference.takerRate ? reference.makerRate : reference.takerRate;
  // Mode 1 charges per contract and mode 2 on the notional; with another mode both factors are
  // zero and fee() gives 0.
  s.perContractFeeFactor = reference.deliveryCommissionMode == 1 ? decimal128::fromInteger(1) : decimal128();
  s.perNotionalFeeFactor = reference.deliveryCommissionMode == 2 ? s.contractMultiplier : decimal128();
  s.marginFactor = s.contractMultiplier * reference.marginRatio;
}

SecurityManager::Side SecurityManager::side(SymbolAccount& s, bool isLong) {
  // Most of these members have the same type, so a swapped pair would still compile; the order has
  // to match the declaration of Side.
  if (isLong)
    return {s.longPosition, s.longAvgPrice, s.longAvailableQty, s.longOpenQty,
            s.longOpenValue, s.longLots,    s.todayBuyVolume,   s.todayBuyValue};
  return {s.shortPosition, s.shortAvgPrice, s.shortAvailableQty, s.shortOpenQty,
          s.shortOpenValue, s.shortLots,    s.todaySellVolume,   s.todaySellValue};
}

void SecurityManager::addToSide(const SymbolAccount& s, Side side, const Fill& fill) {
  side.lots.push_back({fill.qty, fill.price});
  if (fill.qty > decimal128()) {
    side.openQty = side.openQty + fill.qty;
    side.openValue = side.openValue + (fill.price * fill.qty) * s.contractMultiplier;
  }
  // The average is weighted by quantity: 2 held at 100 plus 3 filled at 110 give (200 + 330) / 5 =
  // 106. A resulting quantity of zero gives 0 instead of a division by zero. The available
  // quantity isn't touched here; the caller releases it.
  decimal128 n = side.position + fill.qty;
  side.avgPrice = n == decimal128() ? decimal128() : ((side.avgPrice * side.position) + (fill.price * fill.qty)) / n;
  side.position = n;
  side.tradeVolume = side.tradeVolume + fill.qty;
  side.tradeValue = side.tradeValue + (fill.qty * fill.price) * s.contractMultiplier;
}

void SecurityManager::removeOpenOrder(int orderId, const std::string& symbol) {
  SymbolAccount& s = symbolAccount(symbol);
  OpenOrder& order = requireOrder(s, orderId, symbol);
  // Only an opening order froze cash (addOpenOrder); a closing order froze quantity.
  decimal128 held = order.isOpen ? (order.frozenMargin + order.frozenFee) + order.frozenAmount : decimal128();
  if (!order.isOpen) {
    decimal128& available = order.isLong ? s.longAvailableQty : s.shortAvailableQty;
    available = available + (order.qty - order.filledQty);
  }
  // Erasing destroys the object that order refers to, so the held cash and the unfilled quantity
  // are worked out first.
  s.openOrders.erase(orderId);
  cash = cash + (decimal128() - held);
}

}  // namespace vlm::BacktestPlugin
