// One thread that gives stream engines their system-time triggers: an engine added
// with an interval has onTimer(now) called about every interval (the time-series
// engine on system time closes its windows, the cross-sectional engine computes on
// "interval"). The thread starts with the first engine and stops when the streaming
// machinery stops; engines are held by counted pointers and called outside the
// timer's lock, so an engine may be removed (or remove itself) at any time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"

namespace vlm::streaming {

class EngineTimer {
 public:
  static EngineTimer& instance();
  void add(const StreamEnginePtr& engine, long long intervalMillis);
  void remove(const AbstractStreamEngine* engine);
  // Stops and joins the thread; engines added later start it again.
  void stop();

  // Milliseconds since the epoch, by the system clock.
  static long long nowMillis();

 private:
  struct Entry {
    StreamEnginePtr engine;
    long long interval;
    long long due;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace vlm::streaming
