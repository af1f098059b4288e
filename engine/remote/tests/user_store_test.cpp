/*
 * Exercises the user store from text to answer: user lines are built with userLine, parsed or
 * loaded from a file, and then queried through verify and isAdmin. Malformed lines must be refused
 * with a message that identifies the file and the broken rule but leaves out the hash. The hashes
 * are computed when the tests run, so no fixed vectors need to be kept here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/remote/tests/remote_test_support.h"
#include "engine/remote/user_store.h"

namespace vlm::user_store_test {

using remote_test_support::userLine;

TEST(UserStore, VerifiesPasswordsOfTheUsersItHolds) {
  // The header, the blank line and the spaces around bob's entry must all be tolerated. The two
  // users differ in salt and iteration count, so verify has to use the values of each entry.
  UserStore store = UserStore::parse("# users of this engine\n\n" + userLine("alice", "s3cret") + "\n  " +
                                         userLine("bob", "other", "another salt", 2000) + "  \n",
                                     "users.txt");
  EXPECT_EQ(store.size(), 2u);
  EXPECT_TRUE(store.verify("alice", "s3cret"));
  EXPECT_TRUE(store.verify("bob", "other"));
  EXPECT_FALSE(store.verify("alice", "other"));
  // Passwords are compared exactly: a trailing space is part of the password and is not trimmed.
  EXPECT_FALSE(store.verify("alice", "s3cret "));
  EXPECT_FALSE(store.verify("alice", ""));
  EXPECT_FALSE(store.verify("carol", "s3cret"));
  // A store without users has no first entry to borrow an iteration count from, so verify must
  // fall back to the minimum.
  EXPECT_FALSE(UserStore().verify("alice", "s3cret"));
  EXPECT_TRUE(UserStore().empty());
}

TEST(UserStore, RefusesMalformedLinesNamingTheLineButNotItsText) {
  const std::string good = userLine("alice", "pw");
  // The line has no role, so the text after the last colon is the hash: 32 bytes, or 64 hex
  // digits.
  const std::string hashHex = good.substr(good.rfind(':') + 1);
  // Each text breaks one rule and is paired with a part of the expected message. Cutting the hash
  // to 30 digits gives 15 bytes, one below the minimum, while 62 digits plus "zz" keep the length
  // valid so that only the digits are at fault.
  const std::pair<std::string, std::string> cases[] = {
      {"alice:pw", "is not of the form name:pbkdf2-sha256:iterations:salt-hex:hash-hex[:role]."},
      {good + ":root", "has an unknown role: the roles are admin and user."},
      {good + ":admin:x", "is not of the form"},
      {"alice:sha1:1000:00:" + hashHex, "is not of the form"},
      {":pbkdf2-sha256:1000:00:" + hashHex, "has an invalid user name"},
      {"al ice:pbkdf2-sha256:1000:00:" + hashHex, "has an invalid user name"},
      {"alice:pbkdf2-sha256:999:00:" + hashHex, "needs an iteration count from 1000 to 10000000."},
      {"alice:pbkdf2-sha256:x:00:" + hashHex, "needs an iteration count"},
      {"alice:pbkdf2-sha256:1000::" + hashHex, "needs a salt."},
      {"alice:pbkdf2-sha256:1000:0:" + hashHex, "Hex text must have an even number of digits."},
      {"alice:pbkdf2-sha256:1000:00:" + hashHex.substr(0, 30), "needs a hash of 16 to 64 bytes."},
      {"alice:pbkdf2-sha256:1000:00:" + hashHex.substr(0, 62) + "zz", "Hex text may hold only"},
      {good + "\n" + userLine("alice", "again"), "defines the user [alice] a second time."},
  };
  for (const auto& [text, expected] : cases) {
    try {
      UserStore::parse("# header\n" + text, "users.txt");
      // Reached only when parse returns; the failure is recorded and the remaining cases still
      // run.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const RuntimeException& e) {
      std::string message = e.message();
      EXPECT_NE(message.find("of the user file [users.txt]"), std::string::npos) << message;
      EXPECT_NE(message.find(expected), std::string::npos) << message;
      // The first 16 digits are enough to detect a message that quotes the hash.
      EXPECT_EQ(message.find(hashHex.substr(0, 16)), std::string::npos) << message;
    }
  }
}

TEST(UserStore, UsersAreAdministratorsOnlyWhenTheirLineSaysSo) {
  UserStore store = UserStore::parse(userLine("root", "r") + ":admin\n" + userLine("ann", "a") + ":user\n" +
                                         userLine("old", "o") + "\n",
                                     "users.txt");
  EXPECT_TRUE(store.isAdmin("root"));
  EXPECT_FALSE(store.isAdmin("ann"));
  EXPECT_FALSE(store.isAdmin("old"));  // lines written before roles existed are ordinary users
  EXPECT_FALSE(store.isAdmin("nobody"));
  EXPECT_TRUE(store.verify("root", "r"));
  EXPECT_TRUE(store.verify("ann", "a"));
}

TEST(UserStore, LoadsAFileAndReportsOneThatCannotBeOpened) {
  auto path = std::filesystem::temp_directory_path() / ("users_" + std::to_string(::getpid()) + ".txt");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load opens it.
  std::ofstream(path) << userLine("alice", "pw") << "\n";
  EXPECT_TRUE(UserStore::load(path.string()).verify("alice", "pw"));
  // With the file gone, the same path now serves the failing case.
  std::filesystem::remove(path);
  try {
    UserStore::load(path.string());
    ADD_FAILURE();
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.message(), "Failed to open the user file [" + path.string() + "].");
  }
}

}  // namespace vlm::user_store_test
