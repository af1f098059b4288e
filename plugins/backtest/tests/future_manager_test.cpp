/*
 * Checks the cash arithmetic of a futures account by driving it through small trades and comparing
 * decimal balances. An order passes checkOrder, which works out what it freezes; addOpenOrder
 * takes that amount from cash, openPosition or closePosition books the fill, and removeOpenOrder
 * ends the order. Held margin and paid fees are negative amounts, since they carry the sign of
 * their effect on cash. Mark price updates and funding then work on the open positions through the
 * same cash balance and per-symbol records. The expected figures rest on a taker fee of 0.001 of
 * the notional and a maker fee of 0.0005.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/future_manager.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/backtest/tests/crypto_test_support.h"

namespace vlm::BacktestPlugin::future_manager_test {

using backtest_test::failure;
using namespace crypto_test;

const std::string kBtc = "BTC-PERP";
const std::string kEth = "ETH-PERP";

// Margin ratio 0.1 and contract multiplier 1: margin is a tenth of the price.
FutureManager account(double cash = 1000) {
  // These two symbols alone get a reference, which lets a later test use a third one as new to the
  // account.
  FutureManager m;
  m.cash = D(cash);
  m.setSymbolReference(kBtc, reference(0.1));
  m.setSymbolReference(kEth, reference(0.1));
  return m;
}

// Opens `qty` on a side at `price`, filled whole as taker at the same price.
void open(FutureManager& m, int id, bool isLong, double qty, double price, const std::string& symbol = kBtc) {
  // checkOrder writes the frozen margin and fee into `o`, so it must run before addOpenOrder takes
  // them from cash. A failed ASSERT_TRUE leaves this helper only; the calling test goes on without
  // the position.
  OpenOrder o = order(isLong, true, qty, price);
  ASSERT_TRUE(m.checkOrder(symbol, o));
  m.addOpenOrder(id, symbol, o);
  m.openPosition(id, symbol, fill(qty, price), true);
  m.removeOpenOrder(id, symbol);
}

// A mark price of 0 leaves the last field false, and settlement then uses the symbol's own mark,
// as the kEth entry in the funding test shows.
FundingEntry entry(long long time, double rate, double markPrice = 0) {
  return FundingEntry{time, D(rate), D(markPrice), markPrice > 0};
}

TEST(FutureManager, AMarkMoveMovesFloatingProfitAndMarginFromCash) {
  FutureManager m = account(1000);
  open(m, 1, true, 2, 100);
  EXPECT_EQ(m.cash, D(1000 - 20 - 0.2));
  EXPECT_EQ(m.positionMargin, D(-20));
  EXPECT_EQ(m.floatingPnl, D(0)) << "the first fill is the mark";
  // Margin follows the mark: 0.1 x 2 x 110 = 22, so 2 more leave cash. The floating profit of 20
  // is kept apart and does not pay for it.
  EXPECT_EQ(m.updateMarkPrice(kBtc, D(110)), 0);
  EXPECT_EQ(m.floatingPnl, D(20));
  EXPECT_EQ(m.cash, D(1000 - 20.2 - 2));
  EXPECT_EQ(m.positionMargin, D(-22));
  // An unchanged mark changes nothing.
  EXPECT_EQ(m.updateMarkPrice(kBtc, D(110)), 0);
  EXPECT_EQ(m.cash, D(1000 - 20.2 - 2));
  EXPECT_EQ(m.floatingPnl, D(20));

  // Opening leaves 21 - 20.2 = 0.8. At 104 the margin of 20.8 uses up exactly that and the result
  // is still 0; at 105 the margin is 21, cash falls to -0.2 and the result is 3.
  FutureManager tight = account(21);
  open(tight, 1, true, 2, 100);
  EXPECT_EQ(tight.updateMarkPrice(kBtc, D(104)), 0);
  EXPECT_EQ(tight.cash, D(0));
  EXPECT_EQ(tight.updateMarkPrice(kBtc, D(105)), 3);
  EXPECT_EQ(tight.cash, D(-0.2));
  EXPECT_EQ(tight.updateMarkPrice(kBtc, D(105)), 3) << "still short of cash";
}

TEST(FutureManager, ASymbolWithoutAPositionOnlyStoresTheMark) {
  FutureManager m = account(1000);
  EXPECT_EQ(m.updateMarkPrice(kBtc, D(95)), 0);
  EXPECT_EQ(m.accounts[kBtc].markPrice, D(95));
  EXPECT_EQ(m.cash, D(1000));
  EXPECT_EQ(m.floatingPnl, D(0));
}

TEST(FutureManager, AFillHoldsMarginAtTheMarkAndReturnsWhatTheOrderFrozeBeyondIt) {
  // Filled at the order price while the mark is 95: margin 19 is held, 1 comes back.
  FutureManager m = account(1000);
  m.updateMarkPrice(kBtc, D(95));
  OpenOrder o = order(true, true, 2, 100);
  ASSERT_TRUE(m.checkOrder(kBtc, o));
  EXPECT_EQ(o.frozenMargin, D(-20));
  EXPECT_EQ(o.frozenFee, D(-0.2));
  m.addOpenOrder(1, kBtc, o);
  EXPECT_EQ(m.cash, D(1000 - 20.2));
  // The position is valued at the mark from the start, so it opens with (95 - 100) x 2 = -10 of
  // floating loss.
  m.openPosition(1, kBtc, fill(2, 100), true);
  EXPECT_EQ(m.positionMargin, D(-19));
  EXPECT_EQ(m.cash, D(1000 - 20.2 + 1));
  EXPECT_EQ(m.floatingPnl, D(-10));

  // Filled at 99 as taker with the mark at 99: margin 19.8 and fee 0.198 are paid.
  FutureManager better = account(1000);
  better.updateMarkPrice(kBtc, D(99));
  OpenOrder b = order(true, true, 2, 100);
  ASSERT_TRUE(better.checkOrder(kBtc, b));
  better.addOpenOrder(1, kBtc, b);
  // 20.2 was frozen and 19.8 + 0.198 = 19.998 is due, so the fill gives back 0.202.
  EXPECT_TRUE(better.openPosition(1, kBtc, fill(2, 99), true));
  EXPECT_EQ(better.positionMargin, D(-19.8));
  EXPECT_EQ(better.totalFee, D(-0.198));
  EXPECT_EQ(better.cash, D(1000 - 20.2 + 0.202));
  const OpenOrder& stored = better.accounts[kBtc].openOrders.at(1);
  EXPECT_EQ(stored.frozenMargin, D(0));
  EXPECT_EQ(stored.frozenFee, D(0));
  // The whole fill left nothing frozen, so ending the order returns nothing more and cash stays at
  // 980.002. `stored` refers into the open orders and is therefore read before this call.
  better.removeOpenOrder(1, kBtc);
  EXPECT_EQ(better.cash, D(1000 - 19.8 - 0.198));
}

TEST(FutureManager, ClosingALongReturnsTheResultAndTheMarginAtTheMark) {
  FutureManager m = account(1000);
  open(m, 1, true, 2, 100);
  m.updateMarkPrice(kBtc, D(110));
  OpenOrder close = order(true, false, 2, 110);
  ASSERT_TRUE(m.checkOrder(kBtc, close));
  EXPECT_EQ(close.frozenMargin, D(0));
  // Adding a closing order reserves its quantity, here both lots, before any fill.
  m.addOpenOrder(2, kBtc, close);
  EXPECT_EQ(m.accounts[kBtc].longAvailableQty, D(0));
  OpenOrder after = m.closePosition(2, kBtc, fill(2, 110), true);
  EXPECT_EQ(after.filledQty, D(2));
  // 220 - 200 of result, 22 of margin, 0.22 of fee.
  EXPECT_EQ(m.cash, D(1000 - 20.2 - 2 + 41.78));
  EXPECT_EQ(m.cash, D(1000 + 20 - 0.2 - 0.22));
  EXPECT_EQ(m.positionMargin, D(0));
  EXPECT_EQ(m.floatingPnl, D(0));
  // The account's realized result is net of both fees; the symbol's own figure in the next test is
  // the price result alone.
  EXPECT_EQ(m.realizedPnl, D(20 - 0.2 - 0.22));
  EXPECT_EQ(m.accounts[kBtc].longPosition, D(0));
  // The opened quantity is a running count that a close does not reduce.
  EXPECT_EQ(m.accounts[kBtc].longOpenQty, D(2));
}

TEST(FutureManager, ClosingAShortKeepsTheAverageOfTheLotsLeft) {
  FutureManager m = account(10000);
  open(m, 1, false, 1, 100);
  open(m, 2, false, 3, 120);
  SymbolAccount& s = m.accounts[kBtc];
  ASSERT_EQ(s.shortAvgPrice, D(115));
  m.updateMarkPrice(kBtc, D(90));
  decimal128 cash = m.cash;
  m.addOpenOrder(3, kBtc, order(false, false, 2, 90));
  // Lots leave in the order they were opened: one at 100 earns 10 and one at 120 earns 30. The two
  // left both cost 120, so the average rises from 115; closing at the average would earn 50
  // instead.
  m.closePosition(3, kBtc, fill(2, 90), false);
  EXPECT_EQ(s.shortAvgPrice, D(120));
  EXPECT_EQ(s.shortPosition, D(2));
  EXPECT_EQ(s.realizedPnl, D(10 + 30));
  // Result 40, margin 2 x 9, maker fee 0.0005 x 180.
  EXPECT_EQ(m.cash, cash + D(40 + 18 - 0.09));
  EXPECT_EQ(s.floatingPnl, D(2 * 30)) << "what is left is marked at 90";
  // The order reserved 2 of the 4 lots and filled them, so removing it gives nothing back.
  m.removeOpenOrder(3, kBtc);
  EXPECT_EQ(s.shortAvailableQty, D(2));
}

TEST(FutureManager, ClosingOrdersNeedTheAvailableQuantityOfTheirSide) {
  FutureManager m = account(1000);
  open(m, 1, true, 2, 100);
  OpenOrder shortClose = order(false, false, 1, 100);
  EXPECT_FALSE(m.checkOrder(kBtc, shortClose));
  OpenOrder tooMuch = order(true, false, 3, 100);
  EXPECT_FALSE(m.checkOrder(kBtc, tooMuch));
  // Removed without a fill, the order returns the whole quantity it reserved.
  m.addOpenOrder(2, kBtc, order(true, false, 2, 100));
  m.removeOpenOrder(2, kBtc);
  EXPECT_EQ(m.accounts[kBtc].longAvailableQty, D(2));
  EXPECT_EQ(m.cash, D(1000 - 20.2)) << "ending a closing order moves no cash";
}

TEST(FutureManager, AnOrderForANewSymbolCreatesItsRecord) {
  FutureManager m = account(1000);
  // The order goes in without checkOrder, and the record made for it keeps a marginFactor of 1
  // because no reference was set.
  m.addOpenOrder(1, "SOL-PERP", order(true, true, 1, 10));
  ASSERT_EQ(m.accounts.count("SOL-PERP"), 1u);
  EXPECT_EQ(m.accounts["SOL-PERP"].marginFactor, D(1));
  EXPECT_EQ(failure([&] { m.addOpenOrder(1, "SOL-PERP", order(true, true, 1, 10)); }),
            "[PLUGIN::BACKTEST] Order 1 of symbol SOL-PERP is already open.");
}

TEST(FutureManager, FundingMovesFromThePayingSideToTheReceivingSide) {
  // A positive rate: the longs pay, the shorts receive.
  FutureManager shortOnly = account(1000);
  open(shortOnly, 1, false, 2, 100);
  shortOnly.setFundingSchedule(kBtc, {entry(10, 0.0001, 100)});
  // The balances are read after the opening, so its fee stays out of the comparison.
  decimal128 cash = shortOnly.cash, fees = shortOnly.totalFee;
  EXPECT_TRUE(shortOnly.settleFunding(10));
  EXPECT_EQ(shortOnly.cash, cash + D(0.02));
  EXPECT_EQ(shortOnly.fundingFee, D(0.02));
  EXPECT_EQ(shortOnly.totalFee, fees + D(0.02));

  // A negative rate: the shorts pay, the longs receive; the entry's mark is used.
  FutureManager both = account(1000);
  open(both, 1, false, 2, 100);
  open(both, 2, true, 3, 100, kEth);
  both.setFundingSchedule(kBtc, {entry(10, -0.0001, 200)});
  both.setFundingSchedule(kEth, {entry(10, -0.0001)});
  cash = both.cash;
  // The kBtc short pays 2 x 200 x 0.0001 = 0.04. The kEth entry has no mark, so the long receives
  // 3 x 100 x 0.0001 = 0.03 at the symbol's mark of 100.
  EXPECT_TRUE(both.settleFunding(10));
  EXPECT_EQ(both.cash, cash - D(0.04) + D(0.03));
  EXPECT_EQ(both.fundingFee, D(-0.04 + 0.03));

  // A hedged symbol pays and receives the same amount.
  FutureManager hedged = account(1000);
  open(hedged, 1, true, 2, 100);
  open(hedged, 2, false, 2, 100);
  hedged.setFundingSchedule(kBtc, {entry(10, 0.0001, 100)});
  cash = hedged.cash;
  hedged.settleFunding(10);
  EXPECT_EQ(hedged.cash, cash);
  EXPECT_EQ(hedged.fundingFee, D(0));
}

TEST(FutureManager, FundingEntriesAreDueUpToAndIncludingTheirTime) {
  FutureManager m = account(1000);
  open(m, 1, true, 2, 100);
  // The entries are given out of order and are sorted by time when set, since the cursor can only
  // walk them forward.
  m.setFundingSchedule(kBtc, {entry(30, 0.0001, 100), entry(10, 0.0001, 100), entry(20, 0.0, 100),
                              entry(20, 0.0002, 100)});
  const SymbolAccount& s = m.accounts[kBtc];
  ASSERT_EQ(s.fundingEntries[1].time, 20);
  EXPECT_EQ(s.fundingEntries[1].rate, D(0)) << "equal times keep their order";
  m.skipFundingBefore(20);
  EXPECT_EQ(s.fundingCursor, 1u) << "the entry at 10 is passed over";
  decimal128 cash = m.cash;
  EXPECT_TRUE(m.settleFunding(20));
  // The zero rate books nothing but is consumed; 0.0002 x 200 is paid.
  EXPECT_EQ(s.fundingCursor, 3u);
  EXPECT_EQ(m.cash, cash - D(0.04));
  EXPECT_EQ(m.fundingFee, D(-0.04));
  EXPECT_TRUE(m.settleFunding(29));
  EXPECT_EQ(s.fundingCursor, 3u);
  EXPECT_TRUE(m.settleFunding(30));
  EXPECT_EQ(m.fundingFee, D(-0.06));
}

TEST(FutureManager, FundingThatLeavesCashNegativeStopsAfterTheSymbolsDueEntries) {
  FutureManager m = account(20.2);
  open(m, 1, true, 2, 100);
  ASSERT_EQ(m.cash, D(0));
  m.setFundingSchedule(kBtc, {entry(10, 0.0001, 100), entry(20, 0.0001, 100), entry(40, 0.0001, 100)});
  m.setFundingSchedule(kEth, {entry(5, 0.0001, 100)});
  // Both kBtc entries due by 30 are booked, 0.02 each, although the first already takes cash below
  // zero. Symbols are settled one after another, not merged by time, so the kEth entry at 5 is not
  // reached.
  EXPECT_FALSE(m.settleFunding(30));
  EXPECT_EQ(m.cash, D(-0.04));
  EXPECT_EQ(m.accounts[kBtc].fundingCursor, 2u);
  EXPECT_EQ(m.accounts[kEth].fundingCursor, 0u) << "later symbols wait";
}

}  // namespace vlm::BacktestPlugin::future_manager_test
