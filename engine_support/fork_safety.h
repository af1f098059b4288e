// Process-wide state across a fork. The child of a fork goes on with the forking thread
// alone, and inherits memory as the parent's other threads left it at that moment: a
// mutex one of them held stays locked for good, a structure it was changing stays half
// changed, a count of its work in flight counts work that never ends there
// (multiprocessing forks by default on Linux, often while other threads compute).
//
// A mutex registered here is taken by the forking thread just before the fork (after
// the other threads let go of it) and is unlocked again on both sides after it, so
// that what it guards is whole in the child; the child then runs the resets registered
// here (to forget threads it does not have). Only mutexes held for moments qualify, never
// one held while waiting on another thread or while taking another registered one.
#pragma once

#include <mutex>

namespace vlm::fork_safety {

// Holds `mutex` across every later fork; `inChild`, when given, then runs in the child
// with no registered mutex held. The mutex must outlive the process (a static).
void guard(std::mutex& mutex, void (*inChild)() = nullptr);

// Holds `mutex` across every later fork, taken after every mutex registered by guard: for
// a mutex under which nothing else is ever locked, and that threads may take while they
// hold a guarded one (which a fork could otherwise wait for while holding this one).
void guardInnermost(std::mutex& mutex);

// Runs `inChild` in the child of every later fork.
void atChild(void (*inChild)());

// Runs `prepare` in the forking thread before every later fork, before any mutex
// registered here is taken, and `inParent` in the parent after the fork (the child gets
// its `inChild` resets instead): for work in flight on other threads that a fork must
// let end first, as a library whose own fork handler breaks work in flight needs.
// `prepare` may wait for other threads, which may take the registered mutexes meanwhile.
void waitBefore(void (*prepare)(), void (*inParent)());

}  // namespace vlm::fork_safety
