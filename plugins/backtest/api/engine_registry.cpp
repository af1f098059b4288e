#include "plugins/backtest/api/engine_registry.h"

#include "engine/runtime/blocking_region.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

BacktestEngineRegistry& getBacktestEngineRegistry() {
  static BacktestEngineRegistry* registry = new BacktestEngineRegistry();
  return *registry;
}

TablePtr stopBacktestEngine(BacktestEngineRegistry& registry, const ConstantPtr& handle) {
  std::unique_lock<std::recursive_mutex> registryLock(registry.registryMutex);
  BacktestEnginePtr engine;
  if (!handle || (handle->getType() != DT_LONG && handle->getType() != DT_RESOURCE) ||
      !registry.engines.find(handle->getLong(), engine) || !engine.get())
    throwBacktestArgumentError("stopBacktestEngine", "The first arg must be a valid backtest engine.");
  BacktestEngine& target = *engine.get();
  {
    std::unique_lock<std::recursive_mutex> own(target.mutex, std::try_to_lock);
    if (own.owns_lock()) {
      if (target.appending) throwBacktestError("Engine has been stopped by itself on callback.");
      return target.info.getStatusTable();
    }
  }
  std::atomic<bool>& stopRequest = target.info.stoppedByOtherThread;
  stopRequest.store(true, std::memory_order_release);
  // No other creation, drop or stop waits on this one, and the appending thread may need
  // the interpreter while it unwinds.
  registryLock.unlock();
  std::unique_lock<std::recursive_mutex> engineLock = lockBlocking(target.mutex);
  stopRequest.store(false, std::memory_order_release);
  return target.info.getStatusTable();
}

}  // namespace vlm::BacktestPlugin
