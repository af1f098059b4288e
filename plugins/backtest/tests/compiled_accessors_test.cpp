// The compiled accessors of the backtest plugin, called as compiled code calls them:
// through the implementation initialize stored on each accessor function, with an array
// of compiled values.
#include <gtest/gtest.h>

#include <climits>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/script/compiled_function.h"
#include "engine/tables/table.h"
#include "plugins/backtest/api/compiled_accessors.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/function_table.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin {

namespace compiled_accessors_test {

using namespace backtest_test;

// The fixture removes and restores exactly these names, so an accessor that a test installs has to
// be listed here or it would stay registered after the test.
const char* const ACCESSORS[] = {"getPosition",
                                 "getCryptocurrencyPosition",
                                 "getCryptocurrencyTotalPortfolios",
                                 "getStockTotalPortfolios",
                                 "getFuturesTotalPortfolios",
                                 "getOptionTotalPortfolios"};

// Registry lookups use the qualified name, while the function table and the saved list use the
// bare one.
std::string scriptName(const char* name) { return std::string("BacktestPlugin::") + name; }

// Searches the plugin's function table by bare name and builds a function definition from the
// entry. A name that is not in the table gives an empty pointer.
FunctionDefPtr makePluginFunction(const char* name) {
  for (const BacktestFunctionEntry& entry : backtestFunctionTable())
    if (std::string(entry.name) == name) return makeBacktestFunction(entry);
  return FunctionDefPtr();
}

// Sets only the type tag and the payload. A test that wants a null value has to set the flags
// itself.
FalcoreValue longValue(long long v) {
  FalcoreValue value;
  value.type = FalcoreValue::LONG;
  value.payload.i64 = v;
  return value;
}

// Attribute `name` of the compiled instance a result value refers to.
ConstantPtr attribute(Constant* object, const char* name) {
  // The cast is unchecked, so `object` must be a compiled instance. The table that getPosition
  // returns for a single argument must not be passed here.
  return static_cast<Falcore::JITOstrelInstance*>(object)->getMember(std::string(name));
}

FalcoreValue doubleValue(double v) {
  FalcoreValue value;
  value.type = FalcoreValue::DOUBLE;
  value.payload.f64 = v;
  return value;
}

// Runs with the six accessor functions taken out of the registry, then puts back what
// was there.
class CompiledAccessors : public ::testing::Test {
 protected:
  // The registry is shared by the whole process. Functions already registered are kept before
  // removal, because a test needs to start with none of the six and later tests may rely on them.
  void SetUp() override {
    for (const char* name : ACCESSORS) {
      FunctionDefPtr kept = FunctionRegistry::instance().find(scriptName(name));
      if (kept) saved_.emplace_back(name, kept);
      FunctionRegistry::instance().remove(scriptName(name));
    }
  }
  // Removal comes first so that functions installed by the test do not survive where nothing was
  // saved. Only then are the saved ones added back.
  void TearDown() override {
    for (const char* name : ACCESSORS) FunctionRegistry::instance().remove(scriptName(name));
    for (const auto& [name, function] : saved_) FunctionRegistry::instance().addToModule("BacktestPlugin", function);
    // Tests that only bind accessors create no engine, so there may be nothing to destroy. The
    // registry destroys by resource, which is why `resource_` is kept next to `engine_`.
    if (engine_) {
      std::vector<ConstantPtr> drop{resource_};
      getBacktestEngineRegistry().destroyBacktestEngine(heap(), drop);
    }
  }

  Heap* heap() { return session_->getHeap(); }

  // A compiled stock strategy on minute bars, with 100 shares of "600000" set up.
  StockBacktestEngine& compiledStockEngine() {
    DictionaryPtr config = dict({{"startDate", date("2024.01.02")},
                                 {"endDate", date("2024.01.31")},
                                 {"strategyGroup", str("stock")},
                                 {"dataType", Util::createInt(3)},
                                 {"cash", Util::createDouble(1e6)}});
    // The callback body is empty because the tests set positions directly on the engine instead of
    // running market data through it.
    ConstantPtr onBar = VelmoraLib::execute(session_, "@jit def (mutable ctx, msg, ind) { }");
    std::vector<ConstantPtr> args{str("compiled_accessors"), config, dict({{"onBar", onBar}}), Util::createBool(1)};
    resource_ = getBacktestEngineRegistry().createBacktester(heap(), args);
    // The resource's long value is the engine's key in the registry. This lookup also fills
    // `engine_`, which TearDown tests before destroying anything.
    EXPECT_TRUE(getBacktestEngineRegistry().engines.find(resource_->getLong(), engine_));
    // The unchecked downcast holds because strategyGroup is "stock"; changing the group in the
    // config would break it.
    return static_cast<StockBacktestEngine&>(*engine_);
  }

  // A compiled cryptocurrency strategy on snapshots with 10,000 of cash per account.
  BacktestEngine& compiledCryptoEngine() {
    // Cash is given per account, 10,000 each for spot, futures and option. These keys are the
    // account names the accessors accept; "stock" is not among them.
    DictionaryPtr config = dict(
        {{"startDate", date("2024.01.02")},
         {"endDate", date("2024.01.31")},
         {"strategyGroup", str("cryptocurrency")},
         {"dataType", Util::createInt(1)},
         {"cash", VelmoraLib::execute(session_, "dict(`spot`futures`option, [10000.0, 10000.0, 10000.0])")},
         {"fundingRate", VelmoraLib::execute(session_, "table(string(['BTCPERP']) as symbol, "
                                                       "[2024.01.02T23:59:00.000] as settlementTime, "
                                                       "decimal128([0.0], 8) as lastFundingRate)")}});
    ConstantPtr onSnapshot = VelmoraLib::execute(session_, "@jit def (mutable ctx, msg, ind) { }");
    // Columns match by position: BTCUSDT has contractType 0 and BTCPERP has 2. The funding rate
    // table above refers to the second symbol.
    ConstantPtr security = VelmoraLib::execute(
        session_, "table(string(['BTCUSDT', 'BTCPERP']) as symbol, [0, 2] as contractType, "
                  "decimal128([1, 1], 8) as contractSize, decimal128([0.1, 0.1], 8) as marginRatio, "
                  "decimal128([1, 1], 8) as tradeUnit, decimal128([0.001, 0.001], 8) as takerRate, "
                  "decimal128([0.0005, 0.0005], 8) as makerRate, [2, 2] as deliveryCommissionMode)");
    std::vector<ConstantPtr> args{str("compiled_crypto_accessors"), config, dict({{"onSnapshot", onSnapshot}}),
                                  Util::createBool(1), security};
    resource_ = getBacktestEngineRegistry().createBacktester(heap(), args);
    EXPECT_TRUE(getBacktestEngineRegistry().engines.find(resource_->getLong(), engine_));
    return *engine_;
  }

  // The implementation initialize stored on the accessor `name` (installed alone).
  void* boundImplementation(const char* name) {
    // The function has to be registered before binding, since binding fills in only accessors it
    // finds in the registry. The reverse order would leave the implementation unset.
    FunctionRegistry::instance().addToModule("BacktestPlugin", makePluginFunction(name));
    bindCompiledAccessors(heap());
    // The pointer carries no signature. Each test casts it to the type of that accessor:
    // CompiledAccessorWithCount takes an argument count, CompiledAccessorOfEngine does not.
    return FunctionRegistry::instance().find(scriptName(name))->falcoreImplementation();
  }

  // Declared first, so it is destroyed last: members go in reverse order, and the engine and
  // resource references are released while the session still exists.
  SessionPtr session_ = VelmoraLib::createSession();
  std::vector<std::pair<const char*, FunctionDefPtr>> saved_;
  ConstantPtr resource_;
  BacktestEnginePtr engine_;
};

}  // namespace compiled_accessors_test

using namespace compiled_accessors_test;

TEST_F(CompiledAccessors, InitializeBindsOnlyTheAccessorsTheHeapHas) {
  // With all six removed, binding has nothing to fill in. It still succeeds and returns a void
  // value.
  ConstantPtr none = bindCompiledAccessors(heap());
  EXPECT_EQ(none->getType(), DT_VOID);
  FunctionRegistry::instance().addToModule("BacktestPlugin", makePluginFunction("getPosition"));
  EXPECT_EQ(bindCompiledAccessors(heap())->getType(), DT_VOID);
  FunctionDefPtr position = FunctionRegistry::instance().find("BacktestPlugin::getPosition");
  EXPECT_NE(position->falcoreImplementation(), nullptr);
  EXPECT_EQ(position->falcoreReturnClass().get(), getNormalPositionClass().get());
  // Only the installed accessor may be present: binding must not register the five that are
  // absent.
  for (const char* name : ACCESSORS)
    EXPECT_EQ(name == std::string("getPosition"), FunctionRegistry::instance().contains(scriptName(name)));
  // Each total-portfolio accessor is told its own class.
  FunctionRegistry::instance().addToModule("BacktestPlugin", makePluginFunction("getFuturesTotalPortfolios"));
  FunctionRegistry::instance().addToModule("BacktestPlugin", makePluginFunction("getOptionTotalPortfolios"));
  // Binding can be repeated; getPosition is still registered and goes through it again. The two
  // portfolio accessors differ in the flag of their class, true for futures and false for option.
  bindCompiledAccessors(heap());
  EXPECT_EQ(FunctionRegistry::instance().find("BacktestPlugin::getFuturesTotalPortfolios")->falcoreReturnClass().get(),
            getPortfoliosClass(true).get());
  EXPECT_EQ(FunctionRegistry::instance().find("BacktestPlugin::getOptionTotalPortfolios")->falcoreReturnClass().get(),
            getPortfoliosClass(false).get());
}

TEST_F(CompiledAccessors, GetPositionTakesTheSymbolFromTheCompiledValuesText) {
  StockBacktestEngine& stock = compiledStockEngine();
  stock.setPosition("600000", 100, 10.5, 10.5);
  // 1.5 turns into text with six decimals, so the position has to be stored under "1.500000" to be
  // found; "1.5" would not match.
  stock.setPosition("1.500000", 300, 2.0, 2.0);
  auto impl = reinterpret_cast<CompiledAccessorWithCount>(boundImplementation("getPosition"));
  ASSERT_NE(impl, nullptr);
  // Calls the accessor with the engine handle and a symbol. `count` says how many of the two
  // arguments apply, so with 1 the symbol is ignored. The result is a raw pointer, which the
  // caller does not own.
  auto position = [&](FalcoreValue symbol, int count) {
    FalcoreValue result;
    FalcoreValue args[2] = {longValue(stock.handle()), symbol};
    impl(&result, heap(), args, count);
    EXPECT_EQ(result.type, FalcoreValue::COUNTER);
    return result.payload.object;
  };
  // LONG 600000 names "600000", DOUBLE 1.5 names "1.500000".
  Constant* byLong = position(longValue(600000), 2);
  // These values must be checked before the next call. Both calls return the same instance, so
  // afterwards `byLong` would read "1.500000" and 300.
  EXPECT_EQ(attribute(byLong, "symbol")->getString(), "600000");
  EXPECT_EQ(attribute(byLong, "longPosition")->getLong(), 100);
  Constant* byDouble = position(doubleValue(1.5), 2);
  EXPECT_EQ(attribute(byDouble, "symbol")->getString(), "1.500000");
  EXPECT_EQ(attribute(byDouble, "longPosition")->getLong(), 300);
  // One result instance, rewritten by each call; a symbol never held reads as zeros.
  EXPECT_EQ(byLong, byDouble);
  // LLONG_MIN with the null flag set is still turned into its decimal digits. A null symbol is
  // therefore looked up like any other text and simply finds no position.
  FalcoreValue nullLong = longValue(LLONG_MIN);
  nullLong.flags = 1;
  Constant* unheld = position(nullLong, 2);
  EXPECT_EQ(attribute(unheld, "symbol")->getString(), "-9223372036854775808");
  EXPECT_EQ(attribute(unheld, "longPosition")->getLong(), 0);
  EXPECT_EQ(attribute(unheld, "longPositionAvgPrice")->getDouble(), 0.0);
  // Only the engine: the table of every position, kept by the engine for the caller.
  Constant* all = position(longValue(0), 1);
  ASSERT_TRUE(all->isTable());
  // Two rows, for the two positions set above: asking for the unheld symbol did not create a
  // third.
  EXPECT_EQ(all->size(), 2);
  // Slot 0 of the engine's results holds the same table, which keeps the raw pointer valid after
  // the call returns.
  EXPECT_EQ(stock.compiledAccessorResults[0].get(), all);
}

TEST_F(CompiledAccessors, StockTotalPortfoliosIsOneInstanceWithNewValues) {
  StockBacktestEngine& stock = compiledStockEngine();
  auto impl = reinterpret_cast<CompiledAccessorOfEngine>(boundImplementation("getStockTotalPortfolios"));
  FalcoreValue args[1] = {longValue(stock.handle())};
  FalcoreValue before, after;
  impl(&before, heap(), args);
  // `before` and `after` end up pointing to one object, so the starting values are read here,
  // before the second call rewrites them.
  EXPECT_EQ(attribute(before.payload.object, "totalMarketValue")->getDouble(), 0.0);
  EXPECT_EQ(attribute(before.payload.object, "cash")->getDouble(), 1e6);
  stock.setPosition("600000", 100, 10.0, 11.0);
  impl(&after, heap(), args);
  EXPECT_EQ(after.payload.object, before.payload.object);
  // Market value uses the last argument of setPosition: 100 * 11.0 = 1100, not 100 * 10.0 = 1000.
  // Cash drops by the same amount, from 1,000,000 to 998,900.
  EXPECT_EQ(attribute(after.payload.object, "totalMarketValue")->getDouble(), 1100.0);
  EXPECT_EQ(attribute(after.payload.object, "cash")->getDouble(), 1e6 - 1100);
}

TEST_F(CompiledAccessors, AccessorsOfOtherKindsRefuseAStockEngine) {
  StockBacktestEngine& stock = compiledStockEngine();
  FalcoreValue result;
  // One array serves all the calls below. The accessors without a count read the handle, and the
  // others are told how many entries apply.
  FalcoreValue args[3] = {longValue(stock.handle()), longValue(1), longValue(2)};
  auto futures = reinterpret_cast<CompiledAccessorOfEngine>(boundImplementation("getFuturesTotalPortfolios"));
  EXPECT_EQ(failure([&] { futures(&result, heap(), args); }),
            "[PLUGIN::BACKTEST] only futures engine support getFuturesTotalPortfolios");
  auto option = reinterpret_cast<CompiledAccessorOfEngine>(boundImplementation("getOptionTotalPortfolios"));
  EXPECT_EQ(failure([&] { option(&result, heap(), args); }),
            "[PLUGIN::BACKTEST] only option engine support getOptionTotalPortfolios");
  auto cryptoPosition = reinterpret_cast<CompiledAccessorWithCount>(boundImplementation("getCryptocurrencyPosition"));
  // Engine, symbol and account are all required, so a count of 2 fails on usage.
  EXPECT_EQ(failure([&] { cryptoPosition(&result, heap(), args, 2); }),
            "[PLUGIN::BACKTEST] Usage: getCryptocurrencyPosition(engine, symbol, account)");
  // With three arguments the usage check passes and the call fails on the engine's type instead.
  // The message contains mangled type names, so the expected text depends on the compiler's C++
  // ABI.
  EXPECT_EQ(failure([&] { cryptoPosition(&result, heap(), args, 3); }),
            "cast from type<N3vlm14BacktestPlugin14BacktestEngineE> to type<N3vlm14BacktestPlugin14CryptocurrencyE> "
            "is not allowed");
  auto cryptoPortfolio =
      reinterpret_cast<CompiledAccessorWithCount>(boundImplementation("getCryptocurrencyTotalPortfolios"));
  // This accessor takes engine and account, so three arguments are one too many. The count is
  // checked before the kind of engine: the stock engine gets the usage text, not the cast error.
  EXPECT_EQ(failure([&] { cryptoPortfolio(&result, heap(), args, 3); }),
            "[PLUGIN::BACKTEST] Usage: getCryptocurrencyTotalPortfolio(engine, account)");
  // A handle that names no engine fails as every plugin call does.
  FalcoreValue stale[1] = {longValue(-5)};
  // The handle is resolved before the kind of engine is checked, so the message is about the
  // handle and not about futures.
  EXPECT_EQ(failure([&] { futures(&result, heap(), stale); }),
            "[PLUGIN::BACKTEST] The first arg must be a valid backtest engine.");
}

TEST_F(CompiledAccessors, CryptocurrencyAccessorsAnswerWithTheAccountsInstances) {
  BacktestEngine& crypto = compiledCryptoEngine();
  // The strings are held in named variables so that they outlive each call whose compiled
  // arguments are made from them.
  ConstantPtr symbol = str("BTCUSDT"), spot = str("spot"), futures = str("futures");
  FalcoreValue result;
  auto position = reinterpret_cast<CompiledAccessorWithCount>(boundImplementation("getCryptocurrencyPosition"));
  FalcoreValue positionArgs[3] = {longValue(crypto.handle()), Falcore::toFalcoreValue(symbol),
                                  Falcore::toFalcoreValue(spot)};
  position(&result, heap(), positionArgs, 3);
  ASSERT_EQ(result.type, FalcoreValue::COUNTER);
  EXPECT_EQ(attribute(result.payload.object, "symbol")->getString(), "BTCUSDT");
  EXPECT_EQ(attribute(result.payload.object, "accountType")->getString(), "spot");
  // A symbol that was never traded still gets a full instance, with a zero at eight decimals
  // rather than a null.
  EXPECT_EQ(attribute(result.payload.object, "longPosition")->getString(), "0.00000000");
  // The engine keeps the answer for the caller.
  EXPECT_EQ(crypto.compiledAccessorResults[5].get(), result.payload.object);

  auto portfolio =
      reinterpret_cast<CompiledAccessorWithCount>(boundImplementation("getCryptocurrencyTotalPortfolios"));
  FalcoreValue portfolioArgs[2] = {longValue(crypto.handle()), Falcore::toFalcoreValue(futures)};
  portfolio(&result, heap(), portfolioArgs, 2);
  ASSERT_EQ(result.type, FalcoreValue::COUNTER);
  EXPECT_EQ(attribute(result.payload.object, "accountType")->getString(), "futures");
  // The config gave cash as a double; the account reports it as a decimal with eight places.
  EXPECT_EQ(attribute(result.payload.object, "cash")->getString(), "10000.00000000");
  EXPECT_EQ(crypto.compiledAccessorResults[4].get(), result.payload.object);

  // An account the engine does not have fails there; the engine's heap is the one it had.
  Heap* before = crypto.heap;
  ConstantPtr stock = str("stock");
  FalcoreValue unknown[2] = {longValue(crypto.handle()), Falcore::toFalcoreValue(stock)};
  EXPECT_EQ(failure([&] { portfolio(&result, heap(), unknown, 2); }), "[PLUGIN::BACKTEST] unknown accountType: stock");
  // Compared after the exception, so a heap that is put back only on normal return would show up
  // here.
  EXPECT_EQ(crypto.heap, before);
}

}  // namespace vlm::BacktestPlugin
