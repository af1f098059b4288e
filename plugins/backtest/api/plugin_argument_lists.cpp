#include "plugins/backtest/api/plugin_argument_lists.h"

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

namespace argument_lists {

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
const std::vector<PluginArgumentSpec> openOrderQueryArgs{engine, symbol, orders, label, queuePosition, account};

}  // namespace vlm::BacktestPlugin
