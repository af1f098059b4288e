// The argument lists several plugin functions read their arguments against: the engine
// first (its resource, or a LONG handle), then the further arguments by name, form and
// type (or, for the order ids, any integral type).
#pragma once

#include <vector>

#include "plugins/backtest/core/plugin_argument_reader.h"

namespace vlm::BacktestPlugin {

// engine, symbol, account
extern const std::vector<PluginArgumentSpec> engineSymbolAccountArgs;
// engine, account
extern const std::vector<PluginArgumentSpec> engineAccountArgs;
// engine, symbol, orders, label, account
extern const std::vector<PluginArgumentSpec> openOrderFilterArgs;
// engine, symbol, orders, label, outputQueuePosition, account
extern const std::vector<PluginArgumentSpec> openOrderQueryArgs;

}  // namespace vlm::BacktestPlugin
