// A session of the embedded engine: its own heap of variables, an output sink, and
// the script interpreter (ScriptHost) to run script on. A session is used by one
// thread at a time.
#pragma once

#include <string>

#include "engine/runtime/session_heap.h"

namespace vlm {

class LocalSession : public Session {
 public:
  LocalSession(long long sessionId, std::string user);

  Heap* getHeap() const override { return const_cast<SessionHeap*>(&heap_); }
  long long getSessionId() const override { return sessionId_; }
  const std::string& getUser() const override { return user_; }

  ConstantPtr run(const std::string& script) override;
  ConstantPtr run(const std::string& script, const std::unordered_map<std::string, ConstantPtr>& bindings) override;
  ConstantPtr call(const std::string& name, std::vector<ConstantPtr>& args) override;
  bool runFunction(const std::string& name, std::vector<ConstantPtr>& args) override;
  const std::string& getLastErrorMessage() const override { return lastError_; }

  // Defines every variable or none; throws RuntimeException when the lists differ
  // in length, a name is not a valid variable name, a value is missing or a name is
  // a constant.
  bool uploadVariables(const std::vector<std::string>& names, const std::vector<ConstantPtr>& values) override;
  bool hasVariable(const std::string& name) const override { return heap_.hasVariable(name); }
  ConstantPtr getVariable(const std::string& name) const override { return heap_.getVariable(name); }
  bool undefine(const std::string& name, int objectType, int flags = 0) override;
  FunctionDefPtr lookupFunction(const std::string& name) const override;

 private:
  ConstantPtr runScript(const std::string& script, const std::unordered_map<std::string, ConstantPtr>* bindings);

  long long sessionId_;
  std::string user_;
  SessionHeap heap_;
  std::string lastError_;
};

}  // namespace vlm
