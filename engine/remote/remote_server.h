// The remote server of an engine process: it listens on the loopback address only,
// logs clients in against the configured users, and gives each connection an engine
// session of its own, run on a worker thread of that connection (one request at a
// time, in order). The runtime starts one when it is started with "-port N" (see
// remote_service.cpp); tests may run their own.
//
// Sessions of administrators have full rights; other users' sessions may touch files
// only under the file root and open no connections (engine/runtime/session_rights.h).
// Logins are guarded: connections that have not logged in yet have a small limit of
// their own (when it is full, the one idle longest is dropped for a newcomer), failed
// logins slow further attempts from their address (login_throttle.h), and a client
// that disconnects while its request runs has the request cancelled.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/remote/user_store.h"

namespace vlm {

class RemoteServer {
 public:
  // Logged-in connections served at once; further logins are refused with a message.
  static constexpr int MAX_CONNECTIONS = 64;
  // Connections that have not logged in yet, at once.
  static constexpr int MAX_PENDING_LOGINS = 16;
  // A client must have logged in within this time after connecting.
  static constexpr int LOGIN_TIMEOUT_MS = 10000;
  // How long stopping waits for requests that are still running.
  static constexpr int STOP_WAIT_MS = 10000;

  static constexpr const char* NO_USERS_MESSAGE =
      "This server has no users configured (start-up option -userFile); remote logins are refused.";
  static constexpr const char* BAD_LOGIN_MESSAGE = "The user name or password is incorrect.";
  static constexpr const char* TOO_MANY_MESSAGE = "The server is serving too many connections; try again later.";
  static constexpr const char* BUSY_MESSAGE = "The server is busy with other logins; try again later.";

  // Listens on 127.0.0.1:port; RuntimeException when the port can't be taken. With
  // no users every login is refused. `fileRoot` (canonical, or empty for none) is the
  // directory whose files the sessions of users who are not administrators may touch.
  RemoteServer(int port, UserStore users, std::filesystem::path fileRoot = {});
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // Stops accepting, cancels running requests, ends every connection and waits for
  // the requests to end (at most STOP_WAIT_MS). Called by the destructor; safe to call
  // twice.
  void stop();
  int getPort() const noexcept { return port_; }
  // Connections currently open (logged in or logging in).
  int activeConnections() const;

  struct State;

 private:
  int port_;
  std::shared_ptr<State> state_;
  std::thread acceptThread_;
  std::thread watchThread_;
  std::thread refusalThread_;
};

}  // namespace vlm
