/*
 * Runs script, function calls and variable changes in an engine session on behalf of Python. The
 * free functions do the work and the session class's methods forward to them. Python arguments
 * become engine values before the session's exclusive lock is taken, and results become Python
 * values after it is let go. Runs and calls take that lock inside callInterruptibly, where the
 * interpreter lock is released; the short variable steps keep the interpreter lock and take the
 * session through ExclusiveSession. A Python subclass is served by a second class that routes each
 * virtual call back to Python.
 */
#include "module/session.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include <pybind11/stl.h>

#include "engine/runtime/output.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "module/interrupt.h"
#include "module/value_bridge.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace session_detail {
// The session of a connection or Session object that holds none (a connection
// whose session is still to be made) is refused before any engine call.
vlm::Session& checked(const vlm::SessionPtr& session) {
  // The reference handed back owns nothing, so the caller has to keep its SessionPtr for as long
  // as it uses the session.
  if (!session) throw BindInterfaceException("Invalid Reference of Object.");
  return *session;
}
}  // namespace session_detail

// Trying first keeps the interpreter lock in the uncontended case. The mutex is recursive, so a
// thread that already has this session, say a script calling back into Python, passes here at once
// instead of waiting for itself.
ExclusiveSession::ExclusiveSession(vlm::Session& session) : lock_(session.getExclusiveLock(), std::try_to_lock) {
  if (lock_.owns_lock()) return;
  ReleasedInterpreterLock release;
  // The interpreter lock comes back when `release` ends, with the session already owned, so the
  // caller goes on holding both.
  lock_.lock();
}

py::object executeInSession(const vlm::SessionPtr& session, const std::string& script, const py::object& vars) {
  // Checked ahead of the conversion, so an object without a session is reported before any bad
  // value in `vars`.
  vlm::Session& target = session_detail::checked(session);
  // Converted in ascending byte order of the names, all before anything runs.
  std::unordered_map<std::string, vlm::ConstantPtr> bindings;
  // The ordered map fixes which error is seen: with {"b": bad, "a": bad} the failure raised is the
  // one for "a".
  if (!vars.is_none())
    for (const auto& [name, value] : vars.cast<std::map<std::string, py::object>>())
      bindings.emplace(name, toEngineValue(value));
  vlm::ConstantPtr result = callInterruptibly([&] {
    // One run at a time per session: threads sharing a session take turns.
    std::lock_guard<std::recursive_mutex> exclusive(target.getExclusiveLock());
    // Comparing with None touches no reference count, so it is fine without the interpreter lock.
    // An empty dict is not None and takes the second form with no bindings.
    return vars.is_none() ? vlm::VelmoraLib::execute(session, script)
                          : vlm::VelmoraLib::execute(session, script, bindings);
  });
  return toPythonValue(result);
}

namespace session_detail {

// Puts the session's previous output sink back when the call ends, also on failure.
class OutputSwap {
 public:
  OutputSwap(vlm::Session& session, const vlm::OutputPtr& sink) : session_(session), saved_(session.getOutput()) {
    session_.setOutput(sink);
  }
  // Has to run while the session's lock is still held, or another thread's call could have its
  // sink replaced; the swap is therefore declared after the lock.
  ~OutputSwap() { session_.setOutput(saved_); }

 private:
  vlm::Session& session_;
  vlm::OutputPtr saved_;
};
}  // namespace session_detail

vlm::ConstantPtr callFunctionByName(const vlm::SessionPtr& session, const std::string& name,
                                    std::vector<vlm::ConstantPtr>& args) {
  vlm::Session& target = session_detail::checked(session);
  std::lock_guard<std::recursive_mutex> exclusive(target.getExclusiveLock());
  // The plain pointer is kept for last(), while sinkPtr owns the sink. sinkPtr is declared before
  // the swap, so it outlives the time the session writes to it.
  auto* sink = new vlm::KeepLastOutput();
  vlm::OutputPtr sinkPtr(sink);
  session_detail::OutputSwap swap(target, sinkPtr);
  // The message is read under the lock, before another thread's call can put its own in place.
  if (!target.runFunction(name, args)) throw BindDatabaseException(target.getLastErrorMessage());
  // A function that writes no value gives the void value.
  return sink->last() ? sink->last() : vlm::Util::voidConstant();
}

py::object callInSession(const vlm::SessionPtr& session, const std::string& name, const py::args& args) {
  std::vector<vlm::ConstantPtr> arguments;
  arguments.reserve(args.size());
  // Done here because the arguments are Python objects and the call below runs without the
  // interpreter lock. A missing session is noticed only inside that call, after the conversion.
  for (const auto& arg : args) arguments.push_back(toEngineValue(arg));
  vlm::ConstantPtr result = callInterruptibly([&] { return callFunctionByName(session, name, arguments); });
  return toPythonValue(result);
}

bool setSessionVariables(const vlm::SessionPtr& session, const py::dict& variables) {
  std::vector<std::string> names;
  std::vector<vlm::ConstantPtr> values;
  names.reserve(variables.size());
  values.reserve(variables.size());
  for (const auto& [key, value] : variables) {
    // Tested before the cast, which would otherwise fail with a cast error instead of
    // ProgrammingError. With {"a": 1, 2: 3}, "a" is converted, 2 is refused, and the session has
    // not been touched.
    if (!py::isinstance<py::str>(key) && !py::isinstance<py::bytes>(key))
      throw BindProgrammingException("non-string key in upload dictionary is not allowed.");
    names.push_back(key.cast<std::string>());
    values.push_back(toEngineValue(value));
  }
  vlm::Session& target = session_detail::checked(session);
  ExclusiveSession exclusive(target);
  return target.uploadVariables(names, values);
}

void undefineVariable(const vlm::SessionPtr& session, const std::string& name) {
  vlm::Session& target = session_detail::checked(session);
  ExclusiveSession exclusive(target);
  if (!target.hasVariable(name)) return;
  vlm::ConstantPtr value = target.getVariable(name);
  // The engine is told which kind of object to remove, taken from the value itself; a variable
  // without a value counts as a plain one.
  target.undefine(name, value ? value->getObjectType() : vlm::OBJ_VAR, 0);
}

void defineVariableIfUnknown(const vlm::SessionPtr& session, const std::string& name) {
  vlm::Session& target = session_detail::checked(session);
  ExclusiveSession exclusive(target);
  // The test and the definition share one hold of the lock, so no other thread taking turns on it
  // can define the name in between and have its value overwritten.
  if (!target.getHeap()->contains(name)) target.uploadVariables({name}, {vlm::Util::voidConstant()});
}

py::object CorvalithSession::exec(const std::string& script, const py::object& vars) {
  // A pointer of its own keeps the session alive through the run, even if this object goes away
  // while other threads hold the interpreter lock. The three methods below do the same.
  vlm::SessionPtr session = session_;
  return executeInSession(session, script, vars);
}

py::object CorvalithSession::call(const std::string& name, const py::args& args) {
  vlm::SessionPtr session = session_;
  return callInSession(session, name, args);
}

bool CorvalithSession::vars(const py::dict& variables) {
  vlm::SessionPtr session = session_;
  return setSessionVariables(session, variables);
}

void CorvalithSession::undef(const std::string& name) {
  vlm::SessionPtr session = session_;
  undefineVariable(session, name);
}

namespace session_detail {

// Python subclasses of Session: each operation calls the subclass's Python method
// of the native operation's name.
class PyCorvalithSession : public CorvalithSession {
 public:
  using CorvalithSession::CorvalithSession;
  // The PURE form has no native fallback: a subclass that does not define exec gets an error, not
  // the engine run above. The same holds for the other three.
  py::object exec(const std::string& script, const py::object& vars) override {
    PYBIND11_OVERRIDE_PURE(py::object, CorvalithSession, exec, script, vars);
  }
  py::object call(const std::string& name, const py::args& args) override {
    PYBIND11_OVERRIDE_PURE(py::object, CorvalithSession, call, name, args);
  }
  bool vars(const py::dict& variables) override { PYBIND11_OVERRIDE_PURE(bool, CorvalithSession, vars, variables); }
  void undef(const std::string& name) override { PYBIND11_OVERRIDE_PURE(void, CorvalithSession, undef, name); }
};

}  // namespace session_detail

void registerSessionClass(py::module_& m) {
  using session_detail::PyCorvalithSession;
  // pybind11 uses the first factory for Session itself and the second for Python subclasses, so
  // only those pay for the lookup of overrides.
  py::class_<CorvalithSession, PyCorvalithSession>(
      m, "Session", "An engine session: its own variables, and script run in it. Session() makes a new one.")
      .def(py::init([] { return new CorvalithSession(vlm::VelmoraLib::createSession()); },
                    [] { return new PyCorvalithSession(vlm::VelmoraLib::createSession()); }))
      .def("exec", &CorvalithSession::exec, py::arg("scripts"), py::arg("vars") = py::none(),
           "Runs script; `vars` (a dict) binds names for this run only. Returns the value of the\n"
           "last statement. Raises RuntimeError with the engine's message and position.")
      .def("call", &CorvalithSession::call,
           "call(name, *args): calls a function by name. Raises DatabaseError with the engine's message.")
      .def("undef", &CorvalithSession::undef, "undef(name): removes a variable (an unknown name is ignored).")
      .def("variable", &CorvalithSession::vars,
           "variable(vars): defines the variables of a dict, all or none. Raises ProgrammingError\n"
           "for a name that is no text, DataError for a value that cannot be converted.");
}

}  // namespace pybind_velmora
