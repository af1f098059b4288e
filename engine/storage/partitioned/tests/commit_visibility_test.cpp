// What a reader in another process sees of a table while a writer commits: the commit
// log brings it up to date even in the moment after a checkpoint removed every log
// segment and before the next commit starts one, and a read that finds a file gone
// because a later commit superseded it reads that commit's version instead, however
// often that happens, while a file that the latest version still names and that is
// gone is reported at once.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/runtime/runtime_config.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/storage/partitioned/commit_log.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::storage::commit_visibility_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("vlm_visibility_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
  static inline int counter_ = 0;
};

CommitRecord recordAdding(long long seq, const std::string& partition) {
  CommitRecord record;
  record.seq = seq;
  DataFile f;
  f.path = partition + "/part-" + std::to_string(seq) + ".parquet";
  f.partition = partition;
  f.rows = 1;
  f.seq = seq;
  record.added.push_back(f);
  return record;
}

TEST(CommitVisibility, AReaderCatchesUpWhileACheckpointHasRemovedEverySegment) {
  TempDir dir;
  std::string logDir = dir.str() + "/_log";
  CommitLog writer(logDir);
  writer.openForWriting();
  CommitLog reader(logDir);
  TableVersionPtr version = std::make_shared<TableVersion>();
  TableVersionPtr seen;
  for (long long seq = 1; seq < CommitLog::kCheckpointEvery; ++seq) {
    version = applyCommit(version, recordAdding(seq, "p"));
    writer.append(recordAdding(seq, "p"), *version);
  }
  seen = reader.refresh(seen);
  ASSERT_EQ(seen->seq, CommitLog::kCheckpointEvery - 1);
  // The commit that checkpoints replaces every file (as a truncation or compaction
  // does); its segment goes with the checkpoint, and no commit has started the next.
  CommitRecord replace = recordAdding(CommitLog::kCheckpointEvery, "p");
  for (const DataFilePtr& f : version->files) replace.removed.push_back(f->path);
  version = applyCommit(version, replace);
  writer.append(replace, *version);
  ASSERT_TRUE(RecordLog::listSegments(LogOptions{logDir}).empty());
  for (int look = 0; look < 2; ++look) {  // the second look takes the unchanged-log path
    seen = reader.refresh(seen);
    EXPECT_EQ(seen->seq, CommitLog::kCheckpointEvery);
    ASSERT_EQ(seen->files.size(), 1u);
    EXPECT_EQ(seen->files[0]->path, replace.added[0].path);
  }
  EXPECT_EQ(CommitLog(logDir).refresh(nullptr)->seq, CommitLog::kCheckpointEvery);
  // The next commit starts a segment, and the reader follows it.
  version = applyCommit(version, recordAdding(CommitLog::kCheckpointEvery + 1, "q"));
  writer.append(recordAdding(CommitLog::kCheckpointEvery + 1, "q"), *version);
  EXPECT_EQ(reader.refresh(seen)->seq, CommitLog::kCheckpointEvery + 1);
}

// A writer and a reader of one table, each with its own view of the table (as two
// processes have): the reader's log is never open for writing, so it learns of the
// writer's commits from the log on disk.
class ReadLatest : public script::test_support::ScriptTest {
 protected:
  void SetUp() override {
    RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(dir_.str()));
    run("db = database(\"dfs://" + name_ + "\", VALUE, 1 2); "
        "createPartitionedTable(db, table(1 2 as a, 1.0 2.0 as v), \"t\", \"a\")");
    database_ = Database::open("dfs://" + name_);
    writer_ = database_->table("t");
    reader_ = std::make_shared<TableStore>(*database_, writer_->meta(), writer_->directory());
  }
  void TearDown() override {
    reader_.reset();
    writer_.reset();
    database_.reset();
    RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(""));
  }
  void append(double v) {
    writer_->append({run("table(1 2 as a, " + std::to_string(v) + " " + std::to_string(v) + " as v)")});
  }
  double sumOf(const TablePtr& t) {
    double s = 0;
    ConstantPtr v = t->getColumn(t->getColumnIndex("v"));
    for (INDEX i = 0; i < v->size(); ++i) s += v->getDouble(i);
    return s;
  }

  TempDir dir_;
  std::string name_ = "readlatest";
  std::shared_ptr<Database> database_;
  std::shared_ptr<TableStore> writer_, reader_;
};

TEST_F(ReadLatest, AReadStartsAgainOnTheVersionThatSupersededAFileAsOftenAsThatHappens) {
  for (int b = 1; b <= 3; ++b) append(b);
  // Every attempt but the last finds its version's files replaced by a compaction
  // (and then by a truncation) committed after it took that version.
  int attempts = 0;
  std::vector<long long> versions;
  TablePtr read;
  reader_->readLatest([&](const TableVersionPtr& v) {
    versions.push_back(v->seq);
    ++attempts;
    if (attempts <= 6) {
      append(10 * attempts);
      if (attempts == 6) writer_->truncate();
      else writer_->compactPartitions(2);
    }
    read = TableScanner(*reader_).scan(*v, ScanRequest());
  });
  EXPECT_EQ(attempts, 7);
  for (size_t i = 1; i < versions.size(); ++i) EXPECT_GT(versions[i], versions[i - 1]);
  EXPECT_EQ(read->size(), 0);
  // Through the table's own scan, a version the writer moved on from reads whole.
  append(100);
  EXPECT_EQ(sumOf(reader_->scan(ScanRequest())), 200.0);
}

TEST_F(ReadLatest, AFileTheLatestVersionStillNamesIsReportedGoneAtOnce) {
  append(1);
  TableVersionPtr v = reader_->version();
  ASSERT_EQ(v->files.size(), 2u);
  std::string lost = reader_->filePath(v->files[0]->path);
  fs::remove(lost);
  int attempts = 0;
  try {
    reader_->readLatest([&](const TableVersionPtr& latest) {
      ++attempts;
      TableScanner(*reader_).scan(*latest, ScanRequest());
    });
    FAIL() << "the read went on without a file";
  } catch (const FileGoneException& e) {
    EXPECT_EQ(e.path(), lost);
    EXPECT_NE(std::string(e.what()).find("is gone"), std::string::npos) << e.what();
  }
  EXPECT_EQ(attempts, 1);
}

}  // namespace vlm::storage::commit_visibility_test
