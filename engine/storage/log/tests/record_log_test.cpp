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

TEST_F(RecordLogTest, StopsReplayAtAChecksumMismatchAndSetsLaterSegmentsAside) {
  appendRecords(0, 40, 256);
  auto segments = RecordLog::listSegments(options());
  ASSERT_GE(segments.size(), 3u);
  // One flipped byte in the first record of the second segment.
  {
    std::fstream f(segments[1].path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8 + 8 + 2);
    f.put('#');
  }
  int firstOfSecond = static_cast<int>(segments[1].firstId);
  ReplayEnd end;
  EXPECT_EQ(replay(options(256), &end), expected(0, firstOfSecond));
  EXPECT_TRUE(end.damaged);
  EXPECT_EQ(end.reason, "a record checksum does not match");
  EXPECT_EQ(end.damagedPath, segments[1].path);
  // Nothing after the damage is replayed, then or later; new records follow the cut.
  auto now = RecordLog::listSegments(options());
  EXPECT_EQ(now.size(), 1u);
  EXPECT_TRUE(fs::exists(segments[2].path + ".orphan"));
  appendRecords(100, 102, 256);
  auto replayed = replay(options(256));
  auto want = expected(0, firstOfSecond);
  want.push_back(record(100));
  want.push_back(record(101));
  EXPECT_EQ(replayed, want);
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
