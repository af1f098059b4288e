// How many of BLAS's threads a piece of matrix work may use.
#pragma once

#include <cstddef>

namespace vlm::blas_threads {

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

// Stops BLAS's team at once, unless work in flight uses it: its threads, which spin for a
// tenth of a second after each call before they sleep, would otherwise take the cores of
// the engine's threads sharing out the work that follows a step on the team (a third
// longer for the merges of a 1500 x 1500 symmetric eigen-decomposition after its
// reduction). The library starts the team again, in a fraction of a millisecond, with
// the next work that wants it. BLAS's work outside the scopes above must not use the team
// meanwhile.
void restTeam();

// Whether work on the calling thread may be shared out tile by tile over the engine's
// threads: the engine has more than one, and the work is inside a SharedScope that
// allows tiles, or BLAS has a team.
bool tilesAllowed();

}  // namespace vlm::blas_threads
