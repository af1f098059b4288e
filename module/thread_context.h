// The per-thread stack of execution contexts.
//
// Every thread that calls into the engine keeps a stack of contexts; the top entry
// decides which connection, and so which heap and session, the thread's engine
// calls use. The bottom entry is the thread's default context over a session of its
// own, built on first use (and built again when the stack has been emptied, for
// example by cr_uninit). The stack holds every entry alive while it is on it.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/runtime/session.h"

namespace pybind_velmora {

class CorvalithContext;
using ContextPtr = std::shared_ptr<CorvalithContext>;

// Builds the calling thread's default context when the stack is empty.
void ensureThreadContext();
// The top context of the calling thread (ensures the stack first).
CorvalithContext& currentContext();
// The heap and session of the top context's connection; borrowed pointers, never
// null (InterfaceError when the connection has no session).
vlm::Heap* getCurrentHeap();
vlm::Session* getCurrentSession();

// Pushes `context` on the calling thread's stack.
void pushThreadContext(const ContextPtr& context);
// Pops the top entry, which must be `expected`; otherwise ProgrammingError and the
// stack stays as it is.
void popThreadContext(const CorvalithContext* expected);
// Number of entries on the calling thread's stack (0 before first use).
std::size_t threadContextDepth();
// Empties the calling thread's stack and drops its default context (and with it the
// default session); the next use builds a new one.
void releaseThreadContext();

// Pushes a context for the lifetime of the guard and removes it again when the guard
// goes, also when the code in between throws. Entries that were pushed above it and
// never popped are removed with it. The engine calling a Python callable uses it with
// a HeapContext over the heap it was given:
//   ScopedThreadContext scope(std::make_shared<HeapContext>(heap));
class ScopedThreadContext {
 public:
  explicit ScopedThreadContext(ContextPtr context);
  ~ScopedThreadContext();
  ScopedThreadContext(const ScopedThreadContext&) = delete;
  ScopedThreadContext& operator=(const ScopedThreadContext&) = delete;

 private:
  ContextPtr context_;
};

}  // namespace pybind_velmora
