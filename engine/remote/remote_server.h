// The remote server of an engine process: it listens on the loopback address only,
// logs clients in against the configured users, and gives each connection an engine
// session of its own, run on a worker thread of that connection (one request at a
// time, in order). The runtime starts one when it is started with "-port N" (see
// remote_service.cpp); tests may run their own.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "engine/remote/user_store.h"

namespace vlm {

class RemoteServer {
 public:
  // Connections served at once; further clients are refused with a message.
  static constexpr int MAX_CONNECTIONS = 64;
  // A client must have logged in within this time after connecting.
  static constexpr int LOGIN_TIMEOUT_MS = 10000;
  // How long stopping waits for requests that are still running.
  static constexpr int STOP_WAIT_MS = 10000;

  static constexpr const char* NO_USERS_MESSAGE =
      "This server has no users configured (start-up option -userFile); remote logins are refused.";
  static constexpr const char* BAD_LOGIN_MESSAGE = "The user name or password is incorrect.";
  static constexpr const char* TOO_MANY_MESSAGE = "The server is serving too many connections; try again later.";

  // Listens on 127.0.0.1:port; RuntimeException when the port can't be taken. With
  // no users every login is refused.
  RemoteServer(int port, UserStore users);
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // Stops accepting, ends every connection and waits for running requests (at most
  // STOP_WAIT_MS). Called by the destructor; safe to call twice.
  void stop();
  int getPort() const noexcept { return port_; }
  // Connections currently open (logged in or logging in).
  int activeConnections() const;

  struct State;

 private:
  int port_;
  std::shared_ptr<State> state_;
  std::thread acceptThread_;
};

}  // namespace vlm
