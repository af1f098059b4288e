/*
 * Starts and stops the whole runtime from command-line arguments and reaches its remote server
 * through RemoteHandle on the loopback address. Each test gets its own scratch home, with a user
 * file naming an ordinary user and an administrator, and a port chosen before the start. Failures
 * are turned into strings, so that a test can compare the message or see that nothing failed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/remote/remote_handle.h"
#include "engine/remote/remote_server.h"
#include "engine/remote/tests/remote_test_support.h"
#include "engine/runtime/velmora_lib.h"

namespace vlm::remote_runtime_test {

namespace fs = std::filesystem;
using remote_test_support::freePort;

// The runtime serves remote sessions when started with a port; a scratch home holds
// the user file.
class RemoteRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id together keep test processes that run at the same time out
    // of each other's directories.
    home_ = fs::temp_directory_path() /
            ("remote_runtime_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(::getpid()));
    fs::create_directories(home_);
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // a runtime reads it. The ":admin" suffix makes root an administrator.
    std::ofstream(home_ / "users.txt") << remote_test_support::userLine("alice", "pw") << "\n"
                                       << remote_test_support::userLine("root", "pw-root") << ":admin\n";
    port_ = freePort();
  }
  void TearDown() override {
    // A test may have stopped the runtime already or never have got it started. Whatever
    // finalizing throws is dropped here, so the scratch directory is still removed.
    try {
      VelmoraLib::finalizeRuntime();
    } catch (...) {
    }
    fs::remove_all(home_);
  }
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"-home", home_.string(), "-port", std::to_string(port_)});
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here on. The
    // closing null pointer is not part of the count passed below, as with the arguments of main.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    VelmoraLib::initializeRuntime(static_cast<int>(args.size()), argv.data());
  }
  std::string startFailure(std::vector<std::string> args) {
    try {
      start(std::move(args));
    } catch (const RuntimeException& e) {
      return e.message();
    }
    // This marker cannot be mistaken for an error text, so a start that unexpectedly works fails
    // the comparison.
    return "(started)";
  }
  std::string where() const { return "[127.0.0.1:" + std::to_string(port_) + "]"; }

  fs::path home_;
  int port_ = 0;
};

TEST_F(RemoteRuntime, ServesWhileStartedWithAPortAndStopsWithTheRuntime) {
  start({"-userFile", "users.txt"});  // relative to home
  ObjectPtr<RemoteHandle> h = RemoteHandle::connect("127.0.0.1", port_, "alice", "pw");
  EXPECT_EQ(h->runFunction("size", {Util::createInt(1)}, nullptr)->getInt(), 1);

  VelmoraLib::finalizeRuntime();
  // The handle outlives the server it was connected to: using it throws, while a new connection is
  // turned away before any login.
  EXPECT_THROW(h->runFunction("size", {Util::createInt(1)}, nullptr), RuntimeException);
  try {
    RemoteHandle::connect("127.0.0.1", port_, "alice", "pw");
    ADD_FAILURE();
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.message(), "Failed to connect to " + where() + ": Connection refused.");
  }
}

TEST_F(RemoteRuntime, WithoutAUserFileEveryLoginIsRefused) {
  start({});
  try {
    RemoteHandle::connect("127.0.0.1", port_, "admin", "admin");
    ADD_FAILURE();
  } catch (const RuntimeException& e) {
    // The server listens even without users: the refusal comes back as the answer to a login, not
    // as a failed connection.
    EXPECT_EQ(e.message(), "Login to " + where() + " refused: " + RemoteServer::NO_USERS_MESSAGE);
  }
}

std::string failureOf(const ObjectPtr<RemoteHandle>& h, const std::string& script) {
  try {
    h->runScript(script, nullptr);
  } catch (const RuntimeException& e) {
    return e.message();
  }
  return "(ran)";
}

// Who can do what: administrators reach every file and other servers; other users
// touch files under -remoteFileDir only and open no connections.
TEST_F(RemoteRuntime, OnlyAdministratorsReachFilesOutsideTheFileDirectoryAndOtherServers) {
  std::ofstream(home_ / "outside.txt") << "a\n1\n";
  start({"-userFile", "users.txt", "-remoteFileDir", "files"});
  // canonical throws for a path that does not exist, and the test does not create this directory,
  // so this must follow the start. It also resolves links in the path of the temporary directory,
  // as the expected message needs.
  const std::string files = fs::canonical(home_ / "files").string();
  const std::string outside = (home_ / "outside.txt").string();
  // This is script text that runs on the server, which then connects to itself as alice.
  const std::string login = "xdb('127.0.0.1', " + std::to_string(port_) + ", 'alice', 'pw')";

  ObjectPtr<RemoteHandle> alice = RemoteHandle::connect("127.0.0.1", port_, "alice", "pw");
  EXPECT_EQ(failureOf(alice, "saveTextFile('a\\n1\\n', 'mine.csv')"), "(ran)");
  EXPECT_TRUE(fs::exists(home_ / "files" / "mine.csv"));
  EXPECT_EQ(alice->runScript("loadText('mine.csv').size()", nullptr)->getInt(), 1);
  EXPECT_EQ(failureOf(alice, "loadText('" + outside + "')"),
            "loadText: [" + outside + "] is outside the directory that remote sessions of users who are not "
            "administrators may use: [" + files + "]. (line 1, column 1)");
  // A relative path starts at the file directory, so "../outside.txt" climbs to the file in home.
  // It is refused even for a mere question of existence.
  EXPECT_NE(failureOf(alice, "exists('../outside.txt')").find("is outside the directory"), std::string::npos);
  EXPECT_NE(failureOf(alice, login).find("xdb: remote sessions of users who are not administrators may not open "
                                         "connections to other servers."),
            std::string::npos);

  ObjectPtr<RemoteHandle> root = RemoteHandle::connect("127.0.0.1", port_, "root", "pw-root");
  EXPECT_EQ(root->runScript("loadText('" + outside + "').size()", nullptr)->getInt(), 1);
  // The outer session belongs to root and opens a second one to the same server, so the server has
  // to serve both at once.
  EXPECT_EQ(root->runScript("remoteRun(" + login + ", '1 + 1')", nullptr)->getInt(), 2);
}

TEST_F(RemoteRuntime, APortInUseOrABadUserFileFailsTheStartAndLeavesTheRuntimeStopped) {
  {
    // Keeps the port busy until the end of this block, where the destructor closes the socket.
    Socket taken = Socket::listenOnLoopback(port_, 1);
    EXPECT_EQ(startFailure({"-userFile", "users.txt"}),
              "Failed to listen on " + where() + ": Address already in use.");
    EXPECT_FALSE(VelmoraLib::isRuntimeStarted());
  }
  EXPECT_EQ(startFailure({"-userFile", "missing.txt"}),
            "Failed to open the user file [" + (home_ / "missing.txt").string() + "].");
  EXPECT_FALSE(VelmoraLib::isRuntimeStarted());
  // The port was released by the failed starts: a good start takes it.
  EXPECT_EQ(startFailure({"-userFile", "users.txt"}), "(started)");
}

}  // namespace vlm::remote_runtime_test
