// The threads of the BLAS and LAPACK work follow the engine's -workerNum: as many as the
// engine's workers when it is given (one with -workerNum 1), else BLAS's own default
// (its environment's setting, or the cores). Calls into BLAS with its team come from
// session threads, never from inside the engine's parallel loops; work shared out tile
// by tile over the engine's threads (tiled_blas.h) holds BLAS at one thread meanwhile,
// so BLAS's threads and the engine's pool do not run at once. When the runtime stops,
// BLAS gets its default back.
//
// BLAS keeps one thread count for the whole process, so small work runs alone by
// setting it to one while any small work is in flight and giving the team's count
// back when the last ends; work that wants the team waits for that moment.
#include "engine/functions/linalg/blas_threads.h"

#include <cblas.h>

#include <condition_variable>
#include <mutex>

#include "engine/parallel/parallel.h"
#include "engine/runtime/velmora_lib.h"

namespace vlm::blas_threads {

namespace {

constexpr size_t smallElements = 128 * 128;

std::mutex gate;
std::condition_variable aloneEnded;
int alone = 0;          // small work and alone steps in flight with BLAS at one thread
int team = 0;           // larger work in flight with the team
int teamWaiting = 0;    // larger work waiting for small work to end
int teamThreads = 0;    // the count to give back when the last small work ends
thread_local int aloneOnThisThread = 0;
thread_local int tilesOnThisThread = 0;  // SharedScopes allowing tiles on this thread

int defaultThreads = 0;  // BLAS's own count, taken before the first start changes it

// Sets the team's count, or has the last small work in flight set it when it ends.
void setTeamThreads(int threads) {
  std::lock_guard lock(gate);
  if (alone > 0)
    teamThreads = threads;
  else
    openblas_set_num_threads(threads);
}

void followWorkers() {
  if (defaultThreads == 0) defaultThreads = openblas_get_num_threads();
  setTeamThreads(parallel::requestedConcurrency() > 0 ? parallel::concurrency() : defaultThreads);
}

void restoreDefault() {
  if (defaultThreads > 0) setTeamThreads(defaultThreads);
}

struct Registration {
  Registration() {
    VelmoraLib::addStartupHook(&followWorkers);
    VelmoraLib::addShutdownHook(&restoreDefault);
  }
};
const Registration registration;

// Counts work running alone, BLAS at one thread from the first one on; under `gate`.
void beginAlone() {
  if (alone++ == 0) {
    teamThreads = openblas_get_num_threads();
    if (teamThreads > 1) openblas_set_num_threads(1);
  }
  ++aloneOnThisThread;
}

// Ends what beginAlone began, giving the team its count back after the last; under `gate`.
void endAlone() {
  --aloneOnThisThread;
  if (--alone == 0) {
    if (teamThreads > 1) openblas_set_num_threads(teamThreads);
    aloneEnded.notify_all();
  }
}

}  // namespace

WorkScope::WorkScope(size_t largestElements) {
  // Work inside small work on this thread stays on it.
  if (aloneOnThisThread > 0) return;
  std::unique_lock lock(gate);
  if (largestElements < smallElements) {
    if (team > 0 || teamWaiting > 0) return;
    beginAlone();
    alone_ = true;
    return;
  }
  ++teamWaiting;
  aloneEnded.wait(lock, [] { return alone == 0; });
  --teamWaiting;
  ++team;
  team_ = true;
}

WorkScope::~WorkScope() {
  if (!alone_ && !team_) return;
  std::lock_guard lock(gate);
  if (team_) {
    --team;
    return;
  }
  endAlone();
}

AloneScope::AloneScope() {
  if (aloneOnThisThread > 0) return;
  std::lock_guard lock(gate);
  beginAlone();
  alone_ = true;
}

AloneScope::~AloneScope() {
  if (!alone_) return;
  std::lock_guard lock(gate);
  endAlone();
}

SharedScope::SharedScope()
    : tiles_(tilesOnThisThread > 0 || (aloneOnThisThread == 0 && openblas_get_num_threads() > 1)) {
  if (tiles_) ++tilesOnThisThread;
}

SharedScope::~SharedScope() {
  if (tiles_) --tilesOnThisThread;
}

bool tilesAllowed() {
  return parallel::concurrency() > 1 && (tilesOnThisThread > 0 || openblas_get_num_threads() > 1);
}

}  // namespace vlm::blas_threads
