/*
 * Checks how a bond position is opened, closed and carried over days. Buys become lots of the
 * current day, a day start gathers them into a day group, and closes use up day groups, then an
 * initial position, then today's lots. Profit is price times quantity against the cost of exactly
 * the lots consumed, so the order of the calls decides the expected numbers. Interest accrues at
 * day starts from the quantity held.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/bond_position_book.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::bond_position_book_test {

using backtest_test::day;
using backtest_test::failure;

BondPositionBook book(const char* date, double couponRate = 0.03) {
  return BondPositionBook(BondReference{couponRate, day("2023.01.01"), day("2028.01.01"), 1}, day(date), false);
}

TEST(BondPositionBook, RealizedAndFloatingProfitMatchTheCashTheTradesMove) {
  BondPositionBook b = book("2024.01.02");
  b.openLots(10, 100.0);
  EXPECT_DOUBLE_EQ(b.floatingPnl(101.0), 10.0);
  // Bought for 1000, sold for 1010.
  EXPECT_DOUBLE_EQ(b.closeLots(10, 101.0), 10.0);
  EXPECT_DOUBLE_EQ(b.realizedPnl, 10.0);
  EXPECT_EQ(b.qty, 0);
  EXPECT_EQ(b.cumOpenQty, 10) << "closes leave the opening counters";
}

TEST(BondPositionBook, ClosesOlderDaysFirst) {
  BondPositionBook b = book("2024.01.02");
  b.openLots(1000, 99.0);
  // The first day start turns the 1000 bought into a group. The next two find no new lots, so
  // three day starts leave one group.
  b.newTradingDay(day("2024.01.03"), 99.5);
  b.newTradingDay(day("2024.01.04"), 99.5);
  b.newTradingDay(day("2024.01.05"), 99.5);
  EXPECT_EQ(b.dayGroups.size(), 1u) << "a day start without buys adds no group";
  b.openLots(500, 100.0);
  EXPECT_DOUBLE_EQ(b.floatingPnl(101.0), 1000 * 2.0 + 500 * 1.0);
  // 1000 from the oldest group and 200 of today's lot: 1200 x 101 - (99000 + 20000).
  EXPECT_DOUBLE_EQ(b.closeLots(1200, 101.0), 2200.0);
  EXPECT_EQ(b.qty, 300);
  ASSERT_EQ(b.currentLots.size(), 1u);
  EXPECT_EQ(b.currentLots.front().qty, 300);
  EXPECT_EQ(b.dayGroups.size(), 1u) << "emptied groups stay";
}

TEST(BondPositionBook, AnInitialPositionClosesAfterOlderGroupsAndBeforeTodaysLots) {
  BondPositionBook b = book("2024.01.02");
  b.openLots(100, 98.0);
  b.newTradingDay(day("2024.01.03"), 99.0);
  b.openLots(100, 101.0);
  // Set after today's buy, yet closed before it: the closing order depends on the kind of holding,
  // not on the order of calls.
  b.setInitialPosition(100, 99.0, false);
  // 100 of the first day at 98, then 50 of the initial position at 99.
  EXPECT_DOUBLE_EQ(b.closeLots(150, 100.0), 15000.0 - (9800.0 + 4950.0));
  // The initial position's other 50, then 50 of today's lot at 101.
  EXPECT_DOUBLE_EQ(b.closeLots(100, 100.0), 250.0 + (10000.0 - (4950.0 + 5050.0)));
  EXPECT_EQ(b.currentLots.front().qty, 50);
  // The initial position counts as an opening: 100 + 100 + 100.
  EXPECT_EQ(b.cumOpenQty, 300);
}

TEST(BondPositionBook, AccruesInterestPerCalendarDaySinceTheLastAccrual) {
  BondPositionBook b = book("2024.01.02");
  b.setInitialPosition(1000, 100.0, true);
  EXPECT_EQ(b.prevDayQty, 1000);
  b.newTradingDay(day("2024.01.05"), 100.5);
  // About 8.22 a day on a face value of 100. From 2 to 5 January is three days, about 24.66.
  double daily = 100 * 0.03 * 1000 / 365;
  EXPECT_DOUBLE_EQ(b.accruedInterest, daily + daily + daily);
  EXPECT_EQ(b.lastAccrualDate, day("2024.01.05"));
  EXPECT_DOUBLE_EQ(b.prevDayPrice, 100.5);
  // A day start on or before the last accrual date accrues nothing but moves the date.
  b.newTradingDay(day("2024.01.05"), 100.5);
  b.newTradingDay(day("2024.01.04"), 100.5);
  EXPECT_DOUBLE_EQ(b.accruedInterest, 3 * daily);
  EXPECT_EQ(b.lastAccrualDate, day("2024.01.04"));
  b.accrueInterestDays(0);
  b.accrueInterestDays(-2);
  EXPECT_DOUBLE_EQ(b.accruedInterest, 3 * daily);
}

TEST(BondPositionBook, AClosePastTheLotsFailsAfterLoweringTheQuantity) {
  BondPositionBook b = book("2024.01.02");
  b.openLots(100, 100.0);
  EXPECT_EQ(failure([&] { b.closeLots(150, 101.0); }), "[PLUGIN::BACKTEST] fatal error occurs in closing position.");
  // Nothing is rolled back: 100 - 150 leaves -50 and the lot is used up, while the realized profit
  // keeps its old value.
  EXPECT_EQ(b.qty, -50);
  EXPECT_TRUE(b.currentLots.empty());
  EXPECT_DOUBLE_EQ(b.realizedPnl, 0.0);
}

}  // namespace vlm::BacktestPlugin::bond_position_book_test
