// The cryptocurrency engine's owner side in C++: the contract terms reach the account of
// each contract type, funding schedules are booked in time order, and the queries that no
// plugin function reaches with every argument refuse unknown accounts.
#include <gtest/gtest.h>

#include "plugins/backtest/accounts/future_manager.h"
#include "plugins/backtest/crypto/cryptocurrency.h"
#include "plugins/backtest/tests/crypto_test_support.h"
#include "plugins/backtest/tests/flow_test_support.h"

namespace vlm::BacktestPlugin {

namespace crypto_engine_test {

using flow_test::EngineCoreTest;

class CryptoEngineTest : public EngineCoreTest {
 protected:
  std::unique_ptr<Cryptocurrency> created() {
    static int counter = 0;
    BacktestConfig c;
    c.strategyGroup = CRYPTO_GROUP;
    c.dataType = 1;
    c.matchingMode = 1;
    c.startDate = backtest_test::day("2024.01.02");
    c.endDate = backtest_test::day("2024.01.31");
    // Two entries of one time after a later one: booked by time, the equal ones in table order.
    c.configDictionary = backtest_test::dict(
        {{"fundingRate", run("table(string(['BTCPERP', 'BTCPERP', 'BTCPERP']) as symbol, "
                             "[2024.01.02T10:00:00.000, 2024.01.02T09:00:00.000, 2024.01.02T09:00:00.000] "
                             "as settlementTime, decimal128([0.1, 0.2, 0.3], 8) as lastFundingRate)")},
         {"benchmark", backtest_test::str("BTCPERP")}});
    auto engine = std::make_unique<Cryptocurrency>(heap(), "crypto_test_" + std::to_string(++counter), c);
    engine->setSecurityInfo(
        run("table(string(['BTCUSDT', 'BTCPERP', 'BTCCALL']) as symbol, [0, 2, 3] as contractType, "
            "decimal128([1, 0.5, 1], 8) as contractSize, decimal128([0.1, 0.1, 0.2], 8) as marginRatio, "
            "decimal128([1, 10, 1], 8) as tradeUnit, decimal128([0.001, 0.0005, 0.001], 8) as takerRate, "
            "decimal128([0.0005, 0.0002, 0.0005], 8) as makerRate, [2, 2, 1] as deliveryCommissionMode)")
            .as<Table>());
    return engine;
  }
};

}  // namespace crypto_engine_test

using namespace crypto_engine_test;
using crypto_test::D;

TEST_F(CryptoEngineTest, ContractTermsGoToTheAccountOfTheirContractType) {
  std::unique_ptr<Cryptocurrency> engine = created();
  const SymbolAccount& perp = engine->accounts[FUTURES_ACCOUNT].book().accounts.at("BTCPERP");
  EXPECT_EQ(perp.contractMultiplier, D(5));
  EXPECT_EQ(perp.marginFactor, D(0.5));
  EXPECT_EQ(perp.maxFeeRate, D(0.0005));
  EXPECT_EQ(perp.perNotionalFeeFactor, D(5));
  EXPECT_EQ(perp.perContractFeeFactor, D(0));
  ASSERT_EQ(perp.fundingEntries.size(), 3u);
  EXPECT_EQ(perp.fundingEntries[0].rate, D(0.2));
  EXPECT_EQ(perp.fundingEntries[1].rate, D(0.3));
  EXPECT_EQ(perp.fundingEntries[2].rate, D(0.1));
  EXPECT_FALSE(perp.fundingEntries[0].hasMarkPrice);
  const SymbolAccount& option = engine->accounts[OPTION_ACCOUNT].book().accounts.at("BTCCALL");
  EXPECT_EQ(option.perContractFeeFactor, D(1));
  EXPECT_EQ(option.perNotionalFeeFactor, D(0));
  EXPECT_EQ(engine->accounts[SPOT_ACCOUNT].book().accounts.count("BTCCALL"), 0u);
  // Only the futures account trades the benchmark.
  EXPECT_FALSE(engine->accounts[SPOT_ACCOUNT].hasBenchmark);
  EXPECT_TRUE(engine->accounts[FUTURES_ACCOUNT].hasBenchmark);
  EXPECT_FALSE(engine->accounts[OPTION_ACCOUNT].hasBenchmark);
  EXPECT_EQ(engine->accounts[FUTURES_ACCOUNT].name, engine->name + "_futures");
}

TEST_F(CryptoEngineTest, AccountQueriesRefuseNamesTheEngineDoesNotHave) {
  std::unique_ptr<Cryptocurrency> engine = created();
  EXPECT_EQ(backtest_test::failure([&] { engine->getEquity(""); }), "[PLUGIN::BACKTEST] unknown accountType: ");
  EXPECT_EQ(backtest_test::failure([&] { engine->getAccount("stock"); }),
            "[PLUGIN::BACKTEST] unknown accountType: stock");
  EXPECT_EQ(engine->getAccount("").size(), 3u);
  EXPECT_EQ(engine->getAccount("option").front(), &engine->accounts[OPTION_ACCOUNT]);
  TablePtr equity = engine->getEquity("spot").as<Table>();
  // Before the first quotation the trade date is -1 (1969.12.31).
  EXPECT_EQ(equity->getColumn("tradeDate")->getInt(0), -1);
}

}  // namespace vlm::BacktestPlugin
