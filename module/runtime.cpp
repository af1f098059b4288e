#include "module/runtime.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <pybind11/stl.h>

#include "convert/type_cache.h"
#include "engine/ops/operator_imp.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/shared_objects.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/runtime/version.h"
#include "engine/script/compiled_function.h"
#include "engine/streaming/node_alias.h"
#include "engine/streaming/streaming_shutdown.h"
#include "engine/util/util.h"
#include "engine_support/memory_budget.h"
#include "module/exceptions.h"
#include "module/interpreter_lock.h"
#include "module/thread_context.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace runtime_detail {

struct RuntimeState {
  std::mutex mutex;  // serialises the start, the run of the stop hooks and the stop
  std::atomic<bool> started{false};  // read without the mutex (cr_check, the guard)
  std::vector<std::function<void()>> initHooks;
  std::vector<std::function<void()>> uninitHooks;
  std::vector<std::function<void()>> exitHooks;
  std::function<void()> bindBuiltins;
  std::function<void()> unbindBuiltins;
  std::string defaultSiteName;
  // Set once a stop has begun: engine worker threads no longer call Python.
  std::atomic<bool> stopping{false};
};

RuntimeState& state() {
  static RuntimeState* s = new RuntimeState();  // never destroyed: used until process exit
  return *s;
}

void startRuntime(const std::vector<std::string>& args) {
  std::vector<std::vector<char>> copies;
  copies.reserve(args.size());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) {
    copies.emplace_back(a.begin(), a.end());
    copies.back().push_back('\0');
    argv.push_back(copies.back().data());
  }
  argv.push_back(nullptr);
  vlm::VelmoraLib::initializeRuntime(static_cast<int>(args.size()), argv.data());
}

void runUninitHooks(RuntimeState& s) {
  for (const auto& hook : s.uninitHooks) hook();
}

void crInit(const std::vector<std::string>& args) {
  RuntimeState& s = state();
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    // The flag is set only once the engine started: a failed start can be retried.
    if (!s.started) {
      startRuntime(args);
      s.started = true;
    }
    for (const auto& hook : s.initHooks) hook();
  }
  s.stopping = false;
  if (s.bindBuiltins) s.bindBuiltins();
}

// The first step of a stop: the memory limit is lifted, so that no later step (dropping
// the backtest engines, a store writing its last commits) is refused by it; and what
// calls into Python from engine threads stops: from now on those threads call no Python
// function, and the subscription workers are joined (the interpreter lock let go
// meanwhile, so a handler under way can end) before anything else stops.
void beginStop(RuntimeState& s) {
  vlm::memory_budget::setLimit(0);
  s.stopping = true;
  vlm::streaming::stopStreaming();
}

void crUninit() {
  RuntimeState& s = state();
  if (vlm::streaming::onSubscriptionWorkerThread())
    throw BindInterfaceException("The runtime cannot be stopped from a subscription handler.");
  // Stopping inside a with-block would pull the block's connection out from under it.
  if (threadContextDepth() > 1)
    throw BindInterfaceException("cr_uninit can't be called while a connection or context is entered on this thread.");
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.started) {
      beginStop(s);
      runUninitHooks(s);
    }
  }
  // Only once the engines stopped: a thread still running a callback (a backtest engine
  // busy on another thread, a subscription handler under way) converts values until it
  // reaches its stop.
  releaseTypeCache();
  releaseThreadContext();
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.started) {
      s.started = false;
      vlm::VelmoraLib::finalizeRuntime();
    }
  }
  if (s.unbindBuiltins) s.unbindBuiltins();
}

// Exit goes on after a failure; there is no caller left to raise to.
void reportAtExit(const char* message) {
  std::fprintf(stderr, "_corvalithcpp: stopping the engine at exit failed: %s\n", message);
}

// At interpreter exit: stop the engine work of daemon threads (which from then on
// never take the interpreter lock back), stop a running engine and drop every Python
// reference held by engine or static objects, while Python can still take them.
void onInterpreterExit() {
  RuntimeState& s = state();
  beginInterpreterExit();
  try {
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.started) {
      s.started = false;
      beginStop(s);
      runUninitHooks(s);
      vlm::VelmoraLib::finalizeRuntime();
    } else {
      beginStop(s);
    }
  } catch (const std::exception& e) {
    reportAtExit(e.what());
  }
  try {
    releaseThreadContext();
    vlm::Falcore::clearCallState();
    // Values shared or set while the runtime was not started are dropped as well.
    vlm::SharedObjectRegistry::instance().clear();
    vlm::RuntimeConfig::instance().clear();
    for (const auto& hook : s.exitHooks) hook();
    releaseTypeCache();
  } catch (const std::exception& e) {
    reportAtExit(e.what());
  }
}

std::string checkedDirectory(const std::string& directory) {
  checkRuntimeInitialized();
  return directory;
}

}  // namespace runtime_detail

void checkRuntimeInitialized() {
  if (!runtime_detail::state().started) throw BindInterfaceException("Please initialize Velmora runtime first");
}

bool runtimeStarted() { return runtime_detail::state().started; }

bool enginePythonCallsRefused() {
  return runtime_detail::state().stopping && vlm::streaming::onSubscriptionWorkerThread();
}

std::string defaultSiteName() { return runtime_detail::state().defaultSiteName; }

void addInitHook(std::function<void()> hook) { runtime_detail::state().initHooks.push_back(std::move(hook)); }

void addUninitHook(std::function<void()> hook) { runtime_detail::state().uninitHooks.push_back(std::move(hook)); }

void addExitHook(std::function<void()> hook) { runtime_detail::state().exitHooks.push_back(std::move(hook)); }

void setBuiltinFunctionBinding(std::function<void()> bind, std::function<void()> unbind) {
  runtime_detail::state().bindBuiltins = std::move(bind);
  runtime_detail::state().unbindBuiltins = std::move(unbind);
}

void registerRuntimeFunctions(py::module_& m) {
  using namespace runtime_detail;
  m.def("cr_init", &crInit,
        "Starts the engine with start-up options such as [\"-home\", dir] (once; later calls\n"
        "only bind the builtin function attributes again). Raises RuntimeError for a bad\n"
        "option or a home that cannot be made; the engine then stays stopped.");
  m.def("cr_uninit", &crUninit,
        "Stops the engine, dropping its shared objects and dynamic settings. Raises\n"
        "InterfaceError while a connection or context is entered on the calling thread.");
  m.def("cr_check", [] { return state().started.load(); }, "Whether the engine is started.");
  m.def(
      "cr_info",
      [](const std::string&, long long, const std::string& site) {
        state().defaultSiteName = site;
        vlm::streaming::setNodeAlias(site);
      },
      "cr_info(name, port, site): sets the default site name to `site`, which is also the\n"
      "node alias that new subscription topics carry.");
  py::module_::import("atexit").attr("register")(py::cpp_function(&onInterpreterExit));
}

void registerDirectoryFunctions(py::module_& m) {
  using runtime_detail::checkedDirectory;
  m.def("get_home_dir", [] { return checkedDirectory(vlm::Util::HOME_DIR); },
        "The engine's home directory. Raises InterfaceError before cr_init.");
  m.def("get_working_dir", [] { return checkedDirectory(vlm::Util::WORKING_DIR); },
        "The engine's working directory. Raises InterfaceError before cr_init.");
  m.def("get_exec_dir", [] { return checkedDirectory(vlm::Util::EXEC_DIR); },
        "The directory of the module's binary. Raises InterfaceError before cr_init.");
}

namespace runtime_detail {
std::string serverInfo() {
  return vlm::OperatorImp::version(getCurrentHeap(), vlm::ConstantPtr(), vlm::ConstantPtr())->getString();
}
}  // namespace runtime_detail

void registerServerInfoFunctions(py::module_& m) {
  m.def("get_server_info", &runtime_detail::serverInfo,
        "The engine's version text (\"3.00.4.3 2025.10.23 LINUX x86_64\"). Raises InterfaceError before cr_init.");
  // The server version is the first word of the version text.
  m.def("get_server_version", [] {
    std::string text = runtime_detail::serverInfo();
    return text.substr(0, text.find(' '));
  }, "The engine's version number. Raises InterfaceError before cr_init.");
}

void registerPluginInfoFunctions(py::module_& m) {
  m.def("get_plugin_info", [] { return std::string(vlm::ENGINE_VERSION) + " " + vlm::ENGINE_BUILD_DATE; },
        "The module's version and build date.");
  m.def("get_plugin_version", [] { return std::string(vlm::ENGINE_VERSION); }, "The module's version.");
}

}  // namespace pybind_velmora
