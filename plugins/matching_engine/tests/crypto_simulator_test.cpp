/*
 * Runs a crypto snapshot engine from creation to drop and checks that each order detail row
 * reaches a table with its own append. The test builds the detail table from the engine's layout,
 * feeds one snapshot with three offer levels, then inserts a buy order that fills across them and
 * a cancel request for an unknown order. CallbackTable notes every row as it arrives, so both the
 * order of the rows and the stored table can be compared.
 */
#include <gtest/gtest.h>

#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/tables/basic_table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/crypto/crypto_snapshot_engine.h"

namespace vlm::MatchingEnginePlugin::crypto_simulator_test {

// Used for the tables as well as for kOne, so raw values mean the same on both sides; changing one
// requires changing the other.
constexpr int kScale = 8;
constexpr int128 kOne = 100000000;  // 1 at scale 8

ConstantPtr identityMap(const std::vector<std::string>& roles) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& r : roles) map->set(Util::createString(r), Util::createString(r));
  return map;
}

// A table whose append hands every row to a callback before keeping it, like the
// backtester's trade table. It is not a plain table, so the writer appends one record at
// a time.
class CallbackTable : public BasicTable {
 public:
  CallbackTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names)
      : BasicTable(columns, names) {}
  TABLE_TYPE getTableType() const override { return SEGTBL; }
  // Reads order id and status from columns 0 and 9 of the detail layout, so a change in that
  // layout must be followed here. The loop also copes with several rows in one call. The using
  // declaration below keeps the base class's other append overloads visible, which this override
  // would otherwise hide.
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override {
    for (INDEX r = 0; r < values[0]->size(); ++r) seen.push_back({values[0]->getLong(r), values[9]->getInt(r)});
    return BasicTable::append(values, insertedRows, errMsg);
  }
  using BasicTable::append;
  std::vector<std::pair<long long, int>> seen;  // (order id, status) in the order received
};

TEST(CryptoSnapshotEngine, AnOrderDetailsTableThatCallsBackReceivesEveryRow) {
  std::vector<std::string> quoteRoles = {"symbol",        "symbolSource", "timestamp", "lastPrice", "upLimitPrice",
                                         "downLimitPrice", "totalBidQty", "totalOfferQty", "bidPrice", "bidQty",
                                         "offerPrice",    "offerQty",     "highPrice", "lowPrice"};
  std::vector<int> quoteTypes = {DT_STRING, DT_STRING, DT_TIMESTAMP};
  // Positions 8 to 11 are bidPrice, bidQty, offerPrice and offerQty, the four roles that hold a
  // list of levels; the rest are single decimals.
  for (size_t i = 3; i < quoteRoles.size(); ++i)
    quoteTypes.push_back(i >= 8 && i <= 11 ? DT_DECIMAL128 + DT_ARRAY_BASE : DT_DECIMAL128);
  std::vector<std::string> orderRoles = {"symbol", "symbolSource", "timestamp", "orderType", "price",
                                         "orderQty", "direction", "orderId", "timeInForce"};
  std::vector<int> orderTypes = {DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT, DT_DECIMAL128,
                                 DT_DECIMAL128, DT_INT, DT_LONG, DT_INT};
  Config config;
  config.dataType = CRYPTO_SNAPSHOT;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(config, options, CRYPTO_SNAPSHOT, "BINANCE");
  std::vector<ConstantPtr> columns;
  for (int type : layout.types) columns.push_back(Util::createVector(type, 0, 4, true, kScale));
  // The raw pointer gives access to `seen`, while detailsTable owns the object and must outlive
  // its use.
  auto* details = new CallbackTable(columns, layout.names);
  TablePtr detailsTable(details);

  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  // Has to name the same data type as the config above, from which the detail columns were laid
  // out.
  dict->set(Util::createString("dataType"), Util::createDouble(13));
  dict->set(Util::createString("registerStreamEngine"), Util::createDouble(0));
  std::vector<ConstantPtr> args = {
      Util::createString("crypto_callback"),
      Util::createString("BINANCE"),
      dict,
      Util::createTable(quoteRoles, quoteTypes, 0, 1, std::vector<int>(quoteTypes.size(), kScale)),
      identityMap(quoteRoles),
      Util::createTable(orderRoles, orderTypes, 0, 1, std::vector<int>(orderTypes.size(), kScale)),
      identityMap(orderRoles),
      detailsTable};
  ConstantPtr created = MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
  auto* engine = dynamic_cast<CryptoSnapshotEngine*>(created.get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->getDecimalScale(), kScale);

  // Three offers of 1 each at 101, 102 and 103, with no bids. The total matches the sum of the
  // levels.
  CryptoSnapshotQuote snapshot;
  snapshot.timestamp = 1000;
  snapshot.lastPrice = 100 * kOne;
  snapshot.offerPrice = {101 * kOne, 102 * kOne, 103 * kOne};
  snapshot.offerQty = {kOne, kOne, kOne};
  snapshot.totalOfferQty = 3 * kOne;
  engine->processQuote("BTC", snapshot);
  EXPECT_TRUE(snapshot.offerPrice.empty());  // the lists were taken over

  UserOrderRecord order;
  order.orderId = 7;
  order.orderType = 5;
  // 5 * kOne / 2 is 250000000, which is 2.5 at scale 8. Multiplying first keeps the half exact.
  order.orderQty = 5 * kOne / 2;
  // The limit equals the third offer price, so all three levels are within reach.
  order.workingPrice = 103 * kOne;
  order.direction = 1;
  order.timestamp = 2000;
  engine->insertUserOrder("BTC", order);  // fills 1, 1, 0.5 at three levels
  UserOrderRecord cancel;
  cancel.orderId = 99;
  cancel.orderType = 6;
  cancel.timestamp = 3000;
  engine->insertUserOrder("BTC", cancel);  // unknown: -2

  // Two partial fills with status 0, the last fill with status 1, then the refused cancel request.
  // One combined row, or rows in another order, would fail here.
  std::vector<std::pair<long long, int>> expected = {{7, 0}, {7, 0}, {7, 1}, {99, -2}};
  EXPECT_EQ(details->seen, expected);
  EXPECT_EQ(detailsTable->size(), 4);
  // Row 2 is the third fill: 2.5 less the 1 and 1 taken at 101 and 102 leaves 0.5, or 50000000
  // raw.
  EXPECT_EQ(detailsTable->getColumn(8)->getDecimal128(2, kScale), kOne / 2);
  std::vector<ConstantPtr> dropArgs = {created};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, dropArgs);
}

}  // namespace vlm::MatchingEnginePlugin::crypto_simulator_test
