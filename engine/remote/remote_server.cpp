#include "engine/remote/remote_server.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

#include "engine/codecs/crypto.h"
#include "engine/remote/hangup_watch.h"
#include "engine/remote/login_throttle.h"
#include "engine/remote/refusal_queue.h"
#include "engine/remote/remote_protocol.h"
#include "engine/remote/socket_io.h"
#include "engine/runtime/session_rights.h"
#include "engine/runtime/velmora_lib.h"
#include "engine_support/cancellation.h"
#include "engine_support/logger.h"

namespace vlm {

namespace remote_server_detail {

namespace rp = remote_protocol;
using Clock = std::chrono::steady_clock;

// Where a connection is on its way in. Only connections that wait for their login or
// sit out a login delay may be dropped to make room for newcomers.
enum class Phase { AWAITING_LOGIN, DELAYED, CHECKING, SERVING };

// One client connection. The worker thread reads and writes the socket; others only
// shut it down, under the mutex, so the descriptor is never closed under its feet.
struct Connection {
  std::mutex mutex;
  Socket socket;
  std::string peer;     // address:port, for the log
  std::string address;  // the client's address, whose failed logins are counted
  // Guarded by the server's mutex.
  Phase phase = Phase::AWAITING_LOGIN;
  bool dropped = false;
  // Raised when the client hangs up during a request, or when the server stops.
  cancellation::CancelFlag cancel;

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

// The address part of "address:port".
std::string addressOf(const std::string& peer) {
  size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

void logLine(int level, const std::string& text) {
  if (log_inst.enabled(level)) log_inst.print(level, text);
}

std::string refusal(const std::string& reason) {
  rp::LoginReply reply;
  reply.reason = reason;
  return rp::encodeLoginReply(reply);
}

}  // namespace remote_server_detail

struct RemoteServer::State : std::enable_shared_from_this<RemoteServer::State> {
  using ConnectionPtr = std::shared_ptr<remote_server_detail::Connection>;
  using Phase = remote_server_detail::Phase;

  State(UserStore u, std::filesystem::path root) : users(std::move(u)), fileRoot(std::move(root)) {}

  const UserStore users;
  const std::filesystem::path fileRoot;
  Socket listener;
  LoginThrottle throttle;
  RefusalQueue refusals;
  HangupWatch hangups;
  mutable std::mutex mutex;
  std::condition_variable finished;
  std::list<ConnectionPtr> connections;  // in the order they came
  // The worker threads of the connections; a worker that ended is joined by the
  // accept loop or by stop(), so no thread of the server outlives it unnoticed.
  struct Worker {
    std::thread thread;
    bool ended = false;
  };
  std::list<Worker> workers;
  bool stopping = false;

  // Serves one connection to its end: login, then requests until the client leaves.
  void serve(const ConnectionPtr& connection);
  SessionPtr logIn(remote_server_detail::Connection& connection);
  // Moves the connection on; false when it was dropped meanwhile.
  bool advance(remote_server_detail::Connection& connection, Phase next);
  // Sits out a login delay; false when the connection was dropped or the server stops.
  bool sitOut(remote_server_detail::Connection& connection, std::chrono::milliseconds delay);
  std::string answer(remote_server_detail::Connection& connection, Session& session, const std::string& payload);
  void release(const ConnectionPtr& connection, Worker* worker);
  // Takes the workers that ended out of the list (under the mutex), to be joined.
  std::list<Worker> takeEndedWorkers();
  // Under the mutex: whether there is room for a newcomer, dropping the connection
  // that has waited for its login longest when the logins are full. Empty when there
  // is room, else the refusal.
  std::string makeRoom();
  void acceptLoop();
};

bool RemoteServer::State::advance(remote_server_detail::Connection& connection, Phase next) {
  std::lock_guard<std::mutex> guard(mutex);
  if (connection.dropped || stopping) return false;
  connection.phase = next;
  return true;
}

bool RemoteServer::State::sitOut(remote_server_detail::Connection& connection, std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex);
  connection.phase = Phase::DELAYED;
  finished.wait_for(lock, delay, [&] { return connection.dropped || stopping; });
  return !connection.dropped && !stopping;
}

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
  std::chrono::milliseconds delay = throttle.delayFor(connection.address);
  if (delay.count() > 0) {
    logLine(LOG_WARNING, "Remote login from " + connection.peer + " waits " + std::to_string(delay.count()) +
                             " ms after failed logins from its address");
    if (!sitOut(connection, delay)) return SessionPtr();
  }
  if (!advance(connection, Phase::CHECKING)) return SessionPtr();
  if (users.empty()) {
    reply.reason = NO_USERS_MESSAGE;
  } else if (!users.verify(login.user, login.password)) {
    reply.reason = BAD_LOGIN_MESSAGE;
    throttle.recordFailure(connection.address);
  } else {
    throttle.recordSuccess(connection.address);
    std::lock_guard<std::mutex> guard(mutex);
    int serving = 0;
    for (const auto& c : connections) serving += c->phase == Phase::SERVING;
    if (serving >= MAX_CONNECTIONS)
      reply.reason = TOO_MANY_MESSAGE;
    else
      connection.phase = Phase::SERVING;
  }
  if (!reply.reason.empty()) {
    socket.sendFrame(rp::encodeLoginReply(reply));
    logLine(LOG_WARNING, "Remote login of user [" + printable(login.user) + "] from " + connection.peer +
                             " refused: " + reply.reason);
    return SessionPtr();
  }
  SessionPtr session = VelmoraLib::createSession(login.user);
  bool admin = users.isAdmin(login.user);
  session->setRights(admin ? SessionRights::full() : SessionRights::limitedTo(fileRoot));
  reply.accepted = true;
  reply.sessionId = session->getSessionId();
  socket.setReceiveTimeout(0);  // a logged-in client may stay idle
  socket.sendFrame(rp::encodeLoginReply(reply));
  logLine(LOG_INFO, "Remote login of user [" + printable(login.user) + "]" + (admin ? " (administrator)" : "") +
                        " from " + connection.peer + ", session " + std::to_string(reply.sessionId));
  return session;
}

// Runs one request and returns the encoded response; failures of the request become
// error responses, so the session goes on. The request stops when the client hangs up.
std::string RemoteServer::State::answer(remote_server_detail::Connection& connection, Session& session,
                                        const std::string& payload) {
  using namespace remote_server_detail;
  rp::Response response;
  try {
    rp::Request request = rp::decodeRequest(payload, &session);
    HangupWatch::Watching watching(hangups, connection.socket.fd(), connection.cancel);
    cancellation::CancelScope cancellable(connection.cancel);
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

void RemoteServer::State::serve(const ConnectionPtr& connection) {
  using namespace remote_server_detail;
  try {
    SessionPtr session = logIn(*connection);
    if (session) {
      std::string payload;
      while (connection->socket.receiveFrame(payload, rp::MAX_MESSAGE_BYTES)) {
        std::string response = answer(*connection, *session, payload);
        if (connection->cancel.isRaised()) {
          logLine(LOG_INFO, "Remote session " + std::to_string(session->getSessionId()) + " of " + connection->peer +
                                ": the request was cancelled, the client left or the server stops");
          break;
        }
        connection->socket.sendFrame(response);
      }
      logLine(LOG_INFO, "Remote session " + std::to_string(session->getSessionId()) + " of " + connection->peer +
                            " ended");
    }
  } catch (const std::exception& e) {
    logLine(LOG_WARNING, "Remote connection from " + connection->peer + " ended: " + e.what());
  } catch (...) {
    logLine(LOG_WARNING, "Remote connection from " + connection->peer + " ended with an unknown error");
  }
}

void RemoteServer::State::release(const ConnectionPtr& connection, Worker* worker) {
  connection->close();
  std::lock_guard<std::mutex> guard(mutex);
  connections.remove(connection);
  if (worker) worker->ended = true;
  finished.notify_all();
}

std::list<RemoteServer::State::Worker> RemoteServer::State::takeEndedWorkers() {
  std::list<Worker> ended;
  for (auto it = workers.begin(); it != workers.end();) {
    auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), workers, it);
    it = next;
  }
  return ended;
}

namespace remote_server_detail {
void joinAll(std::list<RemoteServer::State::Worker>& workers) {
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
}
}  // namespace remote_server_detail

std::string RemoteServer::State::makeRoom() {
  using namespace remote_server_detail;
  int serving = 0, pending = 0;
  ConnectionPtr oldestWaiting;
  for (const auto& c : connections) {
    if (c->phase == Phase::SERVING) {
      ++serving;
    } else if (!c->dropped) {
      ++pending;
      if (!oldestWaiting && (c->phase == Phase::AWAITING_LOGIN || c->phase == Phase::DELAYED)) oldestWaiting = c;
    }
  }
  if (serving >= MAX_CONNECTIONS) return TOO_MANY_MESSAGE;
  if (pending < MAX_PENDING_LOGINS) return "";
  if (!oldestWaiting) return BUSY_MESSAGE;
  oldestWaiting->dropped = true;
  oldestWaiting->shutdown();
  finished.notify_all();  // a dropped connection may be sitting out a delay
  logLine(LOG_WARNING, "Remote connection from " + oldestWaiting->peer +
                           " dropped before its login to make room for a newer one");
  return "";
}

void RemoteServer::State::acceptLoop() {
  using namespace remote_server_detail;
  while (true) {
    auto connection = std::make_shared<Connection>();
    connection->socket = listener.accept(connection->peer);
    if (!connection->socket.isOpen()) return;  // the listener was shut down
    connection->address = addressOf(connection->peer);
    std::unique_lock<std::mutex> guard(mutex);
    if (stopping) return;
    std::string refused = makeRoom();
    if (!refused.empty()) {
      guard.unlock();
      refusals.refuse(std::move(connection->socket), refusal(refused));
      logLine(LOG_WARNING, "Remote connection from " + connection->peer + " refused: " + refused);
      continue;
    }
    connections.push_back(connection);
    // The worker holds the state, so that one still running when stop() gives up on
    // it may finish after the server object is gone. It is started under the mutex,
    // so its entry is complete before it can end.
    std::shared_ptr<State> self = shared_from_this();
    Worker* worker = &workers.emplace_back();
    try {
      worker->thread = std::thread([self, connection, worker] {
        self->serve(connection);
        crypto::releaseThreadState();  // the login check's, before the server may end
        self->release(connection, worker);
      });
    } catch (const std::exception& e) {
      workers.pop_back();
      guard.unlock();
      release(connection, nullptr);
      logLine(LOG_ERROR, std::string("Remote server failed to start a worker: ") + e.what());
      continue;
    }
    std::list<Worker> ended = takeEndedWorkers();
    guard.unlock();
    joinAll(ended);
  }
}

RemoteServer::RemoteServer(int port, UserStore users, std::filesystem::path fileRoot)
    : port_(port), state_(std::make_shared<State>(std::move(users), std::move(fileRoot))) {
  // A deep queue of connections not yet accepted: a burst of clients is taken in
  // (and sorted out by the login limits) rather than left to retry their handshakes.
  state_->listener = Socket::listenOnLoopback(port, 1024);
  std::shared_ptr<State> state = state_;
  acceptThread_ = std::thread([state] { state->acceptLoop(); });
  watchThread_ = std::thread([state] { state->hangups.run(); });
  refusalThread_ = std::thread([state] { state->refusals.run(); });
  remote_server_detail::logLine(LOG_INFO, "Remote server listening on 127.0.0.1:" + std::to_string(port) +
                                              (state_->users.empty() ? " with no users configured" : ""));
}

RemoteServer::~RemoteServer() { stop(); }

void RemoteServer::stop() {
  if (!acceptThread_.joinable()) return;
  std::list<State::ConnectionPtr> open;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopping = true;
    open = state_->connections;
    state_->finished.notify_all();
  }
  state_->listener.shutdownBoth();
  acceptThread_.join();
  state_->listener.close();
  for (const auto& connection : open) {
    connection->cancel.raise();
    connection->shutdown();
  }
  std::unique_lock<std::mutex> guard(state_->mutex);
  bool idle = state_->finished.wait_for(guard, std::chrono::milliseconds(STOP_WAIT_MS),
                                        [this] { return state_->connections.empty(); });
  std::list<State::Worker> ended = state_->takeEndedWorkers();
  // Workers whose request still runs end on their own; they hold the state, and their
  // entries stay for them to mark.
  for (auto& w : state_->workers) w.thread.detach();
  guard.unlock();
  remote_server_detail::joinAll(ended);
  state_->hangups.stop();
  state_->refusals.stop();
  watchThread_.join();
  refusalThread_.join();
  if (!idle)
    remote_server_detail::logLine(LOG_WARNING, "Remote server on port " + std::to_string(port_) + " stopped with " +
                                                   std::to_string(activeConnections()) +
                                                   " request(s) still running; they end on their own");
  else
    remote_server_detail::logLine(LOG_INFO, "Remote server on port " + std::to_string(port_) + " stopped");
}

int RemoteServer::activeConnections() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return static_cast<int>(state_->connections.size());
}

}  // namespace vlm
