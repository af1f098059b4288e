#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "engine/runtime/blocking_region.h"
#include "engine/storage/log/record_log.h"
#include "engine/storage/oltp/db.h"
#include "engine/storage/oltp/store_core.h"
#include "engine/storage/oltp/tests/store_test_support.h"
#include "engine_support/exceptions.h"

namespace vlm::oltp::store_test {

namespace fs = std::filesystem;

class OltpStoreTest : public StoreDirectoryTest {
 protected:
  static void createOrders(Connection& c) {
    c.createTable("orders", {ColumnDesc("id", "", DT_INT, ColumnDesc::NO_SCALE), ColumnDesc("qty", "", DT_LONG, 0)},
                  {"id"}, {{true, {"qty"}}});
  }
};

TEST_F(OltpStoreTest, ACheckpointFollowedByMoreCommitsRecoversFromSnapshotAndLog) {
  {
    auto db = open();
    Connection c(db);
    createOrders(c);
    c.execute("insert into orders values (1..100, 1001..1100)");
    c.execute("delete from orders where id <= 10");
    db->core()->checkpoint();
    c.execute("insert into orders values (200, 2000)");
    c.execute("update orders set qty = qty + 1000 where id = 50");
    c.beginTransaction();
    c.execute("insert into orders values (300, 3000)");
    c.commit();
    c.beginTransaction();
    c.execute("insert into orders values (400, 4000)");  // never committed
  }
  bool snapshot = false;
  for (const auto& e : fs::directory_iterator(dir_)) snapshot |= e.path().filename().string().rfind("snapshot-", 0) == 0;
  EXPECT_TRUE(snapshot);
  auto db = open(true);
  Connection c(db);
  EXPECT_EQ(scalar(c, "exec count(*) from orders"), 92);
  EXPECT_EQ(scalar(c, "exec qty from orders where id = 50"), 2050);
  EXPECT_EQ(scalar(c, "exec count(*) from orders where id in 200 300"), 2);
  EXPECT_EQ(scalar(c, "exec count(*) from orders where id = 400"), 0);
  // The unique secondary index came back with the rows.
  EXPECT_EQ(scalar(c, "exec id from orders where qty = 2000"), 200);
}

// A writer without a log keeps its commits in the snapshot it takes on closing. A log
// segment that a checkpoint covers holds only older commits: a reader must not replay
// it in place of that snapshot, and a later logged writer must not append behind it.
// A checkpoint removes such a segment even when it is the current one (nothing was
// appended after the checkpoint); the other cases put it back after the writer without
// a log closed, as a store written before that, or a crash between the snapshot and the
// removal, leaves it. The next logged writer opens the store afresh, or takes over the
// store a reader of its process opened.
TEST_F(OltpStoreTest, CommitsOfAWriterWithoutLogOutliveTheLogOfTheCheckpointBefore) {
  auto openWith = [&](bool readOnly, bool wal) {
    DBOption o;
    o.readOnly = readOnly;
    o.enableWAL = wal;
    o.enableCheckpoint = false;
    return std::make_shared<DB>(dir_.string(), o);
  };
  auto count = [&](const std::string& where) {
    auto db = openWith(true, true);
    Connection c(db);
    return scalar(c, "exec count(*) from orders" + where);
  };
  auto logSegments = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("wal-", 0) == 0) names.push_back(e.path().string());
    return names;
  };
  for (const char* name : {"log as the writers leave it", "stale log, new writer", "stale log, reader turns writer"}) {
    SCOPED_TRACE(name);
    const std::string mode = name;
    fs::remove_all(dir_);
    std::vector<std::string> segments;
    std::string staleLog;
    {
      auto db = openWith(false, true);
      Connection c(db);
      createOrders(c);
      for (int i = 0; i < 5; ++i) c.execute("insert into orders values (" + std::to_string(i) + ", " + std::to_string(i) + ")");
      c.execute("delete from orders where id = 0");
      segments = logSegments();
      ASSERT_EQ(segments.size(), 1u);
      std::ifstream in(segments[0], std::ios::binary);
      staleLog.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      db->core()->checkpoint();  // after the last commit: no append follows its roll
      EXPECT_TRUE(logSegments().empty());
    }
    {
      auto db = openWith(false, false);
      Connection c(db);
      EXPECT_EQ(scalar(c, "exec count(*) from orders"), 4);
      c.execute("insert into orders values (100, 100)");
    }
    EXPECT_TRUE(logSegments().empty());
    if (mode != "log as the writers leave it") std::ofstream(segments[0], std::ios::binary) << staleLog;
    EXPECT_EQ(count(""), 5);
    {
      std::shared_ptr<DB> reader;
      if (mode == "stale log, reader turns writer") {
        reader = openWith(true, true);
        Connection r(reader);
        EXPECT_EQ(scalar(r, "exec count(*) from orders"), 5);
      }
      auto db = openWith(false, true);
      Connection c(db);
      c.execute("insert into orders values (101, 101)");
    }
    EXPECT_EQ(count(""), 6);
    EXPECT_EQ(count(" where id in 100 101"), 2);
  }
}

TEST_F(OltpStoreTest, ATornLogTailIsCutAndTheStoreGoesOn) {
  {
    auto db = open();
    Connection c(db);
    createOrders(c);
    for (int i = 0; i < 5; ++i) c.execute("insert into orders values (" + std::to_string(i) + ", " + std::to_string(i) + ")");
  }
  storage::LogOptions logOptions;
  logOptions.directory = dir_.string();
  logOptions.prefix = "wal-";
  auto segments = storage::RecordLog::listSegments(logOptions);
  ASSERT_EQ(segments.size(), 1u);
  {
    std::ofstream out(segments[0].path, std::ios::binary | std::ios::app);
    out << std::string("\x40\x00\x00\x00garbage", 11);
  }
  {
    auto db = open();
    Connection c(db);
    EXPECT_EQ(scalar(c, "exec count(*) from orders"), 5);
    c.execute("insert into orders values (9, 9)");
  }
  auto db = open(true);
  Connection c(db);
  EXPECT_EQ(scalar(c, "exec count(*) from orders"), 6);
}

TEST_F(OltpStoreTest, AnUncontendedStoreNeverEntersABlockingRegion) {
  auto db = open();
  Connection c(db);
  createOrders(c);
  auto before = BlockingRegion::enteredCount();
  c.execute("insert into orders values (1, 1)");
  c.beginTransaction();
  c.execute("insert into orders values (2, 2)");
  c.execute("update orders set qty = 5 where id = 1");
  c.execute("select * from orders where id = 2");
  c.commit();
  Connection other(db);
  other.execute("delete from orders where id = 2");
  EXPECT_EQ(BlockingRegion::enteredCount(), before);
  EXPECT_EQ(scalar(c, "exec sum(qty) from orders"), 5);
}

TEST_F(OltpStoreTest, IndexedLookupsSeeTheReadersSnapshot) {
  auto db = open();
  Connection writer(db), reader(db);
  createOrders(writer);
  writer.execute("insert into orders values (1 2 3, 10 20 30)");
  reader.beginTransaction();
  writer.execute("update orders set qty = 21 where id = 2");
  writer.execute("delete from orders where id = 3");
  EXPECT_EQ(scalar(reader, "exec qty from orders where id = 2"), 20);
  EXPECT_EQ(scalar(reader, "exec count(*) from orders where id = 3"), 1);
  EXPECT_EQ(scalar(reader, "exec count(*) from orders where qty = 21"), 0);
  // A write to a row changed after the snapshot is a conflict; the transaction goes on.
  EXPECT_THROW(reader.execute("update orders set qty = 0 where id = 2"), RuntimeException);
  reader.commit();
  EXPECT_EQ(scalar(reader, "exec qty from orders where id = 2"), 21);
  EXPECT_EQ(scalar(reader, "exec count(*) from orders"), 2);
}

TEST_F(OltpStoreTest, ConcurrentWritersTakeTurnsAndReadersSeeWholeTransactions) {
  auto db = open();
  {
    Connection setup(db);
    setup.createTable("moves", {ColumnDesc("id", "", DT_LONG, 0), ColumnDesc("amount", "", DT_LONG, 0)}, {"id"}, {});
  }
  constexpr int kWriters = 3, kTransactions = 40;
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      Connection c(db);
      for (int t = 0; t < kTransactions; ++t) {
        long long base = (static_cast<long long>(w) * kTransactions + t) * 2;
        // Each transaction adds a pair of rows whose amounts cancel out.
        c.beginTransaction();
        c.execute("insert into moves values (" + std::to_string(base) + ", 5)");
        c.execute("insert into moves values (" + std::to_string(base + 1) + ", -5)");
        c.commit();
      }
    });
  }
  threads.emplace_back([&] {
    Connection r(db);
    while (!stop) {
      // One statement reads one snapshot: its sum is 0 (null while the table is empty)
      // and its row count even.
      ConstantPtr sum = r.execute("exec sum(amount) from moves");
      long long rows = scalar(r, "exec count(*) from moves");
      if ((!sum->isNull() && sum->getLong() != 0) || rows % 2 != 0) ++badReads;
    }
  });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  threads.back().join();
  Connection c(db);
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(scalar(c, "exec count(*) from moves"), 2 * kWriters * kTransactions);
}

}  // namespace vlm::oltp::store_test
