// Positions set and changed from outside the quotation stream (setPosition,
// updatePosition) and the result queries of single-account engines: positions, daily
// positions and portfolios, open orders, the return summary and the real-time output
// tables. Each locks its engine, reads its further arguments and returns the engine's
// answer unchanged.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace position_queries {

const PluginArgumentSpec engineSpec{"engine", DT_RESOURCE, DF_SCALAR, 0};
const std::vector<PluginArgumentSpec> setPositionArgs{engineSpec,
                                                      {"symbol", DT_STRING, DF_SCALAR, 0},
                                                      {"qty", DT_LONG, DF_SCALAR, 0},
                                                      {"orderPrice", DT_DOUBLE, DF_SCALAR, 0},
                                                      {"lastPrice", DT_DOUBLE, DF_SCALAR, 0},
                                                      {"account", DT_STRING, DF_SCALAR, 0}};

bool multiAccount(const BacktestEngine& engine) {
  const int group = engine.config.strategyGroup;
  return group == CRYPTO_GROUP || group == MULTI_ASSET_GROUP;
}

void requireSingleAccount(const BacktestEngine& engine, const char* function) {
  if (multiAccount(engine))
    throwBacktestError(std::string(function) + " is not available yet for this strategy group.");
}

std::string readSymbol(const PluginArguments& args) {
  PluginArgumentReader reader(args, engineSymbolAccountArgs, 1, 2);
  long long handle = 0;
  std::string symbol;
  readPluginArgumentString(readPluginArgumentLong(reader, handle), symbol);
  return symbol;
}

// One output table of `key` (null when absent); another form is refused.
TablePtr outputEntry(const DictionaryPtr& output, const char* key, bool& present) {
  ConstantPtr value = lookupKey(output, key);
  present = value && !value->isNull();
  if (!present) return TablePtr();
  if (!value->isTable()) throwBacktestError(std::string(key) + " must be a Table for setTradingOutput");
  return value.as<Table>();
}

// The record of an output dictionary: "ohlc" falls back to "kline" and "snapshot_ohlc" to
// "snapshot_kline".
RealTimeOutputTables readOutputTables(const DictionaryPtr& output) {
  using R = RealTimeOutputTables;
  RealTimeOutputTables record;
  const std::pair<const char*, int> keys[] = {
      {"position", R::POSITION},     {"totalPortfolios", R::TOTAL_PORTFOLIOS}, {"tradeDetails", R::TRADE_DETAILS},
      {"dailyPosition", R::DAILY_POSITION}, {"dailyTotalPortfolios", R::DAILY_TOTAL_PORTFOLIOS},
      {"snapshot", R::SNAPSHOT},     {"transaction", R::TRANSACTION},          {"trade", R::TRADE},
      {"entrust", R::ENTRUST},       {"tick", R::TICK},                        {"ohlc", R::KLINE},
      {"secuPosition", R::SECU_POSITION}, {"tradingPosition", R::TRADING_POSITION},
      {"secuLendingPosition", R::SECU_LENDING_POSITION}};
  bool present = false;
  for (const auto& [key, role] : keys) record.tables[static_cast<size_t>(role)] = outputEntry(output, key, present);
  outputEntry(output, "ohlc", present);
  if (!present) record.tables[R::KLINE] = outputEntry(output, "kline", present);
  record.tables[R::SNAPSHOT_KLINE] = outputEntry(output, "snapshot_ohlc", present);
  if (!present) record.tables[R::SNAPSHOT_KLINE] = outputEntry(output, "snapshot_kline", present);
  return record;
}

}  // namespace position_queries

using namespace position_queries;

ConstantPtr BacktestEngineRegistry::getPosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  requireSingleAccount(*engine, "getPosition");
  return engine->getPosition(heap, readSymbol(args));
}

ConstantPtr BacktestEngineRegistry::setPosition(PluginArguments& args) {
  checkArgumentCount(args, 4, "setPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  PluginArgumentReader reader(args, setPositionArgs, 4, engine->config.strategyGroup == MULTI_ASSET_GROUP ? 6 : 5);
  long long handle = 0, qty = 0;
  std::string symbol, account;
  double orderPrice = 0, lastPrice = 0;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentLong(reader, qty);
  readPluginArgumentDouble(reader, orderPrice);
  readPluginArgumentDouble(reader, lastPrice);
  readPluginArgumentString(reader, account);
  if (lastPrice == 0.0) lastPrice = orderPrice;
  engine->setPosition(symbol, qty, orderPrice, lastPrice);
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::updatePosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 3, "updatePosition");
  const char* function = "updatePosition";
  // The arguments are checked before the engine is looked at.
  if (!isScalarOfType(args[1], DT_STRING))
    throwBacktestArgumentError(function, "The 2nd arg symbol must be a string scalar.");
  if (!args[2]->isScalar() || args[2]->getCategory() != INTEGRAL)
    throwBacktestArgumentError(function, "The 3rd arg qty must be a integral scalar.");
  double price = 0.0;
  if (!isOmitted(args, 3)) {
    if (!isScalarOfType(args[3], DT_DOUBLE))
      throwBacktestArgumentError(function, "The 4th arg price must be a double scalar.");
    price = args[3]->getDouble();
  }
  const std::string symbol = args[1]->getString();
  const long long qty = args[2]->getLong();
  if (qty == 0) throwBacktestArgumentError(function, "in updatePosition, qty cannot be 0.");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (engine->config.strategyGroup != BOND_GROUP)
    throwBacktestArgumentError(function, "only bond backtest support updatePosition.");
  return static_cast<BondBacktestEngine&>(*engine).updatePosition(heap, symbol, qty, price);
}

ConstantPtr BacktestEngineRegistry::getDailyPosition(Heap*, PluginArguments& args) {
  checkArgumentCount(args, 1, "getDailyPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  requireSingleAccount(*engine, "getDailyPosition");
  return engine->getDailyPosition(readSymbol(args));
}

ConstantPtr BacktestEngineRegistry::getDailyTotalPortfolios(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getDailyTotalPortfolios");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  requireSingleAccount(*engine, "getDailyTotalPortfolios");
  return engine->getDailyTotalPortfolios(heap, std::string());
}

ConstantPtr BacktestEngineRegistry::getTotalPortfolios(Heap*, PluginArguments& args) {
  checkArgumentCount(args, 1, "getTotalPortfolios");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  requireSingleAccount(*engine, "getTotalPortfolios");
  return engine->computeRealTimeTotalPortfolios();
}

ConstantPtr BacktestEngineRegistry::getReturnSummary(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getReturnSummary");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  requireSingleAccount(*engine, "getReturnSummary");
  return engine->getReturnSummary(heap);
}

ConstantPtr BacktestEngineRegistry::backtestGetOpenOrders(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "backtestGetOpenOrders");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  requireSingleAccount(*engine, "backtestGetOpenOrders");
  PluginArgumentReader reader(args, openOrderQueryArgs, 1, 5);
  long long handle = 0;
  std::string symbol, label;
  std::vector<long long> orderIds;
  bool queuePosition = false;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentLongVector(reader, orderIds);
  readPluginArgumentString(reader, label);
  readPluginArgumentBool(reader, queuePosition);
  return engine->getOpenOrders(heap, symbol, orderIds, label, queuePosition);
}

ConstantPtr BacktestEngineRegistry::setRealTimeOutputTable(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 2, "setRealTimeOutputTable");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  const ConstantPtr& output = args[1];
  if (!output->isDictionary() || output.as<Dictionary>()->getKeyType() != DT_STRING ||
      output.as<Dictionary>()->getValueType() != DT_ANY)
    throwBacktestArgumentError("setRealTimeOutputTable", "output must be a <string, any> dictionary.");
  requireSingleAccount(*engine, "setRealTimeOutputTable");
  engine->setRealTimeOutputTable(heap, readOutputTables(output.as<Dictionary>()));
  return voidResult();
}

}  // namespace vlm::BacktestPlugin
