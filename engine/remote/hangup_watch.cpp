#include "engine/remote/hangup_watch.h"

#include <poll.h>

#include <vector>

namespace vlm {

HangupWatch::Watching::Watching(HangupWatch& watch, int fd, cancellation::CancelFlag& flag) : watch_(watch) {
  std::lock_guard<std::mutex> guard(watch_.mutex_);
  id_ = watch_.nextId_++;
  watch_.entries_.emplace(id_, Entry{fd, &flag});
  watch_.wake_.notify_one();
}

HangupWatch::Watching::~Watching() {
  std::lock_guard<std::mutex> guard(watch_.mutex_);
  watch_.entries_.erase(id_);
}

void HangupWatch::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (const auto& [id, entry] : entries_) {
      if (entry.flag->isRaised()) continue;
      // Only a hang-up wakes the poll: bytes the client sends meanwhile wait for the
      // request to end.
      fds.push_back(pollfd{entry.fd, POLLRDHUP, 0});
      ids.push_back(id);
    }
    if (fds.empty()) {
      wake_.wait_for(lock, std::chrono::milliseconds(POLL_MS));
      continue;
    }
    lock.unlock();
    int ready = ::poll(fds.data(), fds.size(), POLL_MS);
    lock.lock();
    if (ready <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) continue;
      // Still registered: the request still runs and its socket is still open.
      auto it = entries_.find(ids[i]);
      if (it != entries_.end()) it->second.flag->raise();
    }
  }
}

void HangupWatch::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

}  // namespace vlm
