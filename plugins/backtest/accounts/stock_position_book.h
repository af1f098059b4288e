// The position of one stock symbol: a long and a short side, each with its counters
// and its lots, closed first in first out. The book does the arithmetic of the position
// only; the engine decides when to call each operation and moves the cash amounts some
// operations return.
#pragma once

#include <string>

#include "plugins/backtest/accounts/position_lot.h"

namespace vlm::BacktestPlugin {

struct StockPositionSide {
  long long frozenQty = 0;        // reserved by open orders that close this side
  long long qty = 0;              // shares held (the sum of the side's lots)
  long long recordDateQty = 0;    // `qty` fixed by recordDividendBase: base of bonus shares
  long long pendingBonusQty = 0;  // conversion, bonus and allotted shares not yet credited
  double cashDividend = 0;        // recorded and not yet paid
  long long prevDayQty = 0;       // qty + pendingBonusQty at the start of the day
  long long todayOpenQty = 0;
  double todayOpenAmount = 0;
  long long todayCloseQty = 0;
  double todayCloseAmount = 0;
  long long cumOpenQty = 0;  // opened since the side was last flat at a day start
  double cumOpenAmount = 0;
  // Of the long side's pending shares, those allotted (paid at allotPrice); credited as
  // a lot at that price, the rest of the pending shares at price 0.
  long long pendingAllotQty = 0;
  double pendingAllotPrice = 0;
};

class StockPositionBook {
 public:
  explicit StockPositionBook(std::string symbol = {}) { reset(std::move(symbol)); }

  std::string symbol;
  double dayStartPrice = 0;  // last price at the day start; 0 when both sides were flat
  StockPositionSide longSide;
  StockPositionSide shortSide;
  PositionLots longLots;  // oldest first
  PositionLots shortLots;

  void reset(std::string newSymbol);

  void openLots(bool isLong, long long qty, double price);
  // Closes `qty` shares of a side first in first out and returns the cost of the
  // consumed lots. The side's qty and today's close counters change before the lots
  // are looked at; fewer lot shares than asked throws "Close position failed." with
  // the side's lots gone.
  double closeLots(bool isLong, long long qty, double price);

  void freezeQuantity(long long qty, bool isLong) { side(isLong).frozenQty += qty; }
  void unfreezeQuantity(long long qty, bool isLong) { side(isLong).frozenQty -= qty; }
  void clearFrozen() { longSide.frozenQty = shortSide.frozenQty = 0; }

  long long availableQuantity(bool isLong) const { return side(isLong).qty - side(isLong).frozenQty; }
  long long totalQuantity(bool isLong) const { return side(isLong).qty + side(isLong).pendingBonusQty; }
  // Long shares that can be sold now: shares bought today can't be sold today.
  long long closableQuantity() const { return longSide.qty - longSide.frozenQty - longSide.todayOpenQty; }
  bool hasPosition() const;

  double floatingPnl(double lastPrice) const;
  // Long shares (pending bonus included) at `lastPrice`; a short lot is worth the cash
  // it brought in plus its unrealized result.
  double marketValue(double lastPrice) const;

  // Fixes the record-date quantities and the cash dividend of both sides (assigned, not
  // added) and returns the long side's dividend.
  double recordDividendBase(double cashDividendPerShare);
  void clearDividendBase() { longSide.recordDateQty = shortSide.recordDateQty = 0; }
  // Turns the record-date quantities into pending shares (truncated toward zero) and
  // returns the price of the allotted shares of both sides.
  double computeBonusShares(double capitalConversion, double bonusRatio, double allotRatio, double allotPrice);
  // The long dividend less the short one (the short side pays); both are cleared.
  double takeCashDividend();
  // Credits the pending shares of both sides as lots, long side first: the long side's
  // allotted shares at their allotment price, every other share at price 0.
  void addBonusShares();

  // Rolls the day: today's counters to 0, prevDayQty taken, cumulative counters of a
  // side flat at the day start reset, and the day-start price taken from `lastPrices`
  // (any map from symbol to price with find/end) unless both sides are flat. A held
  // symbol without a last price throws, with the counters already rolled.
  template <class PriceMap>
  void newTradingDay(const PriceMap& lastPrices) {
    if (!rollDay()) return;
    auto it = lastPrices.find(symbol);
    if (it == lastPrices.end()) throwNoLastPrice();
    dayStartPrice = it->second;
  }

  // Loads a long position of `qty` shares at `costPrice` that counts as held from an
  // earlier day, so it is closable at once; a last-day position also fixes the day-start
  // quantity and price.
  void setInitialPosition(long long qty, double costPrice, double lastPrice, bool isLastDay);

 private:
  StockPositionSide& side(bool isLong) { return isLong ? longSide : shortSide; }
  const StockPositionSide& side(bool isLong) const { return isLong ? longSide : shortSide; }
  PositionLots& lots(bool isLong) { return isLong ? longLots : shortLots; }
  // Rolls the counters; true when a side holds something and the day-start price is
  // needed (otherwise it is set to 0).
  bool rollDay();
  [[noreturn]] void throwNoLastPrice() const;
};

}  // namespace vlm::BacktestPlugin
