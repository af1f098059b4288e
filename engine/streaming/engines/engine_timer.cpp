/*
 * Calls onTimer on the registered engines from one background thread, at the clock's multiples of
 * each engine's interval. add() and remove() change the entry list under mutex_; run() copies the
 * engines that are due while it holds the lock, then calls them without it. stop() takes the
 * thread and the entries away together and joins outside the lock, because run() needs the lock to
 * finish.
 */
#include "engine/streaming/engines/engine_timer.h"

#include <algorithm>
#include <chrono>

#include "engine/runtime/blocking_region.h"

namespace vlm::streaming {

EngineTimer& EngineTimer::instance() {
  static EngineTimer* timer = new EngineTimer();  // lives to the end of the process
  return *timer;
}

long long EngineTimer::nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void EngineTimer::add(const StreamEnginePtr& engine, long long intervalMillis) {
  std::lock_guard<std::mutex> guard(mutex_);
  long long interval = std::max(1LL, intervalMillis);
  // Due at the next multiple of the interval, so that windows close on their ends.
  long long now = nowMillis();
  // With an interval of 5000 and the clock at 12300 the first call is due at 15000; at exactly
  // 15000 it would be due at 20000.
  entries_.push_back(Entry{engine, interval, (now / interval + 1) * interval});
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void EngineTimer::remove(const AbstractStreamEngine* engine) {
  StreamEnginePtr released;  // let go outside the lock
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->engine.get() == engine) {
      released = it->engine;
      entries_.erase(it);
      break;
    }
  }
}

void EngineTimer::stop() {
  std::thread thread;
  std::vector<Entry> released;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    thread.swap(thread_);
    released.swap(entries_);
    wake_.notify_all();
  }
  if (thread.joinable()) {
    BlockingRegion region;
    thread.join();
  }
}

void EngineTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    long long now = nowMillis();
    std::vector<StreamEnginePtr> due;
    long long next = now + 1000;
    for (Entry& e : entries_) {
      if (e.due <= now) {
        due.push_back(e.engine);
        // Multiples missed during a slow call are not made up: with an interval of 5000, an entry
        // due at 15000 and seen at 27000 is called once and moves to 30000.
        e.due = (now / e.interval + 1) * e.interval;
      }
      next = std::min(next, e.due);
    }
    if (!due.empty()) {
      lock.unlock();
      for (const StreamEnginePtr& engine : due) {
        if (engine->isFinalized()) continue;
        try {
          engine->onTimer(now);
        } catch (...) {
          // The engine records its own failures; the timer goes on.
        }
      }
      due.clear();
      lock.lock();
      // The calls took time, so the clock and the entries are read again before any wait.
      continue;
    }
    wake_.wait_for(lock, std::chrono::milliseconds(std::max(1LL, next - now)));
  }
}

}  // namespace vlm::streaming
