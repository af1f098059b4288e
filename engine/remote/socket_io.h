// TCP sockets of the remote link: a move-only owner of a socket descriptor with
// connect, listen and accept, and length-prefixed frames on top of the byte stream.
//
// A frame is a 32-bit little-endian payload length followed by the payload. Receiving
// grows the buffer as bytes arrive, so a peer that announces a large frame makes the
// reader allocate no more than it actually sends. Sending never raises SIGPIPE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlm {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool isOpen() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  void close() noexcept;
  // Ends both directions without closing the descriptor: a thread blocked reading or
  // writing (or accepting) on this socket returns at once.
  void shutdownBoth() noexcept;
  // Ends the sending direction: the peer reads the end of the stream after the data
  // already sent, while this side can still read what the peer sends.
  void shutdownWrite() noexcept;

  // Connects to host:port (a name or an address), trying each address the name
  // resolves to; RuntimeException "Failed to connect to [host:port]: reason." when
  // none answers within `timeoutMs`.
  static Socket connectTo(const std::string& host, int port, int timeoutMs);
  // A socket listening on 127.0.0.1:port; RuntimeException when the port can't be taken.
  static Socket listenOnLoopback(int port, int backlog);
  // The next connection, or a closed socket once the listener was shut down.
  Socket accept(std::string& peer);

  // Waits up to `timeoutMs` for something to read (or the end of the stream); false
  // when nothing came.
  bool waitReadable(int timeoutMs);
  // Reads of this socket fail after `timeoutMs` without data (0: wait forever).
  void setReceiveTimeout(int timeoutMs);

  // Sends the whole frame; RuntimeException when the peer is gone.
  void sendFrame(std::string_view payload);
  // Receives one frame into `payload`. False when the peer closed the connection
  // before the frame began; RuntimeException on a frame longer than `maxBytes`, a
  // connection lost inside a frame, or a receive time-out.
  bool receiveFrame(std::string& payload, uint32_t maxBytes);

 private:
  // Reads exactly `length` bytes; false at end of stream before the first byte.
  bool receiveExactly(char* buf, size_t length);

  int fd_ = -1;
};

}  // namespace vlm
