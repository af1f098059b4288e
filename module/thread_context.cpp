#include "module/thread_context.h"

#include <deque>

#include "module/connection.h"
#include "module/context.h"
#include "module/exceptions.h"

namespace pybind_velmora {

namespace thread_context_detail {

struct ThreadContextStack {
  std::deque<ContextPtr> entries;  // top at the back
};

ThreadContextStack& stack() {
  thread_local ThreadContextStack s;
  return s;
}

}  // namespace thread_context_detail

void ensureThreadContext() {
  auto& s = thread_context_detail::stack();
  if (!s.entries.empty()) return;
  // Built completely before it is pushed: a failed build leaves the stack empty, so
  // the next use tries again.
  ContextPtr context = std::make_shared<DefaultContext>(DefaultSessionConnection::create());
  s.entries.push_back(std::move(context));
}

CorvalithContext& currentContext() {
  ensureThreadContext();
  return *thread_context_detail::stack().entries.back();
}

vlm::Heap* getCurrentHeap() {
  vlm::Heap* heap = currentContext().getConnection()->getHeap();
  if (!heap) throw BindInterfaceException("The current connection has no engine session.");
  return heap;
}

vlm::Session* getCurrentSession() { return getCurrentHeap()->getSession(); }

void pushThreadContext(const ContextPtr& context) {
  ensureThreadContext();
  thread_context_detail::stack().entries.push_back(context);
}

void popThreadContext(const CorvalithContext* expected) {
  auto& entries = thread_context_detail::stack().entries;
  // The bottom entry is the thread's default context; only entries above it can be left.
  if (entries.size() < 2 || entries.back().get() != expected)
    throw BindProgrammingException("Can't leave a context that is not the one entered last on this thread.");
  ContextPtr popped = std::move(entries.back());
  entries.pop_back();
}

std::size_t threadContextDepth() { return thread_context_detail::stack().entries.size(); }

void releaseThreadContext() {
  std::deque<ContextPtr> dropped;
  dropped.swap(thread_context_detail::stack().entries);
}

ScopedThreadContext::ScopedThreadContext(ContextPtr context) : context_(std::move(context)) {
  pushThreadContext(context_);
}

ScopedThreadContext::~ScopedThreadContext() {
  auto& entries = thread_context_detail::stack().entries;
  // Mostly the entry is still the last one: it goes alone (after it left the stack).
  if (!entries.empty() && entries.back().get() == context_.get()) {
    ContextPtr dropped = std::move(entries.back());
    entries.pop_back();
    return;
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->get() != context_.get()) continue;
    std::deque<ContextPtr> dropped(std::prev(it.base()), entries.end());
    entries.erase(std::prev(it.base()), entries.end());
    return;
  }
}

}  // namespace pybind_velmora
