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
//
// The library's own fork handler stops its team's threads before a fork, and waits for
// good when one of them is working then (or frees the buffers it works in); a child
// forked while a call holds one of the library's locks finds it held for good. A fork
// lets the work in flight end first and holds back new work until it is done.
#include "engine/functions/linalg/blas_threads.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

#include "engine/functions/linalg/other_blas.h"
#include "engine/functions/linalg/tile_team.h"
#include "engine/parallel/parallel.h"
#include "engine/runtime/velmora_lib.h"
#include "engine_support/fork_safety.h"

// The library's own stop of its team's threads (run before a fork), after which its next
// call with the team starts them again; absent from builds without a team of threads.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));
// Reads the library's settings from the environment again; a team started afterwards
// spins for the time OPENBLAS_THREAD_TIMEOUT gave then.
extern "C" void openblas_read_env(void) __attribute__((weak));

namespace vlm::blas_threads {

namespace {

constexpr size_t smallElements = 128 * 128;

std::mutex gate;
std::condition_variable mayStart;  // the last work alone ended, or a fork did
std::condition_variable idle;      // the last work in flight ended, for a fork waiting
int alone = 0;          // small work and alone steps in flight with BLAS at one thread
int team = 0;           // larger work in flight with the team
int teamWaiting = 0;    // larger work waiting for small work to end
int teamThreads = 0;    // the count to give back when the last small work ends
int cut = 0;            // work in flight that cut the team to fewer threads
int uncut = 0;          // the team's count to give back when the last of it ends
int riding = 0;         // small work in flight that runs with the team's count, as team work runs
int forks = 0;          // forks waiting for the work in flight to end, or under way
thread_local int aloneOnThisThread = 0;
thread_local int teamOnThisThread = 0;   // team and riding work in flight on this thread
thread_local int tilesOnThisThread = 0;  // SharedScopes allowing tiles on this thread
thread_local int workOnThisThread = 0;   // WorkDepths alive on this thread

int defaultThreads = 0;  // BLAS's own count, taken before the first start changes it

// Whether the user chose how long BLAS's threads poll (taken before sleepWhenIdle sets
// the variable for a moment): the engine then leaves every library's polling alone.
bool userChosePolling() {
  static const bool chosen = std::getenv("OPENBLAS_THREAD_TIMEOUT") != nullptr;
  return chosen;
}

// Sets the team's count, or has the last work in flight that cut it or ran alone set it
// when it ends.
void setTeamThreads(int threads) {
  std::lock_guard lock(gate);
  if (cut > 0)
    uncut = threads;
  else if (alone > 0)
    teamThreads = threads;
  else
    openblas_set_num_threads(threads);
}

void followWorkers() {
  sleepWhenIdle();
  if (defaultThreads == 0) defaultThreads = openblas_get_num_threads();
  setTeamThreads(parallel::requestedConcurrency() > 0 ? parallel::concurrency() : defaultThreads);
}

void restoreDefault() {
  if (defaultThreads > 0) setTeamThreads(defaultThreads);
}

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
    mayStart.notify_all();
  }
  if (forks > 0) idle.notify_all();
}

// The team's whole count, whatever work in flight cut it or runs alone; under `gate`.
int wholeTeam() {
  if (cut > 0) return uncut;
  return alone > 0 ? teamThreads : openblas_get_num_threads();
}

// In the child of a fork, which has none of the work in flight on the parent's other
// threads: nothing runs alone or with the team, and BLAS gets back the count that such
// work had lowered.
void forgetWorkInFlight() {
  const int whole = wholeTeam();
  new (&mayStart) std::condition_variable();  // their waiters were the parent's threads
  new (&idle) std::condition_variable();
  alone = team = teamWaiting = cut = riding = forks = 0;
  teamThreads = uncut = 0;
  if (whole != openblas_get_num_threads()) openblas_set_num_threads(whole);
}

// Before a fork: holds back work that would start, and waits for the work in flight on
// other threads to end (no thread is inside the library then: the forking thread's own
// work, if any, is not while it forks).
void letWorkEndBeforeFork() {
  std::unique_lock lock(gate);
  ++forks;
  idle.wait(lock, [] { return team + riding + alone == teamOnThisThread + aloneOnThisThread; });
}

// In the parent after a fork: the work held back starts.
void startWorkAfterFork() {
  std::lock_guard lock(gate);
  if (--forks == 0) mayStart.notify_all();
}

// Under `gate`: whether work may start on this thread as far as forks go: none is under
// way, or the thread has work in flight already (which the fork waits for).
bool noForkHoldsBack() { return forks == 0 || teamOnThisThread > 0 || aloneOnThisThread > 0; }

// Under `gate`: waits until noForkHoldsBack.
void waitForForks(std::unique_lock<std::mutex>& lock) { mayStart.wait(lock, noForkHoldsBack); }

// Under `gate`: ends team or riding work, telling a fork waiting.
void endTeamWork() {
  --teamOnThisThread;
  if (forks > 0) idle.notify_all();
}

struct Registration {
  Registration() {
    VelmoraLib::addStartupHook(&followWorkers);
    VelmoraLib::addShutdownHook(&restoreDefault);
    fork_safety::waitBefore(&letWorkEndBeforeFork, &startWorkAfterFork);
    fork_safety::guard(gate, &forgetWorkInFlight);
  }
};
const Registration registration;

}  // namespace

WorkDepth::WorkDepth() { ++workOnThisThread; }

WorkDepth::~WorkDepth() {
  if (--workOnThisThread == 0) tile_team::rest();
}

void quietOtherLibraries(size_t largestElements) {
  if (largestElements >= smallElements && !userChosePolling()) other_blas::quiet();
}

TeamScope::TeamScope(int threads) {
  // Work inside work alone on this thread stays on it.
  if (aloneOnThisThread > 0) return;
  std::unique_lock lock(gate);
  waitForForks(lock);
  if (threads <= 1) {
    if (team > 0 || teamWaiting > 0) {
      ++riding;
      riding_ = true;
      ++teamOnThisThread;
      return;
    }
    beginAlone();
    alone_ = true;
    return;
  }
  ++teamWaiting;
  mayStart.wait(lock, [] { return alone == 0 && noForkHoldsBack(); });
  --teamWaiting;
  ++team;
  team_ = true;
  ++teamOnThisThread;
  // The first work to cut the team sets its count; later work that would cut it joins
  // the cut team, and work that wants the whole team runs with it until the cuts end.
  if (threads < wholeTeam()) {
    if (cut++ == 0) {
      uncut = openblas_get_num_threads();
      openblas_set_num_threads(threads);
    }
    cut_ = true;
  }
  lock.unlock();
  quietOtherLibraries();
}

TeamScope::~TeamScope() {
  if (!alone_ && !team_ && !riding_) return;
  std::lock_guard lock(gate);
  if (riding_) {
    --riding;
    endTeamWork();
    return;
  }
  if (alone_) {
    endAlone();
    return;
  }
  --team;
  endTeamWork();
  if (cut_ && --cut == 0) {
    if (alone > 0)
      teamThreads = uncut;  // an alone step inside other large work gives it back
    else
      openblas_set_num_threads(uncut);
  }
}

WorkScope::WorkScope(size_t largestElements)
    : scope_(largestElements < smallElements ? 1 : std::numeric_limits<int>::max()) {
  quietOtherLibraries(largestElements);
}

AloneScope::AloneScope() {
  if (aloneOnThisThread > 0) return;
  std::unique_lock lock(gate);
  waitForForks(lock);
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

namespace {

// Per routine, by the side of a square matrix of as many elements: below `crossover`
// one thread is fastest; from it on one more thread pays for every `perThread` more.
struct SizeRule {
  double crossover, perThread;
};

SizeRule ruleOf(Routine routine) {
  static constexpr SizeRule rules[] = {{800, 300}, {600, 250}, {1000, 300}, {2000, 750}};
  return rules[static_cast<int>(routine)];
}

}  // namespace

int threadsFor(Routine routine, size_t elements, int team) {
  SizeRule rule = ruleOf(routine);
  double side = std::sqrt(static_cast<double>(elements));
  if (team <= 1 || side < rule.crossover) return 1;
  return static_cast<int>(std::clamp(side / rule.perThread, 2.0, static_cast<double>(team)));
}

int threadsFor(Routine routine, size_t elements) {
  int team;
  {
    std::lock_guard lock(gate);
    team = wholeTeam();
  }
  return threadsFor(routine, elements, team);
}

void sleepWhenIdle() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (userChosePolling() || !openblas_read_env || !blas_thread_shutdown_) return;
    // The library counts the spin in processor clock ticks, as a power of two: 2^20
    // ticks against its default of 2^28. The variable is set just for the library to read
    // it, so that the libraries that load later keep their own defaults.
    setenv("OPENBLAS_THREAD_TIMEOUT", "20", 1);
    openblas_read_env();
    unsetenv("OPENBLAS_THREAD_TIMEOUT");
    std::lock_guard lock(gate);
    if (team == 0 && riding == 0) blas_thread_shutdown_();
  });
}

bool tilesAllowed() {
  return parallel::concurrency() > 1 && (tilesOnThisThread > 0 || openblas_get_num_threads() > 1);
}

}  // namespace vlm::blas_threads
