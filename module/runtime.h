// The process-wide life of the embedded engine as Python sees it: cr_init starts
// the engine runtime once, cr_uninit stops it, and the small functions around them
// (runtime check, directories, version texts, the default topic site). An atexit
// hook registered at import stops a still-running engine and drops the Python
// references that engine objects hold while the interpreter is still alive.
#pragma once

#include <functional>
#include <string>

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// InterfaceError "Please initialize Velmora runtime first" unless cr_init has
// started the engine runtime.
void checkRuntimeInitialized();
bool runtimeStarted();
// Whether the calling thread is an engine worker and a stop has begun: it may then no
// longer call Python functions.
bool enginePythonCallsRefused();

// The site name of the last cr_info call (empty until then); stream topics with an
// empty site take it.
std::string defaultSiteName();

// Adds a hook that every cr_init runs, under the runtime mutex, once the runtime is
// started (a plugin registers its namespaced functions there; hooks that a repeated
// cr_init runs again must do nothing twice).
void addInitHook(std::function<void()> hook);
// Adds a hook that cr_uninit runs, under the runtime mutex, while the runtime is
// started (the backtest front end drops its engines there, plugins remove their
// namespaced functions).
void addUninitHook(std::function<void()> hook);
// Adds a hook that runs at interpreter exit, with the interpreter lock held, after
// the runtime stopped: subsystems drop the Python references their static objects
// hold there.
void addExitHook(std::function<void()> hook);
// The builtin function binding: `bind` runs at the end of every cr_init, `unbind` at
// the end of every cr_uninit.
void setBuiltinFunctionBinding(std::function<void()> bind, std::function<void()> unbind);

// cr_init, cr_uninit, cr_check and cr_info (and the interpreter-exit hook).
void registerRuntimeFunctions(pybind11::module_& m);
// get_home_dir, get_working_dir and get_exec_dir.
void registerDirectoryFunctions(pybind11::module_& m);
// get_server_info and get_server_version.
void registerServerInfoFunctions(pybind11::module_& m);
// get_plugin_info and get_plugin_version.
void registerPluginInfoFunctions(pybind11::module_& m);

}  // namespace pybind_velmora
