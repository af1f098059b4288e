#include "engine/remote/remote_server.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

#include "engine/codecs/crypto.h"
#include "engine/remote/remote_protocol.h"
#include "engine/remote/socket_io.h"
#include "engine/runtime/velmora_lib.h"
#include "engine_support/logger.h"

namespace vlm {

namespace remote_server_detail {

namespace rp = remote_protocol;

// One client connection. The worker thread reads and writes the socket; stop() only
// shuts it down, under the mutex, so the descriptor is never closed under its feet.
struct Connection {
  std::mutex mutex;
  Socket socket;
  std::string peer;

  void shutdown() {
    std::lock_guard<std::mutex> guard(mutex);
    socket.shutdownBoth();
  }
  void close() {
    std::lock_guard<std::mutex> guard(mutex);
    socket.close();
  }
};

// Text from a client, made safe for one log line.
std::string printable(const std::string& text) {
  std::string out = text.substr(0, 128);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// How long a refused client's login and hang-up are waited for, each.
constexpr int REFUSAL_READ_MS = 1000;

void logLine(int level, const std::string& text) {
  if (log_inst.enabled(level)) log_inst.print(level, text);
}

}  // namespace remote_server_detail

struct RemoteServer::State : std::enable_shared_from_this<RemoteServer::State> {
  explicit State(UserStore u) : users(std::move(u)) {}

  const UserStore users;
  Socket listener;
  std::mutex mutex;
  std::condition_variable finished;
  std::list<std::shared_ptr<remote_server_detail::Connection>> connections;
  bool stopping = false;

  // Serves one connection to its end: login, then requests until the client leaves.
  void serve(const std::shared_ptr<remote_server_detail::Connection>& connection);
  SessionPtr logIn(remote_server_detail::Connection& connection);
  std::string answer(Session& session, const std::string& payload);
  void release(const std::shared_ptr<remote_server_detail::Connection>& connection);
  void acceptLoop();
};

SessionPtr RemoteServer::State::logIn(remote_server_detail::Connection& connection) {
  using namespace remote_server_detail;
  Socket& socket = connection.socket;
  socket.setReceiveTimeout(LOGIN_TIMEOUT_MS);
  std::string payload;
  if (!socket.receiveFrame(payload, rp::MAX_LOGIN_BYTES)) return SessionPtr();
  rp::LoginReply reply;
  rp::Login login;
  try {
    login = rp::decodeLogin(payload);
  } catch (const RuntimeException& e) {
    reply.reason = e.message();
    socket.sendFrame(rp::encodeLoginReply(reply));
    logLine(LOG_WARNING, "Remote login from " + connection.peer + " refused: " + e.message());
    return SessionPtr();
  }
  if (users.empty()) {
    reply.reason = NO_USERS_MESSAGE;
  } else if (!users.verify(login.user, login.password)) {
    reply.reason = BAD_LOGIN_MESSAGE;
  }
  if (!reply.reason.empty()) {
    socket.sendFrame(rp::encodeLoginReply(reply));
    logLine(LOG_WARNING, "Remote login of user [" + printable(login.user) + "] from " + connection.peer +
                             " refused: " + reply.reason);
    return SessionPtr();
  }
  SessionPtr session = VelmoraLib::createSession(login.user);
  reply.accepted = true;
  reply.sessionId = session->getSessionId();
  socket.setReceiveTimeout(0);  // a logged-in client may stay idle
  socket.sendFrame(rp::encodeLoginReply(reply));
  logLine(LOG_INFO, "Remote login of user [" + printable(login.user) + "] from " + connection.peer + ", session " +
                        std::to_string(reply.sessionId));
  return session;
}

// Runs one request and returns the encoded response; failures of the request become
// error responses, so the session goes on.
std::string RemoteServer::State::answer(Session& session, const std::string& payload) {
  using namespace remote_server_detail;
  rp::Response response;
  try {
    rp::Request request = rp::decodeRequest(payload, &session);
    response.value = request.kind == rp::RUN_SCRIPT ? session.run(request.text)
                                                    : session.call(request.text, request.arguments);
    response.ok = true;
    return rp::encodeResponse(response);
  } catch (const std::exception& e) {
    response.error = e.what();
  } catch (...) {
    response.error = "The request failed with an unknown error.";
  }
  response.ok = false;
  response.value.clear();
  return rp::encodeResponse(response);
}

void RemoteServer::State::serve(const std::shared_ptr<remote_server_detail::Connection>& connection) {
  using namespace remote_server_detail;
  try {
    SessionPtr session = logIn(*connection);
    if (session) {
      std::string payload;
      while (connection->socket.receiveFrame(payload, rp::MAX_MESSAGE_BYTES))
        connection->socket.sendFrame(answer(*session, payload));
      logLine(LOG_INFO, "Remote session " + std::to_string(session->getSessionId()) + " of " + connection->peer +
                            " ended");
    }
  } catch (const std::exception& e) {
    logLine(LOG_WARNING, "Remote connection from " + connection->peer + " ended: " + e.what());
  } catch (...) {
    logLine(LOG_WARNING, "Remote connection from " + connection->peer + " ended with an unknown error");
  }
}

void RemoteServer::State::release(const std::shared_ptr<remote_server_detail::Connection>& connection) {
  connection->close();
  std::lock_guard<std::mutex> guard(mutex);
  connections.remove(connection);
  finished.notify_all();
}

void RemoteServer::State::acceptLoop() {
  using namespace remote_server_detail;
  while (true) {
    auto connection = std::make_shared<Connection>();
    connection->socket = listener.accept(connection->peer);
    if (!connection->socket.isOpen()) return;  // the listener was shut down
    std::unique_lock<std::mutex> guard(mutex);
    if (stopping) return;
    if (connections.size() >= static_cast<size_t>(MAX_CONNECTIONS)) {
      guard.unlock();
      rp::LoginReply refusal;
      refusal.reason = TOO_MANY_MESSAGE;
      // The refusal goes out first, whenever the client sends its login. The client's
      // bytes are then read (briefly) until it hangs up: closing a socket with unread
      // bytes resets the connection, and a reset can reach the client before it has
      // finished sending its login, which it would report instead of the refusal.
      try {
        connection->socket.sendFrame(rp::encodeLoginReply(refusal));
        connection->socket.shutdownWrite();
        connection->socket.setReceiveTimeout(REFUSAL_READ_MS);
        std::string login;
        if (connection->socket.receiveFrame(login, rp::MAX_LOGIN_BYTES))
          connection->socket.receiveFrame(login, rp::MAX_LOGIN_BYTES);  // the client's hang-up
      } catch (const std::exception&) {
        // The client left already, sent something else or took too long: refused all
        // the same.
      }
      logLine(LOG_WARNING, "Remote connection from " + connection->peer + " refused: too many connections");
      continue;
    }
    connections.push_back(connection);
    guard.unlock();
    // The worker holds the state, so it may finish after the server object is gone.
    std::shared_ptr<State> self = shared_from_this();
    try {
      std::thread([self, connection] {
        self->serve(connection);
        crypto::releaseThreadState();  // the login check's, before the server may end
        self->release(connection);
      }).detach();
    } catch (const std::exception& e) {
      release(connection);
      logLine(LOG_ERROR, std::string("Remote server failed to start a worker: ") + e.what());
    }
  }
}

RemoteServer::RemoteServer(int port, UserStore users) : port_(port), state_(std::make_shared<State>(std::move(users))) {
  state_->listener = Socket::listenOnLoopback(port, MAX_CONNECTIONS);
  std::shared_ptr<State> state = state_;
  acceptThread_ = std::thread([state] { state->acceptLoop(); });
  remote_server_detail::logLine(LOG_INFO, "Remote server listening on 127.0.0.1:" + std::to_string(port) +
                                              (state_->users.empty() ? " with no users configured" : ""));
}

RemoteServer::~RemoteServer() { stop(); }

void RemoteServer::stop() {
  if (!acceptThread_.joinable()) return;
  std::list<std::shared_ptr<remote_server_detail::Connection>> open;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopping = true;
    open = state_->connections;
  }
  state_->listener.shutdownBoth();
  acceptThread_.join();
  state_->listener.close();
  for (const auto& connection : open) connection->shutdown();
  std::unique_lock<std::mutex> guard(state_->mutex);
  bool idle = state_->finished.wait_for(guard, std::chrono::milliseconds(STOP_WAIT_MS),
                                        [this] { return state_->connections.empty(); });
  if (!idle)
    remote_server_detail::logLine(LOG_WARNING, "Remote server on port " + std::to_string(port_) + " stopped with " +
                                                   std::to_string(state_->connections.size()) +
                                                   " request(s) still running; they end on their own");
  else
    remote_server_detail::logLine(LOG_INFO, "Remote server on port " + std::to_string(port_) + " stopped");
}

int RemoteServer::activeConnections() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return static_cast<int>(state_->connections.size());
}

}  // namespace vlm
