/*
 * Checks which files and connections a run may reach under the rights in force. SessionRights
 * describes the limit; RightsScope puts it in force for direct calls, while setRights attaches it
 * to a session whose scripts then run under it. resolvePath answers with the path to use or
 * throws, and checkConnection just throws, so the tests turn refusals into text with failure() and
 * compare the wording.
 */
#include "engine/runtime/session_rights.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"

namespace vlm::session_rights_test {

namespace fs = std::filesystem;

// A scratch tree: root/ (the file root, with data.txt and a link out of it) and
// outside/secret.txt next to it.
class SessionRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("session_rights_" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "root" / "sub");
    fs::create_directories(scratch_ / "outside");
    // One heading line and one row, so loading this file gives a table of size 1.
    std::ofstream(scratch_ / "root" / "data.txt") << "a,b\n1,2\n";
    std::ofstream(scratch_ / "outside" / "secret.txt") << "s\n1\n";
    // A path through this link looks as if it were under the root but ends outside it, which a
    // comparison of the path text alone would miss.
    fs::create_directory_symlink(scratch_ / "outside", scratch_ / "root" / "escape");
    // The temporary directory may itself be reached through a link, and resolved paths would then
    // differ from expected ones built on the plain path. canonical() needs an existing path, so
    // this follows the creation.
    root_ = fs::canonical(scratch_ / "root");
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Returns the message of a refusal, or a marker that no expected message equals. Exceptions of
  // other types pass through and fail the test.
  static std::string failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const RuntimeException& e) {
      return e.message();
    }
    return "(allowed)";
  }

  fs::path scratch_;
  fs::path root_;
};

TEST_F(SessionRightsTest, ARestrictedSessionTouchesFilesUnderItsRootOnly) {
  SessionRights rights = SessionRights::limitedTo(root_);
  RightsScope scope(rights);
  EXPECT_EQ(session_rights::resolvePath("f", "data.txt"), root_ / "data.txt");
  // The dots are folded away before the comparison: root/sub/../data.txt becomes root/data.txt.
  EXPECT_EQ(session_rights::resolvePath("f", (root_ / "sub" / ".." / "data.txt").string()), root_ / "data.txt");
  // The file does not exist yet; a path about to be written must resolve too.
  EXPECT_EQ(session_rights::resolvePath("f", "sub/new.txt"), root_ / "sub" / "new.txt");
  const std::string outside = "f: [{}] is outside the directory that remote sessions of users who are not "
                              "administrators may use: [" + root_.string() + "].";
  // Four ways out: an absolute path, climbing from the root, the link, and going down before
  // climbing, where sub/../../outside amounts to ../outside.
  for (std::string path : {"/etc/passwd", "../outside/secret.txt", "escape/secret.txt", "sub/../../outside"}) {
    std::string expected = outside;
    // The message quotes the path as it was asked for, not as it was resolved.
    expected.replace(expected.find("{}"), 2, path);
    EXPECT_EQ(failure([&] { session_rights::resolvePath("f", path); }), expected);
  }
  EXPECT_EQ(failure([] { session_rights::checkConnection("xdb"); }),
            "xdb: remote sessions of users who are not administrators may not open connections to other servers.");
  {
    // A run nested in a restricted one stays restricted.
    SessionRights full = SessionRights::full();
    RightsScope nested(full);
    EXPECT_TRUE(session_rights::current().restricted);
  }
}

TEST_F(SessionRightsTest, WithoutARootARestrictedSessionTouchesNoFile) {
  // An empty root stands for a server that offers no directory, so even a plain relative name is
  // refused.
  SessionRights rights = SessionRights::limitedTo(fs::path());
  RightsScope scope(rights);
  EXPECT_EQ(failure([] { session_rights::resolvePath("loadText", "data.txt"); }),
            "loadText: remote sessions of users who are not administrators may not touch files on this server (it "
            "was started without -remoteFileDir).");
}

TEST_F(SessionRightsTest, FullRightsReachEverythingAndRelativePathsStartAtTheWorkingDirectory) {
  // No scope is opened here, so this reads the rights that hold by default.
  EXPECT_FALSE(session_rights::current().restricted);
  EXPECT_EQ(session_rights::resolvePath("f", "/etc/passwd"), fs::path("/etc/passwd"));
  // The working directory may be unset when no runtime has been started in this process, so the
  // relative case is checked only if it is known.
  if (!Util::WORKING_DIR.empty()) {
    EXPECT_EQ(session_rights::resolvePath("f", "x.txt"), fs::path(Util::WORKING_DIR) / "x.txt");
  }
  EXPECT_NO_THROW(session_rights::checkConnection("xdb"));
}

TEST_F(SessionRightsTest, EveryFileBuiltinOfARestrictedSessionGoesThroughTheCheck) {
  SessionPtr session = VelmoraLib::createSession();
  session->setRights(SessionRights::limitedTo(root_));
  // The file exists, so a refusal cannot be mistaken for a missing file.
  const std::string secret = (scratch_ / "outside" / "secret.txt").string();
  // Every template has one {} for the forbidden path. The vector form of exists puts it behind an
  // allowed name, so one bad element must refuse the whole call. A builtin that is not listed here
  // is not covered.
  const std::string calls[] = {
      "loadText('{}')",
      "loadTextEx(database('', VALUE, 1 2), `t, `a, '{}')",
      "textChunkDS('{}', 1)",
      "backupDB('{}', 'dfs://x')",
      "restoreDB('{}', 'dfs://x')",
      "checkBackup('{}', 'dfs://x')",
      "backupSettings('{}')",
      "addVolumes(database('', VALUE, 1 2), '{}')",
      "ploadText('{}')",
      "extractTextSchema('{}')",
      "saveText(table(1 as a), '{}')",
      "saveTextFile('x', '{}')",
      "exists('{}')",
      "exists(['data.txt', '{}'])",
      "loadNpy('{}')",
      "loadNpz('{}')",
      "saveAsNpy(1 2 3, '{}')",
      "loadRecord('{}', [[`a, INT]])",
      "loadModel('{}')",
      "saveModel(kmeans(table(1.0 2.0 10.0 11.0 as a, 1.0 2.0 10.0 11.0 as b), 2), '{}')",
  };
  for (std::string call : calls) {
    call.replace(call.find("{}"), 2, secret);
    std::string message = failure([&] { session->run(call); });
    // Just the common part of the message is compared, since its beginning differs from builtin to
    // builtin.
    EXPECT_NE(message.find("is outside the directory that remote sessions of users who are not administrators may use"),
              std::string::npos)
        << call << ": " << message;
  }
  // The other side of the check: relative names inside the root work for reading and writing, and
  // they start at the root rather than at the working directory.
  EXPECT_TRUE(session->run("exists('data.txt')")->getBool());
  session->run("saveTextFile('made here', 'sub/made.txt')");
  EXPECT_TRUE(fs::exists(root_ / "sub" / "made.txt"));
  EXPECT_EQ(session->run("loadText('data.txt').size()")->getInt(), 1);
  // The text is matched so that a failure to connect does not pass for a refusal by the rights.
  EXPECT_NE(failure([&] { session->run("xdb('127.0.0.1', 1, 'a', 'b')"); }).find("may not open connections"),
            std::string::npos);
}

}  // namespace vlm::session_rights_test
