/*
 * Runs a futures simulator from two threads at once and checks that no order quantity goes
 * missing. One thread feeds quotes straight into the engine, while the test thread inserts batches
 * of buys and lists open orders through the manager. Once the quote thread has been joined, the
 * traded quantity in the details table and the quantity still open must add up to what was
 * inserted.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/tables/table.h"
#include "plugins/matching_engine/futures/futures_snapshot_engine.h"
#include "plugins/matching_engine/tests/simulator_engines_test_support.h"

namespace vlm::MatchingEnginePlugin::futures_simulator_test {

using namespace engine_test_support;

// The two names and types lists pair up by position. A type plus DT_ARRAY_BASE makes a column
// whose rows each hold an array, here the book's price and quantity levels.
const Schema kFuturesQuotes = {
    {"symbol", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty", "totalOfferQty", "bidPrice",
     "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice"},
    {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, DT_DOUBLE + DT_ARRAY_BASE,
     DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE, DT_DOUBLE, DT_DOUBLE}};
const Schema kFuturesOrders = {
    {"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId", "timeInForce"},
    {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG, DT_INT}};

constexpr long long kTen = 1704189600000LL;  // 2024.01.02T10:00:00.000

// `n` limit buys of one contract at 3001 (universal scale: 300,100,000).
TablePtr buyOrders(int n, long long time) {
  std::vector<ConstantPtr> columns;
  VectorPtr symbols = Util::createVector(DT_STRING, n);
  VectorPtr times = Util::createVector(DT_TIMESTAMP, n);
  VectorPtr types = Util::createVector(DT_INT, n);
  VectorPtr prices = Util::createVector(DT_DOUBLE, n);
  VectorPtr qtys = Util::createVector(DT_LONG, n);
  VectorPtr directions = Util::createVector(DT_INT, n);
  VectorPtr ids = Util::createVector(DT_LONG, n);
  VectorPtr tifs = Util::createVector(DT_INT, n);
  for (INDEX i = 0; i < n; ++i) {
    symbols->setString(i, "IF");
    times->setLong(i, time);
    types->setInt(i, 5);
    prices->setDouble(i, 3001.0);
    // One lot per order, so the number of orders inserted is also the total quantity the test
    // expects.
    qtys->setLong(i, 1);
    directions->setInt(i, 1);
    ids->setLong(i, 0);
    tifs->setInt(i, 0);
  }
  // The vectors must follow the column order of kFuturesOrders, because the names are matched to
  // them by position.
  return Util::createTable(kFuturesOrders.names, {symbols, times, types, prices, qtys, directions, ids, tifs});
}

// The backtester drives processQuote on its thread while Python inserts orders and reads
// open orders through the manager: every order ends filled or open, none is lost.
TEST(FuturesSnapshotEngine, ProcessQuoteRacesManagerCallsWithoutLosingOrders) {
  TablePtr details;
  ConstantPtr engine = createSimulator("futuresRace", "universal", {{"dataType", 6}}, kFuturesQuotes, kFuturesOrders,
                                       details);
  auto* futures = dynamic_cast<FuturesSnapshotEngine*>(engine.get());
  // Checked before the thread starts: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the process.
  ASSERT_NE(futures, nullptr);
  constexpr int kQuotes = 3000;
  constexpr int kBatches = 200;
  constexpr int kPerBatch = 5;
  std::thread backtest([&] {
    FuturesSnapshotQuote quote;
    for (int i = 0; i < kQuotes; ++i) {
      // Quote times start one second after the orders' kTen and rise by 1 ms per quote.
      quote.timestamp = kTen + 1000 + i;
      quote.lastPrice = 300000000;
      quote.offerLevels = 1;
      quote.offerPrice[0] = 300100000;
      // Every third quote offers one lot at the buys' limit price, so the 3000 quotes offer 1000
      // lots, as many as the 200 batches of 5 order.
      quote.offerQty[0] = i % 3 == 0 ? 1 : 0;
      futures->processQuote("IF", quote);
    }
  });
  SimulatorManager& manager = SimulatorManager::getInstance();
  for (int b = 0; b < kBatches; ++b) {
    std::vector<ConstantPtr> insert = {engine, buyOrders(kPerBatch, kTen), Util::createInt(2)};
    manager.insertMsg(nullptr, insert);
    std::vector<ConstantPtr> open = {engine};
    // The result is ignored; the call is here to read the open orders while quotes are being
    // processed.
    manager.getOpenOrders(nullptr, open);
  }
  // The totals below are only stable once no more quotes can fill orders or add detail rows.
  backtest.join();
  std::vector<ConstantPtr> open = {engine};
  ConstantPtr orders = manager.getOpenOrders(nullptr, open);
  long long openQty = 0;
  for (INDEX r = 0; r < orders->size(); ++r) openQty += static_cast<Table*>(orders.get())->getColumn(5)->getLong(r);
  long long traded = 0;
  for (INDEX r = 0; r < details->size(); ++r) traded += details->getColumn(8)->getLong(r);
  // How the 1000 lots split between traded and open depends on thread timing, so only their sum is
  // checked.
  EXPECT_EQ(traded + openQty, kBatches * kPerBatch);
  std::vector<ConstantPtr> stop = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, stop);
}

}  // namespace vlm::MatchingEnginePlugin::futures_simulator_test
