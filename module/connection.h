// Connections: where engine work runs. A BaseConnection runs in a local engine
// session it holds; a HeapConnection in the session behind a heap the engine handed
// over (while the engine calls Python). Contexts (context.h) put a connection on the
// calling thread's context stack. Connections are held by shared pointers: the
// Python object, the contexts that use a connection and the stack entries all keep
// it alive.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "engine/runtime/session.h"

namespace pybind_velmora {

// The session a connection runs in. A borrowed session is referenced without being
// owned: dropping the guard leaves it alive.
struct SessionGuard {
  vlm::SessionPtr session;
  bool borrowed = false;
};

// Python ConnectionImpl.
class CorvalithConnection : public std::enable_shared_from_this<CorvalithConnection> {
 public:
  virtual ~CorvalithConnection() = default;

  // Pushes a context over this connection on the calling thread's stack.
  virtual void enter();
  // Pops the context that enter pushed; ProgrammingError when it is not on top.
  virtual void exit();
  // Runs script in this connection's session, with this connection current.
  virtual pybind11::object sql(const std::string& script, const pybind11::object& vars) = 0;
  virtual SessionGuard getSessionGuard() = 0;
  // The heap engine operations use while this connection is current.
  virtual vlm::Heap* getHeap() = 0;
  // A new Python Session over this connection's session.
  virtual pybind11::object session();
};
using ConnectionPtr = std::shared_ptr<CorvalithConnection>;

// Python BaseConnectionImpl: a connection over a local engine session it holds.
class BaseConnection : public CorvalithConnection {
 public:
  explicit BaseConnection(vlm::SessionPtr session = vlm::SessionPtr()) : session_(std::move(session)) {}

  pybind11::object sql(const std::string& script, const pybind11::object& vars) override;
  SessionGuard getSessionGuard() override { return SessionGuard{session_, false}; }
  vlm::Heap* getHeap() override { return session_ ? session_->getHeap() : nullptr; }

  const vlm::SessionPtr& getSession() const { return session_; }
  // For derived connections that make their session after construction.
  void setSession(vlm::SessionPtr session) { session_ = std::move(session); }

 protected:
  vlm::SessionPtr session_;
};

// Python DefaultSessionConnectionImpl: a BaseConnection over a session of its own.
class DefaultSessionConnection : public BaseConnection {
 public:
  using BaseConnection::BaseConnection;
  // A new connection over a new engine session.
  static std::shared_ptr<DefaultSessionConnection> create();
};

// A connection over a heap the engine handed over for one call into Python; owns
// nothing. The heap is valid only during that call: when the call ends the connection
// expires, and a context that captured it (EmptyContextImpl, MetaCodeContextImpl made
// during the call) raises InterfaceError instead of reaching a heap that may be gone.
class HeapConnection : public CorvalithConnection {
 public:
  explicit HeapConnection(vlm::Heap* heap) : heap_(heap) {}

  void enter() override;
  void exit() override;
  pybind11::object sql(const std::string& script, const pybind11::object& vars) override;
  SessionGuard getSessionGuard() override;
  vlm::Heap* getHeap() override;
  void expire() noexcept { heap_ = nullptr; }

 private:
  vlm::Heap* heap_;
};

}  // namespace pybind_velmora
