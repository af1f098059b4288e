/*
 * Keeps a symbol's collateral shares and values them at the conversion ratio of the day they
 * entered. Buys and credited bonus shares gather in unlottedQty until newTradingDay turns them
 * into a lot; sells consume lots first. Trades, bonus credits and the day roll keep qty equal to
 * the lots' sum plus unlottedQty, so both sides must change together.
 */
#include "plugins/backtest/accounts/margin_secu_position_book.h"

#include "engine_support/exceptions.h"
#include "plugins/backtest/accounts/position_lot.h"

namespace vlm::BacktestPlugin {

MarginSecuPositionBook::MarginSecuPositionBook(std::string symbol, const ConstantPtr& marginTradingInfo, int date)
    : MarginPositionBase(std::move(symbol), marginTradingInfo, date) {
  readRatios({{"conversionRatio", &conversionRatio}});
}

void MarginSecuPositionBook::applyTrade(int direction, long long n, double price) {
  requireInfo("collateral");
  if (direction == 1) {
    todayBuyVolume += n;
    qty += n;
    unlottedQty += n;
    todayBuyValue += n * price;
    holdAmount += n * price;
  } else if (direction == 2 || direction == 7) {
    qty -= n;
    holdAmount -= n * price;
    // What the lots cannot cover comes off unlottedQty: with 100 in lots, selling 150 takes 50
    // from it.
    unlottedQty -= consumeFront(lots, n, [](const CollateralLot&, long long) {});
  } else {
    throw RuntimeException("[PLUGIN::BACKTEST] Unknown trade direction " + std::to_string(direction) + ".");
  }
}

double MarginSecuPositionBook::collateralValue(double lastPrice) const {
  double value = 0;
  for (const CollateralLot& lot : lots) value += lot.qty * lastPrice * lot.conversionRatio;
  return value + lastPrice * unlottedQty * conversionRatio;
}

double MarginSecuPositionBook::averagePrice() const {
  // Pending bonus shares dilute the price before they are credited: 10000 over 1000 held and 250
  // pending gives 8.
  long long held = qty + pendingBonusQty;
  return held == 0 ? 0 : holdAmount / held;
}

void MarginSecuPositionBook::addBonusShares() {
  unlottedQty += pendingBonusQty;
  qty += pendingBonusQty;
  pendingBonusQty = 0;
}

void MarginSecuPositionBook::newTradingDay() {
  prevDayQty = pendingBonusQty + qty;
  lastDayBuyValue = todayBuyValue;
  todayBuyValue = 0;
  todayBuyVolume = 0;
  // The lot takes the ratio held at this moment, so running updateMarginInfo first would tag it
  // with the new date's ratio.
  lots.push_back({conversionRatio, unlottedQty});
  unlottedQty = 0;
}

void MarginSecuPositionBook::updateMarginInfo(int date) {
  updateRatios(date, qty > 0, {{"conversionRatio", &conversionRatio}});
}

void MarginSecuPositionBook::setInitialPosition(long long n, double price, double ratio) {
  qty = n;
  prevDayQty = n;
  holdAmount = n * price;
  lastDayBuyValue = n * price;
  lots.push_back({ratio, n});
}

}  // namespace vlm::BacktestPlugin
