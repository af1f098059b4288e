// Shares of one symbol bought with borrowed money in a margin-trading account: the debt
// they carry, daily interest on it, and the closing sell whose proceeds repay the debt
// (from the engine's reserve first, then cash). Rates are annual over 360 days.
#pragma once

#include "plugins/backtest/accounts/margin_credit_book.h"
#include "plugins/backtest/accounts/position_lot.h"

namespace vlm::BacktestPlugin {

class MarginTradingPositionBook : public MarginCreditBook<MarginTradingPositionBook, PositionLot>,
                                  public MarginDividendRecord {
 public:
  // Throws when the symbol or the date has no information, or its ratios are missing.
  MarginTradingPositionBook(std::string symbol, const ConstantPtr& marginTradingInfo, int date, double rate);

  double interestRate;
  double accruedInterest = 0;  // charged and not yet paid
  double tradingMargin = 0;    // margin ratio of the current date
  double totalInterest = 0;  // charged since the book was created
  double realizedPnl = 0;    // opening fees included
  double debt = 0;           // borrowed and not repaid

  // A margin-buy fill: releases the frozen amount of the filled quantity at the price it
  // was frozen at, adds the lot and its debt, charges the fee to realizedPnl.
  void openMarginBuy(double frozenPrice, long long unfreezeQty, double price, long long qty, double feeRate);
  // A closing sell: the consumed lots' cost leaves the debt, the result (fees off) goes
  // to cash, then the remaining debt and the accrued interest are paid from the reserve
  // and cash. Selling more than the lots throws "Close position failed.".
  void closeBySell(double price, long long qty, double feeRate, double& cash, double& reserve);
  // Repays up to `amount` of the debt from cash; returns the amount repaid.
  double repayDebt(double& cash, double amount);
  double accrueDailyInterest(double& engineInterest);
  long long closableQuantity() const { return lotQuantity() - frozenQty; }
  void quantityAndCost(long long& qty, double& cost) const;
  void todayBuy(long long& volume, double& value) const {
    volume = todayVolume;
    value = todayValue;
  }
  void lastDayPosition(long long& qty, double& value) const {
    qty = lastDayQty;
    value = lastDayValue;
  }
  double marketValue(double lastPrice) const;
  double netValue(double lastPrice) const;
  double profitAndLoss(double lastPrice) const;
  // The position's part of the margin balance: a gain counts at the lot's conversion
  // ratio, a loss in full, less the margin occupied at the lot price, the accrued
  // interest and the frozen amount.
  double marginBalanceContribution(double lastPrice) const;
  void recordDividendBase(double cashDividendPerShare) { recordDividend(lotQuantity(), cashDividendPerShare); }
  void addBonusShares();
  void newTradingDay();
  void setInitialPosition(long long qty, double value, double conversionRatio, double tradingMargin);

  // For the shared part.
  double rate() const { return interestRate; }
  double marginRatio() const { return tradingMargin; }
  double& marginRatio() { return tradingMargin; }
  static const char* marginRatioKey() { return "tradingMargin"; }
  bool holdsShares() const { return lotQuantity() + pendingBonusQty != 0; }

 private:
  // The value of every lot at `price`.
  double lotValue(double price) const;
};

}  // namespace vlm::BacktestPlugin
