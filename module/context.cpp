/*
 * Moves contexts on and off the calling thread's stack, and ends a HeapConnection's use together
 * with its HeapContext.
 */
#include "module/context.h"

#include "module/exceptions.h"
#include "module/thread_context.h"

namespace pybind_velmora {

void CorvalithContext::enter() { pushThreadContext(shared_from_this()); }

void CorvalithContext::exit() { popThreadContext(this); }

std::shared_ptr<EmptyContext> EmptyContext::create() {
  // Mode 0 is fixed, so value operations evaluate even when the captured context had metaCodeMode
  // 1.
  return std::make_shared<EmptyContext>(currentContext().connectionPtr(), 0);
}

HeapContext::HeapContext(vlm::Heap* heap) : CorvalithContext(std::make_shared<HeapConnection>(heap), 0) {}

// The cast holds because the constructor stores a HeapConnection.
HeapContext::~HeapContext() { static_cast<HeapConnection*>(connection_.get())->expire(); }

void HeapContext::enter() { throw BindNotSupportedException("Unsupported __enter__ method."); }
void HeapContext::exit() { throw BindNotSupportedException("Unsupported __exit__ method."); }

}  // namespace pybind_velmora
