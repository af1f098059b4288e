// Clients the remote server turns away before they log in. The refusal goes out at
// once, whenever the client sends its login; the client's bytes are then read (and
// dropped) until it hangs up or LINGER_MS pass: closing a socket with unread bytes
// resets the connection, and a reset can reach the client before it has read the
// refusal. One thread serves every refused client, so refusing never holds up the
// accepting of others.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/remote/socket_io.h"

namespace vlm {

class RefusalQueue {
 public:
  static constexpr int LINGER_MS = 2000;
  // Refused clients waited for at once; beyond, a refused socket is closed at once.
  static constexpr size_t MAX_LINGERING = 256;

  // Sends `payload` (an encoded login refusal) and keeps the socket until the client
  // is done with it.
  void refuse(Socket socket, const std::string& payload);
  // Serves the refused clients until stop(); runs on a thread of its own.
  void run();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Socket> incoming_;
  size_t lingering_ = 0;
  bool stopping_ = false;
};

}  // namespace vlm
