// The queries of an engine's money and results: total portfolios (current and daily),
// the return summary, today's profit and the last prices. Each locks its engine, reads
// its further arguments as the engine's kind takes them and returns the engine's answer
// unchanged.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/multi_asset_front_end.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

namespace account_queries {

// The engines of several accounts read an account argument; the others do not.
int accountTotal(const BacktestEngine& engine, int withoutAccount) {
  const int group = engine.config.strategyGroup;
  return group == CRYPTO_GROUP || group == MULTI_ASSET_GROUP ? withoutAccount + 1 : withoutAccount;
}

// Reads the engine entry and then (engine, account) up to the kind's count; the account.
std::string readQueryAccount(const PluginArguments& args, const BacktestEngine& engine) {
  PluginArgumentReader reader(args, engineAccountArgs, 1, accountTotal(engine, 1));
  long long handle = 0;
  std::string account;
  readPluginArgumentString(readPluginArgumentLong(reader, handle), account);
  return account;
}

}  // namespace account_queries

using namespace account_queries;

std::string readSymbolArgument(const PluginArguments& args, const BacktestEngine& engine, int minimum,
                               std::string* account) {
  PluginArgumentReader reader(args, engineSymbolAccountArgs, minimum,
                              engine.config.strategyGroup == MULTI_ASSET_GROUP ? 3 : 2);
  long long handle = 0;
  std::string symbol, given;
  readPluginArgumentString(readPluginArgumentString(readPluginArgumentLong(reader, handle), symbol), given);
  if (account) *account = given;
  return symbol;
}

ConstantPtr BacktestEngineRegistry::getGroupTotalPortfolios(PluginArguments& args, int group, const char* function) {
  checkArgumentCount(args, 1, function);
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (engine->config.strategyGroup != group) {
    const char* kind = group == STOCK_GROUP ? "stock" : group == FUTURES_GROUP ? "futures" : "option";
    throwBacktestError(std::string("only ") + kind + " engine support " + function);
  }
  return engine->computeRealTimeTotalPortfolios();
}

ConstantPtr BacktestEngineRegistry::getTodayPnl(PluginArguments& args) {
  checkArgumentCount(args, 1, "getTodayPnl");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  // The symbol is required: a call with only the engine fails before the engine runs.
  std::string account;
  std::string symbol = readSymbolArgument(args, *engine, 2, &account);
  return engine->getTodayPnl(symbol, account);
}

ConstantPtr BacktestEngineRegistry::getLastestPrices(PluginArguments& args) {
  checkArgumentCount(args, 1, "getLastestPrices");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  std::string symbol = readSymbolArgument(args, *engine);
  if (isMultiAsset(*engine)) return multiAssetGetLastestPrices(engine, args);
  return engine->getLastestPrices(symbol);
}

}  // namespace vlm::BacktestPlugin
