/*
 * Tests the bond side of the matching engine plugin: how table columns are mapped to roles, how
 * quotes are swapped, and how the snapshot engine finds the handler for a symbol and channel. The
 * engine tests build a real simulator through the plugin's own createMatchEngine, using empty
 * tables whose columns carry the role names, and call processQuote on it directly. BondSimulator
 * ties that engine to the life of one test, so each test gives it a name of its own and starts
 * without symbols.
 */
#include <gtest/gtest.h>

#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "plugins/matching_engine/bond/xshex_bond_snapshot_engine.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/core/xbond_column_maps.h"

namespace vlm::MatchingEnginePlugin::bond_simulator_test {

// The order matters twice: quoteTypes lists its types in this order, and the column map test
// expects "yield" at position 12.
const std::vector<std::string> kQuoteRoles = {"symbol",        "symbolSource",   "timestamp",    "bidMDEntryPx",
                                              "bidMDEntrySize", "bidSettlType",  "askMDEntryPx", "askMDEntrySize",
                                              "askSettlType",  "tradePrice",     "tradeQty",     "settlType",
                                              "yield"};
// Position is checked here too: "channel" is entry 10, counted from 0. kOrderTypes must stay
// parallel to this list.
const std::vector<std::string> kOrderRoles = {"symbol",   "timestamp", "orderType", "direction", "orderId", "settlType",
                                              "bidPrice", "bidQty",    "askPrice",  "askQty",    "channel"};

// Builds 3 scalar types, then price, quantity and settlement type arrays for bid, ask and trade
// (9), then the yield array: 13 in all, one for each quote role. A larger `columns` is filled up
// with plain doubles, so 20 gives 7 extra columns.
std::vector<int> quoteTypes(size_t columns) {
  std::vector<int> types = {DT_STRING, DT_STRING, DT_TIMESTAMP};
  const int arrays[] = {DT_DOUBLE, DT_LONG, DT_INT};
  for (int group = 0; group < 3; ++group)
    for (int t : arrays) types.push_back(t + DT_ARRAY_BASE);
  types.push_back(DT_DOUBLE + DT_ARRAY_BASE);
  while (types.size() < columns) types.push_back(DT_DOUBLE);
  return types;
}

// Pads the roles to the same length as quoteTypes does; for 20 columns the added names run from
// "extra13" to "extra19". Both must be called with the same count.
std::vector<std::string> quoteNames(size_t columns) {
  std::vector<std::string> names = kQuoteRoles;
  while (names.size() < columns) names.push_back("extra" + std::to_string(names.size()));
  return names;
}

// Maps each role to a column of the same name, which works because the test tables use the role
// names as column names.
ConstantPtr identityMap(const std::vector<std::string>& roles) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& r : roles) map->set(Util::createString(r), Util::createString(r));
  return map;
}

const std::vector<int> kOrderTypes = {DT_STRING, DT_TIMESTAMP, DT_INT,  DT_INT,    DT_LONG, DT_INT,
                                      DT_DOUBLE, DT_LONG,      DT_DOUBLE, DT_LONG, DT_STRING};

TEST(XBondColumnMaps, InsertedDataIsNamedByPositionOverTheDummyTables) {
  // The quote table has 20 columns but the map names only 13 of them. The test expects all 20 to
  // be renamed "col0" to "col19" by position, while the role indexes still point to the mapped
  // columns. A role absent from the map, such as the bid party, gets -1.
  EngineArgument argument;
  argument.exchange = "XSHE";
  std::vector<ConstantPtr> args = {Util::createString("b"), Util::createString("XSHE"), ConstantPtr(),
                                   Util::createTable(quoteNames(20), quoteTypes(20), 0, 1), identityMap(kQuoteRoles),
                                   Util::createTable(kOrderRoles, kOrderTypes, 0, 1), identityMap(kOrderRoles)};
  getXBondTableIndex(args, argument);
  ASSERT_EQ(argument.quoteColumnNames.size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(argument.quoteColumnNames[i], "col" + std::to_string(i));
  ASSERT_EQ(argument.userOrderColumnNames.size(), kOrderRoles.size());
  const auto& q = std::get<XBondQuoteTableIndex>(argument.quoteIndex);
  EXPECT_EQ(q.yield, 12);
  EXPECT_EQ(q.bidParty, -1);
  EXPECT_EQ(std::get<XBondUserOrderTableIndex>(argument.userOrderIndex).channel, 10);
}

// A bond simulator of quotes (data type 3) named `name`, made through the plugin.
ConstantPtr createBondSimulator(const std::string& name) {
  // This Config serves only to compute the order detail layout. Its data type must agree with the
  // "dataType" entry of the dictionary below, since the engine is created from the dictionary and
  // receives a table built from this layout.
  Config config;
  config.dataType = XBOND_SNAPSHOT;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(config, options, XBOND_SNAPSHOT, "XSHE");
  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  dict->set(Util::createString("dataType"), Util::createDouble(3));
  dict->set(Util::createString("registerStreamEngine"), Util::createDouble(0));
  // The arguments go by position: name, exchange, settings, quote table and its map, order table
  // and its map, order detail table.
  std::vector<ConstantPtr> args = {Util::createString(name),
                                   Util::createString("XSHE"),
                                   dict,
                                   Util::createTable(kQuoteRoles, quoteTypes(kQuoteRoles.size()), 0, 1),
                                   identityMap(kQuoteRoles),
                                   Util::createTable(kOrderRoles, kOrderTypes, 0, 1),
                                   identityMap(kOrderRoles),
                                   Util::createTable(layout.names, layout.types, 0, 1)};
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

// A bond simulator for one test, dropped at its end, and a quote without levels.
struct BondSimulator {
  // Members are initialised in declaration order, so `created` must stay declared before `engine`,
  // which is cast from it. The cast gives null for another engine type, hence the ASSERT_NE in the
  // tests.
  explicit BondSimulator(const std::string& name)
      : created(createBondSimulator(name)), engine(dynamic_cast<XSHEXBondSnapshotEngine*>(created.get())) {}
  // Runs even when a failed ASSERT leaves the test early, so the simulator does not stay behind
  // under its name. `engine` is a plain view into `created` and must not be used afterwards.
  ~BondSimulator() {
    std::vector<ConstantPtr> dropArgs = {created};
    MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, dropArgs);
  }
  ConstantPtr created;
  XSHEXBondSnapshotEngine* engine;
  XBondQuote quote = [] {
    XBondQuote q;
    q.time = 1000;
    return q;
  }();
};

// A quote's swap exchanges every field (the bond engine hands each row's quote to its
// handler this way and fills the quote it gets back for the next row). A new field
// changes the size below: it belongs in swap and in the quotes of this test.
static_assert(sizeof(XBondQuote) == 18 * sizeof(std::vector<long long>) + 9 * sizeof(long long),
              "XBondQuote has a new field: add it to XBondQuote::swap and to this test");
TEST(XBondQuote, SwapExchangesEveryField) {
  // Each field gets its own offset from k, so a field that is left out or exchanged with a
  // different one shows up in the comparison. The values for 100 end below 127 and those for 1000
  // start at 1000, so the two quotes share none.
  auto filled = [](long long k) {
    XBondQuote q;
    q.time = k;
    q.askPrices = {k + 1, k + 2};
    q.askQtys = {k + 3};
    q.askSettlTypes = {static_cast<int>(k) + 4};
    q.askParties = {"ask" + std::to_string(k)};
    q.askReserved = static_cast<int>(k) + 5;
    q.bidPrices = {k + 6};
    q.bidQtys = {k + 7, k + 8};
    q.bidSettlTypes = {static_cast<int>(k) + 9};
    q.bidParties = {"bid" + std::to_string(k)};
    q.bidReserved = static_cast<int>(k) + 10;
    q.reservedA = k + 11;
    q.reservedB = k + 12;
    q.tradePrices = {k + 13};
    q.tradeQtys = {k + 14};
    q.tradeSettlTypes = {static_cast<int>(k) + 15};
    q.tradeYields = {k + 16.5};
    q.tradeCount = k + 17;
    q.tradeCursor = static_cast<unsigned long long>(k) + 18;
    q.reservedC = k + 19;
    q.accruedInterest = k + 20.5;
    q.askCleanPrices = {k + 21.5};
    q.askDirtyPrices = {k + 22.5};
    q.askYields = {k + 23.5};
    q.bidCleanPrices = {k + 24.5};
    q.bidDirtyPrices = {k + 25.5};
    q.bidYields = {k + 26.5};
    return q;
  };
  const XBondQuote first = filled(100), second = filled(1000);
  XBondQuote a = first, b = second;
  a.swap(b);
  EXPECT_TRUE(a == second);
  EXPECT_TRUE(b == first);
  XBondQuote empty;
  // Swapping with a default quote covers the case where one side has only empty lists: nothing of
  // the old content may remain in `a`.
  a.swap(empty);
  EXPECT_TRUE(a == XBondQuote());
  EXPECT_TRUE(empty == second);
}

TEST(XSHEXBondSnapshotEngine, ProcessQuoteRefusesAChannelOutsideItsFourMaps) {
  BondSimulator simulator("bond_channels");
  XSHEXBondSnapshotEngine* engine = simulator.engine;
  ASSERT_NE(engine, nullptr);
  const XBondQuote& quote = simulator.quote;
  // These are the nearest values outside the valid range 0 to 3, one on each side.
  for (int channel : {-1, 4}) {
    try {
      engine->processQuote("B1", quote, channel);
      // ADD_FAILURE records the failure without throwing, so the handler below does not catch it
      // and the next channel is still tried.
      ADD_FAILURE() << "channel " << channel << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "channel index must be 0 to 3");
    }
  }
  // A refused quote must not leave its symbol registered; the accepted one on channel 0 then
  // brings the count to 1.
  EXPECT_EQ(engine->getAllSymbol()->size(), 0);
  engine->processQuote("B1", quote, 0);
  EXPECT_EQ(engine->getAllSymbol()->size(), 1);
  HandlerPlace place;
  EXPECT_THROW(engine->processQuote("B1", quote, 4, place), RuntimeException);
  // The overload with a place must refuse before it writes to that place.
  EXPECT_EQ(place.handlerSet, 0u);
}

// A remembered place reaches the handler of the quote's own symbol and channel: a place
// taken for another symbol or another channel, or for a handler resetSymbol removed, is
// looked up again (the removed symbol gets a new handler), never used as it is.
TEST(XSHEXBondSnapshotEngine, RememberedPlaceReachesOnlyItsOwnSymbolAndChannel) {
  BondSimulator simulator("bond_places");
  XSHEXBondSnapshotEngine* engine = simulator.engine;
  ASSERT_NE(engine, nullptr);
  const XBondQuote& quote = simulator.quote;
  HandlerPlace place, b1Place;
  engine->processQuote("B1", quote, 1, b1Place);
  const void* b1 = b1Place.handler;
  ASSERT_NE(b1, nullptr);
  engine->processQuote("B1", quote, 1, b1Place);
  EXPECT_EQ(b1Place.handler, b1);

  // A copy, so b1Place keeps pointing at the channel 1 handler while `shared` is moved from one
  // handler to another.
  HandlerPlace shared = b1Place;
  engine->processQuote("B1", quote, 2, shared);  // the same symbol on another channel: its own book
  EXPECT_NE(shared.handler, b1);
  // Going back to channel 1 must find the first handler again, not create another.
  engine->processQuote("B1", quote, 1, shared);
  EXPECT_EQ(shared.handler, b1);
  engine->processQuote("B2", quote, 1, shared);  // another symbol through the same place
  EXPECT_NE(shared.handler, b1);
  // Three handlers exist by now, but B1 on two channels counts as one symbol.
  EXPECT_EQ(engine->getAllSymbol()->size(), 2);

  engine->resetSymbol("B1");
  EXPECT_EQ(engine->getAllSymbol()->size(), 1);
  // b1Place now refers to a removed handler. The count going back to 2 shows that a new one was
  // made; comparing addresses would prove little, since freed memory can be reused.
  engine->processQuote("B1", quote, 1, b1Place);
  EXPECT_EQ(engine->getAllSymbol()->size(), 2);
  // The refreshed place, and a copy of it, must lead to the new handler on the next quote.
  place = b1Place;
  engine->processQuote("B1", quote, 1, place);
  EXPECT_EQ(place.handler, b1Place.handler);
}

}  // namespace vlm::MatchingEnginePlugin::bond_simulator_test
