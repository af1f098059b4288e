/*
 * Sends the refusal on the caller's thread, then hands the socket through incoming_ to the thread
 * in run(), which drains it until the client closes or its deadline passes. The mutex guards
 * incoming_, lingering_ and stopping_; the clients list belongs to run() alone, so polling needs
 * no lock.
 */
#include "engine/remote/refusal_queue.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace vlm {

void RefusalQueue::refuse(Socket socket, const std::string& payload) {
  try {
    socket.sendFrame(payload);
  } catch (const std::exception&) {
    return;  // the client left already
  }
  socket.shutdownWrite();
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopping_ || lingering_ + incoming_.size() >= MAX_LINGERING) return;  // closed at once
  incoming_.push_back(std::move(socket));
  wake_.notify_one();
}

void RefusalQueue::run() {
  using Clock = std::chrono::steady_clock;
  struct Lingering {
    Socket socket;
    Clock::time_point until;
  };
  std::vector<Lingering> clients;
  char scratch[4096];
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Sleeps only while no client lingers; otherwise the 100 ms poll timeout paces the loop, so
      // new sockets and stop() are noticed without a wake-up.
      if (clients.empty()) wake_.wait(lock, [&] { return stopping_ || !incoming_.empty(); });
      if (stopping_) return;  // the sockets close as `clients` goes
      for (Socket& s : incoming_) clients.push_back({std::move(s), Clock::now() + std::chrono::milliseconds(LINGER_MS)});
      incoming_.clear();
      lingering_ = clients.size();
    }
    std::vector<pollfd> fds;
    for (const Lingering& c : clients) fds.push_back(pollfd{c.socket.fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 100);
    Clock::time_point now = Clock::now();
    // Goes backwards because an erase shifts the later elements: the indices still to be visited
    // keep matching between fds and clients.
    for (size_t i = fds.size(); i-- > 0;) {
      bool done = now >= clients[i].until;
      if (!done && fds[i].revents) {
        ssize_t n = ::recv(fds[i].fd, scratch, sizeof scratch, MSG_DONTWAIT);
        done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      }
      if (done) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void RefusalQueue::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  stopping_ = true;
  incoming_.clear();
  wake_.notify_all();
}

}  // namespace vlm
