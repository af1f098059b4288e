/*
 * Keeps a linked list of scopes per thread: each constructor saves the old head and its destructor
 * puts it back, so scopes must end in reverse order, on the thread that made them.
 */
#include "engine_support/cancellation.h"

namespace vlm::cancellation {

std::atomic<int> raisedFlags{0};

namespace cancellation_detail {
thread_local const CancelScope* innermostScope = nullptr;
}

CancelScope::CancelScope(const CancelFlag& flag) noexcept
    : flag_(&flag), outer_(cancellation_detail::innermostScope) {
  cancellation_detail::innermostScope = this;
}

CancelScope::~CancelScope() { cancellation_detail::innermostScope = outer_; }

bool currentRunCancelled() noexcept {
  for (const CancelScope* s = cancellation_detail::innermostScope; s; s = s->outer_)
    if (s->flag_->isRaised()) return true;
  return false;
}

const CancelScope* currentScope() noexcept { return cancellation_detail::innermostScope; }

AdoptedScope::AdoptedScope(const CancelScope* scope) noexcept : saved_(cancellation_detail::innermostScope) {
  // Replaces the head without linking to it: flags this thread bound earlier go unseen until the
  // destructor runs.
  cancellation_detail::innermostScope = scope;
}

AdoptedScope::~AdoptedScope() { cancellation_detail::innermostScope = saved_; }

void throwInterrupted() { throw InterruptedException(); }

}  // namespace vlm::cancellation
