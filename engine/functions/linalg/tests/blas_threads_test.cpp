#include "engine/functions/linalg/blas_threads.h"

#include <gtest/gtest.h>

#include <cblas.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

namespace vlm::blas_threads_test {

using blas_threads::AloneScope;
using blas_threads::Routine;
using blas_threads::TeamScope;
using blas_threads::WorkScope;
constexpr size_t small = 100 * 100, large = 500 * 500;

// BLAS's thread count for the whole process, set for one test and given back after.
struct TeamOfThree : ::testing::Test {
  int before = openblas_get_num_threads();
  void SetUp() override { openblas_set_num_threads(3); }
  void TearDown() override { openblas_set_num_threads(before); }
};

// Small work runs with one BLAS thread, nested scopes (small or large) included, and
// the team's count comes back when the outermost small scope ends; large work keeps it.
TEST_F(TeamOfThree, SmallWorkRunsAloneAndGivesTheTeamBack) {
  {
    WorkScope outer(small);
    EXPECT_EQ(openblas_get_num_threads(), 1);
    {
      WorkScope inner(small);
      WorkScope nestedLarge(large);  // inside small work on this thread: stays alone, no wait
      EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    EXPECT_EQ(openblas_get_num_threads(), 1);
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
  {
    WorkScope work(large);
    EXPECT_EQ(openblas_get_num_threads(), 3);
    WorkScope smallInside(small);  // the team is in use: the count is left alone
    EXPECT_EQ(openblas_get_num_threads(), 3);
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
}

// Large work on another thread waits for the small work in flight to end, and then has
// the whole team; small work from two threads overlapping gives it back only when both end.
TEST_F(TeamOfThree, LargeWorkWaitsForSmallWorkOnOtherThreads) {
  std::atomic<int> threadsSeen{0};
  std::atomic<bool> started{false};
  std::thread other;
  {
    WorkScope mine(small);
    std::thread second([&] {
      WorkScope theirs(small);
      EXPECT_EQ(openblas_get_num_threads(), 1);
    });
    second.join();
    EXPECT_EQ(openblas_get_num_threads(), 1);  // mine is still in flight
    other = std::thread([&] {
      started = true;
      WorkScope work(large);
      threadsSeen = openblas_get_num_threads();
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(threadsSeen.load(), 0);  // still waiting
  }
  other.join();
  EXPECT_EQ(threadsSeen.load(), 3);
}

// A step held alone inside large work runs with one BLAS thread, nested steps
// included, and the team's count comes back when the outermost step ends; inside
// small work a step changes nothing.
TEST_F(TeamOfThree, AloneStepsInsideLargeWorkRunOnOneThread) {
  {
    WorkScope work(large);
    {
      AloneScope step;
      EXPECT_EQ(openblas_get_num_threads(), 1);
      {
        AloneScope nested;
        EXPECT_EQ(openblas_get_num_threads(), 1);
      }
      EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    EXPECT_EQ(openblas_get_num_threads(), 3);
  }
  {
    WorkScope work(small);
    { AloneScope step; }
    EXPECT_EQ(openblas_get_num_threads(), 1);  // the small work is still in flight
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
}

// Work given fewer threads than the team has cuts the team's count while it runs, nested
// large work included; one thread runs alone whatever the size; more than the team has
// leaves the count; the count comes back when the work ends.
TEST_F(TeamOfThree, WorkGivenFewerThreadsCutsTheTeam) {
  {
    TeamScope work(2);
    EXPECT_EQ(openblas_get_num_threads(), 2);
    {
      WorkScope nested(large);
      AloneScope step;
      EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    EXPECT_EQ(openblas_get_num_threads(), 2);
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
  {
    TeamScope work(1);
    EXPECT_EQ(openblas_get_num_threads(), 1);
  }
  {
    TeamScope work(8);
    EXPECT_EQ(openblas_get_num_threads(), 3);
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
}

// Work cut to two threads, held on a thread of its own until it ends.
class CutOnThread {
 public:
  CutOnThread() {
    std::promise<void> begun;
    std::future<void> ready = begun.get_future();
    thread_ = std::thread([begun = std::move(begun), release = release_.get_future()]() mutable {
      TeamScope scope(2);
      begun.set_value();
      release.wait();
    });
    ready.wait();
  }
  void end() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

// Cuts overlapping on two threads give the count back only when the last ends, also
// when a step alone inside other large work holds BLAS at one thread at that moment.
TEST_F(TeamOfThree, OverlappingCutsGiveTheTeamBackOnce) {
  CutOnThread first;
  EXPECT_EQ(openblas_get_num_threads(), 2);
  CutOnThread second;
  first.end();
  EXPECT_EQ(openblas_get_num_threads(), 2);
  {
    WorkScope work(large);
    {
      AloneScope step;
      second.end();
      EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    EXPECT_EQ(openblas_get_num_threads(), 3);
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
}

// A product that BLAS shares over its team of three, which starts it.
void teamProduct() {
  WorkScope work(large);
  std::vector<double> a(500 * 500, 0.5), c(500 * 500);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 500, 500, 500, 1.0, a.data(), 500, a.data(), 500, 0.0, c.data(), 500);
  ASSERT_EQ(c[0], 125.0);
}

// The CPU time of every thread of the process, in milliseconds.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Once the team's work is done its threads sleep within a millisecond or so: over the
// tenth of a second after a product they share, the process (this thread asleep) uses
// next to no CPU, where the library's default spin would take all of it on both of the
// team's other threads.
TEST_F(TeamOfThree, TheTeamSleepsSoonAfterItsWork) {
  if (std::getenv("OPENBLAS_THREAD_TIMEOUT")) GTEST_SKIP() << "the environment sets the library's spin";
  blas_threads::sleepWhenIdle();
  for (int round = 0; round < 2; ++round) {
    teamProduct();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double before = processCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(processCpuMs() - before, 10.0) << "round " << round;
  }
}

// Forks, each while other threads run products with the team and alone, in a process of
// its own that a stuck fork cannot keep from ending (a minute at most): the library's own
// fork handler stops the team's threads, and waits for good when one of them is inside
// work; a child forked while a call holds one of the library's locks finds it held for
// good. Each fork must come back, and each child must run both kinds of product itself.
TEST(ForkBesideTeamWork, EveryForkComesBackAndEveryChildHasATeam) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator takes no part in fork: a child forked while another thread
  // allocates waits on its lock for good, before any code of ours runs.
  GTEST_SKIP() << "forks beside working threads are not tested under the address sanitizer";
#endif
  pid_t process = fork();
  ASSERT_GE(process, 0);
  if (process == 0) {
    alarm(60);
    openblas_set_num_threads(3);
    // A product of n x n matrices of 0.5 (with the team from 128 x 128 elements on).
    auto product = [](int n) {
      WorkScope work(static_cast<size_t>(n) * n);
      std::vector<double> a(static_cast<size_t>(n) * n, 0.5), c(a.size());
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, a.data(), n, 0.0, c.data(), n);
      return c[0] == n / 4.0;
    };
    std::atomic<bool> stop{false}, wrong{false};
    std::vector<std::thread> busy;
    for (int n : {256, 256, 48})
      busy.emplace_back([&, n] {
        while (!stop) wrong = wrong || !product(n);
      });
    int failed = 0;
    for (int round = 0; round < 40; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pid_t child = fork();
      if (child == 0) {
        alarm(30);  // a child stuck on a lock the fork kept ends too
        _exit(product(256) && product(48) && openblas_get_num_threads() == 3 ? 0 : 1);
      }
      int status = 0;
      failed += child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    stop = true;
    for (std::thread& t : busy) t.join();
    _exit(failed == 0 && !wrong ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(process, &status, 0), process);
  EXPECT_FALSE(WIFSIGNALED(status)) << "stuck in a fork, ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child failed or a product was wrong";
}

// One thread below each routine's crossover, never more than the team, growing with the
// size up to the whole team for the largest matrices.
TEST(ThreadsFor, OneBelowTheCrossoverThenGrowingToTheTeam) {
  for (Routine routine : {Routine::symmetricEigen, Routine::singularValues, Routine::qr, Routine::leastSquares}) {
    SCOPED_TRACE(static_cast<int>(routine));
    EXPECT_EQ(blas_threads::threadsFor(routine, large, 8), 1);
    EXPECT_EQ(blas_threads::threadsFor(routine, 10000 * 10000, 8), 8);
    EXPECT_EQ(blas_threads::threadsFor(routine, 10000 * 10000, 1), 1);
    int previous = 1;
    for (size_t side = 100; side <= 10000; side += 100) {
      int threads = blas_threads::threadsFor(routine, side * side, 6);
      EXPECT_GE(threads, previous);
      EXPECT_LE(threads, 6);
      previous = threads;
    }
  }
}

}  // namespace vlm::blas_threads_test
