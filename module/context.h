// Contexts: entries of a thread's context stack (thread_context.h). A context names
// the connection the thread's engine calls use while it is on top, and whether
// value operations build MetaCode instead of evaluating (metaCodeMode 1). Every
// context holds its connection alive.
#pragma once

#include <memory>

#include "module/connection.h"

namespace pybind_velmora {

// Python ContextImpl.
class CorvalithContext : public std::enable_shared_from_this<CorvalithContext> {
 public:
  CorvalithContext(ConnectionPtr connection, int metaCodeMode)
      : connection_(std::move(connection)), metaCodeMode_(metaCodeMode) {}
  virtual ~CorvalithContext() = default;

  // Pushes this context on the calling thread's stack.
  virtual void enter();
  // Pops it; ProgrammingError when it is not the top entry.
  virtual void exit();
  CorvalithConnection* getConnection() const { return connection_.get(); }
  const ConnectionPtr& connectionPtr() const { return connection_; }
  int metaCodeMode() const noexcept { return metaCodeMode_; }

 protected:
  ConnectionPtr connection_;
  int metaCodeMode_;
};

// The context of a connection's with-block or sql call, and the thread's default
// context.
class DefaultContext : public CorvalithContext {
 public:
  explicit DefaultContext(ConnectionPtr connection) : CorvalithContext(std::move(connection), 0) {}
};

// Python EmptyContextImpl: a second handle on the connection current when it was made.
class EmptyContext : public CorvalithContext {
 public:
  using CorvalithContext::CorvalithContext;
  static std::shared_ptr<EmptyContext> create();
};

// The context pushed while the engine calls a Python callable, over a HeapConnection.
class HeapContext : public CorvalithContext {
 public:
  explicit HeapContext(vlm::Heap* heap);
  // The call is over: the connection expires.
  ~HeapContext() override;
  void enter() override;
  void exit() override;
};

}  // namespace pybind_velmora
