/*
 * Runs scripts and functions for one session and manages its variables. Scripts go to the
 * process's ScriptHost, and calls go to whatever lookupFunction finds; both work on this session's
 * heap under a RightsScope holding its rights. run and call let exceptions through, while
 * runFunction turns failures other than memory refusals into a false result and a stored message.
 */
#include "engine/runtime/local_session.h"

#include "engine/functions/registry.h"
#include "engine/runtime/script_host.h"
#include "engine/runtime/session_rights.h"
#include "engine/runtime/shared_objects.h"
#include "engine/util/util.h"

namespace vlm {

// sessionId_ and user_ are declared before heap_, so they are ready when the heap receives the
// session's address; output_ is set only afterwards.
LocalSession::LocalSession(long long sessionId, std::string user)
    : sessionId_(sessionId), user_(std::move(user)), heap_(this) {
  output_ = OutputPtr(new ConsoleOutput());
}

ConstantPtr LocalSession::runScript(const std::string& script,
                                    const std::unordered_map<std::string, ConstantPtr>* bindings) {
  ScriptHost* host = ScriptHost::instance();
  if (!host) throw RuntimeException("The script interpreter is not available.");
  // The scope is a local object, so the session's rights stay in place until the host has returned
  // or thrown.
  RightsScope rights(getRights());
  return host->run(&heap_, script, bindings);
}

ConstantPtr LocalSession::run(const std::string& script) { return runScript(script, nullptr); }

ConstantPtr LocalSession::run(const std::string& script, const std::unordered_map<std::string, ConstantPtr>& bindings) {
  return runScript(script, &bindings);
}

ConstantPtr LocalSession::call(const std::string& name, std::vector<ConstantPtr>& args) {
  FunctionDefPtr fn = lookupFunction(name);
  if (!fn) throw RuntimeException("The function [" + name + "] is not defined.");
  RightsScope rights(getRights());
  return fn->call(&heap_, args);
}

bool LocalSession::runFunction(const std::string& name, std::vector<ConstantPtr>& args) {
  // Cleared first, so a message from an earlier call does not survive a successful one.
  lastError_.clear();
  try {
    ConstantPtr result = call(name, args);
    // Writing is inside the try block, so an output that throws also makes the call fail.
    if (output_ && result) output_->write(result);
    return true;
  } catch (const MemoryException&) {
    throw;  // a refusal of the memory limit stays itself (MemoryError in Python)
  } catch (const std::exception& e) {
    lastError_ = e.what();
  } catch (...) {
    lastError_ = "The function [" + name + "] failed with an unknown error.";
  }
  // An exception may carry an empty text; a false result still comes with a message.
  if (lastError_.empty()) lastError_ = "The function [" + name + "] failed.";
  return false;
}

bool LocalSession::uploadVariables(const std::vector<std::string>& names, const std::vector<ConstantPtr>& values) {
  // Equal lengths are what allow values[i] to be read with an index into names.
  if (names.size() != values.size())
    throw RuntimeException("The number of variable names (" + std::to_string(names.size()) +
                           ") differs from the number of values (" + std::to_string(values.size()) + ").");
  for (size_t i = 0; i < names.size(); ++i) {
    if (!Util::isVariableCandidate(names[i]))
      throw RuntimeException("[" + names[i] + "] is not a valid variable name.");
    if (!values[i]) throw RuntimeException("The variable [" + names[i] + "] has no value.");
    if (heap_.isConstant(names[i])) throw RuntimeException(SessionHeap::constantMessage(names[i]));
  }
  // Everything was checked up front, so a refusal leaves every variable as it was.
  for (size_t i = 0; i < names.size(); ++i) heap_.set(names[i], values[i]);
  return true;
}

bool LocalSession::undefine(const std::string& name, int objectType, int flags) {
  if (objectType == OBJ_SHARED) return SharedObjectRegistry::instance().remove(name);
  if (objectType == OBJ_FUNCTION) {
    ScriptHost* host = ScriptHost::instance();
    // Without a script host nothing is undefined and the answer is false, whereas runScript throws
    // in that case.
    return host && host->undefineFunction(&heap_, name);
  }
  return heap_.remove(name);
}

FunctionDefPtr LocalSession::lookupFunction(const std::string& name) const {
  // The order decides which definition wins: registered functions, then those the script host
  // resolves, then a function value in a variable. A variable therefore cannot replace a
  // registered function of the same name.
  FunctionDefPtr fn = FunctionRegistry::instance().find(name);
  if (fn) return fn;
  if (ScriptHost* host = ScriptHost::instance()) {
    fn = host->resolveFunction(const_cast<SessionHeap*>(&heap_), name);
    if (fn) return fn;
  }
  // A function value held in a variable.
  ConstantPtr value = heap_.getVariable(name);
  if (value && value->getType() == DT_FUNCTIONDEF) return value.as<FunctionDef>();
  return FunctionDefPtr();
}

}  // namespace vlm
