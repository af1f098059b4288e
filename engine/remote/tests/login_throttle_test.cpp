/*
 * Drives the login throttle with computed times instead of sleeping: each test takes one clock
 * reading and adds seconds to it, so ages are exact. Both tests share a small policy whose limits
 * take a handful of calls to reach, and both record failures and read back the wait in
 * milliseconds.
 */
#include "engine/remote/login_throttle.h"

#include <gtest/gtest.h>

namespace vlm::login_throttle_test {

using std::chrono::milliseconds;
using std::chrono::seconds;

LoginThrottle::Policy policy() {
  LoginThrottle::Policy p;
  p.freeFailures = 3;
  p.firstDelay = milliseconds(500);
  p.maxDelay = milliseconds(4000);
  p.forgetAfter = seconds(900);
  p.maxAddresses = 3;
  return p;
}

TEST(LoginThrottle, AfterAFewFailuresEachFurtherOneDoublesTheWaitUpToTheCap) {
  LoginThrottle throttle(policy());
  auto now = LoginThrottle::Clock::now();
  // The wait is read before the failure is recorded, so entry i is the wait after i failures: 0 up
  // to two, 500 after three, then doubling up to 4000.
  const long long expected[] = {0, 0, 0, 500, 1000, 2000, 4000, 4000};
  for (long long wait : expected) {
    EXPECT_EQ(throttle.delayFor("10.0.0.1", now).count(), wait);
    throttle.recordFailure("10.0.0.1", now);
  }
  EXPECT_EQ(throttle.delayFor("10.0.0.2", now).count(), 0);  // other addresses are not slowed
  throttle.recordSuccess("10.0.0.1");
  EXPECT_EQ(throttle.delayFor("10.0.0.1", now).count(), 0);
}

TEST(LoginThrottle, AddressesAreForgottenAfterAQuietSpellAndTheTableStaysBounded) {
  LoginThrottle throttle(policy());
  auto now = LoginThrottle::Clock::now();
  for (int i = 0; i < 5; ++i) throttle.recordFailure("10.0.0.1", now);
  // The limit itself already counts as forgotten: at 899 seconds the record still holds, at 900 it
  // is gone.
  EXPECT_GT(throttle.delayFor("10.0.0.1", now + seconds(899)).count(), 0);
  EXPECT_EQ(throttle.delayFor("10.0.0.1", now + seconds(900)).count(), 0);

  // A full table drops the record idle longest to take a new address.
  for (int i = 0; i < 5; ++i) throttle.recordFailure("a", now);
  for (int i = 0; i < 5; ++i) throttle.recordFailure("b", now + seconds(1));
  for (int i = 0; i < 5; ++i) throttle.recordFailure("c", now + seconds(2));
  throttle.recordFailure("d", now + seconds(3));
  EXPECT_EQ(throttle.delayFor("a", now + seconds(3)).count(), 0);
  EXPECT_GT(throttle.delayFor("b", now + seconds(3)).count(), 0);
  EXPECT_GT(throttle.delayFor("c", now + seconds(3)).count(), 0);
}

}  // namespace vlm::login_throttle_test
