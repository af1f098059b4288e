// How much of the calling thread's native stack is left. Deep nesting (script
// recursion, calls between the engine and Python) is refused with an error while some
// stack remains, instead of overflowing it; counts of levels alone can't know how
// small a thread's stack is.
#pragma once

namespace vlm {

// Whether the calling thread has less than its reserve of stack left: 256 KiB, or a
// quarter of a smaller stack. False when the stack's extent is unknown.
bool stackNearlySpent() noexcept;

}  // namespace vlm
