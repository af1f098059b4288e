// Sessions and heaps: a session is one user's execution state (its variables,
// function definitions and output sink); its heap holds the variables and knows
// its session. A session is used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/output.h"
#include "engine/values/constant.h"

namespace vlm {

class Session;
struct SessionRights;  // engine/runtime/session_rights.h

class Heap {
 public:
  virtual ~Heap() = default;
  // The session this heap belongs to (never null for a session's heap).
  Session* getSession() const noexcept { return session_; }
  void setSession(Session* s) noexcept { session_ = s; }

  // Variables of the outermost frame (session level).
  virtual bool contains(const std::string& name) const = 0;
  virtual ConstantPtr getValue(const std::string& name) const = 0;  // empty when absent
  virtual void set(const std::string& name, const ConstantPtr& value, bool constant = false) = 0;
  virtual bool remove(const std::string& name) = 0;
  virtual std::vector<std::string> variableNames() const = 0;

  // Names that are neither variables nor shared objects may be resolved by a resolver
  // bound to the session (a store connection resolves its tables); it answers an empty
  // pointer for names it does not know.
  using NameResolver = std::function<ConstantPtr(const std::string&)>;
  void setNameResolver(NameResolver resolver) { resolver_ = std::move(resolver); }

  // What the script interpreter keeps with the heap (the session's user functions and
  // classes); created by the interpreter on first use and dropped with the heap.
  const ObjectPtr<Object>& getScriptState() const noexcept { return scriptState_; }
  void setScriptState(const ObjectPtr<Object>& state) { scriptState_ = state; }

 protected:
  Session* session_ = nullptr;
  ObjectPtr<Object> scriptState_;
  NameResolver resolver_;
};

class Session {
 public:
  virtual ~Session() = default;

  virtual Heap* getHeap() const = 0;
  virtual long long getSessionId() const = 0;
  virtual const std::string& getUser() const = 0;

  // Runs script; the value of the last statement (void when none).
  virtual ConstantPtr run(const std::string& script) = 0;
  // Runs script with name→value bindings visible to this run only.
  virtual ConstantPtr run(const std::string& script, const std::unordered_map<std::string, ConstantPtr>& bindings) = 0;
  // Calls a function by name; throws on failure.
  virtual ConstantPtr call(const std::string& name, std::vector<ConstantPtr>& args) = 0;
  // Calls a function by name and writes its value to the output sink; false on
  // failure with the message kept for getLastErrorMessage. A refusal of the memory
  // limit is thrown as the MemoryException it is, as every other way of running
  // engine code reports it.
  virtual bool runFunction(const std::string& name, std::vector<ConstantPtr>& args) = 0;
  virtual const std::string& getLastErrorMessage() const = 0;

  // Defines the variables (all or none); true when they were defined. Refusals
  // (a name that is not a variable name, lists of different lengths) throw.
  virtual bool uploadVariables(const std::vector<std::string>& names, const std::vector<ConstantPtr>& values) = 0;
  virtual bool hasVariable(const std::string& name) const = 0;
  virtual ConstantPtr getVariable(const std::string& name) const = 0;
  // Removes a variable (OBJ_VAR), a shared object (OBJ_SHARED) or a function (OBJ_FUNCTION).
  virtual bool undefine(const std::string& name, int objectType, int flags = 0) = 0;
  // Builtins, operator functions ("+_2"), user functions; empty when unknown.
  virtual FunctionDefPtr lookupFunction(const std::string& name) const = 0;

  // What the session may reach outside the engine (files, other hosts): full rights
  // unless set otherwise, before the session runs anything.
  const SessionRights& getRights() const;
  void setRights(const SessionRights& rights);

  const OutputPtr& getOutput() const { return output_; }
  void setOutput(const OutputPtr& out) { output_ = out; }

  // Held by a caller that needs the session to itself across several steps (a call
  // by name swaps the output sink, calls, reads the sink and swaps back). Recursive,
  // so that a function called that way may call by name on its own session again.
  std::recursive_mutex& getExclusiveLock() const { return exclusiveLock_; }

  // The session's current catalog (setDefaultCatalog sets it, getCurrentCatalog reads
  // it); empty until one is set.
  const std::string& getCurrentCatalog() const { return currentCatalog_; }
  void setCurrentCatalog(std::string catalog) { currentCatalog_ = std::move(catalog); }

 protected:
  OutputPtr output_;
  std::shared_ptr<const SessionRights> rights_;
  mutable std::recursive_mutex exclusiveLock_;
  std::string currentCatalog_;
};

}  // namespace vlm
