// The interval snapshot rows of the stock tick simulators, written or not: a caller that
// turns them off gets no rows, and each interval boundary still closes the trade totals
// the simulator reports.
#include <gtest/gtest.h>

#include "engine/plugin_bases/matching/simulator_manager.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"
#include "plugins/matching_engine/tests/simulator_engines_test_support.h"

namespace vlm::MatchingEnginePlugin {
namespace stock_tick_snapshot_rows_test {

using namespace engine_test_support;

constexpr long long kOpen = 1704187800000LL;  // 2024.01.02T09:30:00.000

const Schema kTickQuotes = {
    {"symbol", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo", "direction", "seqNum"},
    {DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_LONG}};
const Schema kOrders = {{"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"},
                        {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG}};

// orderType follows from the source: ORDER_TICK gives TICK_LIMIT_ORDER, any other source
// TICK_DEAL. In the calls below an order has its number on its own side and 0 on the other, while
// a trade names both orders.
StockTickQuote tick(long long t, int sourceType, long long price, long long qty, long long buyNo, long long sellNo,
                    bool buy, long long seq) {
  StockTickQuote q;
  q.timestamp = t;
  q.sourceType = sourceType;
  q.orderType = sourceType == ORDER_TICK ? TICK_LIMIT_ORDER : TICK_DEAL;
  q.price = price;
  q.qty = qty;
  q.buyNo = buyNo;
  q.sellNo = sellNo;
  q.isBuy = buy;
  q.seqNum = seq;
  return q;
}

// The trade totals of the symbol's snapshot (totalBidQty, totalOfferQty) after each step.
struct Replay {
  long long totalsInInterval[2];
  long long totalsAfterBoundary[2];
  INDEX rowsWritten;
};

Replay replay(bool rowsWritten) {
  TablePtr details;
  TablePtr rows = Util::createTable(SimulatorManager::SNAPSHOT_OUTPUT_NAMES, SimulatorManager::SNAPSHOT_OUTPUT_TYPES, 0, 4);
  ConstantPtr created = createSimulator(rowsWritten ? "rowsWritten" : "rowsOff", "XSHG",
                                        {{"dataType", 0}, {"outputOrderBook", 1}, {"outputInterval", 3000}}, kTickQuotes,
                                        kOrders, details, rows);
  auto& simulator = *created.as<StockTickEngine>();
  // Set after creation but before the first tick, so the whole replay runs under one setting. Both
  // runs hand over a rows table, so an empty one in the off run comes from this flag and not from
  // a missing output.
  simulator.getOptions().snapshotRowsWritten = rowsWritten;
  const std::string symbol = "600000";
  auto totals = [&](long long (&out)[2]) {
    TablePtr snapshot = simulator.getSnapshot(Util::createString(symbol), false);
    // The columns are read by position: 4 is totalBidQty and 5 is totalOfferQty, so a reordered
    // snapshot schema would break this.
    out[0] = snapshot->getColumn(4)->getLong(0);
    out[1] = snapshot->getColumn(5)->getLong(0);
  };
  Replay result{};
  simulator.processQuote(symbol, tick(kOpen + 500, ORDER_TICK, 10000, 300, 1, 0, true, 1));
  simulator.processQuote(symbol, tick(kOpen + 600, ORDER_TICK, 10000, 200, 0, 2, false, 2));
  simulator.processQuote(symbol, tick(kOpen + 600, TRADE_TICK, 10000, 200, 1, 2, false, 3));
  totals(result.totalsInInterval);
  // 3500 ms lies past the 3000 ms boundary whether the interval counts from the open or from the
  // first tick at 500 ms. An order, not a trade, crosses it, so the new interval starts with
  // totals of 0.
  simulator.processQuote(symbol, tick(kOpen + 3500, ORDER_TICK, 9990, 100, 4, 0, true, 4));
  totals(result.totalsAfterBoundary);
  result.rowsWritten = rows->size();
  return result;
}

TEST(StockTickSnapshotRows, TurnedOffTheyAreNotWrittenWhileIntervalsStillCloseTheTradeTotals) {
  const Replay written = replay(true), off = replay(false);
  EXPECT_EQ(written.rowsWritten, 1);
  EXPECT_EQ(off.rowsWritten, 0);
  for (const Replay* r : {&written, &off}) {
    // The sum is checked because the test leaves open which side the trade of 200 counts for; the
    // last two expectations then require the same split in both runs.
    EXPECT_EQ(r->totalsInInterval[0] + r->totalsInInterval[1], 200);
    EXPECT_EQ(r->totalsAfterBoundary[0], 0);
    EXPECT_EQ(r->totalsAfterBoundary[1], 0);
  }
  EXPECT_EQ(written.totalsInInterval[0], off.totalsInInterval[0]);
  EXPECT_EQ(written.totalsInInterval[1], off.totalsInInterval[1]);
}

}  // namespace stock_tick_snapshot_rows_test
}  // namespace vlm::MatchingEnginePlugin
