/*
 * Checks a book that holds one symbol's collateral shares. Shares bought today stay unlotted and
 * count at the book's current ratio; rolling the day turns them into a lot that keeps the ratio it
 * was formed at. The tests therefore trade, roll the day and then load the next date's ratios, in
 * that order. Corporate actions go from a recorded share base through pending shares to held ones,
 * and dates or symbols without margin information lead to errors.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/margin_secu_position_book.h"
#include "plugins/backtest/tests/margin_test_support.h"

namespace vlm::BacktestPlugin::margin_secu_position_book_test {

using namespace backtest_test;

DictionaryPtr info() {
  return marginInfo("600000", {{"2024.01.02", 0.7, 0.8, 0.5}, {"2024.01.03", 0.6, 0.8, 0.5},
                               {"2024.01.04", 0.5, 0.8, 0.5}});
}

// Lots (0.7, 100) and (0.6, 100), then 50 shares bought on 2024.01.04.
MarginSecuPositionBook threeDays() {
  MarginSecuPositionBook book("600000", info(), day("2024.01.02"));
  book.applyTrade(1, 100, 10.0);
  // Rolled while the book still carries 0.7, the ratio of 2024.01.02, so the 100 shares become a
  // lot at 0.7; the refresh to 0.6 comes after.
  book.newTradingDay();
  book.updateMarginInfo(day("2024.01.03"));
  book.applyTrade(1, 100, 10.0);
  book.newTradingDay();
  book.updateMarginInfo(day("2024.01.04"));
  book.applyTrade(1, 50, 10.0);
  return book;
}

TEST(MarginSecuPositionBook, SharesCountAtTheRatioOfTheDayTheyWereAdded) {
  MarginSecuPositionBook book = threeDays();
  ASSERT_EQ(book.lots.size(), 2u);
  EXPECT_DOUBLE_EQ(book.lots[0].conversionRatio, 0.7);
  EXPECT_DOUBLE_EQ(book.lots[1].conversionRatio, 0.6);
  EXPECT_EQ(book.unlottedQty, 50);
  EXPECT_DOUBLE_EQ(book.conversionRatio, 0.5);
  // Each lot is valued at its own ratio and the unlotted shares at today's: 100 x 10 x 0.7, 100 x
  // 10 x 0.6 and 50 x 10 x 0.5.
  EXPECT_DOUBLE_EQ(book.collateralValue(10), 700.0 + 600.0 + 250.0);
  EXPECT_EQ(book.qty, 250);
  EXPECT_EQ(book.todayBuyVolume, 50);
  EXPECT_DOUBLE_EQ(book.lastDayBuyValue, 1000.0);
}

TEST(MarginSecuPositionBook, SellsTakeTheOldestLotsThenTheUnlottedShares) {
  MarginSecuPositionBook partly = threeDays();
  // 180 shares use up the 0.7 lot and 80 of the 0.6 lot, which leaves 20 there.
  partly.applyTrade(2, 180, 11.0);
  ASSERT_EQ(partly.lots.size(), 1u);
  EXPECT_EQ(partly.lots[0].qty, 20);
  EXPECT_EQ(partly.unlottedQty, 50);

  MarginSecuPositionBook beyond = threeDays();
  // 200 shares come from the lots and the other 100 from the 50 unlotted ones, so the count goes
  // to -50 instead of stopping at zero.
  beyond.applyTrade(7, 300, 11.0);
  EXPECT_TRUE(beyond.lots.empty());
  EXPECT_EQ(beyond.unlottedQty, -50);
  EXPECT_EQ(beyond.qty, -50);
  EXPECT_EQ(failure([&] { beyond.applyTrade(3, 1, 11.0); }), "[PLUGIN::BACKTEST] Unknown trade direction 3.");
}

TEST(MarginSecuPositionBook, AveragePriceFollowsTheHoldAmount) {
  MarginSecuPositionBook book("600000", info(), day("2024.01.02"));
  EXPECT_DOUBLE_EQ(book.averagePrice(), 0.0);
  book.applyTrade(1, 100, 10.0);
  // A sale lowers the hold amount by its proceeds, not by its cost: 1000 - 600 = 400 over 50
  // shares gives 8.
  book.applyTrade(2, 50, 12.0);
  EXPECT_DOUBLE_EQ(book.averagePrice(), (1000.0 - 600.0) / 50);
}

TEST(MarginSecuPositionBook, DividendsAndBonusShares) {
  MarginSecuPositionBook book("600000", info(), day("2024.01.02"));
  book.setInitialPosition(101, 10.0, 0.7);
  book.recordDividendBase(0.2);
  // 101 x (0.3 + 0.2) = 50.5 is cut to 50 shares; the 0.1 adds none here, and the returned payment
  // is 0.
  EXPECT_DOUBLE_EQ(book.computeBonusShares(0.3, 0.2, 0.1), 0.0);
  EXPECT_EQ(book.pendingBonusQty, 50);
  EXPECT_EQ(book.recordDateQty, 0);
  // Pending shares already dilute the average: the cost stays 1010 while the divisor becomes 101 +
  // 50.
  EXPECT_DOUBLE_EQ(book.averagePrice(), 1010.0 / 151);
  EXPECT_DOUBLE_EQ(book.takeCashDividend(), 101 * 0.2);
  EXPECT_DOUBLE_EQ(book.takeCashDividend(), 0.0);
  book.addBonusShares();
  EXPECT_EQ(book.qty, 151);
  EXPECT_EQ(book.unlottedQty, 50);
}

// The credit account's rights: 101 shares, allotment 0.1 at 5.0 with conversion 0.3 and
// bonus 0.2 give 60 shares (60.6 truncated once over the sum) for 101 x 0.1 x 5 = 50.5.
TEST(MarginSecuPositionBook, RightsAddTheAllottedSharesAndHandBackTheirPrice) {
  MarginSecuPositionBook book("600000", info(), day("2024.01.02"));
  book.setInitialPosition(101, 10.0, 0.7);
  book.recordDividendBase(0.2);
  book.recordAllotment(9.0, 0.5);
  book.recordDividendBase(0.2);  // a new record step replaces the earlier payment
  book.recordAllotment(5.0, 0.1);
  EXPECT_DOUBLE_EQ(book.pendingAllotmentPayment, 50.5);
  EXPECT_DOUBLE_EQ(book.computeBonusAndAllottedShares(0.3, 0.2, 0.1), 50.5);
  EXPECT_EQ(book.pendingBonusQty, 60);
  EXPECT_EQ(book.recordDateQty, 0);
  EXPECT_DOUBLE_EQ(book.pendingAllotmentPayment, 0.0);
}

TEST(MarginSecuPositionBook, BonusRatiosGiveTheWholeSharesOfTheirDecimalValue) {
  MarginSecuPositionBook book("600000", info(), day("2024.01.02"));
  book.setInitialPosition(1000, 10.0, 0.7);
  // A zero dividend still records the 1000 shares the bonus is computed from.
  book.recordDividendBase(0);
  // Plain truncation of 1000 times that sum would give 799.
  book.computeBonusShares(0.7, 0.1);  // 0.7999999999999999 in binary
  EXPECT_EQ(book.pendingBonusQty, 800);
}

TEST(MarginSecuPositionBook, DatesWithoutInformation) {
  MarginSecuPositionBook empty("600000", info(), day("2024.01.02"));
  // Without shares a missing date is tolerated: the ratio drops to 0 and the failure waits for the
  // next trade.
  empty.updateMarginInfo(day("2024.01.05"));
  EXPECT_FALSE(empty.infoFound);
  EXPECT_DOUBLE_EQ(empty.conversionRatio, 0.0);
  EXPECT_EQ(failure([&] { empty.applyTrade(1, 1, 10.0); }),
            "[PLUGIN::BACKTEST] Can't update collateral position because miss margin trading infomation of symbol "
            "600000 at date 2024.01.05.");
  empty.updateMarginInfo(day("2024.01.04"));
  EXPECT_TRUE(empty.infoFound);
  EXPECT_DOUBLE_EQ(empty.conversionRatio, 0.5);

  MarginSecuPositionBook held("600000", info(), day("2024.01.02"));
  held.applyTrade(1, 1, 10.0);
  // With shares in the book the refresh itself throws, after it has moved the date and cleared
  // infoFound.
  EXPECT_EQ(failure([&] { held.updateMarginInfo(day("2024.01.05")); }),
            "[PLUGIN::BACKTEST] Can't get margin trading infomation of symbol 600000 at date 2024.01.05.");
  EXPECT_FALSE(held.infoFound);
  EXPECT_EQ(held.currentDate, day("2024.01.05"));
}

TEST(MarginSecuPositionBook, ConstructionNeedsTheSymbolAndTheDate) {
  EXPECT_EQ(failure([&] { MarginSecuPositionBook("000001", info(), day("2024.01.02")); }),
            "[PLUGIN::BACKTEST] Can't get margin trading infomation of symbol 000001.");
  EXPECT_EQ(failure([&] { MarginSecuPositionBook("600000", info(), day("2024.01.08")); }),
            "[PLUGIN::BACKTEST] Can't get margin trading infomation of 600000 at date 2024.01.08.");
  // 2024.01.02 has an INT conversion ratio, 2024.01.03 a good one.
  DictionaryPtr byDate = Util::createDictionary(DT_INT, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  // The ratio has to be a DOUBLE; an INT 1 is refused rather than converted.
  byDate->set(Util::createInt(day("2024.01.02")), dict({{"conversionRatio", Util::createInt(1)}}));
  byDate->set(Util::createInt(day("2024.01.03")), dict({{"conversionRatio", Util::createDouble(0.5)}}));
  DictionaryPtr bad = dict({{"600000", byDate}});
  EXPECT_EQ(failure([&] { MarginSecuPositionBook("600000", bad, day("2024.01.02")); }),
            "[PLUGIN::BACKTEST] Invalid margin trading infomation, can't get conversionRatio.");
  MarginSecuPositionBook book("600000", bad, day("2024.01.03"));
  EXPECT_EQ(failure([&] { book.updateMarginInfo(day("2024.01.02")); }),
            "[PLUGIN::BACKTEST] Invalid margin trading infomation.");
  EXPECT_TRUE(book.infoFound);
  EXPECT_DOUBLE_EQ(book.conversionRatio, 0.5) << "nothing is stored from a bad date";
}

}  // namespace vlm::BacktestPlugin::margin_secu_position_book_test
