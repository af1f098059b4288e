// How many of BLAS's threads a piece of matrix work may use.
#pragma once

#include <cstddef>

namespace vlm::blas_threads {

// Counts the matrix work in flight on the calling thread (every scope below holds one):
// when the outermost ends, the threads that shared out its tiles (tile_team.h) sleep at
// once instead of waiting a while for the next piece of the same work.
class WorkDepth {
 public:
  WorkDepth();
  ~WorkDepth();
  WorkDepth(const WorkDepth&) = delete;
  WorkDepth& operator=(const WorkDepth&) = delete;
};

// Held around work that gets at most `threads` of BLAS's threads. One thread runs it on
// the calling thread alone: BLAS's team of threads stays asleep, as it takes longer to
// wake and gather (seconds whenever another process holds a core) than such work takes
// on one thread. More threads get the team, cut to `threads` when it has more (for the
// whole process, until the last work in flight that cut it ends: other work running
// meanwhile shares the cut team); such work waits for work running alone on other
// threads to end (microseconds for small work, up to a fraction of a second for a
// decomposition below its crossover), and while it runs, work alone elsewhere
// leaves the team's count alone and runs as the library decides. Scopes nest; inside
// work alone on the calling thread, any scope stays alone.
class TeamScope {
 public:
  explicit TeamScope(int threads);
  ~TeamScope();
  TeamScope(const TeamScope&) = delete;
  TeamScope& operator=(const TeamScope&) = delete;

 private:
  WorkDepth depth_;
  bool alone_ = false, team_ = false, cut_ = false, riding_ = false;
};

// Held around one piece of BLAS and LAPACK work, given the element count of the largest
// matrix it touches: small work (every matrix under 128 x 128 elements) runs alone,
// larger work gets the whole team (TeamScope).
class WorkScope {
 public:
  explicit WorkScope(size_t largestElements);

 private:
  TeamScope scope_;
};

// The LAPACK drivers whose BLAS threads follow their size (leastSquares: the QR
// factorization of a regression's design, its elements counted).
enum class Routine { symmetricEigen, singularValues, qr, leastSquares };

// The BLAS threads that pay for `routine` on a matrix of `elements` elements, at most
// `team`: one below the size where more start to win (the reductions to tridiagonal or
// bidiagonal form and the applications of their reflectors are matrix-vector work
// there, which threads share at a loss, and lose far more when another process holds
// a core), then more with the size, the whole team for the largest matrices only.
int threadsFor(Routine routine, size_t elements, int team);

// threadsFor with the team BLAS has now.
int threadsFor(Routine routine, size_t elements);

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
  WorkDepth depth_;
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
  WorkDepth depth_;
  bool tiles_;
  AloneScope alone_;
};

// Has BLAS's team sleep once its work is done: its threads, which by the library's default
// spin for a tenth of a second after each call (and after the library loads) looking for
// more, spin for under half a millisecond instead (long enough for the next call of a
// LAPACK routine's series), and the threads spinning since the library loaded are stopped
// (the library starts them again with the next work that wants them). Spinning threads
// hold cores that the engine's other threads, another library's in the same process or
// other processes want, and count against the process's share of a busy machine. A
// setting of the library's own in the environment (OPENBLAS_THREAD_TIMEOUT) is left as it
// is. Takes effect once per process; the module calls it when it loads, the runtime when
// it starts.
void sleepWhenIdle();

// Called as matrix work begins on a matrix of `largestElements` elements, or is about to
// run on several threads (BLAS's team or the engine's): unless the work is small (as for
// WorkScope), other copies of BLAS's library in the process that this finds (numpy's,
// scipy's) have their idle threads poll for as short a time as BLAS's team here
// (sleepWhenIdle) instead of a tenth of a second on the cores that work wants
// (other_blas.h). Nothing when the user set OPENBLAS_THREAD_TIMEOUT. WorkScope and
// TeamScope on several threads call it.
void quietOtherLibraries(size_t largestElements = static_cast<size_t>(-1));

// Whether work on the calling thread may be shared out tile by tile over the engine's
// threads: the engine has more than one, and the work is inside a SharedScope that
// allows tiles, or BLAS has a team.
bool tilesAllowed();

}  // namespace vlm::blas_threads
