/*
 * Runs scripts on another engine through a handle obtained at login. connect logs in, then stores
 * the handle together with a local session and that session's runSQL function. Both exec and sql
 * put the handle first in an argument list and pass it to remoteRun, with the local session
 * lending only its heap. Operations that would need direct access to a session, such as variables,
 * guards or entering the connection, throw a ProgrammingError.
 */
#include "module/remote_session.h"

#include "convert/wrapper_factory.h"
#include "engine/ops/operator_imp.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "module/exceptions.h"
#include "module/interrupt.h"
#include "module/value_bridge.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace remote_session_detail {
// Runs the remote-run operator on `heap`. The interpreter lock is released for the
// round trip, as for local sessions: other Python threads go on, and a server in this
// same process can call Python while it answers.
vlm::ConstantPtr remoteRun(vlm::Heap* heap, std::vector<vlm::ConstantPtr>& args) {
  // Capturing by reference is fine because the call does not return before the engine is done. On
  // the main thread, a Ctrl-C during the run raises KeyboardInterrupt even if a result came back,
  // and that result is dropped.
  return callInterruptibly([&] { return vlm::OperatorImp::remoteRun(heap, args); });
}
}  // namespace remote_session_detail

py::object RemoteSession::exec(const std::string& script, const py::object& vars) {
  if (!vars.is_none()) throw BindProgrammingException("RemoteSession.exec does not support the vars parameter.");
  // A local copy of the pointer keeps the session, and so its heap, in existence while the
  // interpreter lock is released and other Python threads may drop this object.
  vlm::SessionPtr session = session_;
  std::vector<vlm::ConstantPtr> args{handle_, vlm::Util::createString(script)};
  return wrapConstant(remote_session_detail::remoteRun(session->getHeap(), args));
}

py::object RemoteSession::call(const std::string&, const py::args&) {
  throw BindProgrammingException("Unsupported call method.");
}

bool RemoteSession::vars(const py::dict&) { throw BindProgrammingException("Unsupported variable method."); }

void RemoteSession::undef(const std::string&) { throw BindProgrammingException("Unsupported undef method."); }

std::shared_ptr<RemoteConnection> RemoteConnection::connect(const std::string& host, int port, const std::string& user,
                                                            const std::string& password) {
  // Declared outside the block because it must outlast the temporary session used for the login.
  vlm::ConstantPtr handle;
  {
    vlm::SessionPtr temporary = vlm::VelmoraLib::createSession();
    std::vector<vlm::ConstantPtr> args{vlm::Util::createString(host), vlm::Util::createInt(port),
                                       vlm::Util::createString(user), vlm::Util::createString(password)};
    // Last in the block, so it ends first: the interpreter lock is back before the arguments and
    // the temporary session are destroyed, also when the login throws.
    ReleasedInterpreterLock release;
    handle = vlm::OperatorImp::xdb(temporary->getHeap(), args);
  }
  // Reached only after a successful login, since a refused one throws above. This session stays
  // with the connection for its later calls.
  vlm::SessionPtr session = vlm::VelmoraLib::createSession();
  vlm::ConstantPtr runSql = session->lookupFunction("runSQL");
  return std::make_shared<RemoteConnection>(RemoteSession(session, handle), runSql);
}

void RemoteConnection::enter() { throw BindProgrammingException("Unsupported __enter__ method."); }
void RemoteConnection::exit() { throw BindProgrammingException("Unsupported __exit__ method."); }

SessionGuard RemoteConnection::getSessionGuard() {
  throw BindProgrammingException("Unsupported getSessionGuard method.");
}

vlm::Heap* RemoteConnection::getHeap() { throw BindProgrammingException("Unsupported getHeap method."); }

// The argument order is fixed: handle, runSQL function, script, a void placeholder, then the
// variables if given. A call with None sends four arguments, one with a dict sends five. The dict
// is converted here, while the interpreter lock is still held.
py::object RemoteConnection::sql(const std::string& script, const py::object& vars) {
  std::vector<vlm::ConstantPtr> args{remoteSession_.getHandle(), runSqlFunction_, vlm::Util::createString(script),
                                     vlm::Util::voidConstant()};
  if (!vars.is_none()) args.push_back(toEngineValue(vars));
  vlm::SessionPtr session = remoteSession_.getSession();
  return wrapConstant(remote_session_detail::remoteRun(session->getHeap(), args));
}

py::object RemoteConnection::session() {
  // Each call makes a new Python object around a copy that carries the same handle; take_ownership
  // leaves its deletion to Python.
  return py::cast(new RemoteSession(remoteSession_), py::return_value_policy::take_ownership);
}

void registerRemoteSessionClass(py::module_& m) {
  // Binds no methods of its own: Python finds them on CorvalithSession, which must therefore be
  // registered first.
  py::class_<RemoteSession, CorvalithSession>(m, "RemoteSession", "The session of a remote connection: its methods run on the server.");
}

void registerRemoteConnectionClass(py::module_& m) {
  // The holder type matches the shared_ptr that connect returns. No constructor is bound, so
  // Python gets a connection from connect, already logged in.
  py::class_<RemoteConnection, CorvalithConnection, std::shared_ptr<RemoteConnection>> cls(
      m, "RemoteConnectionImpl", "A connection to another engine over TCP.");
  cls.def_static("connect", &RemoteConnection::connect,
                 "connect(host, port, user, password): logs in to an engine that serves remote sessions.\n"
                 "Raises RuntimeError with the reason for a refused login or a failed connection.");
  // The engine-backed marker: converting the connection to an engine value gives its
  // handle (the same engine value, not a copy).
  cls.def_property_readonly("__cv_constant__",
                            [](const RemoteConnection& self) { return wrapConstant(self.getHandle()); });
}

}  // namespace pybind_velmora
