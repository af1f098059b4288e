// The variable bindings of one script run (ScriptHost::run with bindings): names
// visible to that run only. Reading a global name looks here first; assigning a bound
// name changes the binding of the run, not the session's variable. The innermost run
// of the calling thread is current, so functions it calls see its bindings too.
#pragma once

#include <string>
#include <unordered_map>

#include "engine/values/constant.h"

namespace vlm::script {

class RunScope {
 public:
  RunScope(Heap* heap, const std::unordered_map<std::string, ConstantPtr>* given);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // The bound value, or empty.
  ConstantPtr find(const std::string& name) const;
  // Stores a new value for a bound name; false when the name is not bound.
  bool assign(const std::string& name, const ConstantPtr& value);
  bool contains(const std::string& name) const;

  // The innermost run on this thread over `heap`, or null.
  static RunScope* current(Heap* heap) noexcept;

 private:
  Heap* heap_;
  const std::unordered_map<std::string, ConstantPtr>* given_;
  std::unordered_map<std::string, ConstantPtr> assigned_;
  RunScope* previous_;
};

}  // namespace vlm::script
