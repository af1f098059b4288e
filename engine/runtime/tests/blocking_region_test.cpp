/*
 * Checks that lockBlocking enters the blocking region only when the mutex is already held, using
 * hooks that count entries and exits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/runtime/blocking_region.h"

namespace vlm::blocking_region_test {

std::atomic<int> enters{0};
std::atomic<int> leaves{0};
int token = 7;

void* countingEnter() {
  ++enters;
  return &token;
}
void countingLeave(void* state) {
  // Counts only if the pointer returned by the enter hook comes back, so leaves also proves the
  // state is passed through.
  if (state == &token) ++leaves;
}

// Installs counting hooks for one test and removes them after.
class BlockingRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enters = 0;
    leaves = 0;
    BlockingRegion::setHooks(&countingEnter, &countingLeave);
  }
  void TearDown() override { BlockingRegion::setHooks(nullptr, nullptr); }
};

TEST_F(BlockingRegionTest, AnUncontendedLockNeverEntersTheRegion) {
  std::mutex m;
  // SetUp does not reset this count, so the test compares against its starting value.
  auto before = BlockingRegion::enteredCount();
  for (int i = 0; i < 100; ++i) {
    auto lock = lockBlocking(m);
    EXPECT_TRUE(lock.owns_lock());
  }
  EXPECT_EQ(BlockingRegion::enteredCount(), before);
  EXPECT_EQ(enters, 0);
}

TEST_F(BlockingRegionTest, AContendedLockWaitsInsideTheRegionWithTheHooksCalled) {
  std::mutex m;
  std::unique_lock<std::mutex> held(m);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto lock = lockBlocking(m);
    acquired = true;
  });
  while (enters.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The waiter has entered the region, but held still owns the mutex, so it cannot have acquired
  // it.
  EXPECT_FALSE(acquired);
  held.unlock();
  // Joining first ensures the leave hook's count is final when checked.
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(leaves, 1);
}

}  // namespace vlm::blocking_region_test
