// Notices clients that hang up while their request runs. A connection registers its
// socket and cancel flag for the length of a request (a Watching guard); one thread
// polls the registered sockets and raises the flag of a connection whose client has
// closed its end, so the request stops instead of running on for nobody.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "engine_support/cancellation.h"

namespace vlm {

class HangupWatch {
 public:
  // How often the registered sockets are looked at, at the least.
  static constexpr int POLL_MS = 200;

  // Registers a socket and flag until the guard ends; the flag is never touched after.
  class Watching {
   public:
    Watching(HangupWatch& watch, int fd, cancellation::CancelFlag& flag);
    ~Watching();
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

   private:
    HangupWatch& watch_;
    uint64_t id_;
  };

  // Watches until stop(); runs on a thread of its own.
  void run();
  void stop();

 private:
  struct Entry {
    int fd;
    cancellation::CancelFlag* flag;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextId_ = 0;
  bool stopping_ = false;
};

}  // namespace vlm
