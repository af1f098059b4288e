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

}  // namespace vlm::blas_threads
