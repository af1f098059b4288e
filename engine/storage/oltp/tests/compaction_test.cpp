// In-memory compaction of dead row versions: what snapshots still see stays, handles
// that read before a compaction write the rows they read, and readers and writers run
// while compactions run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/oltp/db.h"
#include "engine/storage/oltp/store_core.h"
#include "engine/storage/oltp/tests/store_test_support.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::oltp::compaction_test {

class OltpCompactionTest : public store_test::StoreDirectoryTest {
 protected:
  // accounts(id, balance) with rows 1..rows of balance `balance`, a non-unique index on
  // balance.
  static void createAccounts(Connection& c, int rows, int balance) {
    c.createTable("accounts", {ColumnDesc("id", "", DT_LONG, 0), ColumnDesc("balance", "", DT_LONG, 0)}, {"id"},
                  {{false, {"balance"}}});
    c.execute("insert into accounts values (1.." + std::to_string(rows) + ", take(" + std::to_string(balance) + ", " +
              std::to_string(rows) + "))");
  }
  static std::string text(Connection& c, const std::string& script) { return c.execute(script)->getString(); }
  static INDEX versions(const std::shared_ptr<DB>& db) { return db->core()->findTable("accounts")->physicalRows(); }
};

TEST_F(OltpCompactionTest, DeadVersionsGoOnceNoSnapshotSeesThem) {
  {
    auto db = open();
    Connection writer(db), reader(db);
    createAccounts(writer, 2000, 100);
    reader.beginTransaction();
    std::string seen = text(reader, "exec balance from accounts");
    for (int i = 0; i < 5; ++i) writer.execute("update accounts set balance = balance + 1");
    // The reader's snapshot sees the first versions: every version stays.
    EXPECT_EQ(versions(db), 12000);
    EXPECT_EQ(text(reader, "exec balance from accounts"), seen);
    EXPECT_EQ(scalar(reader, "exec balance from accounts where id = 7"), 100);
    EXPECT_EQ(scalar(reader, "exec count(*) from accounts where balance = 100"), 2000);
    reader.commit();
    writer.execute("update accounts set balance = balance + 1");
    EXPECT_EQ(versions(db), 2000);
    writer.execute("update accounts set balance = balance + 1");
    // Both indexes found the moved rows.
    EXPECT_EQ(scalar(reader, "exec sum(balance) from accounts"), 2000 * 107);
    EXPECT_EQ(scalar(reader, "exec balance from accounts where id = 7"), 107);
    EXPECT_EQ(scalar(reader, "exec count(*) from accounts where balance = 107"), 2000);
    EXPECT_EQ(scalar(reader, "exec count(*) from accounts where balance = 100"), 0);
    EXPECT_THROW(writer.execute("insert into accounts values (7, 1)"), RuntimeException);
    writer.execute("insert into accounts values (2001, 1)");
    writer.execute("update accounts set balance = 5 where id = 3");
    writer.execute("delete from accounts where id = 4");
  }
  // The log replays to the same rows (compacting as it goes), and so does a snapshot.
  for (bool checkpointFirst : {false, true}) {
    if (checkpointFirst) open()->core()->checkpoint();
    auto db = open(true);
    Connection c(db);
    EXPECT_EQ(scalar(c, "exec count(*) from accounts"), 2000);
    EXPECT_EQ(scalar(c, "exec sum(balance) from accounts"), 1998 * 107 + 1 + 5);
    EXPECT_EQ(scalar(c, "exec balance from accounts where id = 3"), 5);
    EXPECT_EQ(scalar(c, "exec count(*) from accounts where id = 4"), 0);
    EXPECT_LT(versions(db), 4000);
  }
}

TEST_F(OltpCompactionTest, AHandleReadBeforeACompactionWritesTheRowsItRead) {
  auto db = open();
  Connection a(db), b(db);
  createAccounts(a, 2000, 0);
  TablePtr held = a.execute("objByName(`accounts)").as<Table>();
  ASSERT_EQ(held->getColumn(0)->size(), 2000);  // read now: positions 0.. are ids 1..
  TablePtr unread = a.execute("objByName(`accounts)").as<Table>();
  b.execute("delete from accounts where id = 1");
  b.execute("update accounts set balance = balance + 1 where id > 1000");
  b.execute("update accounts set balance = balance + 1 where id > 1000");
  ASSERT_EQ(versions(db), 1999);  // compacted: every row below id 1000 moved up by one

  std::string error;
  std::vector<ConstantPtr> values = {Util::createLong(-5)};
  std::vector<std::string> names = {"balance"};
  // Versions that the compaction dropped were deleted by commits: conflicts.
  for (int position : {0, 1499}) {
    EXPECT_FALSE(held->remove(Util::createInt(position), error));
    EXPECT_NE(error.find("Write conflict"), std::string::npos) << error;
  }
  // Position 9 of what the handle read is id 10 (now at position 8).
  ASSERT_TRUE(held->update(values, Util::createInt(9), names, error)) << error;
  EXPECT_EQ(scalar(b, "exec balance from accounts where id = 10"), -5);
  EXPECT_EQ(scalar(b, "exec balance from accounts where id = 11"), 0);
  EXPECT_EQ(scalar(b, "exec count(*) from accounts"), 1999);
  // A handle that read nothing before the compaction reads its connection's current point.
  EXPECT_EQ(unread->size(), 1999);
  EXPECT_EQ(unread->getColumn(1)->size(), 1999);
  EXPECT_EQ(Util::createTable({"b"}, {unread->getColumn(1)})->getColumn(0)->getString(),
            b.execute("exec balance from accounts")->getString());
}

TEST_F(OltpCompactionTest, ReadersAndWritersRunWhileCompactionsRun) {
  constexpr int kRows = 1200, kRounds = 60;
  auto db = open();
  {
    Connection setup(db);
    createAccounts(setup, kRows, 0);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0}, snapshotReads{0}, unexpected{0};
  // Each write keeps the sum of the balances at 0 and the row count at kRows.
  auto writer = [&](int w) {
    Connection c(db);
    for (int round = 0; round < kRounds; ++round) {
      long long k = 1 + (round * 7 + w * 13) % (kRows - 1);
      for (;;) {
        try {
          if (round % 3 == 2) {
            c.beginTransaction();
            c.execute("update accounts set balance = balance + 3 where id = " + std::to_string(k));
            c.execute("update accounts set balance = balance - 3 where id = " + std::to_string(k + 1));
            c.commit();
          } else {
            c.execute("update accounts set balance = balance + iif(id % 2 == 0, 1, -1)");
          }
          break;
        } catch (const RuntimeException& e) {
          if (c.isInActiveTransactionContext()) c.rollback();
          if (std::string(e.what()).find("Write conflict") == std::string::npos) {
            ++unexpected;
            break;
          }
        }
      }
    }
  };
  auto reader = [&](bool inTransaction) {
    Connection c(db);
    while (!stop) {
      try {
        if (!inTransaction) {
          if (scalar(c, "exec sum(balance) from accounts") != 0 || scalar(c, "exec count(*) from accounts") != kRows)
            ++badReads;
          continue;
        }
        // One snapshot reads the same rows, by scan and by key, before and after the
        // commits and compactions that run meanwhile.
        c.beginTransaction();
        std::string rows = text(c, "exec balance from accounts");
        long long one = scalar(c, "exec balance from accounts where id = 17");
        std::this_thread::yield();
        if (scalar(c, "exec sum(balance) from accounts") != 0) ++badReads;
        if (text(c, "exec balance from accounts") != rows) ++badReads;
        if (scalar(c, "exec balance from accounts where id = 17") != one) ++badReads;
        c.commit();
        ++snapshotReads;
      } catch (const std::exception&) {
        ++unexpected;
      }
    }
  };
  std::vector<std::thread> writers, readers;
  readers.emplace_back(reader, false);
  readers.emplace_back(reader, true);
  readers.emplace_back(reader, true);
  // Checkpoints write the rows of the commit they pinned while compactions run.
  readers.emplace_back([&] {
    while (!stop) {
      try {
        db->core()->checkpoint();
      } catch (const std::exception&) {
        ++unexpected;
      }
      std::this_thread::yield();
    }
  });
  for (int w = 0; w < 2; ++w) writers.emplace_back(writer, w);
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(snapshotReads.load(), 0);
  std::string rows;
  {
    Connection c(db);
    EXPECT_EQ(scalar(c, "exec sum(balance) from accounts"), 0);
    EXPECT_EQ(scalar(c, "exec count(*) from accounts"), kRows);
    // Once no snapshot holds old versions, more updates bring the versions back to a few
    // tables' worth (the next try comes after the table grew by an eighth).
    for (int i = 0; i < 60 && versions(db) > 3 * kRows; ++i)
      c.execute("update accounts set balance = balance + iif(id % 2 == 0, 1, -1)");
    EXPECT_LE(versions(db), 3 * kRows);
    // The balance index, moved by every compaction, finds what a scan finds.
    std::string balance = std::to_string(scalar(c, "exec balance from accounts where id = 2"));
    EXPECT_EQ(scalar(c, "exec count(*) from accounts where balance = " + balance),
              scalar(c, "exec sum(balance == " + balance + ") from accounts"));
    rows = text(c, "exec balance from accounts");
    db->core()->checkpoint();
    c.execute("update accounts set balance = balance + iif(id % 2 == 0, 1, -1)");
    c.execute("update accounts set balance = balance - iif(id % 2 == 0, 1, -1)");
  }
  // The last checkpoint and the log after it give the same rows.
  db.reset();
  auto reopened = open(true);
  Connection after(reopened);
  EXPECT_EQ(text(after, "exec balance from accounts"), rows);
}

}  // namespace vlm::oltp::compaction_test
