// The position of one bond: long only, lots closed first in first out (lots of earlier
// day starts before today's), interest accrued per calendar day from the coupon rate,
// and realized profit. Profits are in price units times quantity, so realized and
// floating profit match the cash the trades move.
#pragma once

#include <vector>

#include "plugins/backtest/accounts/position_lot.h"

namespace vlm::BacktestPlugin {

// A bond's reference data, as the bond engine reads it from its reference table; the
// book keeps a copy.
struct BondReference {
  double couponRate = 0;  // a fraction (the reference table's percent / 100)
  int valueDate = 0;
  int maturityDate = 0;
  int frequency = 1;  // coupons a year, at least 1
};

class BondPositionBook {
 public:
  BondPositionBook(const BondReference& terms, int date, bool xshgBondMode);

  bool xshgBondMode;
  int lastAccrualDate;  // interest has been accrued up to this date
  long long frozenQty = 0;  // kept by the engine
  long long qty = 0;
  double accruedInterest = 0;
  double realizedPnl = 0;
  double todayOpenAmount = 0;
  long long todayOpenQty = 0;
  double cumOpenAmount = 0;  // all buys and initial positions
  long long cumOpenQty = 0;
  double prevDayPrice = 0;
  long long prevDayQty = 0;
  double couponRate;
  int valueDate;
  int maturityDate;
  int frequency;
  PositionLots currentLots;             // bought since the last day start
  std::vector<PositionLots> dayGroups;  // one group per earlier day start, oldest first

  void openLots(long long qty, double price);
  // Closes `qty` first in first out (older groups, then today's lots) and returns the
  // new realizedPnl. Beyond the lots held it throws "fatal error occurs in closing
  // position." with the consumed lots gone and qty lowered by the whole quantity.
  double closeLots(long long qty, double price);
  double floatingPnl(double price) const;
  // Ask for the memory of the lots ahead of floatingPnl, when a day end values many books:
  // first the list of day groups, a while later the lots of the first group and today's.
  void prefetchLotGroups() const { __builtin_prefetch(dayGroups.data()); }
  void prefetchLots() const {
    if (!dayGroups.empty() && !dayGroups.front().empty()) __builtin_prefetch(&dayGroups.front().front());
    if (!currentLots.empty()) __builtin_prefetch(&currentLots.front());
  }
  // Moves today's lots (if any) into a new day group, rolls the day counters and accrues the
  // interest of the calendar days since the last accrual on the quantity now held.
  void newTradingDay(int date, double price);
  // An initial position: a group of its own, older than today's lots.
  void setInitialPosition(long long qty, double price, bool isLastDay);
  // Adds the daily interest on the quantity held `days` times (nothing when days <= 0).
  void accrueInterestDays(int days);
};

}  // namespace vlm::BacktestPlugin
