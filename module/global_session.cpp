/*
 * Binds five Python functions that work on whatever connection is current on the calling thread at
 * the moment of the call, so nothing is stored between calls. Four of them go through
 * inCurrentSession, which finds the connection, takes its session guard and hands the guarded
 * session to a small step. The SQL function instead passes its script and variables straight to
 * the connection.
 */
#include "module/global_session.h"

#include "module/context.h"
#include "module/session.h"
#include "module/thread_context.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace global_session_detail {
// Runs `step` on the session of the current context's connection. The connection is
// held for the whole call: script run by the step may leave contexts of this thread.
template <class Step>
auto inCurrentSession(Step&& step) {
  // Declared before the guard, so it is destroyed after it: the guard is given back while the
  // connection still has an owner here.
  ConnectionPtr connection = currentContext().connectionPtr();
  // Stays in scope until the step's result has been computed, so the session remains guarded for
  // the whole step.
  SessionGuard guard = connection->getSessionGuard();
  return step(guard.session);
}
}  // namespace global_session_detail

void registerGlobalSessionFunctions(py::module_& m) {
  using global_session_detail::inCurrentSession;
  m.def(
      "_global_exec",
      [](const std::string& script, const py::object& vars) {
        return inCurrentSession([&](const vlm::SessionPtr& s) { return executeInSession(s, script, vars); });
      },
      py::arg("script"), py::arg("vars") = py::none(),
      "Runs script in the session of the calling thread's current context; `vars` (a dict)\n"
      "binds names for this run only. Returns the value of the last statement. Raises\n"
      "RuntimeError with the engine's message, DataError for a value it cannot convert.");
  m.def("_global_call", [](const std::string& name, const py::args& args) {
    return inCurrentSession([&](const vlm::SessionPtr& s) { return callInSession(s, name, args); });
  }, "_global_call(name, *args): calls a function by name in the current session. Raises\n"
     "DatabaseError with the engine's message.");
  m.def("_global_vars", [](const py::dict& variables) {
    return inCurrentSession([&](const vlm::SessionPtr& s) { return setSessionVariables(s, variables); });
  }, "_global_vars(vars): defines the variables of a dict in the current session (all or\n"
     "none). Raises ProgrammingError for a name that is no text.");
  m.def("_global_undef", [](const std::string& name) {
    // The 0 is dropped: the outer lambda returns nothing, so Python gets None.
    inCurrentSession([&](const vlm::SessionPtr& s) {
      undefineVariable(s, name);
      return 0;
    });
  }, "_global_undef(name): removes a variable of the current session (an unknown name is ignored).");
  m.def("_global_sql", [](const std::string& script, const py::object& vars) {
    // No session guard is taken at this level; the local pointer keeps the connection owned until
    // sql has returned.
    ConnectionPtr connection = currentContext().connectionPtr();
    return connection->sql(script, vars);
  }, "_global_sql(script, vars): runs script with a dict of variables (or None) through the\n"
     "current connection.");
}

}  // namespace pybind_velmora
