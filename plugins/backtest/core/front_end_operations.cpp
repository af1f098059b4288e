// The engine operations the plugin functions reach directly: the onTimer schedule, the
// kept callbacks, the day end on request, and the entry points of cancels and indicator
// subscriptions.
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/timer_schedule.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

void BacktestEngine::setOnTimer(const ConstantPtr& onTimer) {
  TimerMap timers = setOnTimeCallback(onTimer, config.dataType == 4, dayFrequencyTimer);
  timerCallbacks.swap(timers);
  if (config.strategyGroup == MULTI_ASSET_GROUP && !timerCallbacks.empty())
    throwBacktestError("Not support onTimer in multiAsset backtest yet.");
}

void BacktestEngine::keepEventCallbacks(const ConstantPtr& callbacks) {
  config.eventCallbacks = callbacks ? callbacks->getValue().as<Dictionary>() : DictionaryPtr();
}

void BacktestEngine::triggerDailySettlement(Heap* callerHeap) {
  if (processingMatchResults) throwBacktestError("Not support to invoke triggerDailySettlement when handling trade orders.");
  if (isBacktestMode) throwBacktestError("Not support to invoke triggerDailySettlement when isBacktestMode is true.");
  manualSettlement = true;
  handleAfterTrade(callerHeap, true);
}

ConstantPtr BacktestEngine::cancelOrder(Heap*, const std::string&, const std::vector<long long>&, const std::string&) {
  notImplemented("cancelOrder");
}

void BacktestEngine::subscribeIndicator(Heap*, const std::string&, const ConstantPtr&, const std::string&) {
  notImplemented("subscribeIndicator");
}

}  // namespace vlm::BacktestPlugin
