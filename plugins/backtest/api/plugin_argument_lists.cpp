/*
 * Holds the argument lists and the readers that turn a call's arguments into text or an open-order
 * filter. A PluginArgumentReader walks the call along one list, so the reads must come in that
 * list's order, starting with the engine, which is read into a handle and dropped.
 */
#include "plugins/backtest/api/plugin_argument_lists.h"

#include "engine/values/constant.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

namespace argument_lists {

// These specs are defined ahead of the lists, which copy them during static initialization.
const PluginArgumentSpec engine{"engine", DT_RESOURCE, DF_SCALAR, 0};
const PluginArgumentSpec symbol{"symbol", DT_STRING, DF_SCALAR, 0};
const PluginArgumentSpec account{"account", DT_STRING, DF_SCALAR, 0};
const PluginArgumentSpec orders{"orders", DT_INT, DF_VECTOR, INTEGRAL};
const PluginArgumentSpec label{"label", DT_STRING, DF_SCALAR, 0};
const PluginArgumentSpec queuePosition{"outputQueuePosition", DT_BOOL, DF_SCALAR, 0};

}  // namespace argument_lists

using namespace argument_lists;

const std::vector<PluginArgumentSpec> engineSymbolAccountArgs{engine, symbol, account};
const std::vector<PluginArgumentSpec> engineAccountArgs{engine, account};
const std::vector<PluginArgumentSpec> openOrderFilterArgs{engine, symbol, orders, label, account};
// Shares its first four places with openOrderFilterArgs; the fifth is a BOOL here and the account
// there, so readOpenOrderFilter suits such a call up to a `total` of 4.
const std::vector<PluginArgumentSpec> openOrderQueryArgs{engine, symbol, orders, label, queuePosition, account};

std::string readTextAfterEngine(const std::vector<ConstantPtr>& args, const std::vector<PluginArgumentSpec>& specs,
                                int total) {
  PluginArgumentReader reader(args, specs, 1, total);
  long long handle = 0;
  std::string text;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, text);
  return text;
}

OpenOrderFilter readOpenOrderFilter(const std::vector<ConstantPtr>& args, int total) {
  PluginArgumentReader reader(PluginArgumentReader::InPlace{}, args, openOrderFilterArgs, 1, total);
  long long handle = 0;
  OpenOrderFilter filter;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, filter.symbol);
  readPluginArgumentLongVector(reader, filter.orderIds);
  readPluginArgumentString(reader, filter.label);
  readPluginArgumentString(reader, filter.account);
  return filter;
}

std::string optionalTextArgument(const std::vector<ConstantPtr>& args, size_t position, const std::string& fallback,
                                 const char* function, const char* message) {
  // Tested first, as it also covers a position past the end, where args[position] must not be
  // read.
  if (isOmitted(args, position)) return fallback;
  if (!isScalarOfType(args[position], DT_STRING)) throwBacktestArgumentError(function, message);
  return args[position]->getString();
}

}  // namespace vlm::BacktestPlugin
