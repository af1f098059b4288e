/*
 * Leads plugin calls on a multi-asset engine to that engine's own methods, which take an account
 * besides the usual arguments. Each path reads the text arguments, casts the engine with
 * asMultiAsset and passes them to its method. Getters without a symbol take the account as second
 * argument, getters with one take it as third, so the same text in second place means an account
 * to getAvailableCash and a symbol to getPosition.
 */
#include "plugins/backtest/api/multi_asset_front_end.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/plugin_argument_reader.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_front_end {

// The account argument at `position`: "" when omitted.
std::string accountArgument(const PluginArguments& args, size_t position, const char* function) {
  return optionalTextArgument(args, position, "", function, "Param account should be string scalar.");
}

// (engine, symbol, account), the symbol "" when left out.
std::pair<std::string, std::string> symbolAndAccount(const PluginArguments& args) {
  // Accepts one to three arguments. The reads must follow the order of the list, as each one takes
  // the next argument; the engine is read into `handle` just to step past it.
  PluginArgumentReader reader(args, engineSymbolAccountArgs, 1, 3);
  long long handle = 0;
  std::string symbol, account;
  readPluginArgumentString(readPluginArgumentString(readPluginArgumentLong(reader, handle), symbol), account);
  return {symbol, account};
}

}  // namespace multi_asset_front_end

using namespace multi_asset_front_end;

// Judged by the configured group, while asMultiAsset judges by the object's class.
bool isMultiAsset(const BacktestEngine& engine) { return engine.config.strategyGroup == MULTI_ASSET_GROUP; }

MultiBacktestEngine& asMultiAsset(const BacktestEnginePtr& engine) {
  // The pointer form of the cast gives null for another engine class, which becomes a backtest
  // error instead of std::bad_cast. The reference returned is valid only while the engine object
  // is kept alive.
  auto* multi = dynamic_cast<MultiBacktestEngine*>(engine.get());
  if (!multi) throwBacktestError("The engine is not a multi-asset engine.");
  return *multi;
}

ConstantPtr multiAssetGetAvailableCash(const BacktestEnginePtr& engine, const PluginArguments& args) {
  return asMultiAsset(engine).getAvailableCash(accountArgument(args, 1, "getAvailableCash"));
}

ConstantPtr multiAssetGetTradeDetails(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  return asMultiAsset(engine).getTradeDetails(heap, accountArgument(args, 1, "getTradeDetails"));
}

ConstantPtr multiAssetGetPosition(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  auto [symbol, account] = symbolAndAccount(args);
  return asMultiAsset(engine).getPosition(heap, symbol, account);
}

ConstantPtr multiAssetGetLastestPrices(const BacktestEnginePtr& engine, const PluginArguments& args) {
  auto [symbol, account] = symbolAndAccount(args);
  return asMultiAsset(engine).getLastPrice(symbol, account);
}

ConstantPtr multiAssetGetDailyPosition(const BacktestEnginePtr& engine, const PluginArguments& args) {
  auto [symbol, account] = symbolAndAccount(args);
  return asMultiAsset(engine).getDailyPosition(symbol, account);
}

ConstantPtr multiAssetGetTotalPortfolios(const BacktestEnginePtr& engine, const PluginArguments& args) {
  return asMultiAsset(engine).getTotalPortfolios(accountArgument(args, 1, "getTotalPortfolios"));
}

// The size is tested before args[2] is read, so a two-argument call gets the message as well.
ConstantPtr multiAssetSetSecurityReferenceData(const BacktestEnginePtr& engine, const PluginArguments& args) {
  // The account is required here: a third argument that is a STRING scalar.
  if (args.size() < 3 || !isScalarOfType(args[2], DT_STRING))
    throwBacktestArgumentError("setSecurityReferenceData", "Fail to get account argumnet, should be string scalar type.");
  asMultiAsset(engine).setSecurityReferenceData(args[1].as<Table>(), args[2]->getString());
  return voidResult();
}

}  // namespace vlm::BacktestPlugin
