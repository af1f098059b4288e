#include "engine/parallel/parallel.h"

#include "engine/parallel/background.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "engine/runtime/session_rights.h"
#include "engine_support/cancellation.h"
#include "engine_support/fork_safety.h"
#include "engine_support/memory_budget.h"

#if defined(VLM_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace vlm::parallel {

namespace parallel_detail {

struct Settings {
  std::mutex mutex;
  // Caps the scheduler's threads in the whole process; replaced on every change (the
  // smallest of several live controls would win, so there is only ever one).
  std::unique_ptr<tbb::global_control> control;
  std::atomic<int> threads{0};    // 0 until first asked: the machine's cores
  std::atomic<int> requested{0};
};

Settings& settings() {
  static Settings s;
  return s;
}

// What addWorkerSetup added.
struct WorkerSetups {
  std::mutex mutex;
  std::vector<void (*)()> setups;
};

WorkerSetups& workerSetups() {
  static WorkerSetups* s = new WorkerSetups();  // added to by static initialisers, used until exit
  return *s;
}

// Runs `work` so that the calling thread, while it waits for its own morsels, takes no
// unrelated task of an enclosing parallel loop: every morsel of a loop belongs to the
// run that started it.
template <class Work>
void isolated(Work&& work) {
  tbb::this_task_arena::isolate(std::forward<Work>(work));
}

// Set in the child of a fork. The scheduler's threads are the parent's, and its queues
// and locks are as the parent's threads left them at the fork: a child leaves the
// scheduler alone and runs its loops and background work on the calling thread.
std::atomic<bool> forkedChild{false};
const bool forkHandled = (fork_safety::atChild([] { forkedChild.store(true, std::memory_order_relaxed); }), true);

bool inForkedChild() noexcept { return forkedChild.load(std::memory_order_relaxed); }

bool staysOnCaller(INDEX n, INDEX minParallel) { return n < minParallel || concurrency() <= 1 || inForkedChild(); }

// The order oneTBB guarantees, told to the thread sanitizer in its builds: the library
// and this file are not instrumented (CMakeLists.txt says why), so the scheduler's own
// synchronisation is invisible to it. Everything the caller did before the loop
// happens before every morsel, and every morsel happens before the loop returns. The
// morsels get no order among themselves (start and end are separate marks), so a race
// between two morsels is still reported.
class LoopOrder {
 public:
#if defined(VLM_THREAD_SANITIZER)
  void loopBegins() const noexcept { __tsan_release(&start_); }
  void morselBegins() const noexcept { __tsan_acquire(&start_); }
  void morselEnds() const noexcept { __tsan_release(&end_); }
  void loopEnded() const noexcept { __tsan_acquire(&end_); }

 private:
  mutable char start_ = 0;
  mutable char end_ = 0;
#else
  void loopBegins() const noexcept {}
  void morselBegins() const noexcept {}
  void morselEnds() const noexcept {}
  void loopEnded() const noexcept {}
#endif
};

// What a morsel run on a helper thread takes over from the run that started the loop:
// its cancellation (the loop stops when that run is cancelled), its session's rights
// (a morsel reaches no further than the run could) and its standing towards the memory
// limit (a morsel of work the limit does not refuse is not refused either; the limit
// itself is the process's and counts every thread's buffers already).
class CallerContext {
 public:
  CallerContext() noexcept
      : cancel_(cancellation::currentScope()),
        rights_(session_rights::current()),
        memory_(memory_budget::currentStanding()),
        thread_(std::this_thread::get_id()) {}

  // Binds the caller's context to the calling thread while `body` runs.
  template <class Body>
  void run(Body&& body) const {
    order_.morselBegins();
    struct Ends {
      const LoopOrder& order;
      ~Ends() { order.morselEnds(); }
    } ends{order_};
    cancellation::AdoptedScope adopt(cancel_);
    RightsScope rights(rights_);
    // The calling thread keeps its own standing, which its morsels change as it does.
    std::optional<memory_budget::SharedStanding> memory;
    if (std::this_thread::get_id() != thread_) memory.emplace(memory_);
    body();
  }

  // Runs the parallel loop `loop` isolated; when it returns (or throws), every
  // morsel's work is the caller's to see.
  template <class Loop>
  void runLoop(Loop&& loop) const {
    struct Ended {
      const LoopOrder& order;
      ~Ended() { order.loopEnded(); }
    } ended{order_};
    order_.loopBegins();
    isolated(std::forward<Loop>(loop));
  }

 private:
  LoopOrder order_;
  const cancellation::CancelScope* cancel_;
  const SessionRights& rights_;
  memory_budget::Standing memory_;
  std::thread::id thread_;
};

// The arena of background work: four slots, none kept for a calling
// thread, so at most that many of the scheduler's threads run queued work at a time:
// enough for the buffers of a table's columns to be made side by side, and ahead of an
// appender that fills them fast, even when a step waits for a core; few enough not to
// take the cores of the loops. Never destroyed: work may still be queued when the
// process exits.
tbb::task_arena& backgroundArena() {
  static tbb::task_arena* arena = [] {
    auto* a = new tbb::task_arena(4, 0);
    a->initialize();
    return a;
  }();
  return *arena;
}

// The pieces of background work queued and not yet run, for awaitBackgroundWork.
PendingWork& backgroundCount() {
  static PendingWork* count = new PendingWork();  // never destroyed, as the arena
  return *count;
}

}  // namespace parallel_detail

void runInBackground(std::function<void()> work) {
  if (parallel_detail::inForkedChild()) {
    try {
      work();
    } catch (...) {
    }
    return;
  }
  // Made first: the count is built on the first call, which the release below must cover.
  PendingWork& count = parallel_detail::backgroundCount();
  // On the heap, so that the sanitizer (which can't see the scheduler hand the task
  // over) is told that everything before this call happens before the work runs.
  auto* queued = new std::function<void()>(std::move(work));
#if defined(VLM_THREAD_SANITIZER)
  __tsan_release(queued);
#endif
  count.add();
  try {
    parallel_detail::backgroundArena().enqueue([queued, &count] {
#if defined(VLM_THREAD_SANITIZER)
      __tsan_acquire(queued);
#endif
      try {
        (*queued)();
      } catch (...) {
      }
      delete queued;
      count.done();
    });
  } catch (...) {
    delete queued;
    count.done();
    throw;
  }
}

void awaitBackgroundWork() { parallel_detail::backgroundCount().await(); }

int machineConcurrency() noexcept {
  static const int cores = std::max(1, tbb::info::default_concurrency());
  return cores;
}

int concurrency() noexcept {
  int t = parallel_detail::settings().threads.load(std::memory_order_relaxed);
  return t > 0 ? t : machineConcurrency();
}

int requestedConcurrency() noexcept { return parallel_detail::settings().requested.load(std::memory_order_relaxed); }

void setConcurrency(int threads) {
  using namespace parallel_detail;
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.mutex);
  int effective = threads > 0 ? std::min(threads, machineConcurrency()) : machineConcurrency();
  if (!inForkedChild()) {
    s.control.reset();
    s.control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      static_cast<size_t>(effective));
  }
  s.threads.store(effective, std::memory_order_relaxed);
  s.requested.store(threads > 0 ? threads : 0, std::memory_order_relaxed);
}

void forRange(INDEX n, FunctionRef<void(INDEX, INDEX)> body, INDEX morsel, INDEX minParallel) {
  using namespace parallel_detail;
  if (n <= 0) return;
  const INDEX step = std::max<INDEX>(1, morsel);
  if (staysOnCaller(n, minParallel)) {
    // Morsel by morsel all the same, so that a cancelled run stops between them.
    for (long long begin = 0; begin < n; begin += step) {
      cancellation::check();
      body(static_cast<INDEX>(begin), static_cast<INDEX>(std::min<long long>(n, begin + step)));
    }
    return;
  }
  const CallerContext caller;
  caller.runLoop([&] {
    tbb::parallel_for(tbb::blocked_range<INDEX>(0, n, step), [&](const tbb::blocked_range<INDEX>& r) {
      caller.run([&] {
        cancellation::check();
        body(r.begin(), r.end());
      });
    });
  });
}

void addWorkerSetup(void (*setup)()) {
  std::lock_guard<std::mutex> guard(parallel_detail::workerSetups().mutex);
  parallel_detail::workerSetups().setups.push_back(setup);
}

void startWorkers() {
  const int threads = concurrency();
  if (threads <= 1 || parallel_detail::inForkedChild()) return;
  std::vector<void (*)()> setups;
  {
    std::lock_guard<std::mutex> guard(parallel_detail::workerSetups().mutex);
    setups = parallel_detail::workerSetups().setups;
  }
  // One chunk per thread, each held until every thread has one (or a short while has
  // passed), so that every worker runs one rather than the first few to wake.
  std::atomic<int> arrived{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  forChunks(threads, 1, [&](INDEX, INDEX, INDEX) {
    for (void (*setup)() : setups) {
      try {
        setup();
      } catch (...) {
        // Only buffers made ahead: a query makes them itself.
      }
    }
    arrived.fetch_add(1, std::memory_order_relaxed);
    while (arrived.load(std::memory_order_relaxed) < threads && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }, 0);
}

INDEX chunkCount(INDEX n, INDEX chunkSize) noexcept {
  if (n <= 0) return 0;
  long long size = std::max<INDEX>(1, chunkSize);
  return static_cast<INDEX>((n + size - 1) / size);
}

void forChunks(INDEX n, INDEX chunkSize, FunctionRef<void(INDEX, INDEX, INDEX)> body, INDEX minParallel) {
  using namespace parallel_detail;
  const INDEX chunks = chunkCount(n, chunkSize);
  const long long size = std::max<INDEX>(1, chunkSize);
  auto runChunk = [&](INDEX chunk) {
    cancellation::check();
    long long begin = chunk * size;
    body(chunk, static_cast<INDEX>(begin), static_cast<INDEX>(std::min<long long>(n, begin + size)));
  };
  if (chunks <= 1 || staysOnCaller(n, minParallel)) {
    for (INDEX c = 0; c < chunks; ++c) runChunk(c);
    return;
  }
  const CallerContext caller;
  caller.runLoop([&] {
    tbb::parallel_for(tbb::blocked_range<INDEX>(0, chunks, 1), [&](const tbb::blocked_range<INDEX>& r) {
      caller.run([&] {
        for (INDEX c = r.begin(); c != r.end(); ++c) runChunk(c);
      });
    });
  });
}

void partitionOffsets(INDEX* counts, INDEX chunks, INDEX buckets, INDEX* starts) noexcept {
  INDEX at = 0;
  for (INDEX b = 0; b < buckets; ++b) {
    starts[b] = at;
    for (INDEX c = 0; c < chunks; ++c) {
      INDEX& count = counts[static_cast<size_t>(c) * buckets + b];
      const INDEX size = count;
      count = at;
      at += size;
    }
  }
  starts[buckets] = at;
}

}  // namespace vlm::parallel
