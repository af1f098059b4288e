/*
 * Makes a connection current by pushing contexts on the calling thread's stack, and runs scripts
 * with that connection on top. Both sql methods go through withConnectionCurrent, so module code
 * reached from a script finds this connection through currentContext. Each enter needs its exit on
 * the same thread, while the pushed context is still on top.
 */
#include "module/connection.h"

#include "engine/runtime/velmora_lib.h"
#include "module/context.h"
#include "module/exceptions.h"
#include "module/session.h"
#include "module/thread_context.h"

namespace py = pybind11;

namespace pybind_velmora {

void CorvalithConnection::enter() { pushThreadContext(std::make_shared<DefaultContext>(shared_from_this())); }

void CorvalithConnection::exit() {
  CorvalithContext& top = currentContext();
  // Only the context that this connection's enter pushed may be popped here.
  bool mine = dynamic_cast<DefaultContext*>(&top) && top.getConnection() == this;
  popThreadContext(mine ? &top : nullptr);
}

py::object CorvalithConnection::session() {
  SessionGuard guard = getSessionGuard();
  // Python deletes the new session object; the borrowed flag goes along because a HeapConnection's
  // session is not owned by its guard.
  return py::cast(new CorvalithSession(guard.session, guard.borrowed), py::return_value_policy::take_ownership);
}

namespace connection_detail {
// Runs `run` with `connection` current on the calling thread: when another
// connection is on top, a temporary context over this one is pushed around it.
template <class Run>
py::object withConnectionCurrent(CorvalithConnection& connection, Run&& run) {
  // Running directly keeps the top context with its metaCodeMode; a pushed DefaultContext would
  // set the mode to 0.
  if (currentContext().getConnection() == &connection) return run();
  ScopedThreadContext scope(std::make_shared<DefaultContext>(connection.shared_from_this()));
  return run();
}
}  // namespace connection_detail

py::object BaseConnection::sql(const std::string& script, const py::object& vars) {
  return connection_detail::withConnectionCurrent(*this, [&] { return executeInSession(session_, script, vars); });
}

std::shared_ptr<DefaultSessionConnection> DefaultSessionConnection::create() {
  return std::make_shared<DefaultSessionConnection>(vlm::VelmoraLib::createSession());
}

void HeapConnection::enter() { throw BindNotSupportedException("Unsupported __enter__ method."); }
void HeapConnection::exit() { throw BindNotSupportedException("Unsupported __exit__ method."); }

vlm::Heap* HeapConnection::getHeap() {
  if (!heap_) throw BindInterfaceException("The engine call that this connection belonged to has ended.");
  return heap_;
}

SessionGuard HeapConnection::getSessionGuard() {
  // getHeap throws once the connection has expired, so no null heap is dereferenced here.
  return SessionGuard{vlm::SessionPtr::borrow(getHeap()->getSession()), true};
}

py::object HeapConnection::sql(const std::string& script, const py::object& vars) {
  // The temporary guard lives until executeInSession returns.
  return connection_detail::withConnectionCurrent(
      *this, [&] { return executeInSession(getSessionGuard().session, script, vars); });
}

}  // namespace pybind_velmora
