#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/storage/fs/files.h"
#include "engine/storage/log/record_log.h"
#include "engine_support/exceptions.h"

namespace vlm::storage::record_log_test {

namespace fs = std::filesystem;

class RecordLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  LogOptions options(uint64_t segmentBytes = 1 << 20, bool readOnly = false) const {
    LogOptions o;
    o.directory = dir_.string();
    o.prefix = "wal-";
    o.suffix = ".log";
    o.segmentBytes = segmentBytes;
    o.readOnly = readOnly;
    return o;
  }
  // The payloads the log replays on open.
  std::vector<std::string> replay(const LogOptions& o, ReplayEnd* end = nullptr) const {
    std::vector<std::string> out;
    RecordLog log(o, [&](uint64_t, std::string_view p) { out.emplace_back(p); });
    if (end) *end = log.replayEnd();
    return out;
  }
  static std::string record(int i) { return "record-" + std::to_string(i) + std::string(i % 7, 'x'); }
  void appendRecords(int from, int to, uint64_t segmentBytes = 1 << 20) const {
    RecordLog log(options(segmentBytes));
    for (int i = from; i < to; ++i) log.append(static_cast<uint64_t>(i), record(i));
  }
  std::vector<std::string> expected(int from, int to) const {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(record(i));
    return out;
  }
  fs::path dir_;
};

TEST_F(RecordLogTest, ReplaysAppendedRecordsInOrderAcrossReopens) {
  appendRecords(0, 10);
  appendRecords(10, 20);
  ReplayEnd end;
  EXPECT_EQ(replay(options(), &end), expected(0, 20));
  EXPECT_FALSE(end.damaged);
  EXPECT_EQ(end.records, 20u);
  RecordLog log(options());
  EXPECT_THROW(log.append(99, ""), RuntimeException);
}

TEST_F(RecordLogTest, TruncatesATornTailAndAppendsAfterTheLastGoodRecord) {
  appendRecords(0, 5);
  auto segments = RecordLog::listSegments(options());
  ASSERT_EQ(segments.size(), 1u);
  auto goodSize = fs::file_size(segments[0].path);
  // A crash in the middle of the sixth record: its frame is only partly written.
  std::string torn = RecordLog::frame(record(5)).substr(0, 11);
  {
    std::ofstream out(segments[0].path, std::ios::binary | std::ios::app);
    out << torn;
  }
  // A read-only open sees the five records and leaves the file as it is.
  ReplayEnd end;
  EXPECT_EQ(replay(options(1 << 20, true), &end), expected(0, 5));
  EXPECT_TRUE(end.damaged);
  EXPECT_EQ(fs::file_size(segments[0].path), goodSize + torn.size());
  // A writable open cuts the torn bytes off, so later appends are readable.
  appendRecords(5, 8);
  EXPECT_EQ(replay(options(), &end), expected(0, 8));
  EXPECT_FALSE(end.damaged);
}

// Every single-bit change anywhere in a log of several segments is refused by name
// (file and offset), and the refusal changes no file; the log then recovers the records
// before the damage by the documented steps: truncate the file there, move later
// segments aside.
TEST_F(RecordLogTest, AChangedBitAnywhereIsRefusedNamingTheFileAndOffset) {
  appendRecords(0, 24, 160);
  auto segments = RecordLog::listSegments(options());
  ASSERT_GE(segments.size(), 3u);
  std::vector<std::string> original;
  for (const auto& s : segments) original.push_back(readWholeFile(s.path));
  // Rewrites the file in place (the same size): no truncation, so no block discards.
  auto write = [](const std::string& path, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  for (size_t f = 0; f < segments.size(); ++f) {
    for (size_t offset = 0; offset < original[f].size(); ++offset) {
      for (int bit : {0, 3, 7}) {
        std::string changed = original[f];
        changed[offset] = static_cast<char>(changed[offset] ^ (1 << bit));
        write(segments[f].path, changed);
        try {
          RecordLog log(options(160));
          ADD_FAILURE() << "a changed bit at offset " << offset << " of " << segments[f].path << " was read";
        } catch (const LogDamagedException& e) {
          std::string message = e.what();
          EXPECT_NE(message.find("'" + segments[f].path + "'"), std::string::npos) << message;
          EXPECT_NE(message.find("damaged at offset "), std::string::npos) << message;
        }
        EXPECT_EQ(readWholeFile(segments[f].path), changed);
        write(segments[f].path, original[f]);
      }
    }
  }
  EXPECT_EQ(replay(options(160)), expected(0, 24));

  // One flipped byte in the first record of the second segment, then the recovery.
  std::string damaged = original[1];
  damaged[8 + 8 + 2] = '#';
  write(segments[1].path, damaged);
  ReplayEnd end;
  try {
    RecordLog log(options(160));
    FAIL() << "the damage was read";
  } catch (const LogDamagedException& e) {
    EXPECT_EQ(std::string(e.what()),
              "The log file '" + segments[1].path + "' is damaged at offset 8 (a record checksum does not match) and "
              "records follow the damage, so it is not opened. To keep the records before the damage, save a copy of "
              "the log, truncate that file to 8 bytes and move the log's later files aside.");
  }
  fs::resize_file(segments[1].path, 8);  // the documented recovery
  for (size_t f = 2; f < segments.size(); ++f) fs::rename(segments[f].path, segments[f].path + ".aside");
  int firstOfSecond = static_cast<int>(segments[1].firstId);
  EXPECT_EQ(replay(options(160), &end), expected(0, firstOfSecond));
  EXPECT_FALSE(end.damaged);
  appendRecords(100, 102, 160);
  auto want = expected(0, firstOfSecond);
  want.push_back(record(100));
  want.push_back(record(101));
  EXPECT_EQ(replay(options(160)), want);
}

// What a crash leaves — the first bytes of the record being written, or zeros where
// its bytes were to go — ends the log, however long it is: it is cut off on open.
TEST_F(RecordLogTest, ATornTailOfAnyLengthIsTheEndOfTheLog) {
  std::string big(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : big) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::string frame = RecordLog::frame(big);
  std::vector<size_t> cuts = {1, 4, 7, 8, 9, 100, frame.size() / 2, frame.size() - 1};
  for (size_t cut : cuts) {
    fs::remove_all(dir_);
    appendRecords(0, 5);
    std::string path = RecordLog::listSegments(options())[0].path;
    std::ofstream(path, std::ios::binary | std::ios::app) << frame.substr(0, cut);
    ReplayEnd end;
    EXPECT_EQ(replay(options(), &end), expected(0, 5)) << cut;
    EXPECT_TRUE(end.damaged && !end.corrupt) << cut;
    appendRecords(5, 6);
    EXPECT_EQ(replay(options()), expected(0, 6)) << cut;
  }
  // Zeros after the last record, and an empty segment a crash left after a roll.
  fs::remove_all(dir_);
  appendRecords(0, 5);
  std::string path = RecordLog::listSegments(options())[0].path;
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(4096, '\0');
  std::ofstream(dir_ / "wal-99.log", std::ios::binary) << "";
  ReplayEnd end;
  EXPECT_EQ(replay(options(), &end), expected(0, 5));
  EXPECT_TRUE(end.damaged && !end.corrupt);
  EXPECT_EQ(RecordLog::listSegments(options()).size(), 1u);
}

TEST_F(RecordLogTest, RollsSegmentsNamedByTheirFirstRecordAndRemovesOldOnes) {
  {
    RecordLog log(options(200));
    for (int i = 0; i < 30; ++i) log.append(static_cast<uint64_t>(i), record(i));
    log.roll();
    log.append(1000, record(1000));
    auto segments = log.segments();
    ASSERT_GE(segments.size(), 3u);
    EXPECT_EQ(segments.front().firstId, 0u);
    EXPECT_EQ(segments.back().firstId, 1000u);
    EXPECT_EQ(fs::path(segments.back().path).filename().string(), "wal-1000.log");
    for (const auto& s : segments) EXPECT_LE(fs::file_size(s.path), 200u + 8 + 16);
    log.removeSegmentsBefore(1000);
    EXPECT_EQ(log.segments().size(), 1u);
    log.append(1001, record(1001));
  }
  EXPECT_EQ(replay(options()), (std::vector<std::string>{record(1000), record(1001)}));
}

TEST_F(RecordLogTest, SyncedLogAndForeignFiles) {
  LogOptions o = options();
  o.sync = SyncPolicy::EachAppend;
  {
    RecordLog log(o);
    log.append(1, "durable");
    log.sync();
  }
  // A file named like a segment that is not one ends replay at once.
  { std::ofstream(dir_ / "wal-5.log") << "not a segment at all"; }
  ReplayEnd end;
  EXPECT_EQ(replay(options(1 << 20, true), &end), std::vector<std::string>{"durable"});
  EXPECT_EQ(end.reason, "the file is not a log segment");
  RecordLog readOnly(options(1 << 20, true));
  EXPECT_THROW(readOnly.append(9, "x"), RuntimeException);
}

}  // namespace vlm::storage::record_log_test
