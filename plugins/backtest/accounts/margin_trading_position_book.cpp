/*
 * Tracks shares bought with borrowed money and settles debt, interest and result when they are
 * sold. An opening adds a lot and the same amount of debt; closeBySell takes lots oldest first,
 * day groups before today's, and moves the outcome through debt, cash, owedAmount and the reserve.
 * The valuations walk the same lots through forEachLot. Interest is added both to accruedInterest,
 * which sales pay down, and to totalInterest, which payments leave alone.
 */
#include "plugins/backtest/accounts/margin_trading_position_book.h"

#include <algorithm>
#include <cmath>

#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

MarginTradingPositionBook::MarginTradingPositionBook(std::string symbol, const ConstantPtr& marginTradingInfo,
                                                     int date, double rate)
    : MarginCreditBook(std::move(symbol), marginTradingInfo, date), interestRate(rate) {
  readCurrentRatios();
}

void MarginTradingPositionBook::openMarginBuy(double frozenPrice, long long unfreezeQty, double price, long long qty,
                                              double feeRate) {
  bookOpening("margin buy", frozenPrice, unfreezeQty, price, qty, {price, qty});
  debt += qty * price;
  realizedPnl -= qty * price * feeRate;
}

void MarginTradingPositionBook::closeBySell(double price, long long n, double feeRate, double& cash, double& reserve) {
  requireInfo("margin buy");
  double cost = 0;
  auto take = [&](const PositionLot& lot, long long part) {
    debt -= part * lot.price;
    cost += part * lot.price;
  };
  long long remaining = n;
  for (MarginLotGroup<PositionLot>& group : dayGroups) {
    if (remaining == 0) break;
    remaining = consumeFront(group.lots, remaining, take);
  }
  if (remaining > 0 && consumeFront(currentLots, remaining, take) > 0)
    throw RuntimeException("[PLUGIN::BACKTEST] Close position failed.");
  // Earlier repayDebt calls lower the debt without touching lots, so removing the lots' cost can
  // push it below zero; the excess goes to cash. After buying 100 at 10 and repaying 400, selling
  // them all takes 1000 from a debt of 600, and cash gains 400 before the result is added.
  if (debt < 0) {
    cash += -debt;
    debt = 0;
  }
  double result = n * price * (1 - feeRate) - cost;
  realizedPnl += result;
  cash += result;
  if (cash < 0) {
    owedAmount += -cash;
    cash = 0;
  }
  if (debt > 0) {
    double repaid = std::min(reserve, debt);
    reserve -= repaid;
    debt -= repaid;
  }
  payFromReserveThenCash(accruedInterest, reserve, cash);
}

double MarginTradingPositionBook::repayDebt(double& cash, double amount) {
  // Capped by the debt but not by cash, so keeping the amount within cash is up to the caller.
  double repaid = std::min(amount, debt);
  cash -= repaid;
  debt -= repaid;
  return repaid;
}

double MarginTradingPositionBook::accrueDailyInterest(double& engineInterest) {
  // A debt of 36000 at rate 0.08 costs 8 a day; the return value is the running total, not this
  // day's charge.
  double interest = interestRate * debt / 360;
  accruedInterest += interest;
  engineInterest += interest;
  totalInterest += interest;
  return totalInterest;
}

void MarginTradingPositionBook::quantityAndCost(long long& qty, double& cost) const {
  qty = pendingBonusQty;
  cost = 0;
  forEachLot([&](const PositionLot& lot, double, double) {
    qty += lot.qty;
    cost += lot.qty * lot.price;
  });
}

double MarginTradingPositionBook::lotValue(double price) const {
  double value = 0;
  forEachLot([&](const PositionLot& lot, double, double) { value += lot.qty * price; });
  return value;
}

double MarginTradingPositionBook::marketValue(double lastPrice) const {
  return lotValue(lastPrice) + pendingBonusQty * lastPrice;
}

double MarginTradingPositionBook::netValue(double lastPrice) const {
  return lotValue(lastPrice) - debt + lastPrice * pendingBonusQty;
}

double MarginTradingPositionBook::profitAndLoss(double lastPrice) const {
  return lotValue(lastPrice) - debt + pendingBonusQty * lastPrice + realizedPnl - totalInterest;
}

double MarginTradingPositionBook::marginBalanceContribution(double p) const {
  double s = -accruedInterest;
  forEachLot([&](const PositionLot& lot, double conversion, double margin) {
    // For 100 shares bought at 10 with conversion 0.7 and margin 1.0, a price of 12 adds 200 x 0.7
    // - 1000 = -860, while a price of 9 adds -100 - 1000 = -1100.
    double f = lot.price > p || std::fabs(lot.price - p) < PRICE_TOLERANCE ? 1.0 : conversion;
    s = s + (p - lot.price) * lot.qty * f - lot.price * lot.qty * margin;
  });
  return s - frozenAmount;
}

void MarginTradingPositionBook::addBonusShares() {
  // A lot at price zero adds quantity without cost, debt or occupied margin, so its sale proceeds
  // less the fee are pure result.
  currentLots.push_back({0.0, pendingBonusQty});
  pendingBonusQty = 0;
}

void MarginTradingPositionBook::newTradingDay() {
  lastDayQty = lotQuantity();
  lastDayValue = debt;
  todayVolume = 0;
  todayValue = 0;
  // The group is tagged with the ratios held now, so this must come before updateMarginInfo loads
  // the next date.
  rollLots();
}

void MarginTradingPositionBook::setInitialPosition(long long qty, double value, double ratio, double margin) {
  // The value is the total, not a price, so qty must not be zero; it also becomes debt in full.
  dayGroups.push_back({ratio, margin, {PositionLot{value / qty, qty}}});
  debt += value;
  lastDayQty += qty;
  lastDayValue = debt;
}

}  // namespace vlm::BacktestPlugin
