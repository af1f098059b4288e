#include "engine/remote/remote_handle.h"

#include "engine/remote/remote_protocol.h"
#include "engine_support/cancellation.h"

namespace vlm {

RemoteHandle::RemoteHandle(std::string host, int port, long long remoteSessionId, Socket socket)
    : Handle(REMOTE_CONNECTION_HANDLE),
      host_(std::move(host)),
      port_(port),
      remoteSessionId_(remoteSessionId),
      socket_(std::move(socket)) {}

std::string RemoteHandle::endpoint() const { return "[" + host_ + ":" + std::to_string(port_) + "]"; }

ObjectPtr<RemoteHandle> RemoteHandle::connect(const std::string& host, int port, const std::string& user,
                                              const std::string& password) {
  namespace rp = remote_protocol;
  Socket socket = Socket::connectTo(host, port, CONNECT_TIMEOUT_MS);
  const std::string where = "[" + host + ":" + std::to_string(port) + "]";
  rp::LoginReply reply;
  try {
    socket.setReceiveTimeout(CONNECT_TIMEOUT_MS);
    // A server that refuses the connection may answer before reading the login and
    // hang up, so a failed send still reads the answer that may have arrived.
    std::string sendError;
    try {
      socket.sendFrame(rp::encodeLogin(rp::Login{user, password}));
    } catch (const RuntimeException& e) {
      sendError = e.message();
    }
    std::string payload;
    bool answered = false;
    try {
      answered = socket.receiveFrame(payload, rp::MAX_LOGIN_BYTES);
    } catch (const RuntimeException&) {
      if (sendError.empty()) throw;
    }
    if (!answered) throw RuntimeException(sendError.empty() ? "the server closed the connection." : sendError);
    reply = rp::decodeLoginReply(payload);
    socket.setReceiveTimeout(0);  // scripts may run for as long as they need
  } catch (const RuntimeException& e) {
    throw RuntimeException("Failed to log in to " + where + ": " + e.message());
  }
  if (!reply.accepted) throw RuntimeException("Login to " + where + " refused: " + reply.reason);
  return new RemoteHandle(host, port, reply.sessionId, std::move(socket));
}

ConstantPtr RemoteHandle::roundTrip(const std::string& request, Session* session) {
  namespace rp = remote_protocol;
  std::string payload;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!socket_.isOpen()) throw RuntimeException("The connection to " + endpoint() + " is closed.");
    try {
      socket_.sendFrame(request);
      // Waits in steps, so that a cancelled run stops waiting: the link is then out of
      // step and closes, and the server cancels the request when it sees the close.
      while (!socket_.waitReadable(WAIT_STEP_MS)) cancellation::check();
      if (!socket_.receiveFrame(payload, rp::MAX_MESSAGE_BYTES))
        throw RuntimeException("the server closed the connection.");
    } catch (const InterruptedException&) {
      socket_.close();
      throw;
    } catch (const RuntimeException& e) {
      // The link is out of step with the server: nothing more can be sent on it.
      socket_.close();
      throw RuntimeException("The connection to " + endpoint() + " was lost: " + e.message());
    }
  }
  rp::Response response = rp::decodeResponse(payload, session);
  if (!response.ok) throw RuntimeException(response.error);
  return response.value;
}

ConstantPtr RemoteHandle::runScript(const std::string& script, Session* session) {
  namespace rp = remote_protocol;
  return roundTrip(rp::encodeRequest(rp::Request{rp::RUN_SCRIPT, script, {}}), session);
}

ConstantPtr RemoteHandle::runFunction(const std::string& name, const std::vector<ConstantPtr>& arguments,
                                      Session* session) {
  namespace rp = remote_protocol;
  return roundTrip(rp::encodeRequest(rp::Request{rp::CALL_FUNCTION, name, arguments}), session);
}

void RemoteHandle::close() {
  std::lock_guard<std::mutex> guard(mutex_);
  socket_.close();
}

bool RemoteHandle::isClosed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !socket_.isOpen();
}

std::string RemoteHandle::getString() const {
  return "Conn[" + host_ + ":" + std::to_string(port_) + ":" + std::to_string(remoteSessionId_) + "]";
}

}  // namespace vlm
