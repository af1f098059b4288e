// The argument lists several plugin functions read their arguments against: the engine
// first (its resource, or a LONG handle), then the further arguments by name, form and
// type (or, for the order ids, any integral type).
#pragma once

#include <string>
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

// The text that follows the engine in a call read against `specs` (engine, text, ...)
// of at most `total` arguments: "" when it is absent.
std::string readTextAfterEngine(const std::vector<ConstantPtr>& args, const std::vector<PluginArgumentSpec>& specs,
                                int total);

// The conditions of a cancel or of an open-order query, read against openOrderFilterArgs
// up to `total` arguments; absent ones are empty.
struct OpenOrderFilter {
  std::string symbol;
  std::vector<long long> orderIds;
  std::string label;
  std::string account;
};
OpenOrderFilter readOpenOrderFilter(const std::vector<ConstantPtr>& args, int total);

// An optional STRING argument at `position`: `fallback` when it is omitted; any other
// value raises `message` under `function`'s name.
std::string optionalTextArgument(const std::vector<ConstantPtr>& args, size_t position, const std::string& fallback,
                                 const char* function, const char* message);

}  // namespace vlm::BacktestPlugin
