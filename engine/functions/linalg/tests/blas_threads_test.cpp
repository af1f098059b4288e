#include "engine/functions/linalg/blas_threads.h"

#include <gtest/gtest.h>

#include <cblas.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vlm::blas_threads_test {

using blas_threads::AloneScope;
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

}  // namespace vlm::blas_threads_test
