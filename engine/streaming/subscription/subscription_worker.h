// A subscription worker: an engine thread with its own session that delivers the
// messages of the subscriptions assigned to it, one subscription at a time, so each
// topic keeps its order. Its queue holds wake-ups (at most one per subscription), never
// rows; it also wakes by itself when a throttle or time trigger falls due.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/streaming/subscription/subscription.h"

namespace vlm::streaming {

class SubscriptionWorker : public std::enable_shared_from_this<SubscriptionWorker> {
 public:
  explicit SubscriptionWorker(int id) : id_(id) {}
  ~SubscriptionWorker();
  int id() const noexcept { return id_; }

  void start();
  // Queues a wake-up of `subscription`.
  void wake(const SubscriptionPtr& subscription);
  // Called by an append after it published its rows: false while the thread is busy.
  // A busy thread looks at every subscription (`dueNanos`) before it sleeps again and,
  // as this is a read-modify-write on the mark the thread swaps before that look, it
  // then sees the rows: the append need not wake it.
  bool idleAfterAppend() noexcept { return idle_.fetch_add(0, std::memory_order_acq_rel) != 0; }
  void add(const SubscriptionPtr& subscription);
  void remove(const Subscription* subscription);
  size_t subscriptionCount() const;

  // Asks the thread to stop and waits for it, inside a BlockingRegion, at most `bound`.
  // False when it is still busy (inside a handler) after that: the thread is then left
  // to end by itself and its subscriptions are kept alive for it.
  bool stop(std::chrono::milliseconds bound);

 private:
  void run();
  // Whether one of `served` falls due within a short while (the thread looks for it
  // meanwhile, without the mutex).
  static bool rowsComeSoon(const std::vector<SubscriptionPtr>& served);

  int id_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SubscriptionPtr> ready_;
  std::vector<SubscriptionPtr> subscriptions_;
  std::atomic<int> idle_{1};
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace vlm::streaming
