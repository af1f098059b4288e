// How much of the calling thread's native stack is left. Deep nesting (script
// recursion, calls between the engine and Python, walks over nested values) is refused
// with an error while some stack remains, instead of overflowing it; counts of levels
// alone can't know how small a thread's stack is.
#pragma once

namespace vlm {

// Whether the calling thread has less than its reserve of stack left: 256 KiB, or a
// quarter of a smaller stack. False when the stack's extent is unknown.
bool stackNearlySpent() noexcept;

// Called at each level of a recursive walk over nested values (their text, equality,
// hash, size, casts and elementwise operators): throws RuntimeException "Can't <verb>
// a value nested this deeply (does a container hold itself?)." when the stack is
// nearly spent, so that a value nested past what the stack holds, or one that holds
// itself, is refused instead of overflowing the stack. `verb`: "format", "compare" ...
void checkNestingRoom(const char* verb);

}  // namespace vlm
