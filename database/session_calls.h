// Engine work of the database connections, run in the connection's own session (not
// the calling thread's current context): scripts, functions by name and function
// definitions with the session's heap, one at a time per session, without the
// interpreter lock. Connection objects also remember the runtime they were made in and
// refuse use once it has stopped.
#pragma once

#include <string>
#include <vector>

#include "engine/runtime/session.h"

namespace pybind_velmora {

vlm::ConstantPtr runScriptIn(const vlm::SessionPtr& session, const std::string& script);
vlm::ConstantPtr callFunctionIn(const vlm::SessionPtr& session, const std::string& name,
                                std::vector<vlm::ConstantPtr> args);
// Calls the function definition `function` with the session's heap.
vlm::ConstantPtr callDefinitionIn(const vlm::SessionPtr& session, const vlm::ConstantPtr& function,
                                  std::vector<vlm::ConstantPtr> args);

// The runtime an object was made in.
class RuntimeBinding {
 public:
  RuntimeBinding();
  // "The engine runtime has been stopped." once that runtime has stopped (also when
  // another one has started since).
  void check() const;

 private:
  long long generation_;
};

}  // namespace pybind_velmora
