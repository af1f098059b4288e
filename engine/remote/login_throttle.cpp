/*
 * Turns the recent failures of an address into a wait. A login asks delayFor first, then reports
 * its outcome through recordFailure or recordSuccess; nothing here sleeps, so the caller sits out
 * the returned time itself.
 */
#include "engine/remote/login_throttle.h"

#include <algorithm>

namespace vlm {

std::chrono::milliseconds LoginThrottle::delayFor(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = records_.find(address);
  if (it == records_.end()) return std::chrono::milliseconds(0);
  if (now - it->second.lastFailure >= policy_.forgetAfter) {
    records_.erase(it);
    return std::chrono::milliseconds(0);
  }
  // With the default policy, 3 failures give beyond 0 and 500 ms, 4 give 1000 ms, and 9 give 32000
  // ms, which the cap cuts to 30000.
  int beyond = it->second.failures - policy_.freeFailures;
  if (beyond < 0) return std::chrono::milliseconds(0);
  // Doubles with each failure; the shift stops growing long before it could overflow.
  auto delay = policy_.firstDelay * (1LL << std::min(beyond, 30));
  return std::min<std::chrono::milliseconds>(delay, policy_.maxDelay);
}

void LoginThrottle::recordFailure(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Runs before the insertion below, so a new address takes the freed place and the table stays
  // within maxAddresses.
  if (records_.find(address) == records_.end()) prune(now);
  Record& record = records_[address];
  if (record.failures > 0 && now - record.lastFailure >= policy_.forgetAfter) record.failures = 0;
  record.failures = std::min(record.failures + 1, 1000);
  record.lastFailure = now;
}

void LoginThrottle::recordSuccess(const std::string& address) {
  std::lock_guard<std::mutex> guard(mutex_);
  records_.erase(address);
}

// The caller must hold mutex_.
void LoginThrottle::prune(Clock::time_point now) {
  std::erase_if(records_, [&](const auto& entry) { return now - entry.second.lastFailure >= policy_.forgetAfter; });
  if (records_.size() < policy_.maxAddresses) return;
  auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
    return a.second.lastFailure < b.second.lastFailure;
  });
  records_.erase(oldest);
}

}  // namespace vlm
