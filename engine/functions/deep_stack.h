// Runs a piece of work on a helper thread with a large stack, for library code that
// recurses once per input element (std::regex matching recurses per character), so
// that long inputs get the stack they need instead of overflowing the caller's.
#pragma once

#include <cstddef>
#include <functional>

namespace vlm::deep_stack {

// Stack of the helper thread: reserved address space, touched only as deep as the
// work goes.
constexpr size_t DEEP_STACK_BYTES = size_t(1) << 30;

// Runs `work` on a thread with a DEEP_STACK_BYTES stack and waits for it; an exception
// thrown by `work` is rethrown here. Throws RuntimeException when no such thread can
// be started.
void runOnDeepStack(const std::function<void()>& work);

}  // namespace vlm::deep_stack
