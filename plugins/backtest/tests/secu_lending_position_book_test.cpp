/*
 * Checks how a book of borrowed and sold shares tracks its lots and settles them. A short sale
 * goes into today's lots, newTradingDay makes it closable, and closeByBuy consumes closable lots.
 * Its result moves through the caller's cash and reserve, which are passed by reference, and what
 * they cannot cover is added to the owed amount. Dividend steps build on the quantity taken by
 * recordDividendBase, so that call has to come first.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/secu_lending_position_book.h"
#include "plugins/backtest/tests/margin_test_support.h"

namespace vlm::BacktestPlugin::secu_lending_position_book_test {

using namespace backtest_test;

// The two days have different ratios, so moving the book from one to the other with
// updateMarginInfo changes its figures.
DictionaryPtr info() {
  return marginInfo("600000", {{"2024.01.02", 0.7, 0.5, 0.6}, {"2024.01.03", 0.5, 0.5, 0.8}});
}

SecuLendingPositionBook book(double rate = 0.1) {
  return SecuLendingPositionBook("600000", info(), day("2024.01.02"), rate);
}

// A lot (20.0, 100) sold short on 2024.01.02, the day rolled and its ratios refreshed.
SecuLendingPositionBook withOldLot() {
  SecuLendingPositionBook b = book();
  b.openShortSell(0, 0, 20.0, 100, 0);
  b.newTradingDay(20.0);
  b.updateMarginInfo(day("2024.01.03"));
  return b;
}

TEST(SecuLendingPositionBook, TodaysShortSalesAreClosableFromTheNextDay) {
  SecuLendingPositionBook b = withOldLot();
  b.openShortSell(0, 0, 21.0, 50, 0);
  EXPECT_EQ(b.closableQuantity(), 100);
  // The copy is taken before the failing buy, because that buy uses up the old lot before it
  // throws.
  SecuLendingPositionBook rolled = b;
  double cash = 10000, reserve = 0;
  EXPECT_EQ(failure([&] { b.closeByBuy(19.0, 150, 0, cash, reserve); }), "[PLUGIN::BACKTEST] Close position failed.");
  EXPECT_TRUE(b.dayGroups[0].lots.empty()) << "the old lot was consumed";
  EXPECT_EQ(b.currentLots.size(), 1u) << "today's lot stays";
  EXPECT_DOUBLE_EQ(reserve, 0.0);

  rolled.newTradingDay(19.0);
  EXPECT_EQ(rolled.closableQuantity(), 150);
  rolled.closeByBuy(19.0, 150, 0, cash, reserve);
  // The lot sold at 20 gains 1 a share and the one sold at 21 gains 2, so 200 goes to the reserve.
  EXPECT_DOUBLE_EQ(reserve, 100 * 1.0 + 50 * 2.0);
}

TEST(SecuLendingPositionBook, BonusSharesOwedToTheLenderCanBeBoughtBackAtOnce) {
  SecuLendingPositionBook b = withOldLot();
  b.openShortSell(0, 0, 20.0, 100, 0);
  b.recordDividendBase(0.5, 19.0);
  // Today's 100 shares count for the dividend although they cannot be closed yet.
  EXPECT_EQ(b.recordDateQty, 200);
  EXPECT_DOUBLE_EQ(b.takeCashDividend(), 100.0);
  b.addBonusShares(0.1, 0.2);
  EXPECT_EQ(b.recordDateQty, 0);
  // Bonus shares are 200 x (0.1 + 0.2) = 60 and are closable at once, unlike today's sale.
  EXPECT_EQ(b.closableQuantity(), 100 + 60);
  double cash = 0, reserve = 0;
  b.closeByBuy(19.0, 160, 0, cash, reserve);
  // The old lot at 20 and the bonus lot at 0: 2000 - 160 x 19.
  EXPECT_DOUBLE_EQ(reserve, 0.0);
  EXPECT_DOUBLE_EQ(cash, 0.0);
  // With cash and reserve both 0 the whole loss of 1040 is owed.
  EXPECT_DOUBLE_EQ(b.owedAmount, 3040.0 - 2000.0);
  EXPECT_EQ(b.closableQuantity(), 0);
  EXPECT_EQ(b.lotQuantity(), 100);
}

TEST(SecuLendingPositionBook, BonusRatiosGiveTheWholeSharesOfTheirDecimalValue) {
  SecuLendingPositionBook b = withOldLot();
  b.openShortSell(0, 0, 20.0, 900, 0);
  b.recordDividendBase(0, 19.0);
  // Plain truncation of the product would give 799 shares instead of 800.
  b.addBonusShares(0.7, 0.1);  // 1000 x 0.7999999999999999
  EXPECT_EQ(b.lotQuantity(), 1000 + 800);
}

TEST(SecuLendingPositionBook, MarginBalanceCountsGainsAtTheConversionRatioAndMarginAtTheLastPrice) {
  SecuLendingPositionBook b = book();
  b.setInitialPosition(100, 2000.0, 0.7, 0.6, 20.0);
  // A gain counts at 0.7: 200 x 0.7 = 140, less the margin 1800 x 0.6 = 1080, gives -940.
  EXPECT_DOUBLE_EQ(b.marginBalanceContribution(18.0), 2 * 100 * 0.7 - 100 * 18 * 0.6);
  // A loss counts in full, without the 0.7.
  EXPECT_DOUBLE_EQ(b.marginBalanceContribution(21.0), -100.0 - 1260.0);
  // A gain this close to zero is also taken whole; at 0.7 it would miss the tolerance.
  EXPECT_NEAR(b.marginBalanceContribution(19.999995), 100 * 0.000005 - 100 * 19.999995 * 0.6, 1e-9);
  b.accruedFee = 2;
  b.frozenAmount = 3;
  EXPECT_DOUBLE_EQ(b.marginBalanceContribution(21.0), -2 - 1360.0 - 3);
  EXPECT_EQ(b.closableQuantity(), 100) << "an initial position is closable at once";
  EXPECT_DOUBLE_EQ(b.lastDayShortValue, 2000.0);
  EXPECT_DOUBLE_EQ(b.lastDayValue, 2000.0);
}

TEST(SecuLendingPositionBook, ABuyBackSettlesItsResultIntoTheReserve) {
  SecuLendingPositionBook gain = withOldLot();
  double cash = 500, reserve = 0;
  gain.closeByBuy(18.0, 100, 0.001, cash, reserve);
  // The fee is 1800 x 0.001 = 1.8, and the net gain goes to the reserve while cash stays
  // untouched.
  EXPECT_NEAR(reserve, 2000 - 1800 - 1.8, 1e-9);
  EXPECT_DOUBLE_EQ(cash, 500.0);
  EXPECT_NEAR(gain.realizedPnl, 198.2, 1e-9);

  // A loss beyond the reserve comes from cash, then becomes owed; the fee waits.
  SecuLendingPositionBook loss = withOldLot();
  loss.accruedFee = 4;
  cash = 300;
  reserve = 100;
  // Buying costs 2500 + 2.5 against 2000 received. The loss of 502.5 takes 100 from the reserve
  // and 300 from cash, leaving 102.5 owed.
  loss.closeByBuy(25.0, 100, 0.001, cash, reserve);
  EXPECT_DOUBLE_EQ(reserve, 0.0);
  EXPECT_DOUBLE_EQ(cash, 0.0);
  EXPECT_NEAR(loss.owedAmount, 502.5 - 400.0, 1e-9);
  EXPECT_DOUBLE_EQ(loss.accruedFee, 4.0);

  // The accrued fee is paid from the reserve first, then from cash.
  SecuLendingPositionBook fee = withOldLot();
  fee.accruedFee = 250;
  cash = 100;
  reserve = 0;
  // The gain of 200 reaches the reserve before the fee of 250 is paid, so cash gives just the
  // remaining 50.
  fee.closeByBuy(18.0, 100, 0, cash, reserve);
  EXPECT_DOUBLE_EQ(reserve, 0.0);
  EXPECT_DOUBLE_EQ(cash, 50.0);
  EXPECT_DOUBLE_EQ(fee.accruedFee, 0.0);
}

TEST(SecuLendingPositionBook, RightsCompensationIsTheValueOfTheRights) {
  SecuLendingPositionBook b = book();
  b.setInitialPosition(1000, 20000.0, 0.7, 0.6, 20.0);
  b.recordDividendBase(0.2, 10.0);
  // The ex-rights price is (5 x 0.3 + 10 - 0.2) / 1.4 = 8.0714...
  EXPECT_NEAR(b.rightsCompensation(5, 0.3, 0.2, 0.1), 921.43, 0.005);
  // At 9 the ex-rights price is 12.5 / 1.4 = 8.93, below the subscription price, so the result
  // stops at 0 instead of going negative.
  EXPECT_DOUBLE_EQ(b.rightsCompensation(9, 0.3, 0.2, 0.1), 0.0);
}

TEST(SecuLendingPositionBook, FeesAccrueOnTheValueBorrowed) {
  SecuLendingPositionBook b = book(0.1);
  b.setInitialPosition(1000, 20000.0, 0.7, 0.6, 20.0);
  double engineFee = 0;
  // The daily fee is 1000 x 12 x 0.1 / 360 = 3.33, on a 360-day year. It is also added to the
  // engine's total through the reference.
  EXPECT_NEAR(b.accrueDailyFee(12.0, engineFee), 3.33, 0.005);
  EXPECT_DOUBLE_EQ(b.accruedFee, 1000 * 12.0 * 0.1 / 360);
  EXPECT_DOUBLE_EQ(engineFee, b.accruedFee);
  EXPECT_DOUBLE_EQ(b.floatingPnl(18.0), 2000.0);
  b.realizedPnl = 10;
  // Profit joins the realized 10 and the floating (20 - 18) x 1000, less the fees so far.
  EXPECT_DOUBLE_EQ(b.profitAndLoss(18.0), 10 + 2000.0 - b.totalFee);
  EXPECT_DOUBLE_EQ(b.marketValue(18.0), 18000.0);
}

}  // namespace vlm::BacktestPlugin::secu_lending_position_book_test
