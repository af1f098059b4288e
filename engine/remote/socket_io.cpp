/*
 * Wraps TCP descriptors with connecting, listening, accepting and the exchange of length-prefixed
 * messages. A Socket from connectTo or accept carries frames: sendFrame writes a 4-byte
 * little-endian length and the payload, and receiveFrame reads them back through receiveExactly.
 * Failures to connect, listen, send or receive are thrown as RuntimeException, whereas accept
 * reports its end with a Socket that isn't open. An orderly end of the stream between frames is a
 * false return, not an error.
 */
#include "engine/remote/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine_support/exceptions.h"

namespace vlm {

namespace socket_io_detail {

std::string errorText(int error) { return std::strerror(error); }

std::string endpoint(const std::string& host, int port) { return "[" + host + ":" + std::to_string(port) + "]"; }

// Connects one address with a time-out; 0 on success, else the errno.
int connectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
  // Non-blocking mode makes connect return at once with EINPROGRESS, so that poll can bound the
  // wait. The old flags come back only on success; after a failure connectTo gives up this
  // descriptor and tries the next address.
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int error = 0;
  if (::connect(fd, address, length) < 0) {
    if (errno != EINPROGRESS) return errno;
    pollfd waiter{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiter, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    // The socket also becomes writable when the attempt fails, so only SO_ERROR tells whether the
    // connection was made.
    socklen_t size = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
    if (error != 0) return error;
  }
  // Back to the earlier mode, since the send and receive loops expect calls that block.
  if (::fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace socket_io_detail

// Closes the descriptor held so far and takes over the other one, leaving -1 behind so that two
// objects never own the same descriptor. Without the self check, assigning a socket to itself
// would close it.
Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// Resetting fd_ to -1 makes a second call harmless, where closing the old number again could hit a
// descriptor opened since.
void Socket::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Ends the traffic but keeps the descriptor, so a thread blocked in recv on it wakes up while the
// number can't yet be reused for something else.
void Socket::shutdownBoth() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// The peer sees the end of the stream, while data it still sends can be received.
void Socket::shutdownWrite() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

Socket Socket::connectTo(const std::string& host, int port, int timeoutMs) {
  using namespace socket_io_detail;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0)
    throw RuntimeException("Failed to connect to " + endpoint(host, port) + ": " + ::gai_strerror(status) + ".");
  int lastError = ECONNREFUSED;
  // Tries the addresses in the order given, and the error reported is that of the last one. A name
  // giving an IPv6 and an IPv4 address still reaches an IPv4-only listener on the second try. The
  // time-out applies per address, so two silent addresses at 5000 ms take about 10 seconds.
  for (addrinfo* a = found; a; a = a->ai_next) {
    Socket candidate(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!candidate.isOpen()) {
      lastError = errno;
      continue;
    }
    lastError = connectWithin(candidate.fd(), a->ai_addr, a->ai_addrlen, timeoutMs);
    if (lastError == 0) {
      ::freeaddrinfo(found);
      setNoDelay(candidate.fd());
      return candidate;
    }
  }
  ::freeaddrinfo(found);
  throw RuntimeException("Failed to connect to " + endpoint(host, port) + ": " + errorText(lastError) + ".");
}

Socket Socket::listenOnLoopback(int port, int backlog) {
  using namespace socket_io_detail;
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const std::string where = endpoint("127.0.0.1", port);
  if (!listener.isOpen()) throw RuntimeException("Failed to listen on " + where + ": " + errorText(errno) + ".");
  // Must be set before bind: it lets a restarted server take the port while old connections linger
  // in TIME_WAIT.
  int one = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0 ||
      ::listen(listener.fd(), backlog) < 0)
    throw RuntimeException("Failed to listen on " + where + ": " + errorText(errno) + ".");
  return listener;
}

Socket Socket::accept(std::string& peer) {
  while (true) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
      char text[INET6_ADDRSTRLEN] = "?";
      int port = 0;
      if (address.ss_family == AF_INET) {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text));
        port = ntohs(in4->sin_port);
      }
      peer = std::string(text) + ":" + std::to_string(port);
      socket_io_detail::setNoDelay(fd);
      return Socket(fd);
    }
    // A connection that went away before it was taken, or a signal: try again.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    // Out of descriptors or memory for a moment: wait a little rather than spin.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      ::poll(nullptr, 0, 100);
      continue;
    }
    return Socket();  // shut down
  }
}

// False means a time-out or a signal. True doesn't promise data: the next receive may report the
// end of the stream or an error. A negative time-out waits without limit.
bool Socket::waitReadable(int timeoutMs) {
  pollfd waiter{fd_, POLLIN, 0};
  int ready = ::poll(&waiter, 1, timeoutMs);
  if (ready < 0 && errno == EINTR) return false;  // a signal: the caller looks whether to go on
  return ready != 0;  // data, the end of the stream or an error
}

void Socket::setReceiveTimeout(int timeoutMs) {
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero turns the
  // time-out off. The limit covers a single recv call, not a whole frame.
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

void Socket::sendFrame(std::string_view payload) {
  if (payload.size() > UINT32_MAX) throw RuntimeException("A message of " + std::to_string(payload.size()) +
                                                          " bytes is too large to send.");
  // Header and payload leave in one write, so a peer that closes early cannot cut a
  // frame between them.
  std::string frame(4 + payload.size(), '\0');
  uint32_t length = static_cast<uint32_t>(payload.size());
  // Lowest byte first: a payload of 300 bytes gets the header 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(length >> (8 * i));
  std::memcpy(frame.data() + 4, payload.data(), payload.size());
  const char* data = frame.data();
  size_t size = frame.size();
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process. A send may take only part of the data, hence the loop.
    ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw RuntimeException("Sending failed: " + socket_io_detail::errorText(sent < 0 ? errno : EPIPE) + ".");
    data += sent;
    size -= static_cast<size_t>(sent);
  }
}

// Returns false only when the stream ends before the first byte; an end after some bytes throws. A
// length of 0 returns true without reading.
bool Socket::receiveExactly(char* buf, size_t length) {
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::recv(fd_, buf + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // On a blocking socket these codes mean that the time of setReceiveTimeout ran out.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw RuntimeException("Receiving timed out.");
    if (n < 0) throw RuntimeException("Receiving failed: " + socket_io_detail::errorText(errno) + ".");
    if (n == 0) {
      if (got == 0) return false;
      throw RuntimeException("The connection was closed in the middle of a message.");
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool Socket::receiveFrame(std::string& payload, uint32_t maxBytes) {
  unsigned char header[4];
  // An end of the stream here lies between two frames, so it is passed on as false with payload
  // untouched.
  if (!receiveExactly(reinterpret_cast<char*>(header), sizeof(header))) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(header[i]) << (8 * i);
  // The announced length is the peer's bytes: it is not repeated (a peer of another
  // protocol would see the start of what it sent quoted back).
  if (length > maxBytes)
    throw RuntimeException("The peer announced a message longer than the limit of " + std::to_string(maxBytes) +
                           " bytes; it may not speak this protocol.");
  // Grows with the bytes that arrive rather than trusting the announced length.
  constexpr size_t CHUNK = size_t(1) << 20;
  payload.clear();
  while (payload.size() < length) {
    size_t before = payload.size();
    // A frame of 2.5 MiB grows the buffer to 1, 2 and then 2.5 MiB, each step only after the
    // previous part has arrived. A false from receiveExactly becomes an exception here, because
    // the header already promised these bytes.
    payload.resize(std::min<size_t>(length, before + CHUNK));
    if (!receiveExactly(payload.data() + before, payload.size() - before))
      throw RuntimeException("The connection was closed in the middle of a message.");
  }
  return true;
}

}  // namespace vlm
