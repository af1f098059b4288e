// What the three margin-trading books of a symbol share: the symbol's margin-trading
// information by date (conversion ratio and margin ratios), the current date and
// whether it has information, an owed amount, and the frozen quantity and day counters.
//
// The margin-trading information is a dictionary symbol -> (INT day number ->
// dictionary of that date's DOUBLE fields "conversionRatio", "tradingMargin",
// "lendingMargin").
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class MarginPositionBase {
 public:
  // Takes the symbol's information; throws "Can't get margin trading infomation of
  // symbol ..." when there is none.
  MarginPositionBase(std::string symbol, const ConstantPtr& marginTradingInfo, int date);

  std::string symbol;
  ConstantPtr marginInfo;  // the symbol's information by date
  long long frozenQty = 0;
  double owedAmount = 0;  // money the position owes that cash did not cover
  bool infoFound = true;  // the current date has information
  int currentDate;
  long long lastDayQty = 0;
  double lastDayValue = 0;
  long long todayVolume = 0;
  double todayValue = 0;

  // The dictionary of `date`; throws when the date has none.
  ConstantPtr getInfoAtDate(const std::string& symbol, int date) const;
  // A DOUBLE field of a date's dictionary; throws when it is null or not DOUBLE.
  static double getInfoDouble(const ConstantPtr& info, const std::string& key);
  // Pays the owed amount from cash as far as cash (when positive) goes.
  void payOwedFromCash(double& cash);
  // Refuses a trade of a `kind` position ("collateral", "margin buy", ...) while the
  // current date has no information.
  void requireInfo(const char* kind) const;

 protected:
  using RatioFields = std::initializer_list<std::pair<const char*, double*>>;
  // A date change: takes the date's ratios into `ratios`. A date without information
  // clears infoFound and the ratios, or throws when the book holds shares; a date
  // whose ratios are null or not DOUBLE throws "Invalid margin trading infomation.".
  void updateRatios(int date, bool holdsShares, RatioFields ratios);
  // The ratios of the current date, read at construction.
  void readRatios(RatioFields ratios) const;
  // The text of the current date, for messages.
  std::string currentDateText() const;
};

// The dividend bookkeeping the collateral and margin-buy books share: the record-date
// quantity, the cash dividend recorded on it, and the bonus shares computed from it.
// By themselves the books take no allotment (the payment stays 0); the credit account
// adds rights through recordAllotment and computeBonusAndAllottedShares.
struct MarginDividendRecord {
  long long recordDateQty = 0;
  double pendingCashDividend = 0;
  double pendingAllotmentPayment = 0;
  long long pendingBonusQty = 0;  // bonus, conversion (and allotted) shares not yet credited

  // Pending bonus shares from the record-date quantity (truncated toward zero), which is
  // cleared; returns the allotment payment (0). The allotment ratio does not enter.
  double computeBonusShares(double capitalConversion, double bonusRatio, double allotRatio = 0);
  // After the record step: the price of the rights on the record-date quantity,
  // record-date quantity x allotPrice x allotRatio (assigned).
  void recordAllotment(double allotPrice, double allotRatio);
  // The ex step with rights: pending shares = record-date quantity x (capitalConversion +
  // bonusRatio + allotRatio), truncated toward zero; the record-date quantity and the
  // recorded allotment payment are cleared, and the payment is returned.
  double computeBonusAndAllottedShares(double capitalConversion, double bonusRatio, double allotRatio);
  double takeCashDividend();

 protected:
  // Fixes the record-date quantity and its cash dividend (assigned, not added).
  void recordDividend(long long qty, double cashDividendPerShare);
};

}  // namespace vlm::BacktestPlugin
