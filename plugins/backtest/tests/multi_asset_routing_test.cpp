// Routing the rows of a unified multi-asset quotation table to the account engines: the
// stock rows reach the stock engine's simulator through the futures-style level columns,
// the futures rows the futures engine, and a row of an account the engine lacks fails
// after the rows before it were routed.
#include <gtest/gtest.h>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_routing.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_routing_test {

using namespace backtest_test;

// Names IF2401 alone, the one futures symbol among the unified rows. Only the futures engine is
// built from this table; the stock engine takes no reference table.
const char* FUTURES_REFERENCE =
    "table(string([\"IF2401\"]) as symbol, [10.0] as multiplier, [0.125] as marginRatio, [1.0] as tradeUnit, "
    "[1.0] as priceUnit, [0.2] as priceTick, [2.0] as commission, int([1]) as deliveryCommissionMode)";

// Unified snapshot rows at 09:30 of 2024.01.02: (symbol, account type, last price).
const char* UNIFIED_ROWS =
    "n = 4\n"
    "table(string([\"600000\", \"IF2401\", \"600001\", \"IO2401C3500\"]) as symbol, take(\"X\", n) as symbolSource, "
    "take(2024.01.02T09:30:00.000, n) as timestamp, take(2024.01.02, n) as tradingDay, "
    "[10.0, 3500.0, 20.0, 30.0] as lastPrice, [11.0, 3850.0, 22.0, 60.0] as upLimitPrice, "
    "[9.0, 3150.0, 18.0, 0.1] as downLimitPrice, take(1000l, n) as totalBidQty, take(1000l, n) as totalOfferQty, "
    "arrayVector(1..n, [9.99, 3499.8, 19.99, 29.8]) as bidPrice, arrayVector(1..n, take(1000l, n)) as bidQty, "
    "arrayVector(1..n, [10.01, 3500.2, 20.01, 30.2]) as offerPrice, arrayVector(1..n, take(1000l, n)) as offerQty, "
    "[10.0, 3500.0, 20.0, 30.0] as highPrice, [10.0, 3500.0, 20.0, 30.0] as lowPrice, int([0, 1, 0, 2]) as assetType)";

// A test calls buildAccounts before route, because routing goes through the engine pointers that
// accounts_ holds. The table, its columns and the loaded source are members rather than locals of
// route, so a test can go on routing single slots of source_ after route has returned or thrown.
class MultiAssetRoutingTest : public ::testing::Test {
 protected:
  MultiAssetRoutingTest() : session_(VelmoraLib::createSession()) {}
  // The engines are closed with the session's heap, so this has to happen while session_ is alive.
  // The null checks cover a test that ends before both engines exist.
  ~MultiAssetRoutingTest() override {
    if (stock_) stock_->close(heap());
    if (futures_) futures_->close(heap());
  }
  Heap* heap() const { return session_->getHeap(); }
  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session_, script); }

  // Both account engines get the same settings and differ only in the group; route uses it a third
  // time, with the multi-asset group, to load the batch.
  static BacktestConfig config(int group) {
    BacktestConfig c;
    c.strategyGroup = group;
    c.dataType = 1;
    c.startDate = day("2024.01.02");
    c.endDate = day("2024.01.31");
    c.cash = 1e6;
    c.matchingMode = 1;
    c.depth = 10;
    c.maintenanceMargin = 0.75;
    c.multiAssetSubEngine = true;
    c.configDictionary = dict({});
    c.context = dict({});
    return c;
  }
  // No option engine is built, so accounts_ has none to offer a row of group 3.
  void buildAccounts() {
    stock_ = std::make_unique<StockBacktestEngine>(heap(), "routing_stock", config(STOCK_GROUP));
    futures_ = std::make_unique<FutureBacktestEngine>(heap(), "routing_futures", config(FUTURES_GROUP),
                                                      run(FUTURES_REFERENCE).as<Table>());
    accounts_.stock = stock_.get();
    accounts_.futures = futures_.get();
  }
  // Loads the unified rows and routes batch slots [0, count) by their account type.
  void route(int count) {
    // The order matters: the schema is set, the table is bound under it, and load then fills the
    // source that the loop indexes.
    table_ = run(UNIFIED_ROWS).as<Table>();
    columns_.setSchema(multiSnapshotColumnNames, multiSnapshotColumnTypes);
    columns_.bindTable(table_);
    BacktestConfig c = config(MULTI_ASSET_GROUP);
    source_.load(c, table_, false, columns_);
    // The table has four rows, so count may be at most 4. A count of 3 stops just before the
    // option row.
    for (int i = 0; i < count; ++i) {
      // The asset types 0, 1, 0, 2 of the four slots become the groups 0, 2, 0, 3.
      const int group = accountTypeToGroup(source_.assetType[i]);
      accounts_.routeRow(group, source_, std::string(source_.symbol[i]), i, false);
    }
  }

  // Declared first and so destroyed last, after the engines that were built on its heap.
  SessionPtr session_;
  std::unique_ptr<StockBacktestEngine> stock_;
  std::unique_ptr<FutureBacktestEngine> futures_;
  // Holds plain pointers; the two unique_ptr members above own the engines.
  MultiAssetAccounts accounts_;
  TablePtr table_;
  QuotationColumns columns_;
  MultiQuotationSource source_;
};

}  // namespace multi_asset_routing_test

using namespace multi_asset_routing_test;

// The two numberings differ beyond stock: account type 1 is group 2 and type 2 is group 3. A type
// outside 0 to 2 gives -1.
TEST(MultiAssetAccountTypes, MapRowAccountTypesOntoStrategyGroups) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, -1}, {-1, -1}, {4, -1}};
  for (auto [accountType, group] : cases) EXPECT_EQ(accountTypeToGroup(accountType), group) << accountType;
  // Going back from a group must invert the mapping, for example 2 to 1 to 2.
  for (int group : {0, 2, 3}) EXPECT_EQ(accountTypeToGroup(groupToAccountType(group)), group);
}

TEST_F(MultiAssetRoutingTest, RowsReachTheirAccountsLastPricesAndSimulators) {
  buildAccounts();
  route(3);
  // The stock rows are slots 0 and 2 with the futures row between them, so both prices must
  // survive the switch of account.
  EXPECT_DOUBLE_EQ(stock_->getLastPrice("600000", stock_->lastPrices), 10.0);
  EXPECT_DOUBLE_EQ(stock_->getLastPrice("600001", stock_->lastPrices), 20.0);
  EXPECT_DOUBLE_EQ(futures_->getLastPrice("IF2401", futures_->lastPrices), 3500.0);
  // Each account sees only its own rows.
  EXPECT_FALSE(stock_->lastPrices.contains("IF2401"));
  EXPECT_FALSE(futures_->lastPrices.contains("600000"));
  // The flags are indexed by strategy group, not by account type: the futures row has type 1 but
  // sets flag 2.
  EXPECT_TRUE(accounts_.assetDataReceived[0]);
  EXPECT_TRUE(accounts_.assetDataReceived[2]);
  EXPECT_FALSE(accounts_.assetDataReceived[3]);
}

TEST_F(MultiAssetRoutingTest, ARowOfAMissingAccountFailsAfterTheRowsBeforeIt) {
  buildAccounts();
  // Slot 3 has asset type 2, hence group 3, and the exception leaves the loop there. Slots 0 to 2
  // keep their effect, since nothing is rolled back.
  EXPECT_EQ(failure([&] { route(4); }), "[PLUGIN::BACKTEST] Option account engine has not been created.");
  EXPECT_DOUBLE_EQ(stock_->getLastPrice("600001", stock_->lastPrices), 20.0);
  EXPECT_TRUE(accounts_.assetDataReceived[2]);

  // A second set of accounts borrows the same stock engine and reuses the source loaded by route.
  // The group is passed directly here, so slot 1 reaches the futures check without the type
  // mapping.
  MultiAssetAccounts onlyStock;
  onlyStock.stock = stock_.get();
  EXPECT_EQ(failure([&] { onlyStock.routeRow(2, source_, "IF2401", 1, false); }),
            "[PLUGIN::BACKTEST] Futures account engine has not been created.");
  MultiAssetAccounts none;
  EXPECT_EQ(failure([&] { none.routeRow(0, source_, "600000", 0, true); }),
            "[PLUGIN::BACKTEST] Stock account engine has not been created.");
  // A refused row must not count as data received by its account.
  EXPECT_FALSE(none.assetDataReceived[0]);
}

}  // namespace vlm::BacktestPlugin
