// The multi-asset engine from the inside: what each account engine is given at
// construction (its own group, the account flag, no benchmark, the shared records), the
// shared cash account and its margin ratio, the window in which setPosition is taken,
// and the drop that closes every account engine in group order.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/core/account_benchmark.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_input.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/backtest/tests/test_asset_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_engine_test {

using namespace backtest_test;

// IF2401 (futures) and FC (a call on it, assetType 2) in the combined layout.
const char* COMBINED_REFERENCE =
    "table(string([\"IF2401\", \"FC\"]) as symbol, int([1, 2]) as assetType, int([0, 1]) as optType, "
    "[0.0, 100.0] as strikePrice, [10.0, 10.0] as multiplier, [0.125, 0.1] as marginRatio, take(1.0, 2) as tradeUnit, "
    "take(1.0, 2) as priceUnit, take(0.2, 2) as priceTick, take(2.0, 2) as commission, "
    "int(take(1, 2)) as deliveryCommissionMode, take(2024.01.05, 2) as lastTradingDay, "
    "take(2024.01.05, 2) as exerciseDate, take(2024.01.05, 2) as exerciseSettlementDate, "
    "string([\"\", \"IF2401\"]) as underlyingCode)";

class MultiAssetEngineTest : public ::testing::Test {
 protected:
  MultiAssetEngineTest() : session_(VelmoraLib::createSession()) {}
  ~MultiAssetEngineTest() override {
    for (auto& e : engines_) e->close(heap());
  }
  Heap* heap() const { return session_->getHeap(); }
  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session_, script); }

  static BacktestConfig config(const DictionaryPtr& cash, const std::string& benchmark = "") {
    BacktestConfig c;
    c.strategyGroup = MULTI_ASSET_GROUP;
    c.dataType = 1;
    c.startDate = day("2024.01.02");
    c.endDate = day("2024.01.31");
    c.depth = 10;
    c.benchmark = benchmark;
    c.configDictionary = dict({{"cash", cash}});
    c.context = dict({});
    return c;
  }
  MultiBacktestEngine& engine(const BacktestConfig& c) {
    static int counter = 0;
    engines_.emplace_back(new MultiBacktestEngine(heap(), "multi_test_" + std::to_string(++counter), c,
                                                  run(COMBINED_REFERENCE)));
    MultiBacktestEngine& e = *engines_.back();
    StrategyCallbacks callbacks;
    for (FunctionDefPtr* slot : {&callbacks.initialize, &callbacks.beforeTrading, &callbacks.onSnapshot,
                                 &callbacks.onOrder, &callbacks.onTrade, &callbacks.afterTrading, &callbacks.finalize})
      *slot = new JITEmptyFunctionDef();
    e.setCallbacks(heap(), callbacks, DictionaryPtr());
    return e;
  }
  static DictionaryPtr separateCash() {
    return dict({{"option", Util::createDouble(3e5)}, {"stock", Util::createDouble(1e6)},
                 {"futures", Util::createDouble(2e5)}});
  }

  SessionPtr session_;
  std::vector<std::unique_ptr<MultiBacktestEngine>> engines_;
};

// An account engine that only notes, in a shared list, the group of each close.
class ClosingRecorder : public TestAssetEngine {
 public:
  ClosingRecorder(Heap* heap, int group, std::vector<int>& closes)
      : TestAssetEngine(heap, "closing_recorder_" + std::to_string(group), stockEngineConfig(3)),
        group_(group),
        closes_(closes) {}
  ConstantPtr close(Heap*) override {
    closes_.push_back(group_);
    return Util::createBool(1);
  }

 private:
  int group_;
  std::vector<int>& closes_;
};

}  // namespace multi_asset_engine_test

using namespace multi_asset_engine_test;

TEST_F(MultiAssetEngineTest, AccountEnginesGetTheirOwnGroupAndNoBenchmark) {
  MultiBacktestEngine& e = engine(config(separateCash(), "600000.XSHG"));
  // Built in group order whatever the order of the cash keys.
  std::vector<int> groups;
  for (const auto& [group, sub] : e.subEngines) {
    groups.push_back(group);
    EXPECT_EQ(sub->config.strategyGroup, group);
    EXPECT_TRUE(sub->config.multiAssetSubEngine);
    EXPECT_TRUE(sub->config.benchmark.empty());
    // One benchmark record and one strategy record for all; each account its own cash.
    EXPECT_EQ(sub->accountBenchmark.get(), e.accountBenchmark.get());
    EXPECT_EQ(sub->portfolios.get(), e.portfolios.get());
    EXPECT_FALSE(sub->sharesAccount);
    // Every account engine works with the strategy's context.
    EXPECT_EQ(sub->context.get(), e.context.get());
  }
  EXPECT_EQ(groups, (std::vector<int>{STOCK_GROUP, FUTURES_GROUP, OPTION_GROUP}));
  EXPECT_EQ(e.config.strategyGroup, MULTI_ASSET_GROUP);
  EXPECT_EQ(e.config.benchmark, "600000.XSHG");
  EXPECT_EQ(e.accountBenchmark->symbol, "600000.XSHG");
  EXPECT_DOUBLE_EQ(e.subEngines.at(FUTURES_GROUP)->account->initialCash, 2e5);
  EXPECT_DOUBLE_EQ(e.subEngines.at(OPTION_GROUP)->account->cash, 3e5);
  EXPECT_EQ(e.symbolStrategyGroups.at("IF2401"), FUTURES_GROUP);
  EXPECT_EQ(e.symbolStrategyGroups.at("FC"), OPTION_GROUP);
  EXPECT_EQ(e.symbolStrategyGroups.count("600000.XSHG"), 0u);
  // Separate accounts: the engine's own record is empty, the net value is the accounts'.
  EXPECT_DOUBLE_EQ(e.account->initialCash, 0.0);
  EXPECT_DOUBLE_EQ(e.getNetValue(), 1.0);
}

TEST_F(MultiAssetEngineTest, ASharedAccountIsOneRecordForEveryAccountEngine) {
  MultiBacktestEngine& e = engine(config(dict({{" stock ,futures", Util::createDouble(5e5)}})));
  ASSERT_EQ(e.subEngines.size(), 2u);
  EXPECT_TRUE(e.sharesAccount);
  for (const auto& [group, sub] : e.subEngines) {
    EXPECT_EQ(sub->account.get(), e.account.get());
    EXPECT_TRUE(sub->sharesAccount);
    EXPECT_EQ(sub->portfolios, nullptr);
  }
  EXPECT_DOUBLE_EQ(e.account->initialCash, 5e5);
  EXPECT_DOUBLE_EQ(e.getNetValue(), 1.0);
}

TEST_F(MultiAssetEngineTest, SetPositionIsTakenOnlyBeforeTheFirstAppend) {
  MultiBacktestEngine& e = engine(config(separateCash()));
  BacktestEngine& stock = *e.subEngines.at(STOCK_GROUP);
  e.setPosition("600000.XSHG", 100, 10.0, 10.0, "stock");
  const double afterFirst = stock.account->cash;
  EXPECT_LT(afterFirst, 1e6);
  // While the first append's initialize runs the call does nothing.
  e.indicatorState.initializePending = false;
  e.indicatorState.inInitialize = true;
  e.setPosition("600000.XSHG", 100, 10.0, 10.0, "stock");
  EXPECT_DOUBLE_EQ(stock.account->cash, afterFirst);
  e.indicatorState.inInitialize = false;
  try {
    e.setPosition("600000.XSHG", 100, 10.0, 10.0, "stock");
    FAIL() << "setPosition after the first append was taken";
  } catch (const RuntimeException& error) {
    EXPECT_EQ(error.message(), "[PLUGIN::BACKTEST] Invoke setPosition should before appendQuotationMsg.");
  }
  EXPECT_DOUBLE_EQ(stock.account->cash, afterFirst);
}

TEST_F(MultiAssetEngineTest, CloseClosesEveryAccountEngine) {
  MultiBacktestEngine& e = engine(config(separateCash()));
  std::vector<BacktestEngine*> subs;
  for (const auto& [group, sub] : e.subEngines) subs.push_back(sub.get());
  e.close(heap());
  EXPECT_TRUE(e.isDropped());
  for (BacktestEngine* sub : subs) EXPECT_TRUE(sub->isDropped());
  engines_.clear();  // closed already
}

TEST_F(MultiAssetEngineTest, CloseClosesTheAccountsStockThenFuturesThenOption) {
  MultiBacktestEngine& e = engine(config(separateCash()));
  // The real account engines are closed here (their simulators go); recorders stand in.
  std::vector<int> closes;
  for (auto& [group, sub] : e.subEngines) {
    sub->close(heap());
    sub = BacktestEnginePtr(new ClosingRecorder(heap(), group, closes));
  }
  e.close(heap());
  EXPECT_EQ(closes, (std::vector<int>{STOCK_GROUP, FUTURES_GROUP, OPTION_GROUP}));
  engines_.clear();  // closed already
}

TEST_F(MultiAssetEngineTest, ASharedAccountWithoutEquityHasMarginRatioZero) {
  MultiBacktestEngine& e = engine(config(dict({{"stock,futures", Util::createDouble(1e6)}})));
  e.setPosition("IF2401", 2, 100.0, 101.0, "futures");
  MultiAssetQuotationInput& input = e.quotationInput();
  // The valuation refreshes the shared record's margin (252.5) and profit (20). The
  // margin held counts in the equity, so a cash of minus the profit leaves the strategy
  // no equity at all while margin is held.
  e.sumAccounts();
  AccountInfo& a = *e.account;
  ASSERT_GT(a.margin, 0.0);
  a.frozenCash = 0;
  a.cash = -a.pnl;
  input.updateMaxMarginRatio();
  EXPECT_EQ(e.maxMarginRatio, 0.0);
  a.cash = 1e6;
  input.updateMaxMarginRatio();
  const double held = e.maxMarginRatio;
  EXPECT_GT(held, 0.0);
  EXPECT_TRUE(std::isfinite(held));
  // A smaller ratio later does not replace the largest.
  a.cash = 2e6;
  input.updateMaxMarginRatio();
  EXPECT_EQ(e.maxMarginRatio, held);
}

}  // namespace vlm::BacktestPlugin
