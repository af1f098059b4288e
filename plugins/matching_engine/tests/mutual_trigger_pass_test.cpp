// With "mutualTrigger" one symbol's quote moves every symbol's clock, handler by handler.
// A result row written on the way may run code that sends orders for symbols the simulator
// has not seen yet (a backtest strategy answering a fill), which creates their handlers in
// the middle of the pass (or reset symbols): every symbol the pass started with is still
// moved once, unless it left before its turn, and the new ones from the next quote on.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"
#include "plugins/matching_engine/tests/simulator_engines_test_support.h"

namespace vlm::MatchingEnginePlugin::mutual_trigger_pass_test {

using namespace engine_test_support;

const Schema kTickQuotes = {
    {"symbol", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo", "direction", "seqNum"},
    {DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_LONG}};

const std::string kQuoted = "600000";
// The quoted symbol and kWaiting others fill the handler table's first size (13 with the
// standard library at hand); the added symbols make it grow while the pass runs.
constexpr int kWaiting = 12;
constexpr int kAdded = 4;

constexpr int kWaitingFirst = 600100;
constexpr int kAddedFirst = 601000;

// A simulator (latency 1 s, mutual trigger) whose order-details table runs `callback`
// (once) at the first append after it was set.
struct Pass {
  TablePtr details;
  ConstantPtr engine;
  std::function<void()> callback;

  Pass(const std::string& name, double dataType, const Schema& quotes) {
    engine = createSimulator(name, "XSHG", {{"dataType", dataType}, {"latency", 1000}, {"mutualTrigger", 1}}, quotes,
                             kStockOrders, details, TablePtr(), [this] { onAppend(); });
  }
  ~Pass() { drop(engine); }

  void onAppend() {
    if (!callback) return;
    std::function<void()> run = std::move(callback);
    callback = nullptr;
    run();
  }

  // Each of `count` symbols from `first` on buys 100 at 9:31:00.500 and cancels it at
  // 9:31:00.600: both wait out the latency until a quote moves the symbol's clock past them.
  void sendWaitingOrders(int first, int count) {
    for (int i = 0; i < count; ++i) {
      std::string symbol = std::to_string(first + i);
      long long id = insert(engine, orderTable({{symbol, at(9, 31, 0, 500), 5, 10.0, 100, 1}}), 2)->getLong(0);
      insert(engine, orderTable({{symbol, at(9, 31, 0, 600), 6, 0.0, 0, 1, id}}), 2);
    }
  }

  // A snapshot of kQuoted at `time` (quoteAt) handed to the snapshot simulator.
  void snapshot(long long time) {
    StockSnapshotQuote quote = quoteAt(time);
    engine.as<XSHGStockSnapshotEngine>()->processQuote(kQuoted, quote);
  }

  // The (status, quantity) rows of each symbol.
  std::map<std::string, std::vector<std::pair<int, long long>>> rowsBySymbol() const {
    std::map<std::string, std::vector<std::pair<int, long long>>> rows;
    for (INDEX r = 0; r < details->size(); ++r)
      rows[details->getColumn(1)->getString(r)].emplace_back(details->getColumn(9)->getInt(r),
                                                             details->getColumn(8)->getLong(r));
    return rows;
  }

  // Whether each of `count` symbols from `first` on has had its cancel applied (once).
  void expectCancelled(int first, int count, bool cancelled) const {
    auto rows = rowsBySymbol();
    const std::vector<std::pair<int, long long>> expected =
        cancelled ? std::vector<std::pair<int, long long>>{{2, 100}} : std::vector<std::pair<int, long long>>{};
    for (int i = 0; i < count; ++i) EXPECT_EQ(rows[std::to_string(first + i)], expected) << first + i;
  }
};

TEST(MutualTriggerPass, ASnapshotMovesEverySymbolOnceWhileACallbackAddsSymbols) {
  Pass pass("mutualPassSnapshots", 1, kStockQuotes);
  pass.snapshot(at(9, 31, 0));
  pass.sendWaitingOrders(kWaitingFirst, kWaiting);
  insert(pass.engine, orderTable({{kQuoted, at(9, 31, 0), 5, 10.0, 400, 1}}), 2);
  pass.callback = [&] { pass.sendWaitingOrders(kAddedFirst, kAdded); };
  pass.snapshot(at(9, 31, 2));
  ASSERT_FALSE(pass.callback);
  pass.expectCancelled(kWaitingFirst, kWaiting, true);
  pass.expectCancelled(kAddedFirst, kAdded, false);
  // The quoted symbol's own order matched once against each of its two snapshots.
  EXPECT_EQ(pass.rowsBySymbol()[kQuoted], (std::vector<std::pair<int, long long>>{{0, 100}, {0, 100}}));
  pass.snapshot(at(9, 31, 4));
  pass.expectCancelled(kWaitingFirst, kWaiting, true);
  pass.expectCancelled(kAddedFirst, kAdded, true);
}

// Symbols reset by a callback in the middle of the pass (their handlers leave the
// simulator) are not moved once they have left.
TEST(MutualTriggerPass, SymbolsResetDuringASnapshotsPassAreNotMovedAfterwards) {
  Pass pass("mutualPassResets", 1, kStockQuotes);
  auto& simulator = *pass.engine.as<XSHGStockSnapshotEngine>();
  pass.snapshot(at(9, 31, 0));
  pass.sendWaitingOrders(kWaitingFirst, kWaiting);
  pass.callback = [&] {
    for (int i = 0; i < kWaiting; ++i) simulator.resetSymbol(std::to_string(kWaitingFirst + i));
  };
  pass.snapshot(at(9, 31, 2));
  ASSERT_FALSE(pass.callback);
  // Only the symbol whose cancel row ran the callback was moved.
  auto rows = pass.rowsBySymbol();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->second, (std::vector<std::pair<int, long long>>{{2, 100}}));
  EXPECT_EQ(simulator.getAllSymbol()->size(), 1);
}

StockTickQuote orderTick(long long time, long long seq) {
  StockTickQuote q;
  q.timestamp = time;
  q.sourceType = ORDER_TICK;
  q.orderType = TICK_LIMIT_ORDER;
  q.price = 10000;
  q.qty = 100;
  q.sellNo = seq;
  q.seqNum = seq;
  return q;
}

TEST(MutualTriggerPass, ATickMovesEverySymbolOnceWhileACallbackAddsSymbols) {
  Pass pass("mutualPassTicks", 0, kTickQuotes);
  auto& simulator = *pass.engine.as<StockTickEngine>();
  simulator.processQuote(kQuoted, orderTick(at(9, 31, 0), 1));
  pass.sendWaitingOrders(kWaitingFirst, kWaiting);
  pass.callback = [&] { pass.sendWaitingOrders(kAddedFirst, kAdded); };
  simulator.processQuote(kQuoted, orderTick(at(9, 31, 2), 2));
  ASSERT_FALSE(pass.callback);
  pass.expectCancelled(kWaitingFirst, kWaiting, true);
  // (With mutual trigger a tick simulator's new symbol starts at its latest quote time:
  // the added orders were taken as they came.)
  simulator.processQuote(kQuoted, orderTick(at(9, 31, 4), 3));
  pass.expectCancelled(kWaitingFirst, kWaiting, true);
  pass.expectCancelled(kAddedFirst, kAdded, true);
}

}  // namespace vlm::MatchingEnginePlugin::mutual_trigger_pass_test
