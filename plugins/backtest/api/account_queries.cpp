// The queries of positions, open orders, portfolios, return summaries and indicator
// layouts, and the binding of real-time output tables. Each locks its engine, reads its
// arguments as the engine's kind takes them and hands the call to the engine: the
// cryptocurrency engine by account name, the others through their virtual operations.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/api/crypto_front_end.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace account_queries {

bool isCrypto(const BacktestEnginePtr& engine) { return engine->config.strategyGroup == CRYPTO_GROUP; }

// One output entry from the dictionary: null when absent, else it must be a table.
TablePtr outputEntry(const DictionaryPtr& output, const char* key, bool& present) {
  ConstantPtr value = lookupKey(output, key);
  present = value && !value->isNull();
  if (!present) return TablePtr();
  if (!value->isTable()) throwBacktestError(std::string(key) + " must be a Table for setTradingOutput");
  return value.as<Table>();
}

// Fills a record from an output dictionary (null: an empty one) by the output keys;
// "ohlc" falls back to "kline" and "snapshot_ohlc" to "snapshot_kline".
void setTradingOutput(RealTimeOutputTables& record, const ConstantPtr& given) {
  DictionaryPtr output = given && given->isDictionary() ? given.as<Dictionary>() : createStringAnyDictionary();
  using R = RealTimeOutputTables;
  const std::pair<const char*, int> keys[] = {{"position", R::POSITION},
                                              {"totalPortfolios", R::TOTAL_PORTFOLIOS},
                                              {"tradeDetails", R::TRADE_DETAILS},
                                              {"dailyPosition", R::DAILY_POSITION},
                                              {"dailyTotalPortfolios", R::DAILY_TOTAL_PORTFOLIOS},
                                              {"snapshot", R::SNAPSHOT},
                                              {"transaction", 8},
                                              {"trade", R::TRADE},
                                              {"entrust", R::ENTRUST},
                                              {"tick", R::TICK},
                                              {"ohlc", R::KLINE},
                                              {"secuPosition", 12},
                                              {"tradingPosition", 13},
                                              {"secuLendingPosition", 14}};
  bool present = false;
  for (const auto& [key, slot] : keys) record.tables[static_cast<size_t>(slot)] = outputEntry(output, key, present);
  outputEntry(output, "ohlc", present);
  if (!present) record.tables[R::KLINE] = outputEntry(output, "kline", present);
  record.tables[R::SNAPSHOT_KLINE] = outputEntry(output, "snapshot_ohlc", present);
  if (!present) record.tables[R::SNAPSHOT_KLINE] = outputEntry(output, "snapshot_kline", present);
}

}  // namespace account_queries

using namespace account_queries;

ConstantPtr BacktestEngineRegistry::getPosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetPosition(heap, engine, args);
  std::string symbol = readTextAfterEngine(args, engineSymbolAccountArgs, 2);
  return engine->getPosition(heap, symbol);
}

ConstantPtr BacktestEngineRegistry::getDailyPosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getDailyPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetDailyPosition(heap, engine, args);
  return engine->getDailyPosition(readTextAfterEngine(args, engineSymbolAccountArgs, 2));
}

ConstantPtr BacktestEngineRegistry::backtestGetOpenOrders(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "backtestGetOpenOrders");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetOpenOrders(heap, engine, args);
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

ConstantPtr BacktestEngineRegistry::getTotalPortfolios(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getTotalPortfolios");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetTotalPortfolios(heap, engine, args);
  return engine->computeRealTimeTotalPortfolios();
}

ConstantPtr BacktestEngineRegistry::getDailyTotalPortfolios(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getDailyTotalPortfolios");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetDailyTotalPortfolios(heap, engine, args);
  return engine->getDailyTotalPortfolios(heap, std::string());
}

ConstantPtr BacktestEngineRegistry::getReturnSummary(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getReturnSummary");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetReturnSummary(heap, engine, args);
  return engine->getReturnSummary(heap);
}

ConstantPtr BacktestEngineRegistry::genIndicatorColumns(Heap* heap, PluginArguments& args) {
  // The argument tests come before the engine is looked at.
  std::string kind = optionalTextArgument(args, 1, "", "genIndicatorColumns", "marketDataType must be a string scalar.");
  if (kind == "ohlc") kind = "kline";
  else if (kind == "snapshot_ohlc") kind = "snapshot_kline";
  std::string account = optionalTextArgument(args, 2, "stock", "genIndicatorColumns", "accountType must be a string scalar.");
  checkArgumentCount(args, 1, "genIndicatorColumns");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGenIndicatorColumns(heap, engine, kind, account);
  return engine->genIndicatorColumns(heap, kind);
}

ConstantPtr BacktestEngineRegistry::setRealTimeOutputTable(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 2, "setRealTimeOutputTable");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  const ConstantPtr& output = args[1];
  if (!output->isDictionary() || output.as<Dictionary>()->getKeyType() != DT_STRING ||
      output.as<Dictionary>()->getValueType() != DT_ANY)
    throwBacktestArgumentError("setRealTimeOutputTable", "output must be a <string, any> dictionary.");
  DictionaryPtr byKey = output.as<Dictionary>();
  if (isCrypto(engine)) {
    RealTimeOutputTables spot, futures, option;
    setTradingOutput(spot, lookupKey(byKey, "spot"));
    setTradingOutput(futures, lookupKey(byKey, "futures"));
    setTradingOutput(option, lookupKey(byKey, "option"));
    cryptoSetRealTimeOutputTable(heap, engine, spot, futures, option);
    return voidResult();
  }
  RealTimeOutputTables record;
  setTradingOutput(record, output);
  engine->setRealTimeOutputTable(heap, record);
  return voidResult();
}

}  // namespace vlm::BacktestPlugin
