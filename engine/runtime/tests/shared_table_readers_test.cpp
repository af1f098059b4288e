// Sessions that query a shared table while another session appends to, updates or
// deletes from it see one consistent table per query: every column of one length,
// counts that match the rows summed, conditions as long as the columns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/runtime/shared_objects.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"

namespace vlm::shared_table_readers_test {

TEST(SharedTableReaders, QueriesSeeOneSnapshotWhileOthersWrite) {
  SessionPtr owner = VelmoraLib::createSession();
  owner->run("t = table(1..10 as k, take(1, 10) as v); share t as sharedReadersTable");
  std::atomic<bool> done{false};
  std::vector<std::string> problems;
  std::thread writer([&] {
    SessionPtr s = VelmoraLib::createSession();
    for (int i = 0; i < 300; ++i) {
      s->run("insert into sharedReadersTable values (" + std::to_string(11 + i) + ", 1)");
      s->run("tableInsert(sharedReadersTable, 1000 1001, 1 1)");
      if (i % 50 == 49) {
        s->run("update sharedReadersTable set v = 1 where k > 5");
        s->run("delete from sharedReadersTable where k >= 1000");
      }
    }
    done = true;
  });
  SessionPtr reader = VelmoraLib::createSession();
  int queries = 0;
  while (!done || queries < 50) {
    ConstantPtr r = reader->run("select count(*) as c, sum(v) as s from sharedReadersTable");
    long long c = r->getColumn(0)->getLong(0), s = r->getColumn(1)->getLong(0);
    if (c != s) problems.push_back("count " + std::to_string(c) + " but sum " + std::to_string(s));
    ConstantPtr w = reader->run("exec count(*) from sharedReadersTable where v = 1");
    if (w->getLong() < 10) problems.push_back("a filtered count of " + std::to_string(w->getLong()));
    reader->run("sum(sharedReadersTable.v)");
    ++queries;
  }
  writer.join();
  SharedObjectRegistry::instance().remove("sharedReadersTable");
  EXPECT_TRUE(problems.empty()) << problems.size() << " inconsistent answers, the first: " << problems.front();
}

// A reader that holds a column of the table at every append (here: takes it again
// before each one) has the writer copy the column each time; the copies' room follows
// the rows held, instead of doubling with every copy until memory runs out.
TEST(SharedTableReaders, ColumnsCopiedAtEveryAppendKeepTheirRoomInProportion) {
  SessionPtr owner = VelmoraLib::createSession();
  owner->run("t = table(1..100 as k, take(`a`b`c, 100) as s); share t as heldColumnsTable");
  auto table = SharedObjectRegistry::instance().find("heldColumnsTable");
  auto& shared = static_cast<Table&>(*table);
  for (int i = 0; i < 64; ++i) {
    ConstantPtr k = shared.getColumn(0), s = shared.getColumn(1);  // held while the writer appends
    owner->run("tableInsert(heldColumnsTable, 7, `x)");
    for (INDEX c = 0; c < 2; ++c) {
      VectorPtr column = shared.getColumn(c).cast<Vector>();
      ASSERT_LE(column->capacity(), 2 * column->size() + 16) << "column " << c << " after " << i + 1 << " appends";
    }
  }
  EXPECT_EQ(owner->run("exec count(*) from heldColumnsTable")->getLong(), 164);
  SharedObjectRegistry::instance().remove("heldColumnsTable");
}

// A column whose values tie every row to its position a: the script of its values for
// the positions of a range, and the text a reader must see in row a. The fixed-width
// case has no such column (the table's a, b and c are tied to a already); the others
// cover each kind of column a published view can show.
struct TiedColumn {
  const char* kind;
  const char* type;
  std::string (*script)(const std::string& range);
  std::string (*text)(long long a);
};

const TiedColumn kTiedColumns[] = {
    {"FixedWidth", nullptr, nullptr, nullptr},
    // Every row a new symbol: the symbol pool grows with every append.
    {"Symbol", "SYMBOL", [](const std::string& r) { return "symbol(\"k\" + string(" + r + "))"; },
     [](long long a) { return "k" + std::to_string(a); }},
    {"String", "STRING", [](const std::string& r) { return "\"text \" + string(" + r + ")"; },
     [](long long a) { return "text " + std::to_string(a); }},
    // a + 1: the UUID of zeros is the null.
    {"Uuid", "UUID", [](const std::string& r) { return "uuid(\"00000000-0000-0000-0000-\" + lpad(string((" + r + ") + 1), 12, \"0\"))"; },
     [](long long a) {
       std::string digits = std::to_string(a + 1);
       return "00000000-0000-0000-0000-" + std::string(12 - digits.size(), '0') + digits;
     }},
    {"Any", "ANY", [](const std::string& r) { return "loop(x -> x * 5, " + r + ")"; },
     [](long long a) { return std::to_string(5 * a); }},
    // Rows of 1 to 3 values: a, a + 1 ...
    {"IntArray", "INT[]", [](const std::string& r) { return "loop(x -> x + (0..(x % 3)), " + r + ")"; },
     [](long long a) {
       std::string text = "[" + std::to_string(a);
       for (long long v = a + 1; v <= a + a % 3; ++v) text += "," + std::to_string(v);
       return text + "]";
     }},
};

void PrintTo(const TiedColumn& column, std::ostream* out) { *out << column.kind; }

class SharedTableKinds : public ::testing::TestWithParam<TiedColumn> {
 protected:
  // The script of a shared table `name` with columns of these names and types and the
  // column e of this case, holding the rows `values` (the values of a tableInsert).
  std::string sharedTable(const std::string& name, const std::string& names, const std::string& types,
                          const std::string& values) const {
    bool tied = GetParam().script != nullptr;
    return "t = table(1:0, " + names + (tied ? "`e" : "") + ", [" + types +
           (tied ? std::string(", \"") + GetParam().type + "\"" : "") + "]); tableInsert(t, " + values +
           "); share t as " + name;
  }
  // ", <values>" of column e for tableInsert.
  std::string tiedValues(const std::string& range) const {
    return GetParam().script ? ", " + GetParam().script(range) : "";
  }
};

INSTANTIATE_TEST_SUITE_P(SharedTableReaders, SharedTableKinds, ::testing::ValuesIn(kTiedColumns),
                         [](const ::testing::TestParamInfo<TiedColumn>& info) { return info.param.kind; });

// A writer appends rows in batches of many sizes (so columns grow many times) whose
// values tie every row to its position; readers must always see whole rows: a count c
// with a = 0 .. c-1, b = 2a and c = 3a + 1 in every row, sums included, and the tied
// column's text for a in every row.
TEST_P(SharedTableKinds, ReadersNeverSeeATornAppend) {
  SessionPtr owner = VelmoraLib::createSession();
  owner->run(sharedTable("tornAppendTable", "`a`b`c", "\"INT\", \"INT\", \"INT\"",
                         "0..9, 2 * (0..9), 3 * (0..9) + 1" + tiedValues("0..9")));
  std::atomic<bool> done{false};
  std::mutex problemsMutex;
  std::vector<std::string> problems;
  auto note = [&](std::string problem) {
    std::lock_guard<std::mutex> guard(problemsMutex);
    problems.push_back(std::move(problem));
  };
  std::thread writer([&] {
    SessionPtr s = VelmoraLib::createSession();
    long long next = 10;
    for (int i = 0; i < 1500; ++i) {
      long long rows = 1 + (i * 37) % 500;
      std::string range = std::to_string(next) + ".." + std::to_string(next + rows - 1);
      s->run("tableInsert(tornAppendTable, " + range + ", 2 * (" + range + "), 3 * (" + range + ") + 1" +
             tiedValues(range) + ")");
      next += rows;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      SessionPtr s = VelmoraLib::createSession();
      int queries = 0;
      while (!done || queries < 20) {
        ConstantPtr q = s->run("select count(*) as n, sum(a) as sa, sum(b) as sb, sum(c) as sc, max(a) as top "
                               "from tornAppendTable");
        long long n = q->getColumn(0)->getLong(0), sa = q->getColumn(1)->getLong(0);
        long long sb = q->getColumn(2)->getLong(0), sc = q->getColumn(3)->getLong(0);
        long long top = q->getColumn(4)->getLong(0);
        if (sa != n * (n - 1) / 2 || sb != 2 * sa || sc != 3 * sa + n || top != n - 1)
          note("count " + std::to_string(n) + " sums " + std::to_string(sa) + " " + std::to_string(sb) + " " +
               std::to_string(sc) + " max " + std::to_string(top));
        ConstantPtr bad = s->run("exec count(*) from tornAppendTable where b != 2 * a or c != 3 * a + 1");
        if (bad->getLong() != 0) note(std::to_string(bad->getLong()) + " rows out of step");
        if (GetParam().text) {
          ConstantPtr rows = s->run("select a, e from tornAppendTable");
          ConstantPtr a = rows->getColumn(0), e = rows->getColumn(1);
          for (INDEX i = 0; i < a->size(); ++i)
            if (a->getLong(i) != i || e->getString(i) != GetParam().text(i)) {
              note("row " + std::to_string(i) + " of " + std::to_string(a->size()) + ": a " +
                   std::to_string(a->getLong(i)) + ", e '" + e->getString(i) + "'");
              break;
            }
        }
        ++queries;
      }
    });
  writer.join();
  for (std::thread& reader : readers) reader.join();
  SharedObjectRegistry::instance().remove("tornAppendTable");
  EXPECT_TRUE(problems.empty()) << problems.size() << " torn answers, the first: " << problems.front();
}

// A query runs while a writer holds the table's lock (as an append in progress does):
// it answers from the rows published before, without waiting for the writer; once the
// writer is done, queries see its rows. An update withdraws the view: a query then
// waits for the lock, and sees the update.
TEST_P(SharedTableKinds, AQueryDoesNotWaitForAnAppendInProgress) {
  SessionPtr owner = VelmoraLib::createSession();
  owner->run(sharedTable("appendInProgressTable", "`k`v", "\"INT\", \"DOUBLE\"", "1..5, 1.5 * (1..5)" + tiedValues("1..5")));
  owner->run("tableInsert(appendInProgressTable, 6 7, 9.0 10.5" + tiedValues("6..7") + ")");
  auto table = SharedObjectRegistry::instance().find("appendInProgressTable");
  std::recursive_mutex* lock = static_cast<Table&>(*table).getTableLock();
  ASSERT_NE(lock, nullptr);
  SessionPtr reader = VelmoraLib::createSession();
  // The row count, and the text of the tied column in the last row.
  auto query = [&] {
    ConstantPtr rows = reader->run("select * from appendInProgressTable");
    std::string last = GetParam().text ? rows->getColumn(2)->getString(rows->size() - 1) : "";
    return std::make_pair(static_cast<long long>(rows->size()), last);
  };
  std::string seventh = GetParam().text ? GetParam().text(7) : "";
  EXPECT_EQ(query(), std::make_pair(7LL, seventh));
  for (int round = 0; round < 2; ++round) {
    std::unique_lock<std::recursive_mutex> writing(*lock);
    std::future<std::pair<long long, std::string>> answer = std::async(std::launch::async, query);
    std::future_status status = answer.wait_for(std::chrono::seconds(60));
    writing.unlock();  // before any failure, so that a waiting query can end
    ASSERT_EQ(status, std::future_status::ready) << "the query waited for the writer";
    EXPECT_EQ(answer.get(), std::make_pair(7LL, seventh));
    owner->run("tableInsert(appendInProgressTable, 8, 12.0" + tiedValues("8..8") + ")");
    EXPECT_EQ(query(), std::make_pair(8LL, GetParam().text ? GetParam().text(8) : ""));
    owner->run("delete from appendInProgressTable where k = 8");
    EXPECT_EQ(query(), std::make_pair(7LL, seventh));
  }
  owner->run("update appendInProgressTable set v = 0.0 where k = 1");
  EXPECT_DOUBLE_EQ(reader->run("exec sum(v) from appendInProgressTable")->getDouble(), 1.5 * 14 + 9.0 + 10.5);
  SharedObjectRegistry::instance().remove("appendInProgressTable");
}

// Builtins that read a shared keyed table (joins, sliceByKey) while another session
// removes and appends rows see it before or after each change: the keys no writer
// touches are found, each with its own row.
TEST(SharedTableReaders, JoinsAndKeyReadsSeeTheTableBeforeOrAfterEachChange) {
  SessionPtr owner = VelmoraLib::createSession();
  owner->run("t = keyedTable(`k, 1:0, `k`v`s, [INT, LONG, STRING]); share t as keyedReadsTable; "
             "keyedReadsTable.append!(table(1..2000 as k, long(1..2000) as v, string(1..2000) as s))");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    SessionPtr s = VelmoraLib::createSession();
    for (int i = 0; i < 150; ++i)
      s->run("delete from keyedReadsTable where k in 501..1000; "
             "keyedReadsTable.append!(table(501..1000 as k, long(501..1000) as v, string(501..1000) as s))");
    done = true;
  });
  SessionPtr reader = VelmoraLib::createSession();
  reader->run("q = table(1501..1510 as k, 1..10 as w)");
  std::vector<std::string> problems;
  const std::pair<const char*, const char*> reads[] = {
      {"lj", "x = lj(q, keyedReadsTable, `k); sum(x.v != x.k) + sum(isNull(x.v))"},
      {"ej", "x = ej(q, keyedReadsTable, `k); abs(size(x) - 10) + sum(x.v != x.k)"},
      {"fj", "x = fj(q, keyedReadsTable, `k); sum(isNull(x.k))"},
      {"sliceByKey", "x = sliceByKey(keyedReadsTable, 1..10); sum(x.k != 1..10) + sum(x.s != string(x.k))"},
  };
  int rounds = 0;
  while (!done || rounds < 20) {
    for (const auto& [name, code] : reads) {
      try {
        long long wrong = reader->run(code)->getLong();
        if (wrong != 0) problems.push_back(std::string(name) + ": " + std::to_string(wrong) + " wrong rows");
      } catch (const std::exception& e) {
        problems.push_back(std::string(name) + ": " + e.what());
      }
    }
    ++rounds;
  }
  writer.join();
  SharedObjectRegistry::instance().remove("keyedReadsTable");
  EXPECT_TRUE(problems.empty()) << problems.size() << " wrong reads, the first: " << problems.front();
}

// Builtins that read two shared tables take both locks; sessions that name them in
// opposite orders while a writer changes both never wait for each other for good.
TEST(SharedTableReaders, BuiltinsReadingTwoSharedTablesInEitherOrderNeverDeadlock) {
  SessionPtr owner = VelmoraLib::createSession();
  owner->run("a = table(1..50 as k, 1..50 as v); share a as pairReadsA; "
             "b = table(1..50 as k, 1..50 as w); share b as pairReadsB");
  auto reads = [](const std::string& code) {
    SessionPtr s = VelmoraLib::createSession();
    for (int i = 0; i < 300; ++i) s->run(code);
  };
  std::thread forward(reads, "x = ej(pairReadsA, pairReadsB, `k); y = unionAll(pairReadsA, pairReadsA)");
  std::thread backward(reads, "x = ej(pairReadsB, pairReadsA, `k); y = lj(pairReadsB, pairReadsA, `k)");
  std::thread writer([] {
    SessionPtr s = VelmoraLib::createSession();
    for (int i = 0; i < 300; ++i)
      s->run("delete from pairReadsA where k > 40; pairReadsA.append!(table(41..50 as k, 41..50 as v)); "
             "delete from pairReadsB where k > 40; tableInsert(pairReadsB, 41..50, 41..50)");
  });
  forward.join();
  backward.join();
  writer.join();
  EXPECT_EQ(owner->run("exec count(*) from ej(pairReadsA, pairReadsB, `k)")->getLong(), 50);
  SharedObjectRegistry::instance().remove("pairReadsA");
  SharedObjectRegistry::instance().remove("pairReadsB");
}

// A table made read-only refuses every change from any session while reads go on.
TEST(SharedTableReaders, AReadOnlyTableRefusesChangesFromAnySession) {
  SessionPtr owner = VelmoraLib::createSession();
  owner->run("t = keyedTable(`k, 1..3 as k, 10 20 30 as v); share t as readOnlyReadsTable");
  auto table = SharedObjectRegistry::instance().find("readOnlyReadsTable");
  static_cast<Table&>(*table).makeReadOnly();
  SessionPtr other = VelmoraLib::createSession();
  for (const char* change : {"insert into readOnlyReadsTable values (4, 40)", "update readOnlyReadsTable set v = 0",
                             "delete from readOnlyReadsTable", "readOnlyReadsTable.append!(table(5 as k, 50 as v))",
                             "tableInsert(readOnlyReadsTable, 6, 60)", "readOnlyReadsTable[`v] = 1 2 3"}) {
    try {
      other->run(change);
      ADD_FAILURE() << change << " changed a read-only table";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("is shared read-only"), std::string::npos) << change << ": " << e.what();
    }
  }
  EXPECT_EQ(other->run("exec sum(v) from readOnlyReadsTable")->getLong(), 60);
  SharedObjectRegistry::instance().remove("readOnlyReadsTable");
}

}  // namespace vlm::shared_table_readers_test
