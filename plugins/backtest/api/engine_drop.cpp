// Ending and dropping engines: the end marker, the terminated test of the feeding
// functions, dropBacktestEngine by its owner (or an administrator), and the drop of
// every engine when the runtime stops.
#include "engine/runtime/blocking_region.h"
#include "engine/util/util.h"
#include "engine_support/logger.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/function_lookup.h"

namespace vlm::BacktestPlugin {

void checkEngineNotTerminated(const BacktestEngine& engine) {
  if (!engine.info.terminated) return;
  if (!engine.info.lastErrMsg.empty())
    throwBacktestError("The engine was terminated due to receiving an error.(Error msg: " + engine.info.lastErrMsg +
                       ")");
  throwBacktestError("The engine was terminated due to receiving the END quotation.");
}

void checkEngineTakesOrders(const BacktestEngine& engine) {
  // The callbacks of the call that ended the engine (the last quotations and finalize of
  // appendEndMarker) still trade: only calls from outside a feed are refused.
  if (engine.runningFeed != nullptr || engine.appending) return;
  checkEngineNotTerminated(engine);
}

void refuseDuringFeed(const BacktestEngine& engine, const char* operation) {
  const char* running = engine.runningFeed != nullptr ? engine.runningFeed
                        : engine.appending            ? "appendQuotationMsg"
                                                      : nullptr;
  if (running != nullptr) throwBacktestError(std::string("Can't ") + operation + " during " + running + ".");
}

void BacktestEngineRegistry::closeAndRemove(Heap* heap, long long handle, const std::string& name,
                                            BacktestEngine& engine) {
  // Lookups racing with the drop refuse the engine from here on, even if close fails.
  engine.dropped.store(true, std::memory_order_release);
  try {
    engine.close(heap);
  } catch (const std::exception& e) {
    removeEngine(handle);
    log_inst.print(LOG_INFO, " [PluginBacktest] ", "Fail to uninitialize backtest engine ", name, ", ", e.what());
    return;
  }
  removeEngine(handle);
}

ConstantPtr BacktestEngineRegistry::destroyBacktestEngine(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "dropBacktestEngine");
  std::lock_guard<std::recursive_mutex> registryLock(registryMutex);
  const ConstantPtr& argument = args[0];
  if (argument->getType() != DT_RESOURCE && argument->getType() != DT_STRING)
    throwBacktestArgumentError("destroyBacktestEngine", "Must pass a resource or a string in destroyBacktestEngine.");
  std::string name = argument->getString();
  long long handle = 0;
  if (!findHandleByName(name, handle)) throwBacktestError("There is currently no engine named " + name + ".");
  BacktestEnginePtr engine;
  if (!engines.find(handle, engine)) throwBacktestError("Can't get engine with name " + name + ".");
  std::unique_lock<std::recursive_mutex> engineLock(engine->mutex, std::try_to_lock);
  if (!engineLock.owns_lock()) throwBacktestError("Other threads is using this backtest engine.");
  refuseDuringFeed(*engine, "dropBacktestEngine");
  const std::string& owner = engine->info.user;
  if (!owner.empty()) {
    std::string user = getCurrentUserName(heap);
    if (owner != user && !isAdminUser(heap, user))
      throwBacktestError("Can't delete a backtest engine created by another user.");
  }
  closeAndRemove(heap, handle, name, *engine);
  // The engine lock goes before the reference, the registry mutex last.
  engineLock.unlock();
  engine = BacktestEnginePtr();
  return voidResult();
}

void BacktestEngineRegistry::dropAllBacktestEngines(Heap* heap) {
  for (const auto& [handle, name] : listEngines()) {
    try {
      std::unique_lock<std::recursive_mutex> registryLock(registryMutex);
      BacktestEnginePtr engine;
      if (!engines.find(handle, engine)) continue;
      std::unique_lock<std::recursive_mutex> engineLock(engine->mutex, std::try_to_lock);
      if (!engineLock.owns_lock()) {
        // Busy on another thread: ask it to stop at its next step and wait for it,
        // letting go of the registry (and of the interpreter) meanwhile.
        engine->info.stoppedByOtherThread.store(true, std::memory_order_release);
        registryLock.unlock();
        engineLock = lockBlocking(engine->mutex);
        registryLock.lock();
      }
      closeAndRemove(heap, handle, name, *engine);
    } catch (const std::exception& e) {
      log_inst.print(LOG_ERROR, " [PluginBacktest] ", "Fail to drop backtest engine ", name, ", ", e.what());
    }
  }
}

ConstantPtr BacktestEngineRegistry::appendEndMarker(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "appendEndMarker");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  refuseDuringFeed(*engine, "appendEndMarker");
  checkEngineNotTerminated(*engine);
  FeedScope feeding(*engine, "appendEndMarker");
  // The last day end and finalize run to their end whatever the memory limit says, so
  // that an engine whose batches the limit refused can still end (batch_memory.h).
  UnrefusedChange change(engine->batchMemory);
  engine->appendEndMarker(heap);
  return voidResult();
}

}  // namespace vlm::BacktestPlugin
