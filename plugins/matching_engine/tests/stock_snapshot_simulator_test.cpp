#include <gtest/gtest.h>

#include <cmath>

#include "engine/tables/table.h"
#include "engine/values/array_vector.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"
#include "plugins/matching_engine/tests/simulator_engines_test_support.h"

namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test {

using namespace engine_test_support;


// An array column of one row per entry of `rows`.
ConstantPtr arrayColumn(int type, const std::vector<std::vector<double>>& rows) {
  VectorPtr ends = Util::createVector(DT_INT, static_cast<INDEX>(rows.size()));
  VectorPtr flat = Util::createVector(type, 0);
  INDEX n = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (double value : rows[r]) {
      if (type == DT_DOUBLE)
        flat->appendDouble(&value, 1);
      else {
        long long v = static_cast<long long>(value);
        flat->appendLong(&v, 1);
      }
      ++n;
    }
    ends->setInt(static_cast<INDEX>(r), static_cast<int>(n));
  }
  return ConstantPtr(new ArrayVector(ends, flat));
}

// A snapshot row of one symbol with bids only (a DOUBLE_NULL price ends them).
struct BidRow {
  std::string symbol;
  long long time;
  std::vector<double> bidPrices;
  std::vector<double> bidQtys;
};

TablePtr snapshotTable(const std::vector<BidRow>& rows) {
  INDEX n = static_cast<INDEX>(rows.size());
  std::vector<ConstantPtr> c;
  VectorPtr s = Util::createVector(DT_STRING, n);
  VectorPtr t = Util::createVector(DT_TIMESTAMP, n);
  for (INDEX r = 0; r < n; ++r) {
    s->setString(r, rows[static_cast<size_t>(r)].symbol);
    t->setLong(r, rows[static_cast<size_t>(r)].time);
  }
  c.push_back(s);
  c.push_back(t);
  for (int k = 0; k < 3; ++k) {
    VectorPtr d = Util::createVector(DT_DOUBLE, n);
    for (INDEX r = 0; r < n; ++r) d->setDouble(r, k == 0 ? 10.0 : DOUBLE_NULL);
    c.push_back(d);
  }
  for (int k = 0; k < 2; ++k) {
    VectorPtr l = Util::createVector(DT_LONG, n);
    for (INDEX r = 0; r < n; ++r) l->setLong(r, 0);
    c.push_back(l);
  }
  std::vector<std::vector<double>> prices, qtys, none(rows.size());
  for (const BidRow& row : rows) {
    prices.push_back(row.bidPrices);
    qtys.push_back(row.bidQtys);
  }
  c.push_back(arrayColumn(DT_DOUBLE, prices));
  c.push_back(arrayColumn(DT_LONG, qtys));
  c.push_back(arrayColumn(DT_DOUBLE, none));
  c.push_back(arrayColumn(DT_LONG, none));
  return Util::createTable(kStockQuotes.names, c);
}

TablePtr snapshotTable(const std::string& symbol, long long time, const std::vector<double>& bidPrices,
                       const std::vector<double>& bidQtys) {
  return snapshotTable(std::vector<BidRow>{{symbol, time, bidPrices, bidQtys}});
}

// (status, quantity) of every order-detail row.
std::vector<std::pair<int, long long>> statuses(const TablePtr& details) {
  std::vector<std::pair<int, long long>> rows;
  for (INDEX r = 0; r < details->size(); ++r)
    rows.emplace_back(details->getColumn(9)->getInt(r), details->getColumn(8)->getLong(r));
  return rows;
}

TEST(StockSnapshotEngine, BidLevelsEndAtTheFirstNullPrice) {
  TablePtr details;
  ConstantPtr engine = createSimulator("stockLevels", "XSHE", {{"dataType", 1}}, kStockQuotes, kStockOrders, details);
  insert(engine, snapshotTable("000001", at(9, 31, 0), {10.0, 9.99, DOUBLE_NULL, 9.97}, {100, 100, 100, 100}), 1);
  // A market sell over all levels: two levels fill, the rest is cancelled.
  insert(engine, orderTable({{"000001", at(9, 31, 0), 1, 0.0, 300, 2}}), 2);
  std::vector<std::pair<int, long long>> expected = {{0, 100}, {0, 100}, {2, 100}};
  EXPECT_EQ(statuses(details), expected);
  drop(engine);
}

// The engine may read a snapshot's levels in the inserted table while the insert runs;
// once it returns, also after a failing row, the handlers hold levels of their own:
// overwriting the table's values afterwards changes no fill.
TEST(StockSnapshotEngine, LevelsOutliveTheInsertedTable) {
  for (bool failing : {false, true}) {
    TablePtr details;
    ConstantPtr engine = createSimulator(failing ? "levelsFailing" : "levelsKept", "XSHE", {{"dataType", 1}},
                                         kStockQuotes, kStockOrders, details);
    std::vector<BidRow> rows = {{"000001", at(9, 31, 0), {10.0, 9.99}, {100, 100}},
                                {"000002", at(9, 31, 0), {10.0}, {100}}};
    if (failing) rows.push_back({"000002", at(9, 31, 3), {10.0, 9.99, 9.98}, {100, 100}});  // unequal sizes
    TablePtr quotes = snapshotTable(rows);
    if (failing)
      EXPECT_THROW(insert(engine, quotes, 1), RuntimeException);
    else
      insert(engine, quotes, 1);
    VectorPtr prices = static_cast<ArrayVector*>(quotes->getColumn(7).get())->getValueVector();
    VectorPtr qtys = static_cast<ArrayVector*>(quotes->getColumn(8).get())->getValueVector();
    for (INDEX i = 0; i < prices->size(); ++i) prices->setDouble(i, 1.0);
    for (INDEX i = 0; i < qtys->size(); ++i) qtys->setLong(i, 7);
    // A market sell over all bid levels of 000001: two levels of 100, the rest cancelled.
    insert(engine, orderTable({{"000001", at(9, 31, 0), 1, 0.0, 300, 2}}), 2);
    std::vector<std::pair<int, long long>> expected = {{0, 100}, {0, 100}, {2, 100}};
    EXPECT_EQ(statuses(details), expected) << failing;
    drop(engine);
  }
}

// With "mutualTrigger" a snapshot of one symbol brings the other symbols' clocks to its
// time (a cancel waiting in another handler is applied) and is processed once.
TEST(StockSnapshotEngine, ShanghaiProcessQuoteWithAndWithoutMutualTrigger) {
  for (bool mutual : {true, false}) {
    TablePtr details;
    ConstantPtr engine = createSimulator(mutual ? "mutualOn" : "mutualOff", "XSHG",
                                         {{"dataType", 1}, {"latency", 1000}, {"mutualTrigger", mutual ? 1.0 : 0.0}},
                                         kStockQuotes, kStockOrders, details);
    auto* shanghai = dynamic_cast<XSHGStockSnapshotEngine*>(engine.get());
    ASSERT_NE(shanghai, nullptr);
    // processQuote takes over a quote's levels: each call gets a quote of its own.
    StockSnapshotQuote quote = quoteAt(at(9, 31, 0));
    shanghai->processQuote("600000", quote);
    insert(engine,
           orderTable({{"600001", at(9, 31, 0, 500), 5, 10.0, 100, 1},
                       {"600001", at(9, 31, 0, 600), 6, 0.0, 0, 1, 1},
                       {"600000", at(9, 31, 0), 5, 10.0, 300, 1}}),
           2);
    StockSnapshotQuote next = quoteAt(at(9, 31, 2));
    shanghai->processQuote("600000", next);
    EXPECT_EQ(shanghai->getOptions().latestQuoteTime, 0);
    std::vector<std::pair<int, long long>> ofA, ofB;
    for (INDEX r = 0; r < details->size(); ++r) {
      auto row = std::make_pair(details->getColumn(9)->getInt(r), details->getColumn(8)->getLong(r));
      (details->getColumn(1)->getString(r) == "600000" ? ofA : ofB).push_back(row);
    }
    std::vector<std::pair<int, long long>> twoFills = {{0, 100}, {0, 100}};
    EXPECT_EQ(ofA, twoFills) << mutual;  // released against the first snapshot, then matched once against A
    if (mutual)
      EXPECT_EQ(ofB, (std::vector<std::pair<int, long long>>{{2, 100}}));
    else
      EXPECT_TRUE(ofB.empty());
    drop(engine);
  }
}

}  // namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test

namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test {

// A place remembered by the caller reaches the handler of the quote's own symbol in the
// engine it is used with: never a handler of another symbol sharing the place, one removed
// by resetSymbol, or one of another engine. Each case rests a buy on its symbol and hands
// over an offer through a place last taken elsewhere: the buy must fill.
TEST(StockSnapshotEngine, RememberedHandlerPlaceNeverReachesAStaleHandler) {
  // The quantity traded on `symbol` (rows of status 0, part filled, and 1, filled).
  auto filled = [](const TablePtr& details, const std::string& symbol) {
    long long qty = 0;
    for (INDEX r = 0; r < details->size(); ++r)
      if (details->getColumn(1)->getString(r) == symbol &&
          (details->getColumn(9)->getInt(r) == 0 || details->getColumn(9)->getInt(r) == 1))
        qty += details->getColumn(8)->getLong(r);
    return qty;
  };
  TablePtr details, otherDetails;
  ConstantPtr engine = createSimulator("placeOne", "XSHG", {{"dataType", 1}}, kStockQuotes, kStockOrders, details);
  ConstantPtr other =
      createSimulator("placeTwo", "XSHG", {{"dataType", 1}}, kStockQuotes, kStockOrders, otherDetails);
  auto* shanghai = dynamic_cast<XSHGStockSnapshotEngine*>(engine.get());
  auto* otherShanghai = dynamic_cast<XSHGStockSnapshotEngine*>(other.get());
  ASSERT_NE(shanghai, nullptr);
  ASSERT_NE(otherShanghai, nullptr);
  HandlerPlace place;
  StockSnapshotQuote first = quoteAt(at(9, 30, 0));
  shanghai->processQuote("600000", first, place);

  // Another symbol through the same place.
  insert(engine, orderTable({{"600001", at(9, 30, 1), 5, 10.0, 100, 1}}), 2);
  StockSnapshotQuote second = quoteAt(at(9, 30, 2));
  shanghai->processQuote("600001", second, place);
  EXPECT_EQ(filled(details, "600001"), 100);

  // The same symbol after its handler was removed and made anew by an order.
  shanghai->resetSymbol("600001");
  insert(engine, orderTable({{"600001", at(9, 30, 3), 5, 10.0, 100, 1}}), 2);
  StockSnapshotQuote third = quoteAt(at(9, 30, 4));
  shanghai->processQuote("600001", third, place);
  EXPECT_EQ(filled(details, "600001"), 200);

  // The same symbol in another engine.
  insert(other, orderTable({{"600001", at(9, 30, 5), 5, 10.0, 100, 1}}), 2);
  StockSnapshotQuote fourth = quoteAt(at(9, 30, 6));
  otherShanghai->processQuote("600001", fourth, place);
  EXPECT_EQ(filled(otherDetails, "600001"), 100);
  EXPECT_EQ(filled(details, "600001"), 200);

  // A day-end reset keeps the handlers, and the place stays good.
  {
    std::unique_lock<Mutex> lock(otherShanghai->engineMutex());
    EXPECT_EQ(&otherShanghai->handlerAt("600001", place), otherShanghai->findHandler("600001").get());
  }
  const void* kept = place.handler;
  otherShanghai->reset(false);
  insert(other, orderTable({{"600001", at(9, 30, 7), 5, 10.0, 100, 1}}), 2);
  StockSnapshotQuote fifth = quoteAt(at(9, 30, 8));
  otherShanghai->processQuote("600001", fifth, place);
  EXPECT_EQ(place.handler, kept);
  EXPECT_EQ(filled(otherDetails, "600001"), 200);
  drop(engine);
  drop(other);
}

}  // namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test

namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test {

// The (quantity, price) of each fill among the result rows.
std::vector<std::pair<long long, double>> fillsOf(const TablePtr& details) {
  std::vector<std::pair<long long, double>> fills;
  for (INDEX r = 0; r < details->size(); ++r)
    if (details->getColumn(9)->getInt(r) == 0 || details->getColumn(9)->getInt(r) == 1)
      fills.emplace_back(details->getColumn(8)->getLong(r), details->getColumn(7)->getDouble(r));
  return fills;
}

// Levels a caller lends (still in its own storage) are copied by keepLentLevels: an order
// matched after the storage changed fills against the levels as they were lent. A handler
// removed meanwhile is no longer reached.
TEST(StockSnapshotEngine, LentLevelsAreKeptBeforeTheirStorageGoes) {
  TablePtr details;
  ConstantPtr engine = createSimulator("lentLevels", "XSHG", {{"dataType", 1}}, kStockQuotes, kStockOrders, details);
  auto* shanghai = dynamic_cast<XSHGStockSnapshotEngine*>(engine.get());
  ASSERT_NE(shanghai, nullptr);
  std::vector<double> offerPrices{10.0, 10.1};
  std::vector<long long> offerQtys{100, 200};
  StockSnapshotQuote quote;
  quote.time = at(9, 30, 0);
  quote.lastPrice = 10000;
  quote.offerLevels = 2;
  quote.tableLevels.held = true;
  quote.tableLevels.offerPrices = offerPrices.data();
  quote.tableLevels.offerQtys = offerQtys.data();
  quote.tableLevels.bestOffer = 10000;
  HandlerPlace place;
  shanghai->processQuote("600000", quote, place);
  shanghai->processQuote("600001", quote, place);
  shanghai->resetSymbol("600001");
  shanghai->keepLentLevels();
  offerPrices.assign({99.0, 99.0});
  offerQtys.assign({1, 1});
  insert(engine, orderTable({{"600000", at(9, 30, 1), 5, 10.05, 300, 1}}), 2);
  StockSnapshotQuote next;
  next.time = at(9, 30, 3);
  next.lastPrice = 10000;
  shanghai->processQuote("600000", next, place);
  EXPECT_EQ(fillsOf(details), (std::vector<std::pair<long long, double>>{{100, 10.0}}));
  drop(engine);
}

// A side of lent levels that the matching took quantities from keeps them when the rest
// of the levels is copied (keepLentLevels): an order met by the same snapshot later finds
// what the earlier fill left on that side, and the other side as it was lent. Once with
// a resting buy (the offers taken from), once with a resting sell (the bids).
TEST(StockSnapshotEngine, LentLevelsKeepWhatTheMatchingTookFromThem) {
  using Levels = std::vector<std::pair<long long, long long>>;
  using Fills = std::vector<std::pair<long long, double>>;
  struct Case {
    int restingDirection;
    Levels firstBids, firstOffers;
    std::vector<double> bidPrices, offerPrices;
    std::vector<long long> bidQtys, offerQtys;
    Fills fills;
  };
  const Case cases[] = {
      {1, {{9900, 100}}, {{10100, 300}}, {9.9}, {10.0, 10.1}, {100}, {300, 300},
       {{200, 10.0}, {100, 10.0}, {100, 9.9}}},
      {2, {{9800, 300}}, {{10000, 100}}, {9.9, 9.8}, {10.0}, {300, 300}, {100},
       {{200, 9.9}, {100, 9.9}, {100, 10.0}}},
  };
  for (const Case& c : cases) {
    bool buy = c.restingDirection == 1;
    TablePtr details;
    ConstantPtr engine =
        createSimulator(buy ? "lentOffers" : "lentBids", "XSHG", {{"dataType", 1}}, kStockQuotes, kStockOrders, details);
    auto* shanghai = dynamic_cast<XSHGStockSnapshotEngine*>(engine.get());
    ASSERT_NE(shanghai, nullptr);
    HandlerPlace place;
    StockSnapshotQuote first;
    first.time = at(9, 30, 0);
    first.lastPrice = 10000;
    first.setLevels(c.firstBids, c.firstOffers);
    shanghai->processQuote("600000", first, place);
    // Arrives with the next snapshot, which it fills against for 200.
    insert(engine, orderTable({{"600000", at(9, 30, 1), 5, buy ? 10.0 : 9.9, 200, c.restingDirection}}), 2);
    std::vector<double> bidPrices = c.bidPrices, offerPrices = c.offerPrices;
    std::vector<long long> bidQtys = c.bidQtys, offerQtys = c.offerQtys;
    StockSnapshotQuote lent;
    lent.time = at(9, 30, 3);
    lent.lastPrice = 10000;
    lent.bidLevels = static_cast<int>(bidPrices.size());
    lent.offerLevels = static_cast<int>(offerPrices.size());
    lent.tableLevels = {true, bidPrices.data(), bidQtys.data(), offerPrices.data(), offerQtys.data(), 9900, 10000};
    shanghai->processQuote("600000", lent, place);
    shanghai->keepLentLevels();
    std::fill(bidPrices.begin(), bidPrices.end(), 1.0);
    std::fill(bidQtys.begin(), bidQtys.end(), 1);
    std::fill(offerPrices.begin(), offerPrices.end(), 99.0);
    std::fill(offerQtys.begin(), offerQtys.end(), 1);
    // The same side again for 300, then the other side for 100.
    insert(engine,
           orderTable({{"600000", at(9, 30, 2), 5, buy ? 10.0 : 9.9, 300, c.restingDirection},
                       {"600000", at(9, 30, 2), 5, buy ? 9.9 : 10.0, 100, 3 - c.restingDirection}}),
           2);
    EXPECT_EQ(fillsOf(details), c.fills) << c.restingDirection;
    drop(engine);
  }
}

}  // namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test

namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test {

// An order sent as its fields (StockOrderInput) is the order a one-row table of them
// brings: same ids, same result rows (bar the wall-clock receive time). A fill, a resting
// order, its cancel, a cancel of an unknown id, a refused direction and a NaN price.
TEST(StockSnapshotEngine, OrderFieldsAreTheOneRowTable) {
  const std::vector<Order> orders = {
      {"600000", at(9, 31, 0, 100), 5, 10.0, 100, 1},  {"600000", at(9, 31, 0, 200), 5, 9.9, 200, 1},
      {"600000", at(9, 31, 0, 300), 5, 9.8, 300, 2},  {"600000", at(9, 31, 0, 400), 6, 0.0, 0, 1, 2},
      {"600000", at(9, 31, 0, 500), 6, 0.0, 0, 1, 77}, {"600000", at(9, 31, 0, 600), 5, 10.0, 100, 0},
      {"600000", at(9, 31, 0, 700), 5, std::nan(""), 100, 2}};
  for (const char* exchange : {"XSHG", "XSHE"}) {
    TablePtr viaTable, viaFields;
    ConstantPtr a = createSimulator(std::string("rowTable") + exchange, exchange, {{"dataType", 1}}, kStockQuotes,
                                    kStockOrders, viaTable);
    ConstantPtr b = createSimulator(std::string("rowFields") + exchange, exchange, {{"dataType", 1}}, kStockQuotes,
                                    kStockOrders, viaFields);
    auto* input = dynamic_cast<StockOrderInput*>(b.get());
    ASSERT_NE(input, nullptr);
    insert(a, snapshotTable("600000", at(9, 30, 59), {9.9, 9.8}, {500, 500}), 1);
    insert(b, snapshotTable("600000", at(9, 30, 59), {9.9, 9.8}, {500, 500}), 1);
    for (const Order& o : orders) {
      ConstantPtr ids = insert(a, orderTable({o}), 2);
      StockUserOrderFields fields;
      fields.symbol = o.symbol;
      fields.timestamp = o.time;
      fields.orderType = o.type;
      fields.price = o.price;
      fields.orderQty = o.qty;
      fields.direction = o.direction;
      fields.orderId = o.id;
      // The Shenzhen orders come from a caller that shows no receive time of its own.
      fields.stampReceiveTime = std::string(exchange) == "XSHG";
      EXPECT_EQ(input->insertStockOrder(fields), ids->getLong(0)) << exchange;
    }
    // The orders waiting for the market meet the next snapshot.
    insert(a, snapshotTable("600000", at(9, 31, 3), {9.9, 9.8}, {500, 500}), 1);
    insert(b, snapshotTable("600000", at(9, 31, 3), {9.9, 9.8}, {500, 500}), 1);
    ASSERT_EQ(viaTable->size(), viaFields->size()) << exchange;
    EXPECT_GT(viaTable->size(), 4) << exchange;
    const long long year2020 = 1577836800000000000LL;  // ns
    for (INDEX c = 0; c < viaTable->columns(); ++c) {
      if (viaTable->getColumnName(c).find("ReceiveTime") != std::string::npos) {
        // The wall clock when it was stamped, else 0.
        for (INDEX r = 0; r < viaTable->size(); ++r) {
          EXPECT_GT(viaTable->getColumn(c)->getLong(r), year2020) << exchange << " row " << r;
          long long received = viaFields->getColumn(c)->getLong(r);
          if (std::string(exchange) == "XSHG")
            EXPECT_GT(received, year2020) << exchange << " row " << r;
          else
            EXPECT_EQ(received, 0) << exchange << " row " << r;
        }
        continue;
      }
      for (INDEX r = 0; r < viaTable->size(); ++r)
        EXPECT_EQ(viaTable->getColumn(c)->getString(r), viaFields->getColumn(c)->getString(r))
            << exchange << " " << viaTable->getColumnName(c) << " row " << r;
    }
    drop(a);
    drop(b);
  }
}

}  // namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test
