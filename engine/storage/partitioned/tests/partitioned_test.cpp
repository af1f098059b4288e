// Partitioned storage internals: routing of rows through each scheme kind and the
// directory names it makes (databases of the first layout keep theirs), the commit
// log's replay across checkpoints and torn tails, what a reader of another process sees
// while a writer commits and replaces files, pruning by partition, value range and
// row-group statistics measured by the files a query reads, and the columns scans keep
// for later ones.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/codecs/checksums.h"
#include "engine/parallel/parallel.h"
#include "engine/runtime/runtime_config.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/storage/partitioned/commit_log.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/partition_scheme.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage::partitioned_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("vlm_partitioned_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
  static inline int counter_ = 0;
};

class PartitionRouting : public script::test_support::ScriptTest {
 protected:
  LevelRouting route(PartitionKind kind, const std::string& scheme, const std::string& column, const std::string& name = "c",
                     const std::string& keyName = "") {
    return routeLevel(parseSchemeLevel(kind, run(scheme)), run(column), name, keyName);
  }
};

TEST_F(PartitionRouting, ValueLevelsNameTheirDirectoriesByTheSchemeGranularity) {
  const std::string times =
      "[2024.01.02T09:30:00.000, 2024.01.02T23:59:59.999, 2024.01.03T00:00:00.000, NULL, 1969.12.31T23:59:59.999]";
  LevelRouting r = route(PartitionKind::Value, "[2024.01.01]", times, "ts");
  EXPECT_EQ(r.slotOfRow, (std::vector<int>{0, 0, 1, 2, 3}));
  EXPECT_EQ(r.directories, (std::vector<std::string>{"2024-01-02", "2024-01-03", "@null", "1969-12-31"}));
  r = route(PartitionKind::Value, "[2024.01M]", "[2024.01.31, 2024.02.01]", "m");
  EXPECT_EQ(r.directories, (std::vector<std::string>{"2024-01", "2024-02"}));
  // Text is escaped, a leading dot or underscore too (dataset readers skip such
  // directories), an '=' never stays, and long values become a hash.
  std::string longText(120, 'x');
  r = route(PartitionKind::Value, "[\"a\"]",
            "[\"a b/c\", \".hidden\", \"plain-1.2_x\", \"" + longText + "\", \"_u\", \"k=v\"]", "s");
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(codecs::xxhash64(longText, 0)));
  EXPECT_EQ(r.directories, (std::vector<std::string>{"a%20b%2Fc", "%2Ehidden", "plain-1.2_x", std::string("~") + hex,
                                                     "%5Fu", "k%3Dv"}));
  // Databases of the first layout keep their "<column>=<value>" directories.
  r = route(PartitionKind::Value, "[2024.01.01]", times, "ts", "ts");
  EXPECT_EQ(r.directories, (std::vector<std::string>{"ts=2024-01-02", "ts=2024-01-03", "ts=__null__", "ts=1969-12-31"}));
  r = route(PartitionKind::Value, "[\"a\"]", "[\".hidden\", \"_u\"]", "s", "s");
  EXPECT_EQ(r.directories, (std::vector<std::string>{"s=%2Ehidden", "s=_u"}));
}

TEST_F(PartitionRouting, HashRangeAndListLevelsPickTheirPartition) {
  LevelRouting h = route(PartitionKind::Hash, "[INT, 10]", "[7, -3, 20, NULL]");
  std::vector<std::string> dirs;
  for (int s : h.slotOfRow) dirs.push_back(h.directories[s]);
  EXPECT_EQ(dirs, (std::vector<std::string>{"hash7", "hash7", "hash0", "hash0"}));
  h = route(PartitionKind::Hash, "[SYMBOL, 10]", "symbol([\"AAPL\", \"MSFT\"])");
  EXPECT_EQ(h.directories[h.slotOfRow[0]], "hash" + std::to_string(codecs::xxhash64("AAPL", 0) % 10));
  EXPECT_EQ(h.directories[h.slotOfRow[1]], "hash" + std::to_string(codecs::xxhash64("MSFT", 0) % 10));

  LevelRouting r = route(PartitionKind::Range, "0 10 20", "[0, 9, 10, 19]");
  dirs.clear();
  for (int s : r.slotOfRow) dirs.push_back(r.directories[s]);
  EXPECT_EQ(dirs, (std::vector<std::string>{"range0", "range0", "range1", "range1"}));
  for (const char* outside : {"[20]", "[-1]", "take(00i, 1)"}) {
    try {
      route(PartitionKind::Range, "0 10 20", outside, "a");
      ADD_FAILURE() << outside;
    } catch (const RuntimeException& e) {
      EXPECT_NE(std::string(e.what()).find("of column 'a' is outside the range partitions."), std::string::npos) << outside << ": " << e.what();
    }
  }
  LevelRouting l = route(PartitionKind::List, "[`A`B, `C]", "symbol([\"C\", \"A\", \"B\"])");
  dirs.clear();
  for (int s : l.slotOfRow) dirs.push_back(l.directories[s]);
  EXPECT_EQ(dirs, (std::vector<std::string>{"list1", "list0", "list0"}));
  EXPECT_THROW(route(PartitionKind::List, "[`A`B, `C]", "symbol([\"Z\"])"), RuntimeException);
}

TEST_F(PartitionRouting, BadSchemesAreRefused) {
  EXPECT_THROW(parseSchemeLevel(PartitionKind::Range, run("10 5")), RuntimeException);
  EXPECT_THROW(parseSchemeLevel(PartitionKind::Hash, run("[INT, 0]")), RuntimeException);
  EXPECT_THROW(parseSchemeLevel(PartitionKind::Hash, run("[INT, 65537]")), RuntimeException);
  EXPECT_THROW(parseSchemeLevel(PartitionKind::List, run("[`A`B, `B]")), RuntimeException);
  EXPECT_THROW(parsePartitionKind(Util::createInt(0)), RuntimeException);
  EXPECT_TRUE(columnFitsLevel(DT_TIMESTAMP, parseSchemeLevel(PartitionKind::Value, run("[2024.01.01]"))));
  EXPECT_FALSE(columnFitsLevel(DT_DATE, parseSchemeLevel(PartitionKind::Value, run("[2024.01.01T00:00:00.000]"))));
  EXPECT_FALSE(columnFitsLevel(DT_SYMBOL, parseSchemeLevel(PartitionKind::Value, run("1 2"))));
}

DataFile fileOf(long long seq, const std::string& partition) {
  DataFile f;
  f.path = partition + "/part-" + std::to_string(seq) + ".parquet";
  f.partition = partition;
  f.rows = seq;
  f.seq = seq;
  parquet::ValueRange range;
  range.addInteger(seq);
  range.addInteger(seq * 10);
  f.ranges.push_back(range);
  return f;
}

std::vector<std::string> pathsOf(const TableVersion& v) {
  std::vector<std::string> out;
  for (const DataFilePtr& f : v.files) out.push_back(f->path);
  return out;
}

TEST(CommitLogTest, ReplayAcrossCheckpointsTornTailsAndOtherReaders) {
  TempDir dir;
  std::string logDir = dir.str() + "/_log";
  CommitLog writer(logDir);
  writer.openForWriting();
  TableVersionPtr version = std::make_shared<TableVersion>();
  CommitLog reader(logDir);
  TableVersionPtr seen;
  for (long long seq = 1; seq <= 250; ++seq) {
    CommitRecord record;
    record.seq = seq;
    record.added.push_back(fileOf(seq, "p" + std::to_string(seq % 3)));
    // Every tenth commit replaces the files of a partition, as compaction does.
    if (seq % 10 == 0)
      for (const DataFilePtr& f : version->files)
        if (f->partition == record.added[0].partition) record.removed.push_back(f->path);
    version = applyCommit(version, record);
    writer.append(record, *version);
    if (seq % 37 == 0) {
      seen = reader.refresh(seen);  // a reader in step with the writer
      EXPECT_EQ(pathsOf(*seen), pathsOf(*version)) << seq;
    }
  }
  // Checkpoints at 100 and 200; the older one and the segments before it are gone.
  EXPECT_TRUE(fs::exists(logDir + "/checkpoint-000000000200.meta"));
  EXPECT_FALSE(fs::exists(logDir + "/checkpoint-000000000100.meta"));
  EXPECT_FALSE(fs::exists(logDir + "/log-1.log"));
  TableVersionPtr fresh = CommitLog(logDir).refresh(nullptr);
  EXPECT_EQ(fresh->seq, 250);
  EXPECT_EQ(pathsOf(*fresh), pathsOf(*version));
  EXPECT_EQ(fresh->files.back()->ranges.at(0).maxInteger(), 2500);
  // A reader whose version predates the checkpoint catches up through it.
  EXPECT_EQ(pathsOf(*reader.refresh(seen)), pathsOf(*version));

  // A torn record (the commit being written when the writer died) is not there.
  std::vector<LogSegment> segments = RecordLog::listSegments(LogOptions{logDir});
  ASSERT_FALSE(segments.empty());
  {
    std::ofstream tail(segments.back().path, std::ios::binary | std::ios::app);
    tail << std::string("\x40\x00\x00\x00garbage", 11);
  }
  EXPECT_EQ(CommitLog(logDir).refresh(nullptr)->seq, 250);
  // Repairing cuts the tail, and appends continue after the last good record.
  CommitLog repaired(logDir);
  repaired.repairTail();
  repaired.openForWriting();
  CommitRecord next;
  next.seq = 251;
  next.added.push_back(fileOf(251, "p0"));
  repaired.append(next, *applyCommit(version, next));
  TableVersionPtr after = CommitLog(logDir).refresh(nullptr);
  EXPECT_EQ(after->seq, 251);
  EXPECT_EQ(after->files.size(), version->files.size() + 1);
}

// Commit records keep each added file's size and CRC32C after the rest, so records
// written before they were kept (which end earlier) still read, without them; and a
// stored path that would lead out of the table's directories is refused on reading.
TEST(CommitLogTest, RecordsKeepFileChecksumsReadOlderRecordsAndRefuseEscapingPaths) {
  CommitRecord record;
  record.seq = 7;
  record.added = {fileOf(7, "p1"), fileOf(7, "@2/p2")};
  record.added[0].bytes = 1234;
  record.added[0].crc = 0xDEADBEEF;
  record.removed = {"p1/part-3.parquet", "@0/p1/part-4.parquet"};
  std::string bytes = encodeCommit(record);
  CommitRecord back = decodeCommit(bytes, "test");
  ASSERT_EQ(back.added.size(), 2u);
  EXPECT_EQ(back.added[0].bytes, 1234);
  EXPECT_EQ(back.added[0].crc, 0xDEADBEEFu);
  EXPECT_EQ(back.added[1].bytes, -1);
  EXPECT_EQ(back.removed, record.removed);
  // The older form: the same record without the checksums at its end.
  CommitRecord older = decodeCommit(std::string_view(bytes).substr(0, bytes.size() - 4 - 2 * 16), "test");
  EXPECT_EQ(older.added.size(), 2u);
  EXPECT_EQ(older.added[0].bytes, -1);
  EXPECT_EQ(older.removed, record.removed);
  TableVersion version;
  version.seq = 7;
  version.files.push_back(std::make_shared<DataFile>(back.added[0]));
  EXPECT_EQ(decodeCheckpoint(encodeCheckpoint(version), "test")->files.at(0)->crc, 0xDEADBEEFu);

  for (const std::string escape : {"../x.parquet", "/etc/passwd", "p1/../../x", "p1//x", "@/x", "@x/p/f", "@1", "@nullx/f", ""}) {
    for (int where = 0; where < 3; ++where) {
      CommitRecord bad = record;
      if (where == 0) bad.added[0].path = escape;
      else if (where == 1) bad.removed[0] = escape;
      else if (escape.empty() || escape[0] == '@') continue;
      else bad.added[0].partition = escape;
      try {
        decodeCommit(encodeCommit(bad), "commit record in 'x'");
        ADD_FAILURE() << escape << " " << where;
      } catch (const RuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find("leaves the table's director"), std::string::npos) << e.what();
      }
    }
  }
}

CommitRecord recordAdding(long long seq, const std::string& partition) {
  CommitRecord record;
  record.seq = seq;
  record.added.push_back(fileOf(seq, partition));
  return record;
}

// What a reader in another process sees while a writer commits: the log brings it up
// to date even after a checkpoint removed every segment and before the next commit
// starts one.
TEST(CommitLogTest, AReaderCatchesUpWhileACheckpointHasRemovedEverySegment) {
  TempDir dir;
  std::string logDir = dir.str() + "/_log";
  CommitLog writer(logDir), reader(logDir);
  writer.openForWriting();
  TableVersionPtr version = std::make_shared<TableVersion>(), seen;
  auto commit = [&](const CommitRecord& record) {
    version = applyCommit(version, record);
    writer.append(record, *version);
  };
  for (long long seq = 1; seq < CommitLog::kCheckpointEvery; ++seq) commit(recordAdding(seq, "p"));
  seen = reader.refresh(seen);
  ASSERT_EQ(seen->seq, CommitLog::kCheckpointEvery - 1);
  // The commit that checkpoints replaces every file (as a truncation or compaction
  // does); its segment goes with the checkpoint, and no commit has started the next.
  CommitRecord replace = recordAdding(CommitLog::kCheckpointEvery, "p");
  for (const DataFilePtr& f : version->files) replace.removed.push_back(f->path);
  commit(replace);
  ASSERT_TRUE(RecordLog::listSegments(LogOptions{logDir}).empty());
  for (int look = 0; look < 2; ++look) {  // the second look takes the unchanged-log path
    seen = reader.refresh(seen);
    EXPECT_EQ(seen->seq, CommitLog::kCheckpointEvery);
    EXPECT_EQ(pathsOf(*seen), std::vector<std::string>{replace.added[0].path});
  }
  EXPECT_EQ(CommitLog(logDir).refresh(nullptr)->seq, CommitLog::kCheckpointEvery);
  // The next commit starts a segment, and the reader follows it.
  commit(recordAdding(CommitLog::kCheckpointEvery + 1, "q"));
  EXPECT_EQ(reader.refresh(seen)->seq, CommitLog::kCheckpointEvery + 1);
}

// A writer and a reader of one table, each with its own view of the table (as two
// processes have): the reader's log is never open for writing, so it learns of the
// writer's commits from the log on disk. A read that finds a file gone because a later
// commit superseded it reads that commit's version instead, however often that
// happens; a gone file that the latest version still names is reported at once.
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

class PruningTest : public script::test_support::ScriptTest {
 protected:
  void SetUp() override { RuntimeConfig::instance().setDynamic("dataRoot", Util::createString(dir_.str())); }
  void TearDown() override { RuntimeConfig::instance().setDynamic("dataRoot", Util::createString("")); }
  long long filesScannedBy(const std::string& script) {
    long long before = TableStore::filesScanned();
    run(script);
    return TableStore::filesScanned() - before;
  }
  TempDir dir_;
};

TEST_F(PruningTest, QueriesOpenOnlyTheFilesTheirConditionsMayNeed) {
  run(R"(
    db = database("dfs://prune", VALUE, 2024.01.01 + (0..4))
    t = table(take(2024.01.01T00:00:00.000, 0) as ts, take(`A, 0) as sym, take(0.0, 0) as px)
    pt = createPartitionedTable(db, t, "q", "ts")
    for (d in 0..4) for (k in 0..1)
      append!(pt, table(2024.01.01T09:30:00.000 + d * 86400000 + k * 3600000 + (0..9) as ts, take(`A`B, 10) as sym, double(0..9) as px))
  )");
  // Ten files: two per day.
  EXPECT_EQ(filesScannedBy("select * from pt"), 10);
  EXPECT_EQ(filesScannedBy("select * from pt where date(ts) = 2024.01.02"), 2);
  EXPECT_EQ(filesScannedBy("select count(*) from pt where date(ts) in [2024.01.02, 2024.01.04]"), 4);
  EXPECT_EQ(filesScannedBy("select * from pt where ts between 2024.01.02T00:00:00.000 : 2024.01.03T09:45:00.000"), 3);
  EXPECT_EQ(filesScannedBy("select * from pt where ts >= 2024.01.05T00:00:00.000"), 2);
  // Within a day the kept time ranges skip a file: the second hour's file starts later.
  EXPECT_EQ(filesScannedBy("select * from pt where ts < 2024.01.01T10:00:00.000"), 1);
  EXPECT_EQ(filesScannedBy("d = 2024.01.03; select * from pt where date(ts) = d"), 2);
  // Conditions on other columns prune nothing, and results stay exact.
  EXPECT_EQ(filesScannedBy("select * from pt where sym = `A"), 10);
  EXPECT_EQ(show("exec count(*) from pt where date(ts) = 2024.01.02 and sym = `B"), "INT 10");
  EXPECT_EQ(show("exec count(*) from pt where ts < 2024.01.01T09:30:00.005"), "INT 5");
  // The where clause's parts apply in order: parts after one that may depend on other
  // rows (a running sum here) skip nothing, the parts before it still do.
  EXPECT_EQ(filesScannedBy("select * from pt where date(ts) = 2024.01.02, sym = `A"), 2);
  EXPECT_EQ(filesScannedBy("select * from pt where cumsum(px) > 3.0, date(ts) = 2024.01.02"), 10);
  EXPECT_EQ(filesScannedBy("select * from pt where date(ts) >= 2024.01.04, cumsum(px) > 3.0, date(ts) = 2024.01.05"), 4);
  EXPECT_EQ(filesScannedBy("select * from pt where date(ts) = 2024.01.02 and cumsum(px) > 3.0"), 10);
}

TEST_F(PruningTest, RowGroupStatisticsSkipFilesOfAnyColumnAndKeepTheirNulls) {
  run(R"(
    db = database("dfs://stats", VALUE, 1..4)
    pt = createPartitionedTable(db, table(1 as p, 1 as k, 0.0 as px, `A as sym), "s", "p")
    for (p in 1..4)
      append!(pt, table(take(p, 4) as p, (0..3) + p * 100 as k, double((0..3) + p * 10) as px, symbol(take("S" + string(p), 4)) as sym))
    append!(pt, table(2 2 as p, [1000, NULL] as k, [NULL, 99.0] as px, `S2`S2 as sym))
  )");
  // Five files: k 100..103, 200..203, 300..303, 400..403 with px 10..13 ... 40..43, and a
  // fifth in partition 2 with k {1000, null} and px {null, 99}.
  struct Case {
    const char* where;
    long long files;
    const char* count;
  };
  for (const Case& c : std::vector<Case>{
           {"px > 30.0", 3, "INT 8"},          // 31..33, 40..43, and the 99
           {"px < 11.0", 2, "INT 2"},          // 10, and the null of the fifth file
           {"px <= 5.0", 1, "INT 1"},          // the null alone
           {"k between 200 : 203", 1, "INT 4"},  // the fifth file's null never meets between
           {"k >= 5000", 0, "INT 0"},
           {"k in [101, 402]", 2, "INT 2"},
           {"sym = `S3", 1, "INT 4"},
           {"sym > `S3", 1, "INT 4"},
           {"px > 30.0 and k < 400", 2, "INT 4"},  // each file meets both or is skipped
       }) {
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(filesScannedBy(std::string("select * from pt where ") + c.where), c.files) << c.where;
      EXPECT_EQ(show(std::string("exec count(*) from pt where ") + c.where), c.count) << c.where;
    }
  }
  EXPECT_EQ(show("exec k from pt where px > 30.0 order by k"), "INT[] [,301,302,303,400,401,402,403]");
}

TEST_F(PruningTest, CountingRowsReadsNoFile) {
  run(R"(
    db = database("dfs://count", VALUE, 1..3)
    pt = createPartitionedTable(db, table(1 as p, 1.0 as v), "c", "p")
    empty = createPartitionedTable(db, table(1 as p, 1.0 as v), "e", "p")
    for (p in 1..3) append!(pt, table(take(p, 7 * p) as p, rand(1.0, 7 * p) as v))
  )");
  EXPECT_EQ(filesScannedBy("r = select count(*) as n from pt"), 0);
  EXPECT_EQ(show("exec n from r"), "INT[] [42]");
  EXPECT_EQ(filesScannedBy("n = exec count(*) from empty"), 0);
  EXPECT_EQ(show("n"), "INT 0");
  // A condition needs its column: the files of its partitions are read.
  EXPECT_EQ(filesScannedBy("n = exec count(*) from pt where p >= 2"), 2);
  EXPECT_EQ(show("n"), "INT 35");
}

// Parameter: the threads of parallel loops (0: the machine's cores). With fewer threads
// than files a scan reads each file whole on one thread; with more, by row group.
class KeptColumnsTest : public PruningTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PruningTest::SetUp();
    parallel::setConcurrency(GetParam());
  }
  void TearDown() override {
    parallel::setConcurrency(0);
    PruningTest::TearDown();
  }
};

TEST_P(KeptColumnsTest, ServeLaterScansAndNeverShowChanges) {
  run(R"(
    db = database("dfs://kept", VALUE, 1..3)
    pt = createPartitionedTable(db, table(1 as p, 1 as k, 0.0 as px, `A as sym), "k", "p")
    for (p in 1..3) append!(pt, table(take(p, 5) as p, (1..5) + p * 10 as k, double(1..5) * p as px, symbol(take(`A`B, 5)) as sym))
  )");
  // Columns are kept only of files whose stamps show any later change.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ConstantPtr first = run("exec px from pt");
  ConstantPtr again = run("exec px from pt");
  EXPECT_EQ(first.get(), again.get());  // the kept column itself
  EXPECT_EQ(filesScannedBy("exec px from pt"), 3);
  const std::string all = "DOUBLE[] [1,2,3,4,5,2,4,6,8,10,3,6,9,12,15]";
  EXPECT_EQ(describe(first), all);
  EXPECT_EQ(show("exec rows from getOLAPCacheEngineStat() where tableName = `k and memoryUsed >= 120"), "LONG[] [15]");
  // A change to what a query gave changes a copy.
  run("x = exec px from pt; x[0] = -1.0; append!(x, 7.0); t = select * from pt; update t set px = px + 100.0");
  EXPECT_EQ(show("exec px from pt"), all);
  EXPECT_EQ(show("exec sum(px) from t"), "DOUBLE 1590");
  // Scans of fewer files take their rows of the kept columns; other columns are read.
  EXPECT_EQ(show("exec px from pt where p = 2"), "DOUBLE[] [2,4,6,8,10]");
  EXPECT_EQ(show("exec k from pt where p in 1 3 and k > 14"), "INT[] [15,31,32,33,34,35]");
  EXPECT_EQ(show("exec sym from pt where k > 32"), "SYMBOL[] [A,B,A]");
  EXPECT_EQ(show("exec sym from pt"), "SYMBOL[] [A,B,A,B,A,A,B,A,B,A,A,B,A,B,A]");
  // A new file joins the kept ones.
  run("append!(pt, table(2 2 as p, 98 99 as k, 0.5 0.25 as px, `C`D as sym))");
  EXPECT_EQ(show("exec px from pt where p = 2"), "DOUBLE[] [2,4,6,8,10,0.5,0.25]");
  EXPECT_EQ(show("exec count(*) from pt where k > 0"), "INT 17");
  EXPECT_EQ(show("exec last(sym) from pt where p = 2"), "SYMBOL D");
  // A kept file changed on disk is read again, and its damage named.
  std::string victim;
  for (const auto& e : fs::recursive_directory_iterator(dir_.str() + "/kept/k/1"))
    if (e.path().extension() == ".parquet") victim = e.path().string();
  ASSERT_FALSE(victim.empty());
  {
    std::fstream f(victim, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('\x7f');
  }
  EXPECT_NE(errorOf("exec px from pt").find("The file '" + victim + "' is damaged"), std::string::npos);
  run("clearAllCache()");
  EXPECT_EQ(show("exec count(*) from getOLAPCacheEngineStat() where tableName = `k"), "INT 0");
  EXPECT_EQ(show("exec px from pt where p = 3"), "DOUBLE[] [3,6,9,12,15]");
}

INSTANTIATE_TEST_SUITE_P(Threads, KeptColumnsTest, ::testing::Values(1, 2, 0),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param > 0 ? std::to_string(p.param) : std::string("machine");
                         });

TEST_F(PruningTest, DatabasesOfTheKeyedLayoutKeepTheirDirectoriesAndStillRead) {
  // A database written before directories lost their "<column>=" key.
  DatabaseMeta meta;
  meta.formatVersion = DatabaseMeta::kKeyedLayout;
  meta.levels.push_back(parseSchemeLevel(PartitionKind::Value, run("[2024.01.01]")));
  Database::create("dfs://keyed", meta);
  run(R"(
    pt = createPartitionedTable(database("dfs://keyed"), table(take(2024.01.01T00:00:00.000, 0) as ts, take(0.0, 0) as px), "q", "ts")
    append!(pt, table(2024.01.01T09:30:00.000 2024.01.02T09:30:00.000 as ts, 1.0 2.0 as px))
    append!(pt, table(2024.01.02T10:00:00.000 as ts, 3.0 as px))
  )");
  std::vector<std::string> dirs;
  for (const auto& e : fs::directory_iterator(fs::path(dir_.str()) / "keyed" / "q"))
    if (e.path().filename().string()[0] != '_') dirs.push_back(e.path().filename().string());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"ts=2024-01-01", "ts=2024-01-02"}));
  EXPECT_EQ(show("exec px from pt where date(ts) = 2024.01.02"), "DOUBLE[] [2,3]");
  EXPECT_EQ(filesScannedBy("select * from pt where date(ts) = 2024.01.02"), 2);
  // New databases name directories by the value alone.
  run(R"(
    fresh = createPartitionedTable(database("dfs://plain", VALUE, [2024.01.01]), table(take(2024.01.01T00:00:00.000, 0) as ts), "q", "ts")
    append!(fresh, table([2024.01.01T09:30:00.000] as ts))
  )");
  EXPECT_TRUE(fs::is_directory(fs::path(dir_.str()) / "plain" / "q" / "2024-01-01"));
}

}  // namespace vlm::storage::partitioned_test
