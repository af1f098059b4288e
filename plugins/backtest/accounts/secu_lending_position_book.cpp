/*
 * Tracks borrowed shares that were sold short, the daily fee on them and the result of buying them
 * back. openShortSell adds a lot for today, and newTradingDay moves today's lots into a day group,
 * which is what makes ordinary shorts closable. closeByBuy settles through the reserve first, then
 * cash, then owedAmount. For dividends, recordDividendBase fixes the quantity and price that
 * takeCashDividend, rightsCompensation and addBonusShares later draw on; addBonusShares clears the
 * quantity, so it goes last.
 */
#include "plugins/backtest/accounts/secu_lending_position_book.h"

#include <algorithm>
#include <cmath>

#include "engine_support/exceptions.h"
#include "plugins/backtest/accounts/position_lot.h"
#include "plugins/backtest/accounts/share_ratios.h"

namespace vlm::BacktestPlugin {

SecuLendingPositionBook::SecuLendingPositionBook(std::string symbol, const ConstantPtr& marginTradingInfo, int date,
                                                 double rate)
    : MarginCreditBook(std::move(symbol), marginTradingInfo, date), lendingFeeRate(rate) {
  readCurrentRatios();
}

void SecuLendingPositionBook::openShortSell(double frozenPrice, long long unfreezeQty, double price, long long qty,
                                            double feeRate) {
  bookOpening("secu lending", frozenPrice, unfreezeQty, price, qty, {false, price, qty});
  realizedPnl -= qty * price * feeRate;
}

void SecuLendingPositionBook::closeByBuy(double price, long long n, double feeRate, double& cash, double& reserve) {
  requireInfo("secu lending");
  double cost = 0;
  auto take = [&cost](const LendingLot& lot, long long part) { cost += part * lot.price; };
  long long remaining = n;
  for (MarginLotGroup<LendingLot>& group : dayGroups) {
    if (remaining == 0) break;
    remaining = consumeFront(group.lots, remaining, take);
  }
  // Of today's lots only bonus lots can be bought back; the others stay where they are.
  for (auto it = currentLots.begin(); it != currentLots.end() && remaining > 0;) {
    if (!it->isBonusLot) {
      ++it;
      continue;
    }
    long long part = std::min(it->qty, remaining);
    // The lot must be read before erase, which shifts the later lots into its place.
    take(*it, part);
    remaining -= part;
    if (part == it->qty) {
      it = currentLots.erase(it);
    } else {
      it->qty -= part;
      ++it;
    }
  }
  if (remaining > 0) throw RuntimeException("[PLUGIN::BACKTEST] Close position failed.");
  // Here cost is what the consumed lots were sold for, so a lower buying price is a gain: 100
  // shorted at 10 and bought at 9 give 100 before the fee.
  double result = cost - n * price - n * price * feeRate;
  realizedPnl += result;
  reserve += result;
  // A loss cascades: with reserve 50 and cash 30, a result of -100 empties both and leaves 20 in
  // owedAmount.
  if (reserve < 0) {
    cash += reserve;
    reserve = 0;
  }
  if (cash < 0) {
    owedAmount += -cash;
    cash = 0;
  }
  payFromReserveThenCash(accruedFee, reserve, cash);
}

double SecuLendingPositionBook::accrueDailyFee(double lastPrice, double& engineFee) {
  // The fee follows the current market value of the borrowed shares, not their opening price; 3600
  // shares at 10 and rate 0.1 cost 10 a day.
  double fee = lotQuantity() * lastPrice * lendingFeeRate / 360;
  accruedFee += fee;
  engineFee += fee;
  totalFee += fee;
  return totalFee;
}

long long SecuLendingPositionBook::closableQuantity() const {
  // Counts the same lots closeByBuy can consume, so the two must change together: earlier days'
  // lots and today's bonus lots.
  long long q = 0;
  for (const MarginLotGroup<LendingLot>& group : dayGroups)
    for (const LendingLot& lot : group.lots) q += lot.qty;
  for (const LendingLot& lot : currentLots)
    if (lot.isBonusLot) q += lot.qty;
  return q - frozenQty;
}

void SecuLendingPositionBook::quantityAndCost(long long& qty, double& amount) const {
  qty = 0;
  amount = 0;
  forEachLot([&](const LendingLot& lot, double, double) {
    qty += lot.qty;
    amount += lot.qty * lot.price;
  });
}

double SecuLendingPositionBook::floatingPnl(double lastPrice) const {
  double pnl = 0;
  forEachLot([&](const LendingLot& lot, double, double) { pnl += (lot.price - lastPrice) * lot.qty; });
  return pnl;
}

double SecuLendingPositionBook::marginBalanceContribution(double p) const {
  double s = -accruedFee;
  forEachLot([&](const LendingLot& lot, double conversion, double margin) {
    // A gain is scaled by the conversion ratio and a loss counts in full. Margin is taken at the
    // current price: for 100 shorted at 10 with conversion 0.7 and margin 0.5, a price of 9 adds
    // 70 - 450 = -380.
    double f = p > lot.price || std::fabs(p - lot.price) < PRICE_TOLERANCE ? 1.0 : conversion;
    s = s + (lot.price - p) * lot.qty * f - lot.qty * p * margin;
  });
  return s - frozenAmount;
}

void SecuLendingPositionBook::recordDividendBase(double cashDividendPerShare, double price) {
  recordDateQty = lotQuantity();
  recordPrice = price;
  dividendOwed = recordDateQty * cashDividendPerShare;
}

double SecuLendingPositionBook::takeCashDividend() {
  double amount = dividendOwed;
  dividendOwed = 0;
  return amount;
}

double SecuLendingPositionBook::rightsCompensation(double allotPrice, double allotRatio, double cashDividend,
                                                   double bonusRatio) const {
  // With record price 10, rights at 8 and ratio 0.25, and no dividend or bonus, the ex-rights
  // price is 12 / 1.25 = 9.6; 1000 shares then owe 0.25 x 1000 x 1.6 = 400. Rights priced at or
  // above it owe nothing.
  double exRights = (allotPrice * allotRatio + recordPrice - cashDividend) / (1 + bonusRatio + allotRatio);
  if (allotPrice > exRights || std::fabs(exRights - allotPrice) < PRICE_TOLERANCE) return 0;
  return allotRatio * recordDateQty * (exRights - allotPrice);
}

void SecuLendingPositionBook::addBonusShares(double capitalConversion, double bonusRatio) {
  // Bonus shares enlarge the short at price zero, so buying them back is pure loss; the flag lets
  // closeByBuy take them on the same day.
  currentLots.push_back({true, 0.0, sharesForRatio(recordDateQty, capitalConversion + bonusRatio)});
  recordDateQty = 0;
}

void SecuLendingPositionBook::newTradingDay(double lastPrice) {
  long long q = 0;
  double shortValue = 0;
  quantityAndCost(q, shortValue);
  lastDayQty = q;
  lastDayShortValue = shortValue;
  // Must be read before rollLots, which resets frozenAmount to 0.
  lastDayValue = lastPrice * q + frozenAmount;
  todayVolume = 0;
  todayValue = 0;
  rollLots();
}

void SecuLendingPositionBook::setInitialPosition(long long qty, double value, double ratio, double margin,
                                                 double lastPrice) {
  double price = value / qty;
  dayGroups.push_back({ratio, margin, {LendingLot{false, price, qty}}});
  lastDayQty += qty;
  lastDayShortValue += qty * price;
  // Recounts the lots, so the new group has to be pushed first.
  lastDayValue = lotQuantity() * lastPrice + frozenAmount;
}

}  // namespace vlm::BacktestPlugin
