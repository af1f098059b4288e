/*
 * Checks the spot account's bookkeeping of cash, coins and fees by driving SpotManager directly
 * with hand-made orders and fills. An order normally goes through checkOrder, which writes the
 * frozen amounts into it, then addOpenOrder, which holds cash for a buy or coins for a sell. Fills
 * are booked by openPosition for buys and closePosition for sells, and removeOpenOrder ends the
 * order and releases what it still holds. Each test builds its own account, so no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/spot_manager.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/backtest/tests/crypto_test_support.h"

namespace vlm::BacktestPlugin::spot_manager_test {

using backtest_test::failure;
using namespace crypto_test;

const std::string kBtc = "BTCUSDT";

// Both symbols are registered here because the manager throws for a symbol it holds no record of.
SpotManager account(double cash = 1000) {
  SpotManager m;
  m.cash = D(cash);
  m.setSymbolReference(kBtc, reference());
  m.setSymbolReference("ETHUSDT", reference());
  return m;
}

// Submits and books a buy of `qty` at `price`, filled whole at the same price.
void buy(SpotManager& m, int id, double qty, double price, const std::string& symbol = kBtc) {
  OpenOrder o = order(true, true, qty, price);
  // The check must precede addOpenOrder because it writes the frozen amounts that are then taken
  // from cash. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_TRUE(m.checkOrder(symbol, o));
  m.addOpenOrder(id, symbol, o);
  m.openPosition(id, symbol, fill(qty, price), true);
  m.removeOpenOrder(id, symbol);
}

TEST(SpotManager, ASellNeedsTheAvailableCoins) {
  SpotManager m = account();
  OpenOrder tooMuch = order(true, false, 1, 100);
  EXPECT_FALSE(m.checkOrder(kBtc, tooMuch));
  EXPECT_EQ(tooMuch.frozenAmount, D(0));
  EXPECT_EQ(tooMuch.frozenFee, D(0));

  buy(m, 1, 2, 100);
  // A checked sell carries its proceeds as a positive amount and its fee as a negative one: 2 x
  // 110 = 220 and 0.001 x 220 = 0.22.
  OpenOrder all = order(true, false, 2, 110);
  ASSERT_TRUE(m.checkOrder(kBtc, all));
  EXPECT_EQ(all.frozenAmount, D(220));
  EXPECT_EQ(all.frozenFee, D(-0.22));
  m.addOpenOrder(2, kBtc, all);
  EXPECT_EQ(m.accounts[kBtc].longAvailableQty, D(0));
  OpenOrder second = order(true, false, 1, 110);
  EXPECT_FALSE(m.checkOrder(kBtc, second)) << "the first sell holds every coin while it is open";
}

TEST(SpotManager, ABuyFilledBetterReturnsTheExcessToCash) {
  SpotManager m = account(1000);
  OpenOrder o = order(true, true, 2, 100);
  ASSERT_TRUE(m.checkOrder(kBtc, o));
  EXPECT_EQ(o.frozenAmount, D(-200));
  EXPECT_EQ(o.frozenFee, D(-0.2));
  m.addOpenOrder(7, kBtc, o);
  EXPECT_EQ(m.cash, D(1000 - 200.2));
  EXPECT_EQ(m.frozenOrderCash(), D(200.2));
  // The last argument picks the fee rate: false charges 0.0005 here, less than the 0.001 the
  // freeze assumed.
  EXPECT_TRUE(m.openPosition(7, kBtc, fill(2, 99), false));
  // Paid 2 x 99 plus the maker fee 0.0005 x 198: the price gap and the fee gap come back.
  EXPECT_EQ(m.cash, D(1000 - 198.099));
  EXPECT_EQ(m.totalFee, D(-0.099));
  EXPECT_EQ(m.realizedPnl, D(-0.099));
  EXPECT_EQ(m.frozenOrderCash(), D(0));
  // The whole fill already released the freeze, so ending the order must not pay it back a second
  // time.
  m.removeOpenOrder(7, kBtc);
  EXPECT_EQ(m.cash, D(1000 - 198.099)) << "nothing is left frozen";
  const SymbolAccount& s = m.accounts[kBtc];
  EXPECT_EQ(s.longPosition, D(2));
  EXPECT_EQ(s.longAvgPrice, D(99));
  EXPECT_EQ(s.longOpenValue, D(198));
  EXPECT_EQ(s.todayBuyVolume, D(2));
  EXPECT_EQ(s.longAvailableQty, D(2));
}

TEST(SpotManager, AFillBeforeTheFirstMarkIsMarkedAtItsPrice) {
  SpotManager m = account();
  buy(m, 1, 2, 100);
  EXPECT_EQ(m.floatingPnl, D(0));
  EXPECT_EQ(m.marketValue, D(200));
  EXPECT_EQ(m.accounts[kBtc].markPrice, D(100));
  // The gain is measured from the fill price without the fee: 2 x (110 - 100) = 20.
  EXPECT_EQ(m.updateMarkPrice(kBtc, D(110)), 0);
  EXPECT_EQ(m.floatingPnl, D(20));
  EXPECT_EQ(m.marketValue, D(220));
  EXPECT_EQ(m.accounts[kBtc].floatingPnl, D(20));
}

TEST(SpotManager, CancellingASellGivesBackItsCoinsAndLeavesCashAlone) {
  SpotManager m = account();
  buy(m, 1, 2, 100);
  decimal128 cash = m.cash;
  OpenOrder sell = order(true, false, 2, 110);
  ASSERT_TRUE(m.checkOrder(kBtc, sell));
  m.addOpenOrder(2, kBtc, sell);
  EXPECT_EQ(m.cash, cash);
  EXPECT_EQ(m.frozenOrderCash(), D(0)) << "sells freeze no cash";
  // Half of the sell fills: 110 comes in less 0.001 x 110, and the other coin stays held by the
  // open order.
  m.closePosition(2, kBtc, fill(1, 110), true);
  EXPECT_EQ(m.accounts[kBtc].longAvailableQty, D(0)) << "the unfilled rest comes back only when the order ends";
  EXPECT_EQ(m.cash, cash + D(110 - 0.11));
  m.removeOpenOrder(2, kBtc);
  EXPECT_EQ(m.accounts[kBtc].longAvailableQty, D(1));
  EXPECT_EQ(m.cash, cash + D(110 - 0.11));
}

TEST(SpotManager, ASellTakesTheOldestLotsAndKeepsTheAverageOfWhatIsLeft) {
  SpotManager m = account(10000);
  buy(m, 1, 1, 100);
  buy(m, 2, 1, 120);
  buy(m, 3, 2, 120);
  SymbolAccount& s = m.accounts[kBtc];
  // The lots weigh in by quantity: (1 x 100 + 1 x 120 + 2 x 120) / 4 = 115.
  ASSERT_EQ(s.longAvgPrice, D(115));
  m.addOpenOrder(4, kBtc, order(true, false, 3, 130));
  OpenOrder after = m.closePosition(4, kBtc, fill(3, 130), false);
  EXPECT_EQ(after.filledQty, D(3));
  EXPECT_EQ(after.filledValue, D(390));
  ASSERT_EQ(s.longLots.size(), 1u);
  EXPECT_EQ(s.longLots.front().qty, D(1));
  EXPECT_EQ(s.longLots.front().price, D(120));
  EXPECT_EQ(s.longPosition, D(1));
  EXPECT_EQ(s.longAvgPrice, D(120)) << "the average of the lot left";
  // Each sold coin is measured against its own lot, which gives 50; measured against the average
  // of 115 it would be 45. Fees are not part of the symbol's figure.
  EXPECT_EQ(s.realizedPnl, D(30 + 10 + 10));
  EXPECT_EQ(s.longOpenQty, D(4)) << "closes leave the opened quantity";
  m.addOpenOrder(5, kBtc, order(true, false, 1, 130));
  m.closePosition(5, kBtc, fill(1, 130), false);
  EXPECT_EQ(s.longPosition, D(0));
  EXPECT_EQ(s.longAvgPrice, D(0));
  EXPECT_TRUE(s.longLots.empty());
}

TEST(SpotManager, FrozenOrderCashSumsTheOpenBuysOfEverySymbol) {
  SpotManager m = account(10000);
  buy(m, 1, 1, 100);
  OpenOrder btc = order(true, true, 1, 100);
  OpenOrder eth = order(true, true, 2, 50);
  OpenOrder sell = order(true, false, 1, 150);
  // The coin bought above lets the sell pass its check. Each buy freezes 100 plus a fee of 0.1,
  // and the sell adds nothing to the sum.
  ASSERT_TRUE(m.checkOrder(kBtc, btc) && m.checkOrder("ETHUSDT", eth) && m.checkOrder(kBtc, sell));
  m.addOpenOrder(2, kBtc, btc);
  m.addOpenOrder(3, "ETHUSDT", eth);
  m.addOpenOrder(4, kBtc, sell);
  EXPECT_EQ(m.frozenOrderCash(), D(100.1 + 100.1));
}

TEST(SpotManager, ADuplicateOrderIdIsRefusedAndFreezesNothing) {
  SpotManager m = account(1000);
  OpenOrder o = order(true, true, 2, 100);
  ASSERT_TRUE(m.checkOrder(kBtc, o));
  m.addOpenOrder(1, kBtc, o);
  EXPECT_EQ(failure([&] { m.addOpenOrder(1, kBtc, o); }),
            "[PLUGIN::BACKTEST] Order 1 of symbol BTCUSDT is already open.");
  // One freeze of 200.2 was taken, not two, so the refusal comes before cash is touched.
  EXPECT_EQ(m.cash, D(1000 - 200.2));
  EXPECT_EQ(m.accounts[kBtc].openOrders.size(), 1u);
}

TEST(SpotManager, UnknownSymbolsAndOrdersAreErrorsNamingThem) {
  SpotManager m = account();
  OpenOrder o = order(true, true, 1, 100);
  EXPECT_EQ(failure([&] { m.checkOrder("XRPUSDT", o); }),
            "[PLUGIN::BACKTEST] The account holds no record of symbol XRPUSDT.");
  EXPECT_EQ(failure([&] { m.updateMarkPrice("XRPUSDT", D(1)); }),
            "[PLUGIN::BACKTEST] The account holds no record of symbol XRPUSDT.");
  EXPECT_EQ(failure([&] { m.openPosition(9, kBtc, fill(1, 100), true); }),
            "[PLUGIN::BACKTEST] Order 9 of symbol BTCUSDT is not open.");
  EXPECT_EQ(failure([&] { m.removeOpenOrder(9, kBtc); }), "[PLUGIN::BACKTEST] Order 9 of symbol BTCUSDT is not open.");
  // Skipping checkOrder lets a sell with no coins behind it be opened, so the close is what fails.
  m.addOpenOrder(2, kBtc, order(true, false, 1, 100));
  EXPECT_EQ(failure([&] { m.closePosition(2, kBtc, fill(1, 100), true); }),
            "[PLUGIN::BACKTEST] Close position failed.");
  EXPECT_EQ(m.cash, D(1000));
}

}  // namespace vlm::BacktestPlugin::spot_manager_test
