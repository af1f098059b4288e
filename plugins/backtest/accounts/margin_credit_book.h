// What the margin-buy and the securities-lending books share: lots kept by day, each
// earlier day's lots in a group tagged with the conversion ratio and margin ratio the
// book held when that day was rolled (so every lot counts at the ratios of the day it
// was opened), money frozen by open orders, interest on the owed amount, and the
// date change of the ratios.
//
// `Book` (the derived book) answers rate() (its annual rate), marginRatio() (its
// current margin ratio, also as a reference to store into), the static
// marginRatioKey() and holdsShares().
#pragma once

#include <vector>

#include "plugins/backtest/accounts/lot_queue.h"
#include "plugins/backtest/accounts/margin_position_base.h"
#include "plugins/backtest/core/user_order_info.h"

namespace vlm::BacktestPlugin {

template <class Lot>
struct MarginLotGroup {
  double conversionRatio = 0;
  double dayMarginRatio = 0;
  LotQueue<Lot> lots;  // oldest first
};

template <class Book, class Lot>
class MarginCreditBook : public MarginPositionBase {
 public:
  double conversionRatio = 0;  // of the current date
  LotQueue<Lot> currentLots;   // opened since the last day start
  double frozenAmount = 0;     // money reserved by open orders
  std::vector<MarginLotGroup<Lot>> dayGroups;

  // Records the price the order's amount is frozen at and freezes quantity x price.
  void freezeOrderAmount(UserOrderInfo& order, double price) {
    order.frozenPrice = price;
    frozenAmount += order.orderQty * price;
  }
  double unfreezeAmount(double price, long long qty) {
    frozenAmount -= qty * price;
    return qty * price;
  }
  void clearFrozen() {
    frozenAmount = 0;
    frozenQty = 0;
  }
  // Pays the owed amount from cash as far as it goes, then charges a day's interest on
  // what is still owed; returns the new owed amount.
  double accrueInterestOnOwed(double& cash) {
    payOwedFromCash(cash);
    owedAmount += self().rate() * owedAmount / 360;
    return owedAmount;
  }
  void updateMarginInfo(int date) {
    updateRatios(date, self().holdsShares(),
                 {{"conversionRatio", &conversionRatio}, {Book::marginRatioKey(), &self().marginRatio()}});
  }
  // The quantity of every lot.
  long long lotQuantity() const {
    long long q = 0;
    forEachLot([&q](const Lot& lot, double, double) { q += lot.qty; });
    return q;
  }
  // Calls f(lot, conversionRatio, marginRatio) for every lot, oldest first, with the
  // ratios of its day (the current ones for today's lots).
  template <class F>
  void forEachLot(F f) const {
    for (const MarginLotGroup<Lot>& group : dayGroups)
      for (const Lot& lot : group.lots) f(lot, group.conversionRatio, group.dayMarginRatio);
    for (const Lot& lot : currentLots) f(lot, conversionRatio, self().marginRatio());
  }

 protected:
  MarginCreditBook(std::string symbol, const ConstantPtr& marginTradingInfo, int date)
      : MarginPositionBase(std::move(symbol), marginTradingInfo, date) {}

  // The shared part of an opening fill: today's counters, the release of the filled
  // quantity's frozen amount at the price it was frozen at, and the new lot. Refused
  // while the date has no information.
  void bookOpening(const char* kind, double frozenPrice, long long unfreezeQty, double price, long long qty,
                   const Lot& lot) {
    requireInfo(kind);
    todayVolume += qty;
    todayValue += qty * price;
    frozenAmount -= unfreezeQty * frozenPrice;
    currentLots.push_back(lot);
  }
  void readCurrentRatios() {
    readRatios({{"conversionRatio", &conversionRatio}, {Book::marginRatioKey(), &self().marginRatio()}});
  }
  // Today's lots become a group at the current ratios; frozen money is released.
  void rollLots() {
    dayGroups.push_back({conversionRatio, self().marginRatio(), std::move(currentLots)});
    currentLots.clear();
    frozenAmount = 0;
  }
  // Pays `due` from the reserve, then (when cash is positive) from cash, as far as they go.
  static void payFromReserveThenCash(double& due, double& reserve, double& cash) {
    if (reserve >= due) {
      reserve -= due;
      due = 0;
      return;
    }
    due -= reserve;
    reserve = 0;
    if (cash <= 0) return;
    if (cash >= due) {
      cash -= due;
      due = 0;
    } else {
      due -= cash;
      cash = 0;
    }
  }
  // Price differences below this count as no difference in the valuations.
  static constexpr double PRICE_TOLERANCE = 1e-5;

 private:
  Book& self() { return static_cast<Book&>(*this); }
  const Book& self() const { return static_cast<const Book&>(*this); }
};

}  // namespace vlm::BacktestPlugin
