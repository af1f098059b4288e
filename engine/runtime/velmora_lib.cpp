/*
 * Starts and stops the process-wide engine runtime and hands out sessions that run scripts or call
 * functions. A start parses the options, prepares home directory and log, applies the settings and
 * runs the start-up hooks before it marks the runtime started. A stop runs the shutdown hooks,
 * then clears shared objects and settings and closes the log. Both work on one static RuntimeState
 * under its lifecycle mutex, while the hook lists have a lock of their own. Creating a session
 * does not check that the runtime is started.
 */
#include "engine/runtime/velmora_lib.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "engine/parallel/parallel.h"
#include "engine/runtime/local_session.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/shared_objects.h"
#include "engine/runtime/startup_options.h"
#include "engine/runtime/version.h"
#include "engine/util/util.h"
#include "engine_support/logger.h"
#include "engine_support/memory_budget.h"

namespace vlm {

namespace velmora_lib_detail {

struct RuntimeState {
  // A hook must not start or stop the runtime itself: this mutex is held while hooks run, and
  // std::mutex is not recursive.
  std::mutex lifecycle;  // serialises start and stop
  std::atomic<bool> started{false};
  std::atomic<long long> generation{0};  // 0 while stopped
  // Counts successful starts and is not reset by a stop, so generation goes 1, 0, 2 over a start,
  // a stop and another start. A changed value tells a caller that the runtime was restarted.
  long long starts = 0;
  std::mutex hooksMutex;
  std::vector<std::pair<int, std::function<void()>>> shutdownHooks;
  std::vector<std::pair<int, std::function<void()>>> startupHooks;
  // Both hook lists draw from this counter under hooksMutex, so an id belongs to one list only and
  // is not given out again after removal.
  int nextHookId = 1;
  std::atomic<long long> nextSessionId{1};
};

// The static is built on first use, so hooks can be added even while other globals are still being
// initialised.
RuntimeState& state() {
  static RuntimeState s;
  return s;
}

// Normalising keeps a final slash, so /tmp/h/ needs the loop to become /tmp/h; the size test
// leaves the root / intact.
std::string withoutTrailingSeparator(std::filesystem::path p) {
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The directory of the binary that holds the engine (the Python extension module,
// or a test program).
std::string engineBinaryDirectory() {
  Dl_info info{};
  // dladdr looks up the binary that contains this function's own address, which for an extension
  // module is the module and not the interpreter. If the lookup fails, the working directory
  // stands in.
  if (dladdr(reinterpret_cast<void*>(&engineBinaryDirectory), &info) && info.dli_fname && *info.dli_fname)
    return withoutTrailingSeparator(std::filesystem::absolute(info.dli_fname).parent_path());
  return withoutTrailingSeparator(std::filesystem::current_path());
}

// The home directory, made when missing.
std::string prepareHome(const StartupOptions& options, const std::filesystem::path& working) {
  if (!options.has("home")) return withoutTrailingSeparator(working);
  // An absolute path on the right replaces the left side: /tmp/h stays /tmp/h, while data lands
  // under the working directory.
  std::filesystem::path home = working / options.get("home");
  std::error_code ec;
  if (!std::filesystem::exists(home, ec)) std::filesystem::create_directories(home, ec);
  if (ec) throw RuntimeException("Failed to create the home directory [" + home.string() + "]: " + ec.message());
  // An existing plain file gets past the exists test above and is caught here.
  if (!std::filesystem::is_directory(home, ec))
    throw RuntimeException("The home directory [" + home.string() + "] is not a directory.");
  return withoutTrailingSeparator(home);
}

// The log file: "-logFile" (relative paths under home), else home/velmora.log when a
// home was given; otherwise no file (the logger keeps recent lines in memory).
std::string logFilePath(const StartupOptions& options, const std::string& home) {
  if (options.has("logFile")) return (std::filesystem::path(home) / options.get("logFile")).lexically_normal().string();
  if (options.has("home")) return (std::filesystem::path(home) / "velmora.log").string();
  return "";
}

// Names must be in upper case, as parse leaves them. The empty text of an option not given falls
// through to INFO.
int logLevelOf(const std::string& name) {
  if (name == "DEBUG") return LOG_DEBUG;
  if (name == "WARNING") return LOG_WARNING;
  if (name == "ERROR") return LOG_ERROR;
  return LOG_INFO;
}

using Hooks = std::vector<std::pair<int, std::function<void()>>>;

// Returns a copy, so hooksMutex is free while the hooks run and a hook may add or remove hooks.
// Such changes count from the next run, not the current one.
Hooks hooksOf(RuntimeState& s, Hooks RuntimeState::*which) {
  std::lock_guard<std::mutex> hooksGuard(s.hooksMutex);
  return s.*which;
}

// Runs the start-up hooks in the order added; the first failure propagates.
void runStartupHooks(RuntimeState& s) {
  for (const auto& hook : hooksOf(s, &RuntimeState::startupHooks)) hook.second();
}

// Runs every shutdown hook, most recently added first, even when one fails; returns
// the first failure's text ("" when none failed).
std::string runShutdownHooks(RuntimeState& s) {
  Hooks hooks = hooksOf(s, &RuntimeState::shutdownHooks);
  std::string firstFailure;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    try {
      it->second();
    } catch (const std::exception& e) {
      if (firstFailure.empty()) firstFailure = e.what();
    } catch (...) {
      if (firstFailure.empty()) firstFailure = "unknown error";
    }
  }
  return firstFailure;
}

int addHook(Hooks RuntimeState::*which, std::function<void()> hook) {
  RuntimeState& s = state();
  std::lock_guard<std::mutex> guard(s.hooksMutex);
  int id = s.nextHookId++;
  (s.*which).emplace_back(id, std::move(hook));
  return id;
}

void removeHook(Hooks RuntimeState::*which, int id) {
  RuntimeState& s = state();
  std::lock_guard<std::mutex> guard(s.hooksMutex);
  // An unknown id, or one from the other list, removes nothing.
  std::erase_if(s.*which, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace velmora_lib_detail

void VelmoraLib::initializeRuntime(int argc, char** argv) {
  using namespace velmora_lib_detail;
  RuntimeState& s = state();
  std::lock_guard<std::mutex> guard(s.lifecycle);
  if (s.started) throw RuntimeException("The engine runtime is already started.");
  // Everything that can fail happens before any state changes.
  StartupOptions options = StartupOptions::parse(argc, argv);
  std::filesystem::path working = std::filesystem::current_path();
  // The home directory comes before the log, because the log file may lie inside it.
  std::string home = prepareHome(options, working);
  log_inst.setLogFile(logFilePath(options, home));

  Util::WORKING_DIR = withoutTrailingSeparator(working);
  Util::HOME_DIR = home;
  Util::EXEC_DIR = engineBinaryDirectory();
  // The options are stored before the hooks run, so that hooks can read them.
  RuntimeConfig::instance().setStartupOptions(options.entries());
  log_inst.setLevel(logLevelOf(options.get("logLevel")));
  parallel::setConcurrency(options.has("workerNum") ? std::stoi(options.get("workerNum")) : 0);
  // A failed start runs every shutdown hook, including those whose start-up counterpart never ran,
  // so a shutdown hook must cope with having nothing to undo. Failures among them are dropped and
  // the original exception is rethrown. started is still false, so another start can be tried.
  try {
    runStartupHooks(s);
  } catch (...) {
    // Undo what the hooks that did run started, and the applied settings.
    runShutdownHooks(s);
    RuntimeConfig::instance().clear();
    parallel::setConcurrency(0);
    log_inst.setLogFile("");
    log_inst.setLevel(LOG_INFO);
    throw;
  }
  // Reached only when all hooks succeeded, so the rollback above has no started workers to deal
  // with.
  parallel::startWorkers();
  s.started = true;
  s.generation = ++s.starts;
  if (log_inst.enabled(LOG_INFO))
    log_inst.print(LOG_INFO, "Engine runtime ", ENGINE_VERSION_TEXT, " started, home directory ", home);
}

void VelmoraLib::finalizeRuntime() {
  using namespace velmora_lib_detail;
  RuntimeState& s = state();
  std::lock_guard<std::mutex> guard(s.lifecycle);
  // Stopping a stopped runtime does nothing, whereas a second start throws.
  if (!s.started) return;
  // The memory limit goes first: no step of the stop (a store writing its last commits,
  // say) is refused by it.
  memory_budget::setLimit(0);
  // Hooks run while shared objects and settings still exist, so they can use both. A failure is
  // kept for the end and does not cut the stop short.
  std::string firstFailure = runShutdownHooks(s);
  SharedObjectRegistry::instance().clear();
  RuntimeConfig::instance().clear();
  parallel::setConcurrency(0);
  s.started = false;
  s.generation = 0;
  if (log_inst.enabled(LOG_INFO)) log_inst.print(LOG_INFO, "Engine runtime stopped");
  try {
    log_inst.setLogFile("");  // writes what is queued, closes the file
  } catch (const std::exception& e) {
    if (firstFailure.empty()) firstFailure = e.what();
  }
  log_inst.setLevel(LOG_INFO);
  // Thrown last, when the runtime is already stopped and can be started again. A hook's failure
  // takes precedence over one from closing the log.
  if (!firstFailure.empty())
    throw RuntimeException("The engine runtime stopped, but stopping failed: " + firstFailure);
}

bool VelmoraLib::isRuntimeStarted() { return velmora_lib_detail::state().started; }

long long VelmoraLib::runtimeGeneration() { return velmora_lib_detail::state().generation; }

int VelmoraLib::addShutdownHook(std::function<void()> hook) {
  using namespace velmora_lib_detail;
  return addHook(&RuntimeState::shutdownHooks, std::move(hook));
}

void VelmoraLib::removeShutdownHook(int id) {
  using namespace velmora_lib_detail;
  removeHook(&RuntimeState::shutdownHooks, id);
}

int VelmoraLib::addStartupHook(std::function<void()> hook) {
  using namespace velmora_lib_detail;
  return addHook(&RuntimeState::startupHooks, std::move(hook));
}

void VelmoraLib::removeStartupHook(int id) {
  using namespace velmora_lib_detail;
  removeHook(&RuntimeState::startupHooks, id);
}

// The setting is read at each call; without localUser the user is admin.
SessionPtr VelmoraLib::createSession() { return createSession(RuntimeConfig::instance().getText("localUser", "admin")); }

SessionPtr VelmoraLib::createSession(const std::string& user) {
  // The atomic increment gives concurrent callers different ids, and a restart does not reset the
  // counter.
  long long id = velmora_lib_detail::state().nextSessionId.fetch_add(1);
  return SessionPtr(new LocalSession(id, user));
}

namespace velmora_lib_detail {
// Turns an empty pointer into a RuntimeException before it is dereferenced. The reference lasts
// only as long as some SessionPtr keeps the session alive.
Session& checkedSession(const SessionPtr& session) {
  if (!session) throw RuntimeException("Can't execute on an empty session.");
  return *session;
}
}  // namespace velmora_lib_detail

ConstantPtr VelmoraLib::execute(const SessionPtr& session, const std::string& script) {
  return velmora_lib_detail::checkedSession(session).run(script);
}

ConstantPtr VelmoraLib::execute(const SessionPtr& session, const std::string& script,
                                const std::unordered_map<std::string, ConstantPtr>& bindings) {
  return velmora_lib_detail::checkedSession(session).run(script, bindings);
}

ConstantPtr VelmoraLib::execute(const SessionPtr& session, const std::string& functionName,
                                std::vector<ConstantPtr>& args) {
  return velmora_lib_detail::checkedSession(session).call(functionName, args);
}

}  // namespace vlm
