/*
 * Checks the position book of one stock symbol by calling it directly, with no engine around it.
 * Opening adds price lots to the long or short side, and closing takes them from the front and
 * returns what they cost. A new trading day rolls the daily counters and takes a start price.
 * Dividends and bonus shares go through pending amounts, so these tests record first, then pay out
 * or turn the shares into lots.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugins/backtest/accounts/stock_position_book.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::stock_position_book_test {

using backtest_test::failure;
using Prices = std::map<std::string, double>;

// Flattens a lot queue, front first, into price and quantity pairs, so one comparison covers
// prices, quantities and closing order.
std::vector<std::pair<double, long long>> lots(const PositionLots& queue) {
  std::vector<std::pair<double, long long>> out;
  for (const PositionLot& lot : queue) out.emplace_back(lot.price, lot.qty);
  return out;
}

using Lots = std::vector<std::pair<double, long long>>;

TEST(StockPositionBook, ClosesLotsFirstInFirstOutAtTheirOwnPrices) {
  StockPositionBook book("600000");
  book.openLots(true, 100, 10.0);
  book.openLots(true, 100, 11.0);
  // The return value is the cost of the closed lots, 1000 + 550 = 1550, not the proceeds. The
  // proceeds, 150 x 12 = 1800, go to todayCloseAmount.
  EXPECT_DOUBLE_EQ(book.closeLots(true, 150, 12.0), 100 * 10.0 + 50 * 11.0);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(lots(book.longLots), (Lots{{11.0, 50}}));
  EXPECT_EQ(book.longSide.qty, 50);
  EXPECT_EQ(book.longSide.todayCloseQty, 150);
  EXPECT_DOUBLE_EQ(book.longSide.todayCloseAmount, 1800.0);
  // Closing exactly the front lot removes it; nothing is left.
  EXPECT_DOUBLE_EQ(book.closeLots(true, 50, 12.0), 550.0);
  EXPECT_TRUE(book.longLots.empty());
  // Closing zero shares of an empty side costs nothing and does not fail.
  EXPECT_DOUBLE_EQ(book.closeLots(true, 0, 12.0), 0.0);
  // The opening counters don't move with closes.
  EXPECT_EQ(book.longSide.cumOpenQty, 200);
  EXPECT_DOUBLE_EQ(book.longSide.cumOpenAmount, 2100.0);
}

TEST(StockPositionBook, AShortCloseBeyondItsLotsFailsWithTheLotsGone) {
  StockPositionBook book("600000");
  book.openLots(false, 100, 20.0);
  EXPECT_EQ(failure([&] { book.closeLots(false, 150, 18.0); }), "[PLUGIN::BACKTEST] Close position failed.");
  // The failure rolls nothing back: the quantity has gone from 100 to -50 and the full 150 counts
  // as closed today.
  EXPECT_EQ(book.shortSide.qty, -50);
  EXPECT_EQ(book.shortSide.todayCloseQty, 150);
  EXPECT_TRUE(book.shortLots.empty());
  EXPECT_EQ(book.longSide.qty, 0);
}

TEST(StockPositionBook, SharesBoughtTodayAreClosableAfterTheDayRolls) {
  StockPositionBook bought("600000");
  bought.openLots(true, 100, 10.0);
  // Shares bought today are available but not yet closable, so the two quantities differ until the
  // day rolls.
  EXPECT_EQ(bought.closableQuantity(), 0);
  EXPECT_EQ(bought.availableQuantity(true), 100);
  bought.newTradingDay(Prices{{"600000", 10.5}});
  EXPECT_EQ(bought.closableQuantity(), 100);
  bought.freezeQuantity(30, true);
  EXPECT_EQ(bought.closableQuantity(), 70);
  // A freeze lowers both quantities, 100 - 30 = 70, without touching the lots.
  EXPECT_EQ(bought.availableQuantity(true), 70);
  bought.clearFrozen();
  EXPECT_EQ(bought.closableQuantity(), 100);

  // A loaded position counts as held from an earlier day.
  StockPositionBook loaded("600000");
  loaded.setInitialPosition(200, 9.5, 10.0, false);
  EXPECT_EQ(loaded.closableQuantity(), 200);
  EXPECT_EQ(loaded.longSide.prevDayQty, 0);
  EXPECT_DOUBLE_EQ(loaded.dayStartPrice, 0.0);
  StockPositionBook lastDay("600000");
  // With true as the last argument the position also becomes the previous day's: prevDayQty is 200
  // and the day start price is the third argument, 10.0. The opening amount uses the second, 200 x
  // 9.5 = 1900.
  lastDay.setInitialPosition(200, 9.5, 10.0, true);
  EXPECT_EQ(lastDay.longSide.prevDayQty, 200);
  EXPECT_DOUBLE_EQ(lastDay.dayStartPrice, 10.0);
  EXPECT_DOUBLE_EQ(lastDay.longSide.cumOpenAmount, 1900.0);
}

TEST(StockPositionBook, NewTradingDayRollsCountersAndTakesTheDayStartPrice) {
  StockPositionBook book("600000");
  book.openLots(true, 100, 10.0);
  book.closeLots(true, 100, 11.0);
  book.openLots(false, 10, 12.0);
  book.newTradingDay(Prices{{"600000", 11.5}});
  EXPECT_DOUBLE_EQ(book.dayStartPrice, 11.5);
  EXPECT_EQ(book.longSide.prevDayQty, 0);
  EXPECT_EQ(book.shortSide.prevDayQty, 10);
  EXPECT_EQ(book.longSide.todayOpenQty, 0);
  EXPECT_DOUBLE_EQ(book.longSide.todayCloseAmount, 0.0);
  // The long side was flat at the day start: its cumulative opening starts over.
  EXPECT_EQ(book.longSide.cumOpenQty, 0);
  // The short side still holds its 10 shares, so its cumulative opening carries over into the new
  // day.
  EXPECT_EQ(book.shortSide.cumOpenQty, 10);

  // Flat on both sides: no price is needed.
  book.closeLots(false, 10, 12.0);
  book.newTradingDay(Prices{});
  EXPECT_DOUBLE_EQ(book.dayStartPrice, 0.0);

  // Held without a last price: the counters roll, the price stays.
  StockPositionBook held("000001");
  held.openLots(true, 100, 10.0);
  held.newTradingDay(Prices{{"000001", 10.2}});
  held.openLots(true, 5, 10.0);
  // The map has a price, but for another symbol. The call fails only after rolling the counters,
  // so prevDayQty is already 100 + 5 = 105 while the start price stays at 10.2.
  EXPECT_EQ(failure([&] { held.newTradingDay(Prices{{"600000", 1.0}}); }),
            "[PLUGIN::BACKTEST] Market data for symbol 000001 has not been received yet, and its last price is "
            "unavailable.");
  EXPECT_EQ(held.longSide.todayOpenQty, 0);
  EXPECT_EQ(held.longSide.prevDayQty, 105);
  EXPECT_DOUBLE_EQ(held.dayStartPrice, 10.2);
}

TEST(StockPositionBook, ValuesLongAndShortLots) {
  StockPositionBook book("600000");
  book.openLots(true, 100, 10.0);
  book.openLots(false, 50, 20.0);
  // Longs gain when the price rises above their lot and shorts when it falls below: 200 + 400 =
  // 600.
  EXPECT_DOUBLE_EQ(book.floatingPnl(12.0), 100 * 2.0 + 50 * 8.0);
  // A short lot is worth the cash it brought in plus its result: 50 x (2 x 20 - 12).
  EXPECT_DOUBLE_EQ(book.marketValue(12.0), 1200.0 + 1400.0);
  EXPECT_EQ(book.totalQuantity(false), 50);
}

TEST(StockPositionBook, CashDividendsAreRecordedThenPaidLongLessShort) {
  StockPositionBook book("600000");
  book.openLots(true, 100, 10.0);
  book.openLots(false, 40, 10.0);
  // Only the long side's cash is returned, 100 x 0.3 = 30, though the short side is recorded too.
  EXPECT_DOUBLE_EQ(book.recordDividendBase(0.3), 30.0);
  // A second record before the payment replaces the amounts.
  EXPECT_DOUBLE_EQ(book.recordDividendBase(0.5), 50.0);
  EXPECT_EQ(book.longSide.recordDateQty, 100);
  EXPECT_EQ(book.shortSide.recordDateQty, 40);
  // The short side owes 40 x 0.5 = 20, which comes off the long side's 50. Taking the payment uses
  // it up, so a second call gives 0.
  EXPECT_DOUBLE_EQ(book.takeCashDividend(), 50.0 - 20.0);
  EXPECT_DOUBLE_EQ(book.takeCashDividend(), 0.0);
}

TEST(StockPositionBook, BonusAndAllottedSharesBecomeLots) {
  StockPositionBook book("600000");
  book.setInitialPosition(150, 10.0, 10.0, false);
  book.recordDividendBase(0);
  // 150 x (0.1 + 0.2 + 0.03) = 49.5: 49 pending shares, 4 of them allotted (4.5).
  EXPECT_DOUBLE_EQ(book.computeBonusShares(0.1, 0.2, 0.03, 8.0), 150 * 0.03 * 8.0);
  // Clearing the dividend record leaves the pending shares in place; they wait for addBonusShares.
  book.clearDividendBase();
  EXPECT_EQ(book.longSide.pendingBonusQty, 49);
  // The total already includes pending shares: 150 + 49 = 199.
  EXPECT_EQ(book.totalQuantity(true), 199);
  book.closeLots(true, 150, 11.0);
  EXPECT_TRUE(book.hasPosition()) << "pending bonus shares are a position";
  book.addBonusShares();
  EXPECT_EQ(book.longSide.qty, 49);
  EXPECT_EQ(book.longSide.pendingBonusQty, 0);
  // The allotted shares were paid for: they cost their allotment price.
  EXPECT_EQ(lots(book.longLots), (Lots{{8.0, 4}, {0.0, 45}}));
  // The 45 free shares add no cost, so closing all 49 returns only 4 x 8 = 32.
  EXPECT_DOUBLE_EQ(book.closeLots(true, 49, 12.0), 4 * 8.0);
  EXPECT_FALSE(book.hasPosition());
}

// In binary 0.7 + 0.1 is 0.7999999999999999 and 100 x 0.29 is 28.999999999999996: the
// shares are those the decimal ratios give, truncated only below a whole share.
TEST(StockPositionBook, RatiosGiveTheWholeSharesOfTheirDecimalValue) {
  struct Case {
    long long held;
    double conversion, bonus, allot;
    // Allotted shares are part of the pending count, not added to it: 29 and 29 in the second case
    // means 29 shares in all.
    long long pending, allotted;
  };
  const Case cases[] = {
      {1000, 0.7, 0.1, 0.0, 800, 0}, {100, 0.0, 0.0, 0.29, 29, 29}, {100, 0.57, 0.0, 0.0, 57, 0},
      {150, 0.1, 0.2, 0.03, 49, 4},  // 49.5 and 4.5 are truncated
  };
  for (const Case& c : cases) {
    // A new book for each case keeps pending shares from carrying over to the next.
    StockPositionBook book("600000");
    book.setInitialPosition(c.held, 10.0, 10.0, false);
    book.recordDividendBase(0);
    book.computeBonusShares(c.conversion, c.bonus, c.allot, 5.0);
    EXPECT_EQ(book.longSide.pendingBonusQty, c.pending) << c.held << " x " << c.conversion + c.bonus + c.allot;
    EXPECT_EQ(book.longSide.pendingAllotQty, c.allotted) << c.held << " x " << c.allot;
  }
}

TEST(StockPositionBook, ShortSidesGetTheirRightsAtPriceZero) {
  StockPositionBook book("600000");
  book.openLots(false, 100, 10.0);
  book.recordDividendBase(0);
  // The allotment is still priced at 5.0 here, 100 x 0.2 x 5 = 100, although the lot made later
  // has price zero.
  EXPECT_DOUBLE_EQ(book.computeBonusShares(0.0, 0.1, 0.2, 5.0), 100 * 0.2 * 5.0);
  EXPECT_EQ(book.shortSide.pendingBonusQty, 30);
  book.addBonusShares();
  // Bonus and allotted shares join in one lot of 10 + 20 = 30 behind the existing one, unlike the
  // long side, which splits them by cost.
  EXPECT_EQ(lots(book.shortLots), (Lots{{10.0, 100}, {0.0, 30}}));
  EXPECT_EQ(book.shortSide.qty, 130);
}

}  // namespace vlm::BacktestPlugin::stock_position_book_test
