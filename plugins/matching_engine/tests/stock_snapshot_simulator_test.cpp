#include <gtest/gtest.h>

#include "engine/tables/table.h"
#include "engine/values/array_vector.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"
#include "plugins/matching_engine/tests/simulator_engines_test_support.h"

namespace vlm::MatchingEnginePlugin::stock_snapshot_simulator_test {

using namespace engine_test_support;

const Schema kStockQuotes = {
    {"symbol", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty", "totalOfferQty", "bidPrice",
     "bidQty", "offerPrice", "offerQty"},
    {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, DT_DOUBLE + DT_ARRAY_BASE,
     DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE}};
const Schema kStockOrders = {{"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"},
                             {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG}};

constexpr long long kDay = 1704153600000LL;  // 2024.01.02T00:00:00.000
long long at(int h, int m, int s, int ms = 0) { return kDay + ((h * 60LL + m) * 60 + s) * 1000 + ms; }

struct Order {
  std::string symbol;
  long long time;
  int type;
  double price;
  long long qty;
  int direction;
  long long id = 0;
};

TablePtr orderTable(const std::vector<Order>& orders) {
  INDEX n = static_cast<INDEX>(orders.size());
  std::vector<VectorPtr> c;
  for (int type : kStockOrders.types) c.push_back(Util::createVector(type, n));
  for (INDEX i = 0; i < n; ++i) {
    const Order& o = orders[static_cast<size_t>(i)];
    c[0]->setString(i, o.symbol);
    c[1]->setLong(i, o.time);
    c[2]->setInt(i, o.type);
    c[3]->setDouble(i, o.price);
    c[4]->setLong(i, o.qty);
    c[5]->setInt(i, o.direction);
    c[6]->setLong(i, o.id);
  }
  return Util::createTable(kStockOrders.names, std::vector<ConstantPtr>(c.begin(), c.end()));
}

ConstantPtr arrayColumn(int type, const std::vector<double>& values) {
  VectorPtr ends = Util::createVector(DT_INT, 1);
  ends->setInt(0, static_cast<int>(values.size()));
  VectorPtr flat = Util::createVector(type, static_cast<INDEX>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    if (type == DT_DOUBLE)
      flat->setDouble(static_cast<INDEX>(i), values[i]);
    else
      flat->setLong(static_cast<INDEX>(i), static_cast<long long>(values[i]));
  }
  return ConstantPtr(new ArrayVector(ends, flat));
}

// One snapshot row of `symbol` at `time` with the given bids (a DOUBLE_NULL price ends them).
TablePtr snapshotTable(const std::string& symbol, long long time, const std::vector<double>& bidPrices,
                       const std::vector<double>& bidQtys) {
  std::vector<ConstantPtr> c;
  VectorPtr s = Util::createVector(DT_STRING, 1);
  s->setString(0, symbol);
  c.push_back(s);
  VectorPtr t = Util::createVector(DT_TIMESTAMP, 1);
  t->setLong(0, time);
  c.push_back(t);
  for (int k = 0; k < 3; ++k) {
    VectorPtr d = Util::createVector(DT_DOUBLE, 1);
    d->setDouble(0, k == 0 ? 10.0 : DOUBLE_NULL);
    c.push_back(d);
  }
  for (int k = 0; k < 2; ++k) {
    VectorPtr l = Util::createVector(DT_LONG, 1);
    l->setLong(0, 0);
    c.push_back(l);
  }
  c.push_back(arrayColumn(DT_DOUBLE, bidPrices));
  c.push_back(arrayColumn(DT_LONG, bidQtys));
  c.push_back(arrayColumn(DT_DOUBLE, {}));
  c.push_back(arrayColumn(DT_LONG, {}));
  return Util::createTable(kStockQuotes.names, c);
}

void insert(const ConstantPtr& engine, const TablePtr& data, int kind) {
  std::vector<ConstantPtr> args = {engine, data, Util::createInt(kind)};
  SimulatorManager::getInstance().insertMsg(nullptr, args);
}

void drop(const ConstantPtr& engine) {
  std::vector<ConstantPtr> args = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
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
    auto quoteAt = [](long long time) {
      StockSnapshotQuote quote;
      quote.time = time;
      quote.lastPrice = 10000;
      quote.setLevels({}, {{10000, 100}});
      return quote;
    };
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
