#include "engine/parallel/parallel.h"

#include "engine/parallel/background.h"

#include "engine/runtime/session_rights.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vlm::parallel {
namespace {

// Runs each test at a given concurrency and restores the default afterwards.
class ParallelTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { setConcurrency(GetParam()); }
  void TearDown() override { setConcurrency(0); }
};

TEST_P(ParallelTest, BackgroundWorkRunsOnceEach) {
  // Even with the loops held to the calling thread; a piece that throws stops nothing.
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> ran;
  const int pieces = 200;
  for (int i = 0; i < pieces; ++i)
    runInBackground([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(i);
      if (static_cast<int>(ran.size()) == pieces) done.notify_all();
      if (i % 50 == 7) throw std::runtime_error("dropped");
    });
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return static_cast<int>(ran.size()) == pieces; });
  std::sort(ran.begin(), ran.end());
  for (int i = 0; i < pieces; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
}

TEST_P(ParallelTest, ForRangeCoversEveryElementOnce) {
  for (INDEX n : {0, 1, kMinParallel - 1, kMinParallel, 3 * kMorsel + 17, 1000003}) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
    forRange(n, [&](INDEX begin, INDEX end) {
      ASSERT_LE(0, begin);
      ASSERT_LT(begin, end);
      ASSERT_LE(end, n);
      for (INDEX i = begin; i < end; ++i) hits[static_cast<size_t>(i)].fetch_add(1);
    });
    for (INDEX i = 0; i < n; ++i) ASSERT_EQ(1, hits[static_cast<size_t>(i)].load()) << "n=" << n << " i=" << i;
  }
}

TEST_P(ParallelTest, ChunksAreFixedWhateverTheThreads) {
  const INDEX n = 1000003, size = 4096;
  std::vector<std::pair<INDEX, INDEX>> seen(static_cast<size_t>(chunkCount(n, size)));
  forChunks(n, size, [&](INDEX chunk, INDEX begin, INDEX end) { seen[static_cast<size_t>(chunk)] = {begin, end}; }, 1);
  for (size_t c = 0; c < seen.size(); ++c) {
    EXPECT_EQ(static_cast<INDEX>(c) * size, seen[c].first);
    EXPECT_EQ(std::min<INDEX>(n, static_cast<INDEX>(c + 1) * size), seen[c].second);
  }
  EXPECT_EQ(0, chunkCount(0, size));
  EXPECT_EQ(1, chunkCount(size, size));
  EXPECT_EQ(2, chunkCount(size + 1, size));
}

// A floating-point sum folded over fixed chunks gives the same bits on any number of
// threads.
double chunkedSum(const std::vector<double>& x) {
  return reduce(
      static_cast<INDEX>(x.size()), 0.0,
      [&](INDEX begin, INDEX end) {
        double s = 0;
        for (INDEX i = begin; i < end; ++i) s += x[static_cast<size_t>(i)];
        return s;
      },
      [](double a, double b) { return a + b; });
}

TEST_P(ParallelTest, ReduceGivesTheSameBitsAsOneThread) {
  std::mt19937_64 rng(11);
  std::lognormal_distribution<double> dist(0, 4);
  std::vector<double> x(2000000);
  for (double& v : x) v = dist(rng) * ((rng() & 1) ? 1 : -1);
  double many = chunkedSum(x);
  setConcurrency(1);
  double one = chunkedSum(x);
  EXPECT_EQ(0, std::memcmp(&many, &one, sizeof(double)));
  EXPECT_EQ(0.0, chunkedSum({}));
  EXPECT_EQ(2.5, chunkedSum({1.0, 1.5}));
}

TEST_P(ParallelTest, AnExceptionOfAMorselReachesTheCaller) {
  const INDEX n = 4 * kMinParallel;
  EXPECT_THROW(forRange(n,
                        [&](INDEX begin, INDEX end) {
                          if (begin <= n / 2 && n / 2 < end) throw std::runtime_error("bad morsel");
                        }),
               std::runtime_error);
  EXPECT_THROW(forChunks(n, kMorsel, [&](INDEX chunk, INDEX, INDEX) {
                 if (chunk == 3) throw std::runtime_error("bad chunk");
               }),
               std::runtime_error);
}

TEST_P(ParallelTest, LoopsNestAndRunFromManyThreads) {
  const INDEX outer = 8, inner = kMinParallel * 2;
  std::atomic<long long> total{0};
  auto work = [&] {
    forChunks(outer, 1, [&](INDEX, INDEX, INDEX) {
      long long local = reduce(inner, 0LL, [](INDEX b, INDEX e) { return static_cast<long long>(e - b); },
                               [](long long a, long long b) { return a + b; });
      total.fetch_add(local);
    }, 1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  EXPECT_EQ(4LL * outer * inner, total.load());
}

TEST_P(ParallelTest, ACancelledRunStopsBetweenMorselsOnEveryThread) {
  cancellation::CancelFlag flag;
  cancellation::CancelScope scope(flag);
  const INDEX n = 64 * kMorsel;
  std::atomic<int> morsels{0};
  flag.raise();
  EXPECT_THROW(forRange(n, [&](INDEX, INDEX) { morsels.fetch_add(1); }), InterruptedException);
  EXPECT_THROW(forChunks(n, kMorsel, [&](INDEX, INDEX, INDEX) { morsels.fetch_add(1); }), InterruptedException);
  EXPECT_EQ(0, morsels.load());
  flag.clear();
  // Raised while the loop runs: the morsels still to come, on any thread, stop.
  std::atomic<int> sawRaised{0};
  EXPECT_THROW(forRange(n,
                        [&](INDEX begin, INDEX) {
                          if (begin == 0) flag.raise();
                          if (cancellation::currentRunCancelled()) sawRaised.fetch_add(1);
                          morsels.fetch_add(1);
                        }),
               InterruptedException);
  EXPECT_LT(morsels.load(), 64);
  flag.clear();
}

TEST_P(ParallelTest, MorselsOnEveryThreadHaveTheRightsOfTheRun) {
  const INDEX n = 64 * kMorsel;
  std::atomic<int> morsels{0}, restricted{0};
  auto record = [&] {
    morsels.fetch_add(1);
    if (session_rights::current().restricted) restricted.fetch_add(1);
  };
  {
    SessionRights limited = SessionRights::limitedTo("/nowhere");
    RightsScope scope(limited);
    forRange(n, [&](INDEX, INDEX) { record(); });
    forChunks(n, kMorsel, [&](INDEX, INDEX, INDEX) { record(); });
    EXPECT_EQ(morsels.load(), 128);
    EXPECT_EQ(restricted.load(), 128);
  }
  // A helper thread keeps no rights of a run it helped once that run's loop ended.
  morsels = restricted = 0;
  forRange(n, [&](INDEX, INDEX) { record(); });
  EXPECT_EQ(morsels.load(), 64);
  EXPECT_EQ(restricted.load(), 0);
}

TEST_P(ParallelTest, MorselsOnEveryThreadAreAsRefusableAsTheRun) {
  // Each morsel counts 1 MB, past a limit that leaves less than that, and gives it back
  // a while later (so that the helper threads take morsels too).
  const INDEX n = 64 * kMorsel;
  constexpr long long kMB = 1 << 20;
  std::atomic<int> refused{0};
  auto morsel = [&](INDEX, INDEX) {
    try {
      memory_budget::count(kMB);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      memory_budget::uncount(kMB);
    } catch (const MemoryException&) {
      refused.fetch_add(1);
    }
  };
  memory_budget::setLimit(memory_budget::used() + kMB / 2);
  {
    // Work the limit does not refuse: none of its morsels is refused, on any thread.
    memory_budget::CountOnly unrefused;
    forRange(n, morsel);
    forChunks(n, kMorsel, [&](INDEX, INDEX begin, INDEX end) { morsel(begin, end); });
    EXPECT_EQ(refused.load(), 0);
  }
  // A helper thread keeps no standing of a run it helped once that run's loop ended.
  forRange(n, morsel);
  memory_budget::setLimit(0);
  EXPECT_EQ(refused.load(), 64);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelTest, ::testing::Values(1, 8));

TEST(ParallelSettings, ConcurrencyFollowsTheRequestUpToTheCores) {
  setConcurrency(1);
  EXPECT_EQ(1, concurrency());
  EXPECT_EQ(1, requestedConcurrency());
  setConcurrency(1000);
  EXPECT_EQ(machineConcurrency(), concurrency());
  EXPECT_EQ(1000, requestedConcurrency());
  setConcurrency(0);
  EXPECT_EQ(machineConcurrency(), concurrency());
  EXPECT_EQ(0, requestedConcurrency());
}

// Threads on which the setup below ran, and its calls.
std::mutex setupMutex;
std::vector<std::thread::id> setupThreads;
int setupCalls = 0;

void noteSetup() {
  std::lock_guard<std::mutex> guard(setupMutex);
  ++setupCalls;
  if (std::find(setupThreads.begin(), setupThreads.end(), std::this_thread::get_id()) == setupThreads.end())
    setupThreads.push_back(std::this_thread::get_id());
}

// A setup that throws is passed over: the others still run.
void failingSetup() { throw std::runtime_error("no buffer"); }

TEST(ParallelSettings, WorkerSetupsRunOnEachThreadReadiedAtStart) {
  addWorkerSetup(&failingSetup);
  addWorkerSetup(&noteSetup);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    setConcurrency(threads);
    setupCalls = 0;
    setupThreads.clear();
    ASSERT_NO_THROW(startWorkers());
    // One chunk per thread readied (none with one thread: loops then stay on the caller).
    int expected = concurrency() > 1 ? concurrency() : 0;
    EXPECT_EQ(setupCalls, expected);
    EXPECT_LE(static_cast<int>(setupThreads.size()), expected);
    if (expected > 0) {
      EXPECT_GE(setupThreads.size(), 1u);
    }
  }
  setConcurrency(0);
}

}  // namespace
}  // namespace vlm::parallel
