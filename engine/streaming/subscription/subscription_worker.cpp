#include "engine/streaming/subscription/subscription_worker.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/streaming/steady_clock.h"
#include "engine/streaming/streaming_shutdown.h"
#include "engine_support/logger.h"

namespace vlm::streaming {

SubscriptionWorker::~SubscriptionWorker() {
  // The last holder may be the thread itself, ending.
  if (thread_.joinable()) thread_.detach();
}

void SubscriptionWorker::start() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (thread_.joinable()) return;
  // The thread holds the worker: a thread left running at shutdown keeps it alive.
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void SubscriptionWorker::wake(const SubscriptionPtr& subscription) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopping_) return;
  ready_.push_back(subscription);
  changed_.notify_one();
}

void SubscriptionWorker::add(const SubscriptionPtr& subscription) {
  std::lock_guard<std::mutex> guard(mutex_);
  subscriptions_.push_back(subscription);
  changed_.notify_one();  // its timers count from now
}

void SubscriptionWorker::remove(const Subscription* subscription) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(subscriptions_, [&](const SubscriptionPtr& s) { return s.get() == subscription; });
  std::erase_if(ready_, [&](const SubscriptionPtr& s) { return s.get() == subscription; });
}

size_t SubscriptionWorker::subscriptionCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return subscriptions_.size();
}

bool SubscriptionWorker::rowsComeSoon(const std::vector<SubscriptionPtr>& served) {
  // Each wake-up costs the appending thread a system call, and often its processor,
  // which the woken thread takes over: a stream that appends every few microseconds
  // would wake this thread for every batch. Looking for a short while costs this thread
  // at most that while, spent giving way to other threads.
  constexpr long long kLingerNanos = 50000;
  long long until = steadyNanos() + kLingerNanos;
  for (;;) {
    long long now = steadyNanos();
    for (const SubscriptionPtr& s : served)
      if (s->dueNanos(now) <= now) return true;
    if (now >= until) return false;
    std::this_thread::yield();
  }
}

void SubscriptionWorker::run() {
  markSubscriptionWorkerThread();
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<SubscriptionPtr> due;
  while (!stopping_) {
    // Idle from here, before the look at the subscriptions: an append's read-modify-write
    // of the mark either comes after this swap (it sees the thread idle and wakes it
    // through the mutex) or before it (this swap then reads its write, so the look sees
    // its rows).
    idle_.exchange(1, std::memory_order_acq_rel);
    long long now = steadyNanos();
    long long next = LLONG_MAX;
    due.assign(ready_.begin(), ready_.end());
    ready_.clear();
    for (const SubscriptionPtr& s : subscriptions_) {
      long long at = s->dueNanos(now);
      if (at <= now) {
        if (std::find(due.begin(), due.end(), s) == due.end()) due.push_back(s);
      } else {
        next = std::min(next, at);
      }
    }
    if (due.empty()) {
      if (next == LLONG_MAX)
        changed_.wait(lock);
      else
        changed_.wait_for(lock, std::chrono::nanoseconds(next - now));
      continue;
    }
    idle_.exchange(0, std::memory_order_acq_rel);
    lock.unlock();
    for (const SubscriptionPtr& s : due) {
      s->clearWake();
      try {
        s->process(heap, steadyNanos());
      } catch (const std::exception& e) {
        log_inst.print(LOG_ERROR, "Subscription ", s->topic().text(), " failed: ", e.what());
      }
    }
    // The rows of a steady stream come again shortly: before it sleeps, the thread looks
    // a little while (still marked busy) for the subscriptions it just served to fall due.
    bool more = rowsComeSoon(due);
    due.clear();  // the subscriptions (and so their handlers) are let go without the lock
    lock.lock();
    if (more) continue;
  }
  finished_ = true;
  changed_.notify_all();
  lock.unlock();
  session = SessionPtr();
}

bool SubscriptionWorker::stop(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  ready_.clear();
  changed_.notify_all();
  if (!thread_.joinable()) return true;
  bool finished;
  {
    BlockingRegion region;
    finished = changed_.wait_for(lock, bound, [&] { return finished_; });
  }
  lock.unlock();
  if (finished) {
    BlockingRegion region;
    thread_.join();
  } else {
    thread_.detach();
  }
  return finished;
}

}  // namespace vlm::streaming
