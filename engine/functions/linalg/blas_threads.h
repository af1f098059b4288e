// How many of BLAS's threads a piece of matrix work may use.
#pragma once

#include <cstddef>

namespace vlm::blas_threads {

// Held around one piece of BLAS and LAPACK work, given the element count of the largest
// matrix it touches. Small work (every matrix under 128 x 128 elements) runs on the
// calling thread alone: BLAS's team of threads stays asleep, as it takes longer to
// wake and gather (seconds whenever another process holds a core) than such work
// takes on one thread. Larger work gets the team; it waits for small work in flight on
// other threads to end (microseconds to milliseconds), and while it runs, small work
// elsewhere leaves the team's count alone and runs as the library decides. Scopes nest.
class WorkScope {
 public:
  explicit WorkScope(size_t largestElements);
  ~WorkScope();
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;

 private:
  bool alone_ = false, team_ = false;
};

// Held inside larger work around a step that must run on the calling thread alone
// (the narrow blocks at the bottom of a recursive factorization, which LAPACK's blocked
// routines would otherwise hand to every thread of the team, where they wait on one
// another): BLAS runs at one thread until it ends, for the whole process, as for small
// work. Inside small work it changes nothing.
class AloneScope {
 public:
  AloneScope();
  ~AloneScope();
  AloneScope(const AloneScope&) = delete;
  AloneScope& operator=(const AloneScope&) = delete;

 private:
  bool alone_ = false;
};

// Held around work that the engine's threads share out tile by tile from start to end
// (a whole factorization, tiled_blas.h): BLAS runs at one thread meanwhile, as in
// AloneScope, so that no step between the tiles (row interchanges, a product too small
// to cut) wakes BLAS's team, whose threads spin for a while after each call and take
// the cores the engine's threads want. The work may be cut into tiles when BLAS had a
// team as the outermost such scope began, not inside small work.
class SharedScope {
 public:
  SharedScope();
  ~SharedScope();
  SharedScope(const SharedScope&) = delete;
  SharedScope& operator=(const SharedScope&) = delete;

 private:
  bool tiles_;
  AloneScope alone_;
};

// Whether work on the calling thread may be shared out tile by tile over the engine's
// threads: the engine has more than one, and the work is inside a SharedScope that
// allows tiles, or BLAS has a team.
bool tilesAllowed();

}  // namespace vlm::blas_threads
