#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/remote/remote_handle.h"
#include "engine/remote/remote_protocol.h"
#include "engine/remote/remote_server.h"
#include "engine/remote/tests/remote_test_support.h"
#include "engine/runtime/script_host.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "engine_support/cancellation.h"
#include "engine_support/logger.h"
#include "engine/tests/error_of.h"

namespace vlm::remote_server_test {

using test_support::errorOf;

using remote_test_support::freePort;
using remote_test_support::userLine;

// A stand-in interpreter for the server's sessions. Every run counts itself in the
// session's variable "runs" and answers "<script> #<runs>", followed by the bindings
// it was given; a few scripts answer otherwise.
class CountingHost : public ScriptHost {
 public:
  ConstantPtr run(Heap* heap, const std::string& script,
                  const std::unordered_map<std::string, ConstantPtr>* bindings) override {
    ++totalRuns;
    ConstantPtr before = heap->getValue("runs");
    int runs = before ? before->getInt() + 1 : 1;
    // Stored before the special scripts are looked at, so a run that fails counts too. The
    // variable lives in the session's heap, while totalRuns adds up the runs of all sessions.
    heap->set("runs", Util::createInt(runs));
    if (script == "fail") throw RuntimeException("script failed");
    if (script == "user") return Util::createString(heap->getSession()->getUser());
    if (script == "spin") return spin();
    if (script == "function") return FunctionRegistry::instance().find("sum");
    if (script == "big") {
      VectorPtr v = Util::createVector(DT_INT, 3000000);
      for (INDEX i = 0; i < v->size(); ++i) v->setInt(i, static_cast<int>(i));
      return v;
    }
    // The order of an unordered map is unspecified, so a test can compare the whole text only when
    // there is at most one binding.
    std::string out = script + " #" + std::to_string(runs);
    if (bindings)
      for (const auto& [name, value] : *bindings) out += " " + name + "=" + value->getString();
    return Util::createString(out);
  }
  // Knows no function, so calls by name depend on what the server finds elsewhere, such as sum in
  // the registry.
  FunctionDefPtr resolveFunction(Heap*, const std::string&) override { return FunctionDefPtr(); }
  // Runs until its run is cancelled (at most a minute): spinState is 1 while it runs,
  // then 2 when it was cancelled, 3 when it ran out of time.
  ConstantPtr spin() {
    // Set before the loop, because tests wait for 1 before they hang up or stop the server.
    spinState = 1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    try {
      while (std::chrono::steady_clock::now() < until) {
        // Throws InterruptedException once the run is cancelled. With a pause of one millisecond
        // per round, a cancellation is noticed almost at once.
        cancellation::check();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (const InterruptedException&) {
      spinState = 2;
      // Rethrown so that the caller sees an interrupted run and not a normal result.
      throw;
    }
    spinState = 3;
    return Util::createString("spun");
  }
  std::atomic<int> totalRuns{0};
  std::atomic<int> spinState{0};
};

// Consecutive numbers from `first`: a size of 4 gives 1, 2, 3, 4, whose sum is 10, and a size of 1
// gives just `first`.
VectorPtr intVector(INDEX size, int first = 1) {
  VectorPtr v = Util::createVector(DT_INT, size);
  for (INDEX i = 0; i < size; ++i) v->setInt(i, first + static_cast<int>(i));
  return v;
}

class RemoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ScriptHost::instance();
    // Installed before the server exists, so that no session can reach the previous host.
    ScriptHost::install(&host_);
    port_ = freePort();
    server_ = std::make_unique<RemoteServer>(
        port_, UserStore::parse(userLine("alice", "pw-alice") + "\n" + userLine("bob", "pw-bob"), "test users"));
  }
  void TearDown() override {
    // The server goes first: its sessions call into host_, which must stay installed until they
    // have ended.
    server_.reset();
    ScriptHost::install(previous_);
  }
  ObjectPtr<RemoteHandle> connect(const std::string& user = "alice", const std::string& password = "pw-alice") {
    return RemoteHandle::connect("127.0.0.1", port_, user, password);
  }
  std::string where() const { return "[127.0.0.1:" + std::to_string(port_) + "]"; }
  // Waits until the server counts `n` open connections (it notices closes on its own).
  void waitForConnections(int n) {
    // At most 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500 && server_->activeConnections() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A failed ASSERT returns from this helper only; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(server_->activeConnections(), n);
  }

  CountingHost host_;
  ScriptHost* previous_ = nullptr;
  int port_ = 0;
  std::unique_ptr<RemoteServer> server_;
};

TEST_F(RemoteServerTest, EachConnectionHasASessionOfItsUserThatKeepsItsState) {
  ObjectPtr<RemoteHandle> alice = connect();
  EXPECT_EQ(alice->getType(), DT_HANDLE);
  EXPECT_EQ(alice->getHandleKind(), REMOTE_CONNECTION_HANDLE);
  EXPECT_EQ(alice->getString(), "Conn[127.0.0.1:" + std::to_string(port_) + ":" +
                                    std::to_string(alice->getRemoteSessionId()) + "]");
  EXPECT_EQ(alice->runScript("x", nullptr)->getString(), "x #1");
  EXPECT_EQ(alice->runScript("y", nullptr)->getString(), "y #2");

  ObjectPtr<RemoteHandle> bob = connect("bob", "pw-bob");
  EXPECT_NE(bob->getRemoteSessionId(), alice->getRemoteSessionId());
  EXPECT_EQ(bob->runScript("user", nullptr)->getString(), "bob");
  // Bob's "user" script was run 1 of his session, so this is run 2. A counter shared with alice's
  // session would already be higher.
  EXPECT_EQ(bob->runScript("z", nullptr)->getString(), "z #2");
  EXPECT_EQ(alice->runScript("user", nullptr)->getString(), "alice");
}

TEST_F(RemoteServerTest, FunctionCallsCarryArgumentsThereAndResultsBack) {
  ObjectPtr<RemoteHandle> h = connect();
  EXPECT_EQ(h->runFunction("sum", {intVector(4)}, nullptr)->getLong(), 10);

  // The third argument of runSQL reaches the host as bindings, which is why the answer ends in
  // "limit=5". The later call leaves it out and gets no such ending.
  DictionaryPtr vars = Util::createDictionary(DT_STRING, nullptr, DT_INT, nullptr);
  vars->set(Util::createString("limit"), Util::createInt(5));
  EXPECT_EQ(h->runFunction("runSQL", {Util::createString("q"), Util::voidConstant(), vars}, nullptr)->getString(),
            "q #1 limit=5");
  EXPECT_EQ(h->runFunction("runSQL", {Util::createString("r"), Util::voidConstant()}, nullptr)->getString(), "r #2");
}

TEST_F(RemoteServerTest, TheBuiltinsAndOperatorsConnectAndRun) {
  std::vector<ConstantPtr> login{Util::createString("127.0.0.1"), Util::createInt(port_), Util::createString("alice"),
                                 Util::createString("pw-alice")};
  ConstantPtr handle = OperatorImp::xdb(nullptr, login);
  ASSERT_EQ(handle->getType(), DT_HANDLE);

  std::vector<ConstantPtr> script{handle, Util::createString("s")};
  EXPECT_EQ(OperatorImp::remoteRun(nullptr, script)->getString(), "s #1");
  ConstantPtr sum = FunctionRegistry::instance().find("sum");
  const std::vector<ConstantPtr> calls[] = {
      {handle, Util::createString("sum"), intVector(3)},
      {handle, sum, intVector(3)},  // a function value is called by its name
  };
  // `auto` copies each entry, so the operator gets a vector it may change although the table is
  // const. Both forms add 1, 2 and 3.
  for (auto args : calls) EXPECT_EQ(OperatorImp::remoteRun(nullptr, args)->getLong(), 6);

  const std::pair<std::vector<ConstantPtr>, std::string> refused[] = {
      {{Util::createInt(1), Util::createString("s")},
       "The first argument of remoteRun must be a connection handle returned by xdb."},
      {{handle, ConstantPtr(), Util::createInt(1)}, "remoteRun: the function to run is missing."},
      {{handle, Util::createInt(5)}, "The argument 'script' of remoteRun must be a string."},
  };
  for (auto [args, message] : refused) EXPECT_EQ(errorOf([&] { OperatorImp::remoteRun(nullptr, args); }), message);

  std::vector<ConstantPtr> badPort{Util::createString("127.0.0.1"), Util::createInt(70000), Util::createString("a"),
                                   Util::createString("b")};
  EXPECT_EQ(errorOf([&] { OperatorImp::xdb(nullptr, badPort); }),
            "The argument 'port' of xdb must be a port number from 1 to 65535.");
  // Too few arguments must fail, but the wording is left open: the check only asks for some error
  // text.
  std::vector<ConstantPtr> tooFew{Util::createString("127.0.0.1"), Util::createInt(port_)};
  EXPECT_NE(errorOf([&] { OperatorImp::xdb(nullptr, tooFew); }), "");
}

TEST_F(RemoteServerTest, FailuresOnTheServerComeBackAsErrorsAndTheSessionGoesOn) {
  ObjectPtr<RemoteHandle> h = connect();
  EXPECT_EQ(errorOf([&] { h->runScript("fail", nullptr); }), "script failed");
  EXPECT_EQ(errorOf([&] { h->runFunction("noSuchFunction", {}, nullptr); }),
            "The function [noSuchFunction] is not defined.");
  // The script itself succeeds here; it is its result that cannot be encoded, and the session
  // reports that as an error. Finding the text at position 0 with rfind is a test for a prefix.
  EXPECT_EQ(errorOf([&] { h->runScript("function", nullptr); }).rfind("The result can't be sent", 0), 0u);
  EXPECT_EQ(errorOf([&] { h->runFunction("sum", {FunctionRegistry::instance().find("sum")}, nullptr); })
                .rfind("The argument 1 of sum can't be sent", 0),
            0u);
  // The count is 3 because "fail" and "function" were runs 1 and 2. The two failed function calls
  // never reached the host's run.
  EXPECT_EQ(h->runScript("ok", nullptr)->getString(), "ok #3");
  EXPECT_FALSE(h->isClosed());
}

TEST_F(RemoteServerTest, WrongCredentialsAreRefusedNothingRunsAndNoPasswordIsLogged) {
  const std::string refused = "Login to " + where() + " refused: The user name or password is incorrect.";
  EXPECT_EQ(errorOf([&] { connect("alice", "wrong-secret-1"); }), refused);
  // An unknown user gets the same text as a wrong password, so the answer does not tell which
  // names exist.
  EXPECT_EQ(errorOf([&] { connect("carol", "wrong-secret-2"); }), refused);
  EXPECT_EQ(errorOf([&] { connect("alice", "pw-bob"); }), refused);
  EXPECT_EQ(host_.totalRuns.load(), 0);
  waitForConnections(0);

  log_inst.flush();
  // Without this flag the loop would also pass on an empty log, where no password could be found
  // anyway.
  bool sawRefusal = false;
  for (const auto& line : log_inst.recentLines()) {
    EXPECT_EQ(line.find("wrong-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("pw-bob"), std::string::npos) << line;
    sawRefusal = sawRefusal || line.find("Remote login of user [carol]") != std::string::npos;
  }
  EXPECT_TRUE(sawRefusal);
}

TEST_F(RemoteServerTest, AServerWithoutUsersRefusesEveryLogin) {
  // The old server has to release the port first. Assigning alone would build the new server while
  // the old one was still listening.
  server_.reset();
  server_ = std::make_unique<RemoteServer>(port_, UserStore());
  EXPECT_EQ(errorOf([&] { connect(); }), "Login to " + where() + " refused: " + RemoteServer::NO_USERS_MESSAGE);
}

TEST_F(RemoteServerTest, MalformedAndOversizedLoginsAreDroppedWithoutHarm) {
  Socket garbage = Socket::connectTo("127.0.0.1", port_, 1000);
  // The frame is well formed and only its payload is no login, so the server can answer with a
  // reason. The reason is searched for in the raw reply.
  garbage.sendFrame("GET / HTTP/1.0");
  std::string reply;
  ASSERT_TRUE(garbage.receiveFrame(reply, 1 << 16));
  EXPECT_NE(reply.find("does not speak this protocol"), std::string::npos);

  // Announces a 1 GiB login: the server hangs up instead of waiting for it.
  Socket oversized = Socket::connectTo("127.0.0.1", port_, 1000);
  // Sent by hand because sendFrame would send a payload matching the length. The explicit size of
  // 4 is needed since the bytes contain zeros.
  ASSERT_EQ(::send(oversized.fd(), "\x00\x00\x00\x40", 4, MSG_NOSIGNAL), 4);
  oversized.setReceiveTimeout(5000);
  // False means the stream ended before a reply began. Had the server kept waiting, the time-out
  // set above would have thrown instead.
  EXPECT_FALSE(oversized.receiveFrame(reply, 1 << 16));

  EXPECT_EQ(connect()->runScript("still serving", nullptr)->getString(), "still serving #1");
}

TEST_F(RemoteServerTest, ConnectionsBeyondTheLimitAreRefusedUntilOthersLeave) {
  std::vector<ObjectPtr<RemoteHandle>> loggedIn;
  // The vector keeps the handles alive and with them their connections; clearing it below is what
  // lets the clients leave.
  for (int i = 0; i < RemoteServer::MAX_CONNECTIONS; ++i) loggedIn.push_back(connect());
  waitForConnections(RemoteServer::MAX_CONNECTIONS);
  EXPECT_EQ(errorOf([&] { connect(); }), "Login to " + where() + " refused: " + RemoteServer::TOO_MANY_MESSAGE);
  loggedIn.clear();
  waitForConnections(0);
  EXPECT_EQ(connect()->runScript("in", nullptr)->getString(), "in #1");
}

// A refused client that is slow to send its login (a loaded machine) still reads the
// refusal: the server answers first and reads the client's bytes before it hangs up.
TEST_F(RemoteServerTest, ARefusedClientThatLogsInLateStillReadsTheRefusal) {
  namespace rp = remote_protocol;
  std::vector<ObjectPtr<RemoteHandle>> loggedIn;
  for (int i = 0; i < RemoteServer::MAX_CONNECTIONS; ++i) loggedIn.push_back(connect());
  waitForConnections(RemoteServer::MAX_CONNECTIONS);
  // Without a delay the login may cross the refusal on its way; after 1500 ms the refusal has had
  // ample time to arrive first.
  for (int delayMs : {0, 1500}) {
    Socket late = Socket::connectTo("127.0.0.1", port_, 1000);
    late.setReceiveTimeout(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    try {
      late.sendFrame(rp::encodeLogin(rp::Login{"alice", "pw-alice"}));
    } catch (const std::exception&) {
      // The server may have hung up already; its answer is still there to read.
    }
    std::string payload;
    ASSERT_TRUE(late.receiveFrame(payload, rp::MAX_LOGIN_BYTES)) << "delay " << delayMs;
    rp::LoginReply reply = rp::decodeLoginReply(payload);
    EXPECT_FALSE(reply.accepted);
    EXPECT_EQ(reply.reason, RemoteServer::TOO_MANY_MESSAGE);
  }
}

// Clients that connect and send nothing have a small limit of their own: the one that
// waited longest makes room for a newcomer, so a flood of them cannot keep a real
// client from logging in (bench/remote_login_bench.py times it).
TEST_F(RemoteServerTest, AFloodOfIdleConnectionsDoesNotLockOutLogins) {
  std::vector<Socket> idle;
  // The sockets stay in the vector, so that none of them is closed from this side while the login
  // below is tried.
  for (int i = 0; i < 500; ++i) idle.push_back(Socket::connectTo("127.0.0.1", port_, 10000));
  ObjectPtr<RemoteHandle> h = connect();
  EXPECT_EQ(h->runScript("in", nullptr)->getString(), "in #1");
  // The extra one is the logged-in connection of h, which does not count as a pending login. The
  // wait lasts at most about ten seconds.
  for (int i = 0; i < 1000 && server_->activeConnections() > RemoteServer::MAX_PENDING_LOGINS + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(server_->activeConnections(), RemoteServer::MAX_PENDING_LOGINS + 1);
}

TEST_F(RemoteServerTest, FailedLoginsSlowFurtherAttemptsFromTheirAddress) {
  const std::string refused = "Login to " + where() + " refused: The user name or password is incorrect.";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(errorOf([&] { connect("alice", "guess"); }), refused);
  // The fourth failure waits half a second before its password is even checked; a
  // loaded machine can only make that longer.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { connect("alice", "guess"); }), refused);
  // The bound is a little below the half second, which leaves room for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  // The right password still gets in, after its wait, and clears the record.
  EXPECT_EQ(connect()->runScript("in", nullptr)->getString(), "in #1");
}

// Logs in on a bare socket and sends a request that runs until it is cancelled.
Socket startSpinning(int port) {
  namespace rp = remote_protocol;
  // A bare socket lets the caller go on while the request runs; a handle's runScript would block
  // until the answer came.
  Socket socket = Socket::connectTo("127.0.0.1", port, 10000);
  socket.sendFrame(rp::encodeLogin(rp::Login{"alice", "pw-alice"}));
  std::string reply;
  socket.setReceiveTimeout(10000);
  // The order matters: the reply is decoded only after a frame has been received.
  if (!socket.receiveFrame(reply, rp::MAX_LOGIN_BYTES) || !rp::decodeLoginReply(reply).accepted)
    throw RuntimeException("login failed");
  socket.sendFrame(rp::encodeRequest(rp::Request{rp::RUN_SCRIPT, "spin", {}}));
  // The response is left unread. The caller now owns the connection, and closing this socket is
  // what the server sees as a hang-up.
  return socket;
}

TEST_F(RemoteServerTest, AClientThatHangsUpHasItsRunningRequestCancelled) {
  Socket client = startSpinning(port_);
  for (int i = 0; i < 3000 && host_.spinState != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(host_.spinState, 1);
  client.close();
  // Waits about 30 seconds at most, less than the minute after which spin ends by itself, so a run
  // that is not cancelled is still caught.
  for (int i = 0; i < 3000 && host_.spinState == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(host_.spinState, 2);
  waitForConnections(0);
  EXPECT_EQ(connect()->runScript("after", nullptr)->getString(), "after #1");
}

TEST_F(RemoteServerTest, StoppingTheServerCancelsRunningRequests) {
  // The socket stays open to the end of the test, so the cancellation must come from stop and not
  // from a client that left.
  Socket client = startSpinning(port_);
  for (int i = 0; i < 3000 && host_.spinState != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(host_.spinState, 1);
  server_->stop();
  // Read without polling: by the time stop returns, the running request must have ended.
  EXPECT_EQ(host_.spinState, 2);
  EXPECT_EQ(server_->activeConnections(), 0);
}

// A peer that is not an engine: whatever it sends, the client's error does not quote
// it back (neither as text nor as the number its first bytes make).
TEST_F(RemoteServerTest, ErrorTextsNeverQuoteWhatAPeerSent) {
  int port = freePort();
  Socket listener = Socket::listenOnLoopback(port, 4);
  // Each answer fails at a different stage. The text "HTTP" is taken as a frame length and exceeds
  // the limit. The other two have sizes that match their announced lengths, 4 + 7 = 11 and 4 + 10
  // = 14, so their frames arrive whole and the decoder has to refuse them.
  const std::string answers[] = {
      "HTTP/1.1 400 Bad Request\r\nX-Token: hunter2\r\n\r\n",
      std::string("\x07\x00\x00\x00\x09hunter2", 11),       // a frame of an unknown status
      std::string("\x0a\x00\x00\x00\x00hunter2!!", 14),     // an acceptance with bytes after it
  };
  std::thread peer([&] {
    for (const std::string& answer : answers) {
      std::string address;
      Socket s = listener.accept(address);
      ::send(s.fd(), answer.data(), answer.size(), MSG_NOSIGNAL);
      s.shutdownWrite();
      std::string login;
      s.setReceiveTimeout(5000);
      try {
        // The client's login is read before the socket closes. Closing TCP with unread data can
        // reset the connection and cost the client the answer.
        s.receiveFrame(login, 1 << 16);
      } catch (const std::exception&) {
      }
    }
  });
  const std::string expected[] = {
      "Failed to log in to [127.0.0.1:" + std::to_string(port) +
          "]: The peer announced a message longer than the limit of 65536 bytes; it may not speak this protocol.",
      "Failed to log in to [127.0.0.1:" + std::to_string(port) +
          "]: Malformed login reply on the remote link: its status is unknown.",
      "Failed to log in to [127.0.0.1:" + std::to_string(port) +
          "]: Malformed login reply on the remote link: it has bytes after its end.",
  };
  // Each attempt makes one connection, and the peer accepts as many as it has answers, in the same
  // order. That pairs messages with answers and lets the join below return.
  for (const std::string& message : expected)
    EXPECT_EQ(errorOf([&] { RemoteHandle::connect("127.0.0.1", port, "alice", "pw-alice"); }), message);
  peer.join();
}

TEST_F(RemoteServerTest, StoppingTheServerEndsItsConnections) {
  ObjectPtr<RemoteHandle> h = connect();
  server_->stop();
  EXPECT_EQ(server_->activeConnections(), 0);
  // The first call after the stop discovers the loss and closes the handle, so the second one gets
  // a different text.
  EXPECT_EQ(errorOf([&] { h->runScript("x", nullptr); }).rfind("The connection to " + where() + " was lost: ", 0), 0u);
  EXPECT_TRUE(h->isClosed());
  EXPECT_EQ(errorOf([&] { h->runScript("x", nullptr); }), "The connection to " + where() + " is closed.");
  EXPECT_EQ(errorOf([&] { connect(); }), "Failed to connect to " + where() + ": Connection refused.");
}

TEST_F(RemoteServerTest, ThreadsSharingAHandleEachGetTheirOwnResults) {
  ObjectPtr<RemoteHandle> h = connect();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Thread 0 uses 1 to 50, thread 1 uses 101 to 150 and so on. No number occurs twice, so an
        // answer handed to the wrong thread shows up as a mismatch.
        int n = t * 100 + i + 1;
        if (h->runFunction("sum", {intVector(1, n)}, nullptr)->getLong() != n) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RemoteServerTest, LargeValuesCrossTheLinkWhole) {
  ObjectPtr<RemoteHandle> h = connect();
  ConstantPtr big = h->runScript("big", nullptr);
  // An ASSERT, because the element reads below rely on this size.
  ASSERT_EQ(big->size(), 3000000);
  EXPECT_EQ(big->getInt(0), 0);
  EXPECT_EQ(big->getInt(2999999), 2999999);
  // The sum of 0 to 2999999 is 4499998500000, too large for 32 bits; the LL suffix makes the
  // multiplication 64 bits wide.
  EXPECT_EQ(h->runFunction("sum", {big}, nullptr)->getLong(), 2999999LL * 3000000 / 2);
}

}  // namespace vlm::remote_server_test
