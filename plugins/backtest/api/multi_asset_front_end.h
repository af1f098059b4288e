// The plugin functions' paths for multi-asset engines (strategy group 6): each reads the
// account argument those engines take (an account string; empty means the stock account
// or, for combined results, every account) and calls the engine's branch. Each is called
// by its registry operation after the engine was found and locked.
#pragma once

#include <string>

#include "plugins/backtest/api/engine_registry.h"

namespace vlm::BacktestPlugin {

class MultiBacktestEngine;

bool isMultiAsset(const BacktestEngine& engine);
// The engine as a multi-asset engine (checked).
MultiBacktestEngine& asMultiAsset(const BacktestEnginePtr& engine);

// `args` are the plugin function's arguments (the engine first).
ConstantPtr multiAssetGetAvailableCash(const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr multiAssetGetTradeDetails(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr multiAssetGetPosition(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr multiAssetGetLastestPrices(const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr multiAssetGetDailyPosition(const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr multiAssetGetTotalPortfolios(const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr multiAssetSetSecurityReferenceData(const BacktestEnginePtr& engine, const PluginArguments& args);

}  // namespace vlm::BacktestPlugin
