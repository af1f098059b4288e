// The callbacks of a strategy: their ids, names and parameter counts, the set an engine
// is given, and the check of callbacks handed over as plugin arguments.
#pragma once

#include <array>
#include <string>
#include <unordered_map>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class PluginArgumentReader;

enum CallbackId : int {
  INITIALIZE = 0,
  FINALIZE = 1,
  BEFORE_TRADING = 2,
  AFTER_TRADING = 3,
  ON_BAR = 4,
  ON_SNAPSHOT = 5,
  ON_ORDER = 6,
  ON_TRADE = 7,
};

// "initialize", "finalize", "beforeTrading", "afterTrading", "onBar", "onSnapshot",
// "onOrder", "onTrade" by id.
extern const std::array<std::string, 8> callbackNames;
// 1, 1, 1, 1, 3, 3, 2, 2 by id.
extern const std::array<int, 8> callbackParameterCounts;

// The callbacks an engine is given when a strategy is attached; any may be null. onBar is
// the onTick callback on tick data (data types 0, 5 and 6).
struct StrategyCallbacks {
  FunctionDefPtr initialize;
  FunctionDefPtr beforeTrading;
  FunctionDefPtr onBar;
  FunctionDefPtr onSnapshot;
  FunctionDefPtr onOrder;
  FunctionDefPtr onTrade;
  FunctionDefPtr afterTrading;
  FunctionDefPtr finalize;
  FunctionDefPtr onTransaction;
};

using CallbackMap = std::unordered_map<int, FunctionDefPtr>;

// Reads eight callback arguments at the reader's cursor, in the order initialize,
// beforeTrading, onBar, onSnapshot, onOrder, onTrade, afterTrading, finalize (anything but
// a function scalar counts as absent), and checks them: a function must have its
// callback's parameter count ("[PLUGIN::BACKTEST] onBar expect 3 parameter(s), but f has
// 2"); initialize, finalize, beforeTrading, onOrder and onTrade are required
// ("[PLUGIN::BACKTEST] initialize is undefined"). Errors are IllegalArgumentException("operator>>").
PluginArgumentReader& checkStrategyCallbacks(PluginArgumentReader& reader, CallbackMap& callbacks);

}  // namespace vlm::BacktestPlugin
