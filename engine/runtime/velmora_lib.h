// The engine runtime: start, stop, sessions and script execution.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/session.h"

namespace vlm {

class VelmoraLib {
 public:
  // Starts the runtime from start-up arguments ("-home DIR", "-port N", key/value
  // options "-key value"); an unknown option throws a RuntimeException naming it.
  static void initializeRuntime(int argc, char** argv);
  static void finalizeRuntime();
  static bool isRuntimeStarted();
  static SessionPtr createSession();
  static ConstantPtr execute(const SessionPtr& session, const std::string& script);
  static ConstantPtr execute(const SessionPtr& session, const std::string& script,
                             const std::unordered_map<std::string, ConstantPtr>& bindings);
  static ConstantPtr execute(const SessionPtr& session, const std::string& functionName,
                             std::vector<ConstantPtr>& args);
};

}  // namespace vlm
