/*
 * Checks a book of shares bought with borrowed money. A buy releases the order's frozen amount,
 * adds a lot at the day's ratios and raises the debt by its cost; a sell consumes lots, repays
 * their cost and settles gain, loss and interest through cash and reserve amounts that the caller
 * passes in and gets back changed. What cash cannot cover is kept as an owed amount, which bears
 * interest of its own. Several tests set the book's fields directly to isolate one calculation.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/margin_trading_position_book.h"
#include "plugins/backtest/tests/margin_test_support.h"

namespace vlm::BacktestPlugin::margin_trading_position_book_test {

using namespace backtest_test;

DictionaryPtr info() {
  return marginInfo("600000", {{"2024.01.02", 0.8, 0.5, 0.6}, {"2024.01.03", 0.6, 0.4, 0.6}});
}

// The rate is a yearly one, spread over 360 days when interest is accrued.
MarginTradingPositionBook book(double rate = 0.08) {
  return MarginTradingPositionBook("600000", info(), day("2024.01.02"), rate);
}

// A lot (10.0, 100) bought on 2024.01.02, the day rolled and its ratios refreshed.
MarginTradingPositionBook withOldLot() {
  MarginTradingPositionBook b = book();
  // Frozen price and quantity are 0, so the fill has nothing to release; it leaves a debt of 1000.
  b.openMarginBuy(0, 0, 10.0, 100, 0);
  b.newTradingDay();
  b.updateMarginInfo(day("2024.01.03"));
  return b;
}

TEST(MarginTradingPositionBook, AFillReleasesItsFrozenAmountAndBorrowsTheCost) {
  MarginTradingPositionBook b = book();
  UserOrderInfo order;
  order.orderQty = 100;
  // Writes the price into the order as well, because later releases must use the price the money
  // was frozen at.
  b.freezeOrderAmount(order, 10.5);
  EXPECT_DOUBLE_EQ(order.frozenPrice, 10.5);
  EXPECT_DOUBLE_EQ(b.frozenAmount, 1050.0);
  // The release is 60 x 10.5 = 630 at the frozen price, while the debt grows by 60 x 10 = 600 at
  // the fill price. The fee, 600 x 0.001, goes to the realized result and not to the debt.
  b.openMarginBuy(order.frozenPrice, 60, 10.0, 60, 0.001);
  EXPECT_DOUBLE_EQ(b.frozenAmount, 1050.0 - 630.0);
  EXPECT_DOUBLE_EQ(b.debt, 600.0);
  EXPECT_DOUBLE_EQ(b.realizedPnl, -0.6);
  // The unfilled 40 shares give back the remaining 40 x 10.5.
  EXPECT_DOUBLE_EQ(b.unfreezeAmount(10.5, 40), 420.0);
  EXPECT_DOUBLE_EQ(b.frozenAmount, 0.0);
  long long volume = 0;
  double value = 0;
  b.todayBuy(volume, value);
  EXPECT_EQ(volume, 60);
  EXPECT_DOUBLE_EQ(value, 600.0);
  EXPECT_EQ(b.closableQuantity(), 60) << "shares bought today can be sold";
  b.frozenQty = 10;
  EXPECT_EQ(b.closableQuantity(), 50);
  b.clearFrozen();
  EXPECT_EQ(b.frozenQty, 0);
}

TEST(MarginTradingPositionBook, MarginBalanceCountsGainsAtTheConversionRatioAndLossesInFull) {
  MarginTradingPositionBook b = withOldLot();
  // The lot keeps the ratios (0.8, 0.5) of the day it was bought.
  EXPECT_DOUBLE_EQ(b.marginBalanceContribution(12.0), 2 * 100 * 0.8 - 10 * 100 * 0.5);
  // The loss of 100 is not scaled by 0.8, and the margin on the lot's cost, 1000 x 0.5, is taken
  // off as well.
  EXPECT_DOUBLE_EQ(b.marginBalanceContribution(9.0), -100.0 - 500.0);
  // A difference under 1e-5 counts in full.
  EXPECT_NEAR(b.marginBalanceContribution(10.000005), -500.0 + 100 * 0.000005, 1e-9);
  // Today's lot counts at today's ratios (0.6, 0.4); interest and frozen money count against.
  b.openMarginBuy(0, 0, 10.0, 100, 0);
  b.accruedInterest = 3;
  b.frozenAmount = 7;
  // -3 - 340 - 280 - 7 = -630: the old lot still uses 0.8 and 0.5 although the book has moved to
  // 0.6 and 0.4.
  EXPECT_DOUBLE_EQ(b.marginBalanceContribution(12.0), -3 + (160.0 - 500.0) + (2 * 100 * 0.6 - 1000 * 0.4) - 7);
}

TEST(MarginTradingPositionBook, ValuesTheHoldingAgainstItsDebt) {
  MarginTradingPositionBook b = withOldLot();
  b.pendingBonusQty = 10;
  b.realizedPnl = 5;
  b.totalInterest = 2;
  // Pending bonus shares are valued like held ones: (100 + 10) x 12.
  EXPECT_DOUBLE_EQ(b.marketValue(12.0), 1200.0 + 120.0);
  EXPECT_DOUBLE_EQ(b.netValue(12.0), 1320.0 - 1000.0);
  EXPECT_DOUBLE_EQ(b.profitAndLoss(12.0), 320.0 + 5 - 2);
  long long qty = 0;
  double cost = 0;
  b.quantityAndCost(qty, cost);
  EXPECT_EQ(qty, 110);
  EXPECT_DOUBLE_EQ(cost, 1000.0);
  // Last day's position leaves the 10 pending shares out, unlike the quantity above.
  b.lastDayPosition(qty, cost);
  EXPECT_EQ(qty, 100);
  EXPECT_DOUBLE_EQ(cost, 1000.0);
}

TEST(MarginTradingPositionBook, InterestOnTheDebtAndOnWhatIsOwed) {
  MarginTradingPositionBook b = book(0.08);
  b.debt = 360000;
  double engineInterest = 1;
  // 360000 x 0.08 / 360 = 80, added both to the book and to the caller's running total.
  EXPECT_DOUBLE_EQ(b.accrueDailyInterest(engineInterest), 80.0);
  EXPECT_DOUBLE_EQ(b.accruedInterest, 80.0);
  EXPECT_DOUBLE_EQ(engineInterest, 81.0);

  MarginTradingPositionBook owing = book(0.036);
  owing.owedAmount = 100;
  double cash = 30;
  // Cash pays first and interest is charged on the rest: 100 - 30 = 70, plus 70 x 0.036 / 360 =
  // 0.007.
  EXPECT_DOUBLE_EQ(owing.accrueInterestOnOwed(cash), 70 + 70 * 0.036 / 360);
  EXPECT_DOUBLE_EQ(cash, 0.0);
  cash = 100;
  owing.accrueInterestOnOwed(cash);
  EXPECT_DOUBLE_EQ(owing.owedAmount, 0.0);
  EXPECT_DOUBLE_EQ(cash, 100 - (70 + 70 * 0.036 / 360));
}

TEST(MarginTradingPositionBook, RepaysAtMostTheDebt) {
  MarginTradingPositionBook b = book();
  b.debt = 1000;
  double cash = 5000;
  // The request of 1500 is capped at the debt, so cash loses 1000 and the debt cannot turn
  // negative.
  EXPECT_DOUBLE_EQ(b.repayDebt(cash, 1500), 1000.0);
  EXPECT_DOUBLE_EQ(cash, 4000.0);
  EXPECT_DOUBLE_EQ(b.debt, 0.0);
}

TEST(MarginTradingPositionBook, ASellRepaysTheDebtThenPaysInterestFromTheReserveAndCash) {
  MarginTradingPositionBook b = withOldLot();
  b.accruedInterest = 5;
  double cash = 0, reserve = 0;
  // The sale brings 1200, of which 1000 repays the lot. The gain of 200 less the 1.2 fee is 198.8,
  // and with an empty reserve the interest of 5 comes out of that cash, leaving 193.8.
  b.closeBySell(12.0, 100, 0.001, cash, reserve);
  EXPECT_DOUBLE_EQ(b.debt, 0.0);
  EXPECT_NEAR(b.realizedPnl, 198.8, 1e-9);
  EXPECT_NEAR(cash, 193.8, 1e-9);
  EXPECT_DOUBLE_EQ(b.accruedInterest, 0.0);
  EXPECT_DOUBLE_EQ(reserve, 0.0);

  // The debt left over by the other lot is repaid from the reserve.
  MarginTradingPositionBook two = book();
  two.openMarginBuy(0, 0, 10.0, 100, 0);
  two.openMarginBuy(0, 0, 12.0, 100, 0);
  ASSERT_DOUBLE_EQ(two.debt, 2200.0);
  cash = 0;
  reserve = 3000;
  // The first lot repays its 1000 and leaves a gain of 200 in cash; the other 1200 of debt takes
  // the reserve from 3000 to 1800, though the second lot stays open.
  two.closeBySell(12.0, 100, 0, cash, reserve);
  EXPECT_DOUBLE_EQ(cash, 200.0);
  EXPECT_DOUBLE_EQ(reserve, 1800.0);
  EXPECT_DOUBLE_EQ(two.debt, 0.0);
  EXPECT_EQ(two.closableQuantity(), 100);
}

TEST(MarginTradingPositionBook, ALossBeyondCashBecomesOwed) {
  MarginTradingPositionBook b = withOldLot();
  double cash = 50, reserve = 0;
  // Proceeds of 800 against a cost of 1000 lose 200; cash covers 50 and the other 150 is owed.
  b.closeBySell(8.0, 100, 0, cash, reserve);
  EXPECT_DOUBLE_EQ(cash, 0.0);
  EXPECT_DOUBLE_EQ(b.owedAmount, 150.0);
  EXPECT_DOUBLE_EQ(b.realizedPnl, -200.0);
}

TEST(MarginTradingPositionBook, RefusesASellBeyondItsLotsAndTradesWithoutInformation) {
  MarginTradingPositionBook b = withOldLot();
  double cash = 0, reserve = 0;
  // The shortage shows up only after the lot is used, so the book has already changed when the
  // exception arrives. A caller that needs it intact has to compare with closableQuantity() first.
  EXPECT_EQ(failure([&] { b.closeBySell(12.0, 150, 0, cash, reserve); }), "[PLUGIN::BACKTEST] Close position failed.");
  EXPECT_DOUBLE_EQ(b.debt, 0.0) << "the consumed lot's cost has left the debt";

  MarginTradingPositionBook empty = book();
  // As long as the book is empty a missing date only zeroes the ratios; the buy that follows is
  // what fails.
  empty.updateMarginInfo(day("2024.01.04"));
  EXPECT_DOUBLE_EQ(empty.tradingMargin, 0.0);
  EXPECT_EQ(failure([&] { empty.openMarginBuy(0, 0, 10.0, 1, 0); }),
            "[PLUGIN::BACKTEST] Can't update margin buy position because miss margin trading infomation of symbol "
            "600000 at date 2024.01.04.");
  MarginTradingPositionBook held = withOldLot();
  EXPECT_EQ(failure([&] { held.updateMarginInfo(day("2024.01.04")); }),
            "[PLUGIN::BACKTEST] Can't get margin trading infomation of symbol 600000 at date 2024.01.04.");
}

TEST(MarginTradingPositionBook, BonusSharesJoinTheLotsAtPriceZero) {
  MarginTradingPositionBook b = withOldLot();
  b.recordDividendBase(0.5);
  EXPECT_DOUBLE_EQ(b.takeCashDividend(), 50.0);
  // 100 x (0.3 + 0.2) gives 50 shares; the 0.1 adds none.
  EXPECT_DOUBLE_EQ(b.computeBonusShares(0.3, 0.2, 0.1), 0.0);
  EXPECT_EQ(b.pendingBonusQty, 50);
  EXPECT_TRUE(b.holdsShares());
  b.addBonusShares();
  EXPECT_EQ(b.closableQuantity(), 150);
  EXPECT_DOUBLE_EQ(b.marketValue(10.0), 1500.0);
}

TEST(MarginTradingPositionBook, AnInitialPositionIsAGroupOfItsOwn) {
  MarginTradingPositionBook b = book();
  // The second argument is the whole cost, not a price: 2400 / 200 = 12 per share.
  b.setInitialPosition(200, 2400.0, 0.7, 0.6);
  ASSERT_EQ(b.dayGroups.size(), 1u);
  EXPECT_DOUBLE_EQ(b.dayGroups[0].lots[0].price, 12.0);
  EXPECT_DOUBLE_EQ(b.debt, 2400.0);
  EXPECT_EQ(b.lastDayQty, 200);
  EXPECT_DOUBLE_EQ(b.lastDayValue, 2400.0);
  // At cost there is no gain, so what remains is the margin at the 0.6 passed in, not the book's
  // 0.5 for that date.
  EXPECT_DOUBLE_EQ(b.marginBalanceContribution(12.0), -(12.0 * 200 * 0.6));
}

}  // namespace vlm::BacktestPlugin::margin_trading_position_book_test
