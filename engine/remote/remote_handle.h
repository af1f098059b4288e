// The client end of a remote link: the HANDLE value that xdb returns. It holds a
// logged-in connection to another engine's remote server, where a session of its own
// keeps the variables between requests. Requests on one handle are serialised, so
// threads that share a handle never receive each other's results.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/remote/socket_io.h"
#include "engine/values/handle.h"

namespace vlm {

class RemoteHandle : public Handle {
 public:
  // Time allowed to reach the server and to hear its answer to the login.
  static constexpr int CONNECT_TIMEOUT_MS = 10000;
  // How often a request that waits for its answer looks whether its run was cancelled.
  static constexpr int WAIT_STEP_MS = 100;

  // Connects and logs in; RuntimeException when the server can't be reached or
  // refuses the login (the password is never part of a message).
  static ObjectPtr<RemoteHandle> connect(const std::string& host, int port, const std::string& user,
                                         const std::string& password);

  // Runs script on the server; its value, or RuntimeException with the server's
  // error message. Values are read for `session` (may be null).
  ConstantPtr runScript(const std::string& script, Session* session);
  // Calls a function by name on the server with the given arguments.
  ConstantPtr runFunction(const std::string& name, const std::vector<ConstantPtr>& arguments, Session* session);

  // Closes the connection; the server ends the remote session. Later requests fail.
  void close();
  bool isClosed() const;
  const std::string& getHost() const noexcept { return host_; }
  int getPort() const noexcept { return port_; }
  long long getRemoteSessionId() const noexcept { return remoteSessionId_; }

  // "Conn[host:port:session]"
  std::string getString() const override;

 private:
  RemoteHandle(std::string host, int port, long long remoteSessionId, Socket socket);
  ConstantPtr roundTrip(const std::string& request, Session* session);
  std::string endpoint() const;

  std::string host_;
  int port_;
  long long remoteSessionId_;
  mutable std::mutex mutex_;  // one request at a time; guards socket_
  Socket socket_;
};

}  // namespace vlm
