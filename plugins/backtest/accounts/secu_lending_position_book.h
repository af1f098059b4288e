// Shares of one symbol borrowed and sold short in a margin-trading account: the daily
// lending fee, the closing buy that returns them (its result settles into the engine's
// reserve first), and what the borrower owes the lender for dividends and rights.
// Shares sold short today can't be bought back before the next day start; bonus shares
// added for the lender can. The fee rate is annual over 360 days.
#pragma once

#include "plugins/backtest/accounts/margin_credit_book.h"

namespace vlm::BacktestPlugin {

struct LendingLot {
  bool isBonusLot = false;  // bonus shares owed to the lender
  double price = 0;         // of the short sale; 0 for bonus shares
  long long qty = 0;        // still borrowed
};

class SecuLendingPositionBook : public MarginCreditBook<SecuLendingPositionBook, LendingLot> {
 public:
  // Throws when the symbol or the date has no information, or its ratios are missing.
  SecuLendingPositionBook(std::string symbol, const ConstantPtr& marginTradingInfo, int date, double rate);

  double lendingFeeRate;
  double accruedFee = 0;  // charged and not yet paid
  double lastDayShortValue = 0;
  double lendingMargin = 0;  // margin ratio of the current date
  double recordPrice = 0;
  long long recordDateQty = 0;
  double dividendOwed = 0;
  double totalFee = 0;     // charged since the book was created
  double realizedPnl = 0;  // opening fees included

  // A short-sale fill: releases the frozen amount of the filled quantity, adds the lot,
  // charges the fee to realizedPnl.
  void openShortSell(double frozenPrice, long long unfreezeQty, double price, long long qty, double feeRate);
  // A closing buy of earlier days' lots and today's bonus lots: its result goes to the
  // reserve (a shortfall to cash, then to the owed amount), then the accrued fee is paid
  // from the reserve and cash. Buying back more than those lots throws "Close position
  // failed.".
  void closeByBuy(double price, long long qty, double feeRate, double& cash, double& reserve);
  double accrueDailyFee(double lastPrice, double& engineFee);
  long long closableQuantity() const;
  void quantityAndCost(long long& qty, double& amount) const;
  void todayShort(long long& volume, double& value) const {
    volume = todayVolume;
    value = todayValue;
  }
  void lastDayPosition(long long& qty, double& value) const {
    qty = lastDayQty;
    value = lastDayShortValue;
  }
  double marketValue(double lastPrice) const { return lotQuantity() * lastPrice + frozenAmount; }
  double floatingPnl(double lastPrice) const;
  double profitAndLoss(double lastPrice) const { return realizedPnl + floatingPnl(lastPrice) - totalFee; }
  // The position's part of the margin balance: a gain (the price fell) counts at the
  // lot's conversion ratio, a loss in full, less the margin occupied at the last price,
  // the accrued fee and the frozen amount.
  double marginBalanceContribution(double lastPrice) const;
  void recordDividendBase(double cashDividendPerShare, double price);
  double takeCashDividend();
  // What the lender is owed for rights the borrowed shares would have received: the
  // allotted quantity times the ex-rights price above the allotment price (0 when the
  // rights are worthless).
  double rightsCompensation(double allotPrice, double allotRatio, double cashDividend, double bonusRatio) const;
  void addBonusShares(double capitalConversion, double bonusRatio);
  void newTradingDay(double lastPrice);
  void setInitialPosition(long long qty, double value, double conversionRatio, double lendingMargin, double lastPrice);

  // For the shared part.
  double rate() const { return lendingFeeRate; }
  double marginRatio() const { return lendingMargin; }
  double& marginRatio() { return lendingMargin; }
  static const char* marginRatioKey() { return "lendingMargin"; }
  bool holdsShares() const { return lotQuantity() != 0; }
};

}  // namespace vlm::BacktestPlugin
