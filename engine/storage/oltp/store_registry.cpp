#include "engine/storage/oltp/store_registry.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/velmora_lib.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::oltp {

namespace store_registry_detail {

struct Registry {
  std::mutex mutex;
  std::condition_variable closed;  // a core of the map finished closing
  std::map<std::string, std::weak_ptr<StoreCore>> cores;
  // Cores whose last holder went but that could not write what only their memory held
  // (a store without its log, on a full disk): kept open, owned here, until they are
  // opened again or the runtime stops.
  std::map<std::string, StoreCore*> unsaved;
  bool hookInstalled = false;
};

Registry& registry() {
  static Registry* r = new Registry();  // used until process exit
  return *r;
}

// The failure of the last close of a core this thread ran as its last holder went.
thread_local std::string lastCloseFailure;

// The text of a failure to close `core`, logged.
std::string failureOfClosing(const StoreCore& core, const std::exception& e) noexcept {
  std::string failure = "Closing the store " + core.path() + " failed: " + e.what();
  try {
    log_inst.print(LOG_ERROR, failure);
  } catch (...) {
  }
  return failure;
}

// Closes `core`; its failure is logged and its text returned ("" when it closed).
std::string closeLogged(StoreCore& core) noexcept {
  try {
    core.close();
    return std::string();
  } catch (const std::exception& e) {
    return failureOfClosing(core, e);
  }
}

// The last holder of a core is gone: close it, then let an opener of the same path in.
// A store without its log first writes what only its memory holds; when that fails (a
// full disk) the core stays open, owned by the registry, so that its commits are not
// lost: an opener of the same path gets it back, and its next close (or the runtime's
// stop) writes them again.
void closeCore(StoreCore* core) {
  std::string key = core->canonicalPath();
  bool saved = true;
  try {
    core->saveUnlogged();
  } catch (const std::exception& e) {
    saved = false;
    lastCloseFailure = failureOfClosing(*core, e);
  }
  if (saved) {
    lastCloseFailure = closeLogged(*core);
    delete core;  // the lock file is released before the entry goes
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (!saved) r.unsaved[key] = core;
  auto it = r.cores.find(key);
  if (it != r.cores.end() && it->second.expired()) r.cores.erase(it);
  r.closed.notify_all();
}

std::string canonicalOf(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) throw RuntimeException("The store path '" + path + "' is invalid: " + ec.message() + ".");
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

}  // namespace store_registry_detail

std::shared_ptr<StoreCore> openStore(const std::string& path, const DBOption& options) {
  using namespace store_registry_detail;
  if (path.empty()) throw RuntimeException("The store path must not be empty.");
  std::string key = canonicalOf(path);
  Registry& r = registry();
  // Declared before the lock, so that a core whose last holder this turns out to be is
  // closed (which takes the registry lock) after the lock is let go.
  std::shared_ptr<StoreCore> found;
  std::unique_lock<std::mutex> lock = lockBlocking(r.mutex);
  if (!r.hookInstalled) {
    VelmoraLib::addShutdownHook([] { closeAllStores(); });
    r.hookInstalled = true;
  }
  for (;;) {
    if (auto kept = r.unsaved.find(key); kept != r.unsaved.end()) {
      // A core that could not save its commits when its last holder went: it comes back
      // with them (and saves them again when its holders go again).
      if (!kept->second->options().sameStoreOptions(options))
        throw RuntimeException("The store '" + path + "' is already open with other options.");
      std::shared_ptr<StoreCore> core(kept->second, &closeCore);
      r.unsaved.erase(kept);
      r.cores[key] = core;
      if (!options.readOnly) core->makeWritable();
      return core;
    }
    auto it = r.cores.find(key);
    if (it == r.cores.end()) break;
    found = it->second.lock();
    if (found) {
      if (!found->options().sameStoreOptions(options))
        throw RuntimeException("The store '" + path + "' is already open with other options.");
      if (!options.readOnly) found->makeWritable();
      return found;
    }
    // The core is closing: wait until its files are let go.
    lock.unlock();
    {
      BlockingRegion region;
      std::unique_lock<std::mutex> wait(r.mutex);
      r.closed.wait(wait, [&] {
        auto again = r.cores.find(key);
        return again == r.cores.end() || !again->second.expired();
      });
    }
    lock = lockBlocking(r.mutex);
  }
  std::shared_ptr<StoreCore> core(new StoreCore(path, key, options), &closeCore);
  r.cores[key] = core;
  return core;
}

void closeAllStores() {
  using namespace store_registry_detail;
  Registry& r = registry();
  std::vector<std::shared_ptr<StoreCore>> open;
  {
    std::lock_guard<std::mutex> guard(r.mutex);
    for (auto& [key, weak] : r.cores)
      if (auto core = weak.lock()) open.push_back(core);
    r.cores.clear();
    // The cores kept for their unsaved commits try once more, and are freed after.
    for (auto& [key, core] : r.unsaved) open.emplace_back(core, std::default_delete<StoreCore>());
    r.unsaved.clear();
  }
  std::string firstFailure;
  for (const auto& core : open) {
    std::string failure = closeLogged(*core);
    if (firstFailure.empty()) firstFailure = failure;
  }
  if (!firstFailure.empty()) throw RuntimeException(firstFailure);
}

std::string takeCloseFailure() noexcept { return std::exchange(store_registry_detail::lastCloseFailure, std::string()); }

}  // namespace vlm::oltp
