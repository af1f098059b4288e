/*
 * Looks up a symbol's margin ratios by date and keeps the money and dividend counters that the
 * margin books build on. The base constructor stores the symbol's dictionary; readRatios and
 * updateRatios later fetch one date from it and write through pointers into fields of the derived
 * books. updateRatios also sets infoFound, which requireInfo tests before a trade. The dividend
 * record runs in steps: recordDividend fixes the quantity, recordAllotment may price rights on it,
 * and one of the two compute calls turns it into pending shares and clears it.
 */
#include "plugins/backtest/accounts/margin_position_base.h"

#include <vector>

#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/accounts/share_ratios.h"

namespace vlm::BacktestPlugin {

namespace {

bool holdsDictionary(const ConstantPtr& value) { return !value.isNull() && value->isDictionary(); }

}  // namespace

MarginPositionBase::MarginPositionBase(std::string symbol, const ConstantPtr& marginTradingInfo, int date)
    : symbol(std::move(symbol)), currentDate(date) {
  ConstantPtr info;
  // The parameter was moved from in the initializer list, so the lookup and the message read the
  // member.
  if (holdsDictionary(marginTradingInfo)) info = marginTradingInfo->getMember(Util::createString(this->symbol));
  if (!holdsDictionary(info))
    throw RuntimeException("[PLUGIN::BACKTEST] Can't get margin trading infomation of symbol " + this->symbol + ".");
  marginInfo = info;
}

// The name only enters the message; the lookup uses the date alone.
ConstantPtr MarginPositionBase::getInfoAtDate(const std::string& name, int date) const {
  ConstantPtr info = marginInfo->getMember(Util::createInt(date));
  if (!holdsDictionary(info))
    throw RuntimeException("[PLUGIN::BACKTEST] Can't get margin trading infomation of " + name + " at date " +
                           Date::toString(date) + ".");
  return info;
}

double MarginPositionBase::getInfoDouble(const ConstantPtr& info, const std::string& key) {
  ConstantPtr value = info->getMember(Util::createString(key));
  if (value.isNull() || value->isNull() || value->getType() != DT_DOUBLE)
    throw RuntimeException("[PLUGIN::BACKTEST] Invalid margin trading infomation, can't get " + key + ".");
  return value->getDouble();
}

void MarginPositionBase::payOwedFromCash(double& cash) {
  if (cash > owedAmount) {
    cash -= owedAmount;
    owedAmount = 0;
  } else if (cash > 0) {
    owedAmount -= cash;
    cash = 0;
  }
}

void MarginPositionBase::readRatios(RatioFields ratios) const {
  ConstantPtr info = getInfoAtDate(symbol, currentDate);
  for (const auto& [key, field] : ratios) *field = getInfoDouble(info, key);
}

void MarginPositionBase::updateRatios(int date, bool holdsShares, RatioFields ratios) {
  currentDate = date;
  ConstantPtr info = marginInfo->getMember(Util::createInt(date));
  if (!holdsDictionary(info)) {
    infoFound = false;
    if (holdsShares)
      throw RuntimeException("[PLUGIN::BACKTEST] Can't get margin trading infomation of symbol " + symbol +
                             " at date " + currentDateText() + ".");
    // With nothing held, a date without information is allowed: the ratios become 0 and
    // requireInfo blocks trades until a later date has data.
    for (const auto& ratio : ratios) *ratio.second = 0;
    return;
  }
  infoFound = true;
  // Values are collected first and stored after the loop, so a bad second field throws without
  // leaving one new ratio beside an old one.
  std::vector<double> values;
  for (const auto& [key, field] : ratios) {
    ConstantPtr value = info->getMember(Util::createString(key));
    if (value.isNull() || value->isNull() || value->getType() != DT_DOUBLE)
      throw RuntimeException("[PLUGIN::BACKTEST] Invalid margin trading infomation.");
    values.push_back(value->getDouble());
  }
  size_t i = 0;
  for (const auto& ratio : ratios) *ratio.second = values[i++];
}

std::string MarginPositionBase::currentDateText() const { return Date::toString(currentDate); }

void MarginPositionBase::requireInfo(const char* kind) const {
  if (!infoFound)
    throw RuntimeException(std::string("[PLUGIN::BACKTEST] Can't update ") + kind +
                           " position because miss margin trading infomation of symbol " + symbol + " at date " +
                           currentDateText() + ".");
}

void MarginDividendRecord::recordDividend(long long qty, double cashDividendPerShare) {
  recordDateQty = qty;
  pendingAllotmentPayment = 0;
  pendingCashDividend = qty * cashDividendPerShare;
}

double MarginDividendRecord::computeBonusShares(double capitalConversion, double bonusRatio, double) {
  // Assigned, not added: pending shares not yet credited are replaced. 1000 shares at 0.25 + 0.25
  // give 500.
  pendingBonusQty = sharesForRatio(recordDateQty, capitalConversion + bonusRatio);
  recordDateQty = 0;
  pendingAllotmentPayment = 0;
  return pendingAllotmentPayment;
}

void MarginDividendRecord::recordAllotment(double allotPrice, double allotRatio) {
  // Reads recordDateQty, so it must run before the compute step zeroes it; 1000 shares at price 8
  // and ratio 0.25 give 2000.
  pendingAllotmentPayment = static_cast<double>(recordDateQty) * allotPrice * allotRatio;
}

double MarginDividendRecord::computeBonusAndAllottedShares(double capitalConversion, double bonusRatio,
                                                           double allotRatio) {
  pendingBonusQty = sharesForRatio(recordDateQty, capitalConversion + bonusRatio + allotRatio);
  recordDateQty = 0;
  // Copied out before the reset, so the payment is handed over once.
  double payment = pendingAllotmentPayment;
  pendingAllotmentPayment = 0;
  return payment;
}

double MarginDividendRecord::takeCashDividend() {
  double amount = pendingCashDividend;
  pendingCashDividend = 0;
  return amount;
}

}  // namespace vlm::BacktestPlugin
