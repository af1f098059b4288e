// The engine runtime: start, stop, sessions and script execution.
//
// Sessions work whether or not the runtime is started; starting it applies the
// start-up options (directories, configuration, log file) and stopping it runs the
// shutdown hooks (engine worker threads stop there), drops the shared objects and
// clears the configuration. A failed start leaves the runtime stopped, so that it
// can be started again.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/session.h"

namespace vlm {

class VelmoraLib {
 public:
  // Starts the runtime from start-up arguments ("-home DIR", "-port N", "-logFile F",
  // "-localSite host:port:alias", "-config FILE", other known "-name value" options);
  // an unknown option throws a RuntimeException naming it, as does a second start.
  static void initializeRuntime(int argc, char** argv);
  static void finalizeRuntime();
  static bool isRuntimeStarted();
  // The number of the current start (1 for the first); it changes with every start, so
  // an object can tell whether the runtime it was made in is still the one running.
  // 0 while the runtime is stopped.
  static long long runtimeGeneration();
  // Adds a hook that every initializeRuntime runs (in the order added) once the
  // options are applied; a hook that throws fails the start, which then runs the
  // shutdown hooks and leaves the runtime stopped. Returns its id.
  static int addStartupHook(std::function<void()> hook);
  static void removeStartupHook(int id);
  // Adds a hook that every finalizeRuntime runs (most recently added first) while
  // stopping; returns its id for removeShutdownHook.
  static int addShutdownHook(std::function<void()> hook);
  static void removeShutdownHook(int id);

  // A new local session with a fresh id and the configured local user ("admin").
  static SessionPtr createSession();
  // A new local session of the given user (a remote client that logged in).
  static SessionPtr createSession(const std::string& user);
  static ConstantPtr execute(const SessionPtr& session, const std::string& script);
  static ConstantPtr execute(const SessionPtr& session, const std::string& script,
                             const std::unordered_map<std::string, ConstantPtr>& bindings);
  static ConstantPtr execute(const SessionPtr& session, const std::string& functionName,
                             std::vector<ConstantPtr>& args);
};

}  // namespace vlm
