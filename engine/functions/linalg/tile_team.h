// The threads that share out the tiles of a matrix product or solve (tiled_blas.h).
//
// A product of a few hundred rows takes a millisecond or two over all cores, and the
// engine's pool takes a good part of that to start: its threads, asleep since the last
// loop, wake one after the other, each on a core that the host has to wake as well.
// The team's threads stay awake, spinning and yielding their core to anything else
// that wants it, for a short while after each piece of work, so that the next product
// of a series (the steps of one factorization) starts on all of them at once; past that,
// or once the work they served has ended (rest), they sleep and cost nothing.
#pragma once

#include <cstddef>

#include "engine/parallel/parallel.h"

namespace vlm::tile_team {

// Runs body(part) for each part in [0, parts) on the calling thread and `threads - 1`
// of the team's, each taking the next part as it becomes free: the calling thread
// starts at once, and a thread that starts late or is held up takes fewer (as does one
// that finds another's part in progress on its processor, for a while). Returns
// false, running nothing, when the team is at another caller's work. An exception
// thrown by the body (on any thread) stops the handing out of parts and is rethrown
// here once the parts begun have ended; so is a cancellation of the caller's run,
// looked for before each part the calling thread takes. The parts run outside the
// caller's run: plain arithmetic (BLAS and LAPACK on buffers), needing neither its
// session's rights nor its cancellation.
bool run(size_t parts, int threads, parallel::FunctionRef<void(size_t)> body);

// Has the team's threads that wait for more work after the last run sleep at once: the
// caller's matrix work is over (blas_threads::WorkDepth), and nothing of the engine
// should hold a core once a call returns.
void rest();

}  // namespace vlm::tile_team
