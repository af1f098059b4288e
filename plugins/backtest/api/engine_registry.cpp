/*
 * Keeps the backtest engines findable by handle and by name, and stops a running one on request.
 * Registration fills two maps that must agree on their handles: one leads to the name, the other
 * to the engine. Listing and name lookup work on a copy of the name map's entries, while stopping
 * goes from the handle to the engine, then to the engine's own mutex and stop flag.
 */
#include "plugins/backtest/api/engine_registry.h"

#include <algorithm>

#include "engine/runtime/blocking_region.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace registry_detail {

// The body of an engine resource's close procedure: releasing a resource value leaves
// its engine alone; only dropBacktestEngine drops an engine.
ConstantPtr keepEngine(Heap*, std::vector<ConstantPtr>&) { return Util::nullConstant(); }

}  // namespace registry_detail

BacktestEngineRegistry& getBacktestEngineRegistry() {
  // The static pointer is initialised once, even with concurrent first callers. The object is
  // never deleted, so no destructor runs at exit while other threads might still use the maps.
  static BacktestEngineRegistry* registry = new BacktestEngineRegistry();
  return *registry;
}

ConstantPtr makeEngineResource(long long handle, const std::string& name, Heap* heap) {
  FunctionDefPtr onClose = Util::createSystemProcedure("backtestEngine onClose()", &registry_detail::keepEngine, 1, 1);
  return Util::createResource(handle, name, onClose, heap);
}

void checkArgumentCount(const PluginArguments& args, size_t count, const char* function) {
  if (args.size() < count)
    throwBacktestArgumentError(function,
                               std::string(function) + " needs at least " + std::to_string(count) + " arguments.");
}

void BacktestEngineRegistry::registerEngine(long long handle, const std::string& name,
                                            const BacktestEnginePtr& engine) {
  try {
    engineNames.insert(handle, name);
    engines.insert(handle, engine);
  } catch (...) {
    // Neither map keeps half a registration.
    engineNames.erase(handle);
    // Erasing in both maps covers a failure at either insert; the rethrow lets the caller see the
    // original error.
    engines.erase(handle);
    throw;
  }
}

void BacktestEngineRegistry::removeEngine(long long handle) {
  engineNames.erase(handle);
  engines.erase(handle);
}

std::vector<std::pair<int64_t, std::string>> BacktestEngineRegistry::listEngines() const {
  std::vector<std::pair<int64_t, std::string>> entries;
  engineNames.list(entries);
  // Handles grow with every engine made, so this is the order of creation.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

bool BacktestEngineRegistry::findHandleByName(const std::string& name, long long& handle) const {
  std::vector<std::pair<int64_t, std::string>> entries;
  engineNames.list(entries);
  // Stops at the first match in the map's own order, not by age. Without a match `handle` keeps
  // the value the caller gave it.
  for (const auto& [id, registered] : entries) {
    if (registered == name) {
      handle = id;
      return true;
    }
  }
  return false;
}

ConstantPtr BacktestEngineRegistry::getBacktestEngineList(Heap* heap) {
  DictionaryPtr list = createStringAnyDictionary();
  for (const auto& [handle, name] : listEngines())
    list->set(Util::createString(name), makeEngineResource(handle, name, heap));
  return list;
}

TablePtr stopBacktestEngine(BacktestEngineRegistry& registry, const ConstantPtr& handle) {
  std::unique_lock<std::recursive_mutex> registryLock(registry.registryMutex);
  BacktestEnginePtr engine;
  // The type is tested before getLong() reads the handle, and `engine` is filled only by a
  // successful find.
  if (!handle || (handle->getType() != DT_LONG && handle->getType() != DT_RESOURCE) ||
      !registry.engines.find(handle->getLong(), engine) || !engine.get())
    throwBacktestArgumentError("stopBacktestEngine", "The first arg must be a valid backtest engine.");
  BacktestEngine& target = *engine.get();
  {
    // The mutex is recursive, so this try succeeds in two cases: nobody holds the engine, or this
    // very thread does, from inside a callback. The test of `appending` and `runningFeed` tells
    // them apart.
    std::unique_lock<std::recursive_mutex> own(target.mutex, std::try_to_lock);
    if (own.owns_lock()) {
      if (target.appending || target.runningFeed != nullptr) throwBacktestError("Engine has been stopped by itself on callback.");
      return target.info.getStatusTable();
    }
  }
  std::atomic<bool>& stopRequest = target.info.stoppedByOtherThread;
  // Raised before waiting: the appending thread holds the engine mutex and gives it up early only
  // if it sees this flag.
  stopRequest.store(true, std::memory_order_release);
  // No other creation, drop or stop waits on this one, and the appending thread may need
  // the interpreter while it unwinds.
  registryLock.unlock();
  std::unique_lock<std::recursive_mutex> engineLock = lockBlocking(target.mutex);
  // Cleared under the engine lock, so that the next append does not stop on a request already
  // served.
  stopRequest.store(false, std::memory_order_release);
  return target.info.getStatusTable();
}

}  // namespace vlm::BacktestPlugin
