/*
 * Tests the checksums, atomic file replacement, file locks, and the name and path rules. Tests
 * that touch the disk use a fixture that creates a directory before each test and removes it
 * afterwards; the checksum and name tests need no files. Both path tests plant a symbolic link
 * from the root to a sibling directory and expect it to be refused with the exact message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/storage/fs/crc32c.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/fs/names.h"
#include "engine_support/exceptions.h"

namespace vlm::storage::fs_test {

namespace fs = std::filesystem;

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id keep tests running in parallel processes out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("fs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                        "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST(Crc32c, KnownValuesAndContinuation) {
  const std::string text = "123456789";
  EXPECT_EQ(crc32c(text.data(), text.size()), 0xE3069283u);
  EXPECT_EQ(crc32c("", 0), 0u);
  // Feeding the first 4 bytes' checksum into the remaining 5 must equal one pass over all 9. The
  // record log relies on this when it checksums a length and then its payload.
  uint32_t first = crc32c(text.data(), 4);
  EXPECT_EQ(crc32c(text.data() + 4, 5, first), 0xE3069283u);
  std::string zeros(32, '\0');
  EXPECT_EQ(crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
  // The gzip CRC-32 that Parquet page headers carry.
  EXPECT_EQ(crc32Gzip(text.data(), text.size()), 0xCBF43926u);
  EXPECT_EQ(crc32Gzip(text.data() + 4, 5, crc32Gzip(text.data(), 4)), 0xCBF43926u);
}

TEST_F(ScratchDir, AtomicReplaceWritesWholeContentAndLeavesNoTemporary) {
  std::string file = path("meta");
  atomicReplaceFile(file, "first");
  // The explicit 16 counts the embedded NUL (6 + 1 + 9 bytes); without it the string would stop
  // after "second".
  atomicReplaceFile(file, std::string("second\0with zero", 16));
  EXPECT_EQ(readWholeFile(file), std::string("second\0with zero", 16));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_THROW(atomicReplaceFile(path("missing/meta"), "x"), RuntimeException);
}

TEST_F(ScratchDir, FileLocksConflictAcrossHolders) {
  std::string lockFile = path("LOCK");
  // All three holders live in one process, so the conflicts below appear only if a lock belongs to
  // its holder, not to the process as classic fcntl record locks do.
  FileLock a, b, c;
  ASSERT_TRUE(a.tryLock(lockFile, FileLock::Mode::Exclusive));
  EXPECT_FALSE(b.tryLock(lockFile, FileLock::Mode::Shared));
  EXPECT_FALSE(b.tryLock(lockFile, FileLock::Mode::Exclusive));
  a.unlock();
  ASSERT_TRUE(b.tryLock(lockFile, FileLock::Mode::Shared));
  ASSERT_TRUE(c.tryLock(lockFile, FileLock::Mode::Shared));
  // Another shared holder keeps an upgrade from succeeding; the shared lock stays.
  EXPECT_FALSE(b.tryChange(FileLock::Mode::Exclusive));
  EXPECT_TRUE(b.locked());
  EXPECT_FALSE(a.tryLock(lockFile, FileLock::Mode::Exclusive));
  c.unlock();
  // With c released, b is the sole holder and can upgrade; the refused shared attempt that follows
  // shows the lock really became exclusive.
  EXPECT_TRUE(b.tryChange(FileLock::Mode::Exclusive));
  EXPECT_FALSE(c.tryLock(lockFile, FileLock::Mode::Shared));
}

TEST(NameRules, IdentifiersAndDatabaseNames) {
  struct Case {
    std::string text;
    bool identifier;
    bool database;
  };
  // The 128 and 129 character rows pin the length limit as inclusive. The accented row fails
  // because its two UTF-8 bytes lie outside the ASCII ranges.
  const Case cases[] = {
      {"orders", true, true},       {"_t1", true, true},        {"1abc", false, true},
      {"a.b-c", false, true},       {"a);b(", false, false},    {"", false, false},
      {"..", false, false},         {"a..b", false, false},     {".hidden", false, false},
      {"a/b", false, false},        {"-x", false, false},       {std::string(128, 'a'), true, true},
      {std::string(129, 'a'), false, false}, {"caf\xc3\xa9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isIdentifierName(c.text), c.identifier) << c.text;
    EXPECT_EQ(isDatabaseName(c.text), c.database) << c.text;
  }
  try {
    checkIdentifierName("table", "a);b(");
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "Invalid table name 'a);b('.");
  }
}

TEST_F(ScratchDir, ConfinedPathsStayUnderTheRoot) {
  std::string root = path("root");
  fs::create_directories(root);
  std::string inside = confinedPath(root, {"db", "t"}, "database", "db");
  // The expected value resolves the root as well, since confinedPath returns a resolved path and
  // the temporary directory may itself sit behind a link. Neither "db" nor "t" exists yet.
  EXPECT_EQ(inside, (fs::weakly_canonical(root) / "db" / "t").string());
  EXPECT_THROW(confinedPath(root, {".."}, "database", ".."), RuntimeException);
  EXPECT_THROW(confinedPath(root, {"a/b"}, "database", "a/b"), RuntimeException);
  fs::create_directories(path("outside"));
  fs::create_directory_symlink(path("outside"), fs::path(root) / "link");
  try {
    confinedPath(root, {"link", "t"}, "database", "link");
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "Invalid database name 'link'.");
  }
}

TEST_F(ScratchDir, ConfinedFilesStayUnderTheirRootWhateverTheMetadataSays) {
  std::string root = path("root");
  fs::create_directories(fs::path(root) / "p=1");
  // Unlike confinedPath, confinedFile keeps the root's text as given, so plain concatenation is
  // the expected result.
  EXPECT_EQ(confinedFile(root, "p=1/part-1.parquet"), root + "/p=1/part-1.parquet");
  EXPECT_EQ(confinedFile(root, "new/dir/file"), root + "/new/dir/file");  // not there yet
  fs::create_directories(path("outside"));
  fs::create_directory_symlink(path("outside"), fs::path(root) / "link");
  // The link's target is never created: a dangling link must be refused as well.
  fs::create_symlink(path("outside/secret"), fs::path(root) / "p=1" / "file");
  for (const std::string& escape : std::vector<std::string>{"../x", "p=1/../../x", "/etc/passwd", "", "p=1//x", "./x", "p=1/.", "link/x", "link",
                             "p=1/file", std::string("a\0b", 3)}) {
    try {
      confinedFile(root, escape);
      // ADD_FAILURE records the miss and goes on, so one accepted path does not hide the remaining
      // cases.
      ADD_FAILURE() << escape;
    } catch (const RuntimeException& e) {
      // message() is compared rather than what(), whose C string would end at the NUL in the last
      // case.
      EXPECT_EQ(e.message(), "The path '" + escape + "' leaves the directory '" + root + "'.");
    }
  }
}

}  // namespace vlm::storage::fs_test
