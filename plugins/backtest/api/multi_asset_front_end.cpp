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
  PluginArgumentReader reader(args, engineSymbolAccountArgs, 1, 3);
  long long handle = 0;
  std::string symbol, account;
  readPluginArgumentString(readPluginArgumentString(readPluginArgumentLong(reader, handle), symbol), account);
  return {symbol, account};
}

}  // namespace multi_asset_front_end

using namespace multi_asset_front_end;

bool isMultiAsset(const BacktestEngine& engine) { return engine.config.strategyGroup == MULTI_ASSET_GROUP; }

MultiBacktestEngine& asMultiAsset(const BacktestEnginePtr& engine) {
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

ConstantPtr multiAssetGetOpenOrders(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  PluginArgumentReader reader(args, openOrderQueryArgs, 1, 6);
  long long handle = 0;
  std::string symbol, label, account;
  std::vector<long long> orderIds;
  bool queuePosition = false;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentLongVector(reader, orderIds);
  readPluginArgumentString(reader, label);
  readPluginArgumentBool(reader, queuePosition);
  readPluginArgumentString(reader, account);
  return asMultiAsset(engine).getOpenOrders(heap, symbol, orderIds, label, queuePosition, account);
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

ConstantPtr multiAssetSetSecurityReferenceData(const BacktestEnginePtr& engine, const PluginArguments& args) {
  asMultiAsset(engine).setSecurityReferenceData(args[1].as<Table>(),
                                                accountArgument(args, 2, "setSecurityReferenceData"));
  return voidResult();
}

ConstantPtr multiAssetSetPosition(const BacktestEnginePtr& engine, const PluginArguments& args) {
  static const std::vector<PluginArgumentSpec> setPositionArgs{
      {"engine", DT_RESOURCE, DF_SCALAR, 0},    {"symbol", DT_STRING, DF_SCALAR, 0},
      {"qty", DT_LONG, DF_SCALAR, 0},           {"orderPrice", DT_DOUBLE, DF_SCALAR, 0},
      {"lastPrice", DT_DOUBLE, DF_SCALAR, 0},   {"account", DT_STRING, DF_SCALAR, 0}};
  PluginArgumentReader reader(args, setPositionArgs, 4, 6);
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
  asMultiAsset(engine).setPosition(symbol, qty, orderPrice, lastPrice, account);
  return voidResult();
}

}  // namespace vlm::BacktestPlugin
