// Sessions that query a shared table while another session appends to, updates or
// deletes from it see one consistent table per query: every column of one length,
// counts that match the rows summed, conditions as long as the columns.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/shared_objects.h"
#include "engine/runtime/velmora_lib.h"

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

}  // namespace vlm::shared_table_readers_test
