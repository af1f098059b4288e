// Collateral shares of one symbol in a margin-trading account, bought with own cash.
// Shares count as collateral at the conversion ratio of the day they were added: each
// day start turns the shares bought or credited since the last one into a lot at the
// ratio the book holds then.
#pragma once

#include "plugins/backtest/accounts/lot_queue.h"
#include "plugins/backtest/accounts/margin_position_base.h"

namespace vlm::BacktestPlugin {

struct CollateralLot {
  double conversionRatio = 0;
  long long qty = 0;
};

class MarginSecuPositionBook : public MarginPositionBase, public MarginDividendRecord {
 public:
  // Throws when the symbol or the date has no information, or its conversion ratio is
  // missing.
  MarginSecuPositionBook(std::string symbol, const ConstantPtr& marginTradingInfo, int date);

  double todayBuyValue = 0;
  long long todayBuyVolume = 0;
  double holdAmount = 0;  // buys add quantity x price, sells subtract at the sell price
  long long qty = 0;
  double lastDayBuyValue = 0;
  long long prevDayQty = 0;
  LotQueue<CollateralLot> lots;  // collateral of earlier days, oldest first
  double conversionRatio = 0;      // of the current date
  long long unlottedQty = 0;       // bought or credited since the last day start

  // Direction 1 buys collateral; 2 and 7 take shares out (oldest lots first, then the
  // unlotted shares, which may go negative). Throws without information for the date
  // or for any other direction.
  void applyTrade(int direction, long long qty, double price);
  double collateralValue(double lastPrice) const;
  double averagePrice() const;
  void recordDividendBase(double cashDividendPerShare) { recordDividend(qty, cashDividendPerShare); }
  void addBonusShares();
  void newTradingDay();
  void updateMarginInfo(int date);
  void setInitialPosition(long long qty, double averagePrice, double conversionRatio);
};

}  // namespace vlm::BacktestPlugin
