// The plugin functions' paths for cryptocurrency engines (strategy group 5): they read
// their arguments as those engines take them (an account name, the five arguments of
// submitOrder) and run with the caller's heap as the engine's heap, restored afterwards.
// Each is called by its registry operation after the engine was found and locked.
#pragma once

#include <string>
#include <vector>

#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/core/strategy_callbacks.h"
#include "plugins/backtest/core/real_time_outputs.h"

namespace vlm::BacktestPlugin {

class Cryptocurrency;

// The engine as a cryptocurrency engine (the engine's checked cast).
Cryptocurrency& asCryptocurrency(const BacktestEnginePtr& engine);

// Creation: the engine, then its contract terms from the security reference table.
BacktestEnginePtr buildCryptocurrencyEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                                            const TablePtr& securityInfo);
// The callbacks by id go to the engine, whose initialize then runs at once.
void installCryptoCallbacks(Heap* heap, const BacktestEnginePtr& engine, CallbackMap& callbacks);

ConstantPtr cryptoSubmitOrder(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoCancelOrder(Heap* heap, const BacktestEnginePtr& engine, const std::string& symbol,
                              const std::vector<long long>& orderIds, const std::string& label,
                              const std::string& account);
ConstantPtr cryptoSubscribeIndicator(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
void cryptoSetRealTimeOutputTable(Heap* heap, const BacktestEnginePtr& engine, const RealTimeOutputTables& spot,
                                  const RealTimeOutputTables& futures, const RealTimeOutputTables& option);

// Queries; `args` are the plugin function's arguments (the engine first).
ConstantPtr cryptoGetAvailableCash(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoGetTotalPortfolios(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoGetDailyTotalPortfolios(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoGetReturnSummary(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoGetPosition(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoGetDailyPosition(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoGetOpenOrders(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args);
ConstantPtr cryptoGetTradeDetails(Heap* heap, const BacktestEnginePtr& engine, const std::string& account);
ConstantPtr cryptoGenIndicatorColumns(Heap* heap, const BacktestEnginePtr& engine, const std::string& kind,
                                      const std::string& account);

}  // namespace vlm::BacktestPlugin
