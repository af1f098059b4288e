/*
 * Keeps one bond's lots in two tiers: buys go to currentLots, and newTradingDay moves them into
 * dayGroups. Closing walks the groups first and currentLots last, and qty follows so that interest
 * accrues on what is held. A day has to be started before its buys, or they join the previous
 * day's lots.
 */
#include "plugins/backtest/accounts/bond_position_book.h"

#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

BondPositionBook::BondPositionBook(const BondReference& terms, int date, bool xshgBondMode)
    : xshgBondMode(xshgBondMode),
      lastAccrualDate(date),
      couponRate(terms.couponRate),
      valueDate(terms.valueDate),
      maturityDate(terms.maturityDate),
      frequency(terms.frequency) {}

void BondPositionBook::openLots(long long n, double price) {
  qty += n;
  todayOpenQty += n;
  cumOpenQty += n;
  todayOpenAmount += n * price;
  cumOpenAmount += n * price;
  currentLots.push_back({price, n});
}

double BondPositionBook::closeLots(long long n, double price) {
  double cost = 0;
  auto addCost = [&cost](const PositionLot& lot, long long part) { cost += part * lot.price; };
  long long remaining = n;
  for (PositionLots& group : dayGroups) {
    if (remaining == 0) break;
    remaining = consumeFront(group, remaining, addCost);
  }
  if (remaining > 0) remaining = consumeFront(currentLots, remaining, addCost);
  qty -= n;
  if (remaining > 0) throw RuntimeException("[PLUGIN::BACKTEST] fatal error occurs in closing position.");
  // With 100 held at 10 from earlier and 50 bought today at 12, closing 120 at 13 costs 1000 + 240
  // and adds 1560 - 1240 = 320.
  realizedPnl += n * price - cost;
  return realizedPnl;
}

double BondPositionBook::floatingPnl(double price) const {
  double pnl = 0;
  for (const PositionLots& group : dayGroups)
    for (const PositionLot& lot : group) pnl += lot.qty * (price - lot.price);
  for (const PositionLot& lot : currentLots) pnl += lot.qty * (price - lot.price);
  return pnl;
}

void BondPositionBook::newTradingDay(int date, double price) {
  // A day without buys adds no group: an empty group would change no close or profit,
  // only lengthen every later walk over the groups.
  if (!currentLots.empty()) dayGroups.push_back(std::move(currentLots));
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  currentLots.clear();
  todayOpenAmount = 0;
  todayOpenQty = 0;
  prevDayQty = qty;
  prevDayPrice = price;
  // Needs the old lastAccrualDate, so it runs before the update below; Friday to Monday accrues
  // three days.
  accrueInterestDays(date - lastAccrualDate);
  lastAccrualDate = date;
}

void BondPositionBook::accrueInterestDays(int days) {
  if (days <= 0) return;
  // Coupon rate 0.0365 on quantity 10 gives 0.1 a day.
  double daily = 100 * couponRate * qty / 365;
  // One addition per calendar day, as the interest accrues.
  for (int d = 0; d < days; ++d) accruedInterest += daily;
}

void BondPositionBook::setInitialPosition(long long n, double price, bool isLastDay) {
  if (isLastDay) {
    prevDayQty = n;
    prevDayPrice = price;
  }
  qty += n;
  // Counts toward the cumulative buys but leaves today's counters alone.
  cumOpenQty += n;
  cumOpenAmount += n * price;
  dayGroups.push_back(PositionLots{{price, n}});
}

}  // namespace vlm::BacktestPlugin
