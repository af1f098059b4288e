// Work handed to the scheduler's threads to run soon, without anyone waiting for it:
// for steps whose result the caller wants ready before it needs it (the buffer of a
// stream-table column's next segment, engine/values/next_segment_buffer.h).
#pragma once

#include <functional>

namespace vlm::parallel {

// Queues `work` to run once, soon, on one of the scheduler's threads, and returns at
// once. Pieces of work queued here run at most four at a time, in no set order, on
// threads of their own even when the engine's parallel loops are limited to the calling
// thread (-workerNum 1). Work should not throw (an escaping exception is
// dropped) and must not wait for the caller. Throws std::bad_alloc, queueing nothing,
// when the work can't be stored.
void runInBackground(std::function<void()> work);

}  // namespace vlm::parallel
