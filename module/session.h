// Sessions for Python: the Python class Session over an engine session, and the
// steps that run script, call functions by name and define or undefine variables in
// a session (shared with the connections and the module-level _global_* functions).
#pragma once

#include <mutex>
#include <string>

#include <pybind11/pybind11.h>

#include "engine/runtime/session.h"

namespace pybind_velmora {

// The steps below run one at a time per session: a thread waits (without the
// interpreter lock) while another thread runs script, a call or an upload in the same
// session, so that threads sharing a Session or a connection take turns instead of
// changing the session's variables at once.
//
// Runs `script` in `session` with the interpreter lock released; `vars` (None or a
// dict of names to Python values) are visible to this run only.
pybind11::object executeInSession(const vlm::SessionPtr& session, const std::string& script,
                                  const pybind11::object& vars);
// Calls the engine function `name` with the converted arguments.
pybind11::object callInSession(const vlm::SessionPtr& session, const std::string& name, const pybind11::args& args);
// Calls `name` in `session` through its output sink (the interpreter lock must be
// released); DatabaseError with the session's message when the call fails.
vlm::ConstantPtr callFunctionByName(const vlm::SessionPtr& session, const std::string& name,
                                    std::vector<vlm::ConstantPtr>& args);
// Defines the dict's entries as session variables (keys must be str or bytes).
bool setSessionVariables(const vlm::SessionPtr& session, const pybind11::dict& variables);
// Removes a variable; a name the session does not define is ignored.
void undefineVariable(const vlm::SessionPtr& session, const std::string& name);
// Defines `name` as VOID unless the session's heap knows it (as a variable or a
// shared object).
void defineVariableIfUnknown(const vlm::SessionPtr& session, const std::string& name);

// The session's exclusive lock, held for a step that runs with the interpreter lock
// held. When another thread has the session it is waited for without the interpreter
// lock: that thread may need the interpreter lock (script calling Python) before it
// lets go.
class ExclusiveSession {
 public:
  explicit ExclusiveSession(vlm::Session& session);

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Python Session. A borrowed session is one the object refers to without owning it
// (the session behind a heap the engine handed over).
class CorvalithSession {
 public:
  explicit CorvalithSession(vlm::SessionPtr session, bool borrowed = false)
      : session_(std::move(session)), borrowed_(borrowed) {}
  virtual ~CorvalithSession() = default;

  virtual pybind11::object exec(const std::string& script, const pybind11::object& vars);
  virtual pybind11::object call(const std::string& name, const pybind11::args& args);
  virtual bool vars(const pybind11::dict& variables);
  virtual void undef(const std::string& name);

  const vlm::SessionPtr& getSession() const { return session_; }
  bool isBorrowed() const { return borrowed_; }

 protected:
  vlm::SessionPtr session_;
  bool borrowed_;
};

// Registers the Python class Session.
void registerSessionClass(pybind11::module_& m);

}  // namespace pybind_velmora
