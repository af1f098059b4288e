// Slows down password guessing: after a few failed logins from one client address,
// every further attempt from that address waits before its password is checked, twice
// as long after each further failure, up to a cap. A successful login, or a quiet
// spell of `forgetAfter`, clears the address's record. The table of addresses is
// bounded: when it is full, the record idle longest is dropped. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace vlm {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    int freeFailures = 3;                               // failures that cost no wait
    std::chrono::milliseconds firstDelay{500};          // the wait after those
    std::chrono::milliseconds maxDelay{30000};          // the longest wait
    std::chrono::seconds forgetAfter{900};              // a record without failures this long is dropped
    size_t maxAddresses = 4096;
  };

  LoginThrottle() : LoginThrottle(Policy()) {}
  explicit LoginThrottle(Policy policy) : policy_(policy) {}

  // How long a login from `address` waits before its password is checked.
  std::chrono::milliseconds delayFor(const std::string& address, Clock::time_point now = Clock::now());
  void recordFailure(const std::string& address, Clock::time_point now = Clock::now());
  void recordSuccess(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point lastFailure;
  };
  // Drops records older than forgetAfter, and the oldest one when the table is full.
  void prune(Clock::time_point now);

  const Policy policy_;
  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace vlm
