// Stream tables at the memory limit and when their persistence can't write: an append
// is refused whole or accepted whole, and what a persisted table accepted is written
// without a gap (or, when writing fails, nothing after the failure is).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/runtime/runtime_config.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/streaming/stream_persistence.h"
#include "engine/streaming/stream_table.h"
#include "engine/tests/error_of.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming::stream_limit_test {

using test_support::errorOf;
namespace fs = std::filesystem;

struct Reader : StreamReader {
  int wakes = 0;
  void onAppend() override { ++wakes; }
};

StreamTablePtr idTable(const std::string& name, INDEX capacity = 0) {
  StreamTablePtr t = new StreamTable({"id", "px"}, {DT_LONG, DT_DOUBLE}, {0, 0}, 0, capacity);
  t->setName(name);
  return t;
}

// The columns of the rows with ids from..from + count - 1.
std::vector<ConstantPtr> idRows(long long from, INDEX count) {
  VectorPtr ids = Util::createVector(DT_LONG, count, count);
  for (INDEX i = 0; i < count; ++i) ids->setLong(i, from + i);
  return {ids, Util::createVector(DT_DOUBLE, count, count)};
}

// Appends `values`: "" when appended whole, else why not.
std::string appendRefusal(StreamTable& t, std::vector<ConstantPtr> values) {
  INDEX inserted = 0;
  std::string error;
  try {
    if (!t.append(values, inserted, error)) return error;
  } catch (const MemoryException& e) {
    return e.what();
  }
  EXPECT_EQ(inserted, values[0]->size());
  return "";
}

void appendIds(StreamTable& t, long long from, INDEX count) { ASSERT_EQ(appendRefusal(t, idRows(from, count)), ""); }

// The ids of the rows a new table of `name` recovers from disk, in order.
std::vector<long long> recoveredIds(const std::string& name) {
  StreamTablePtr again = idTable(name);
  PersistenceOptions options;
  again->enablePersistence(options, CachePurgeOptions());
  EXPECT_EQ(again->memoryOffset(), 0);
  std::vector<long long> ids;
  ConstantPtr column = again->getColumn(0);
  for (INDEX i = 0; i < column->size(); ++i) ids.push_back(column->getLong(i));
  again->disablePersistence();
  return ids;
}

std::vector<long long> range(long long from, long long to) {
  std::vector<long long> ids;
  for (long long id = from; id < to; ++id) ids.push_back(id);
  return ids;
}

// Waits until the persistence workers hold no batch.
void waitForWorkers() {
  auto queued = [] {
    for (const PersistenceWorkers::WorkerStat& w : PersistenceWorkers::stats())
      if (w.queueDepth > 0) return true;
    return false;
  };
  for (int i = 0; i < 2000 && queued(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(queued());
}

class StreamLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("stream_limit_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    RuntimeConfig::instance().setStartupOptions({{"persistenceDir", dir_.string()}});
    ::getrlimit(RLIMIT_FSIZE, &fileSize_);
  }
  void TearDown() override {
    memory_budget::setLimit(0);
    allowFilesToGrow();
    PersistenceWorkers::holdForTests(false);
    PersistenceWorkers::stopAll();
    RuntimeConfig::instance().clear();
    fs::remove_all(dir_);
  }
  // Writes that would take the table's log file more than `room` bytes past its present
  // end fail ("File too large"), as on a full disk.
  void stopFilesGrowing(const std::string& table, size_t room) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = fileSize_;
    small.rlim_cur = fs::file_size(dir_ / table / "data-0.log") + room;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  void allowFilesToGrow() { ::setrlimit(RLIMIT_FSIZE, &fileSize_); }

  fs::path dir_;
  rlimit fileSize_{};
};

TEST_F(StreamLimitTest, BatchesAcceptedBeforeTheLimitIsReachedAreWrittenAfterIt) {
  StreamTablePtr t = idTable("late");
  t->enablePersistence(PersistenceOptions(), CachePurgeOptions());
  PersistenceWorkers::holdForTests(true);
  for (int i = 0; i < 5; ++i) appendIds(*t, i * 1000, 1000);
  // The worker encodes the batches only once nothing more fits under the limit.
  memory_budget::setLimit(memory_budget::used());
  PersistenceWorkers::holdForTests(false);
  waitForWorkers();
  memory_budget::setLimit(0);
  t->disablePersistence();
  EXPECT_EQ(recoveredIds("late"), range(0, 5000));
}

TEST_F(StreamLimitTest, ASynchronousAppendAtTheLimitIsRefusedOrWrittenWhole) {
  // Room for the rows in memory but not for the writing of them: refused up front.
  // Room for both: accepted, written and handed to the reader.
  for (bool room : {false, true}) {
    SCOPED_TRACE(room ? "room for the write" : "room for the rows only");
    std::string name = room ? "roomy" : "cramped";
    StreamTablePtr t = idTable(name, 4096);  // the rows fit its segment
    PersistenceOptions options;
    options.asynWrite = false;
    t->enablePersistence(options, CachePurgeOptions());
    auto reader = std::make_shared<Reader>();
    t->addReader(reader, 0);
    appendIds(*t, 0, 10);
    std::vector<ConstantPtr> rows = idRows(10, 2000);
    memory_budget::setLimit(memory_budget::used() + (room ? (2000 * 16) * 2 : 1));
    std::string refusal = appendRefusal(*t, rows);
    memory_budget::setLimit(0);
    long long end = room ? 2010 : 10;
    EXPECT_EQ(refusal.empty(), room) << refusal;
    if (!room) {
      EXPECT_NE(refusal.find("Out of memory"), std::string::npos) << refusal;
    }
    EXPECT_EQ(t->totalRows(), end);
    EXPECT_EQ(t->size(), end);
    EXPECT_EQ(t->deliverableEnd(), end);
    EXPECT_EQ(reader->wakes, room ? 2 : 1);
    appendIds(*t, end, 5);  // the next rows take the next ids
    StreamMessages last = t->read(end, 5);
    ASSERT_EQ(last.rows, 5);
    EXPECT_EQ(last.columns[0]->getLong(0), end);
    t->disablePersistence();
    EXPECT_EQ(recoveredIds(name), range(0, end + 5));
  }
}

TEST_F(StreamLimitTest, ARefusedBatchOfAKeyedTableLeavesItsKeysUnseen) {
  StreamTablePtr t = idTable("keyed");
  t->setKeys(StreamTable::KeyMode::FirstPerKey, {"id"}, "");
  appendIds(*t, 0, 1);
  std::vector<ConstantPtr> rows = idRows(1, 100000);  // more than the table has room for
  memory_budget::setLimit(memory_budget::used() + 1);
  EXPECT_NE(appendRefusal(*t, rows), "");
  memory_budget::setLimit(0);
  EXPECT_EQ(t->totalRows(), 1);
  appendIds(*t, 1, 3);  // keys the refused batch held, still new
  EXPECT_EQ(t->totalRows(), 4);
}

// Uncompressed: a batch of 1,000 rows takes 16,000 bytes and more on disk, one of 10 rows
// less than 1,000.
PersistenceOptions uncompressed(bool asynchronous) {
  PersistenceOptions options;
  options.asynWrite = asynchronous;
  options.compress = false;
  return options;
}

TEST_F(StreamLimitTest, ABatchThatCannotBeWrittenStopsTheLaterOnesAndRefusesAppends) {
  StreamTablePtr t = idTable("full");
  t->enablePersistence(uncompressed(true), CachePurgeOptions());
  appendIds(*t, 0, 100);
  waitForWorkers();
  stopFilesGrowing("full", 1000);
  PersistenceWorkers::holdForTests(true);
  appendIds(*t, 100, 1000);  // not written: too large
  appendIds(*t, 1100, 10);   // small enough, but would follow a gap
  PersistenceWorkers::holdForTests(false);
  waitForWorkers();
  allowFilesToGrow();
  std::string refusal = appendRefusal(*t, idRows(1110, 10));
  EXPECT_EQ(refusal.rfind("Persisting stream table 'full' failed at id 100: ", 0), 0u) << refusal;
  EXPECT_EQ(t->totalRows(), 1110);
  t->disablePersistence();
  appendIds(*t, 1110, 10);  // a table no longer persisted takes rows again
  EXPECT_EQ(recoveredIds("full"), range(0, 100));
}

TEST_F(StreamLimitTest, ASynchronousAppendThatCannotBeWrittenIsRefusedAndTheNextGoesOn) {
  StreamTablePtr t = idTable("fullSync");
  t->enablePersistence(uncompressed(false), CachePurgeOptions());
  appendIds(*t, 0, 100);
  stopFilesGrowing("fullSync", 1000);
  std::string refusal = appendRefusal(*t, idRows(100, 1000));
  allowFilesToGrow();
  EXPECT_NE(refusal, "");
  EXPECT_EQ(t->totalRows(), 100);
  EXPECT_EQ(t->size(), 100);
  appendIds(*t, 100, 10);
  EXPECT_EQ(t->read(100, 10).columns[0]->getLong(0), 100);
  t->disablePersistence();
  EXPECT_EQ(recoveredIds("fullSync"), range(0, 110));
}

}  // namespace vlm::streaming::stream_limit_test
