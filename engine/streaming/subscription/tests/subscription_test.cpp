/*
 * Runs the subscription manager with live stream tables and worker threads inside the test
 * process. A test shares a table, subscribes table or script handlers to it, and checks the rows
 * that arrive, the statistics or the error text. Delivery happens on other threads, so the tests
 * poll up to a time limit instead of reading once. Configuration, shared objects and workers
 * belong to the process, which is why the fixture sets them up and clears them around each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/runtime/runtime_config.h"
#include "engine/runtime/session_rights.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/runtime/shared_objects.h"
#include "engine/streaming/node_alias.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/streaming/stream_persistence.h"
#include "engine/streaming/stream_table.h"
#include "engine/streaming/subscription/subscription_manager.h"
#include "engine/tables/basic_table.h"
#include "engine/util/util.h"
#include "engine/values/dictionary.h"
#include "engine_support/exceptions.h"
#include "engine/tests/error_of.h"

namespace vlm::streaming::subscription_test {

using test_support::errorOf;

namespace fs = std::filesystem;

class SubscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id keep runs side by side apart; what an earlier process with the same
    // id left behind is removed next.
    dir_ = fs::temp_directory_path() /
           ("subs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    // Must come before the first subscription, which starts the pool. The expected worker ids in
    // the tests rest on there being two workers.
    RuntimeConfig::instance().setStartupOptions({{"persistenceDir", dir_.string()}, {"subscriptionWorkers", "2"}});
    // Undoes an alias set by an earlier test, so that topics read "<local>/..." again.
    setNodeAlias("");
  }
  void TearDown() override {
    // First, because it detaches the readers from their tables: a shared table that has
    // subscriptions cannot be removed. The directory goes last, after the persistence workers have
    // stopped.
    SubscriptionManager::stopAll(5000);
    PersistenceWorkers::stopAll();
    SharedObjectRegistry::instance().clear();
    RuntimeConfig::instance().clear();
    fs::remove_all(dir_);
  }

  static StreamTablePtr sharedTable(const std::string& name) {
    StreamTablePtr t = new StreamTable({"sym", "qty"}, {DT_STRING, DT_INT}, {0, 0}, 0);
    SharedObjectRegistry::instance().share(name, t);
    return t;
  }
  // An ASSERT ends only this helper, not the test that called it; the test runs on after a failed
  // append.
  static void append(StreamTable& t, const std::vector<std::string>& syms, const std::vector<int>& qty) {
    VectorPtr s = Util::createVector(DT_STRING, 0, static_cast<INDEX>(syms.size()));
    s->appendString(syms.data(), static_cast<int>(syms.size()));
    VectorPtr q = Util::createVector(DT_INT, 0, static_cast<INDEX>(qty.size()));
    q->appendInt(qty.data(), static_cast<int>(qty.size()));
    std::vector<ConstantPtr> values{s, q};
    INDEX inserted = 0;
    std::string error;
    ASSERT_TRUE(t.append(values, inserted, error)) << error;
  }
  // A table handler. Shared, since the subscription's worker appends to it while the
  // test reads it (through snapshots, which the appends don't change).
  static TablePtr sink() {
    TablePtr t = Util::createTable({"sym", "qty"}, {DT_STRING, DT_INT}, 0, 0);
    t->setShared(true);
    return t;
  }
  // Waits (at most 10 s) until the table has `rows` rows; a snapshot of it then.
  static TablePtr waitForRows(const TablePtr& t, INDEX rows) {
    TablePtr now = t->snapshot();
    // At most 1000 pauses of 10 ms. The loop also ends with too many rows, and the equality check
    // then reports them: 201 rows where 200 are due is a failure, just as 199 is.
    for (int i = 0; i < 1000 && now->size() < rows; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = t->snapshot();
    }
    EXPECT_EQ(now->size(), rows);
    return now;
  }
  static std::string subscribe(const std::string& table, const std::string& action, const ConstantPtr& handler,
                               SubscriptionOptions options = SubscriptionOptions()) {
    SubscribeRequest r;
    // VOID stands for this node, so the server check passes without a look at any text.
    r.server = Util::voidConstant();
    r.table = table;
    r.action = action;
    r.handler = handler;
    r.options = options;
    return SubscriptionManager::subscribe(r);
  }
  // Takes new statistics on each call, so two columns fetched one after the other may show
  // different moments. Rows follow the order in which the subscriptions were made.
  static ConstantPtr statColumn(const std::string& column) {
    ConstantPtr stats = SubscriptionManager::statistics();
    ConstantPtr table = stats->getMember(Util::createString("subWorkers"));
    return static_cast<Table*>(table.get())->getColumn(column);
  }
  fs::path dir_;
};

TEST_F(SubscriptionTest, ATableHandlerGetsEveryRowOnceInOrder) {
  StreamTablePtr t = sharedTable("trades");
  TablePtr out = sink();
  EXPECT_EQ(subscribe("trades", "copy", out), "<local>/trades/copy");
  for (int i = 0; i < 200; ++i) append(*t, {"a"}, {i});
  TablePtr got = waitForRows(out, 200);
  // Each row carries its own number, so one comparison by position finds a lost, repeated or
  // misplaced row.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(got->get(1, i)->getInt(), i);
  // Message ids start at 0: after 200 rows the last processed one is 199. The next line asks for
  // the same topic with the alias left out.
  EXPECT_EQ(SubscriptionManager::processedOffset("<local>/trades/copy"), 199);
  EXPECT_EQ(SubscriptionManager::processedOffset("/trades/copy"), 199);
  // The handler is a different table, yet the call is refused: table and action alone identify a
  // subscription.
  EXPECT_EQ(errorOf([] { subscribe("trades", "copy", sink()); }),
            "Table 'trades' already has a subscription with action 'copy'.");
  EXPECT_EQ(errorOf([] { subscribe("nothing", "copy", sink()); }), "Shared stream table 'nothing' does not exist.");
  // A shared table with subscriptions can't be undefined.
  EXPECT_FALSE(errorOf([] { SharedObjectRegistry::instance().remove("trades"); }).empty());
  SubscriptionManager::unsubscribe(Util::createString(""), "trades", "copy", true);
  EXPECT_EQ(errorOf([] { SubscriptionManager::unsubscribe(Util::voidConstant(), "trades", "copy", true); }),
            "No subscription of table 'trades' with action 'copy'.");
  // Neither source knows the topic now: the entry has left the list, and the stored offset was to
  // be removed with it.
  EXPECT_EQ(errorOf([] { SubscriptionManager::processedOffset("<local>/trades/copy"); }),
            "Topic '<local>/trades/copy' does not exist.");
}

TEST_F(SubscriptionTest, TableHandlersGetRowsAcrossSegmentEndsOnceInOrder) {
  // Rows that wait when the subscriptions start make calls of up to a segment's rows,
  // from an id inside a segment: calls that reach past a segment's end are cut there
  // or copied whole; either way every row arrives once, in order.
  StreamTablePtr t = sharedTable("wide");
  // Three full segments and a part of a fourth, so delivery crosses three segment ends.
  const int n = 3 * SegmentedColumn::SEGMENT_ROWS + 500;
  std::vector<int> qty(n);
  // The value equals the message id. A subscription from offset 100 must therefore hold 100 + i in
  // row i.
  for (int i = 0; i < n; ++i) qty[i] = i;
  append(*t, std::vector<std::string>(n, "a"), qty);
  struct Case {
    std::string action;
    long long offset, batchSize;
  };
  // Both offsets lie inside the first segment rather than at its start, and the batch sizes range
  // from none through 1000 to 70000.
  const Case cases[] = {{"whole", 100, 0}, {"batches", 100, 1000}, {"big", 7, 70000}};
  std::vector<TablePtr> sinks;
  for (const Case& c : cases) {
    SubscriptionOptions options;
    options.offset = c.offset;
    options.batchSize = c.batchSize;
    // The rows need not divide evenly into batches; with a throttle of 10 ms, a remainder below
    // the batch size does not wait for more rows.
    options.throttle = 0.01;
    sinks.push_back(sink());
    subscribe("wide", c.action, sinks.back(), options);
  }
  for (size_t k = 0; k < sinks.size(); ++k) {
    SCOPED_TRACE(cases[k].action);
    INDEX from = static_cast<INDEX>(cases[k].offset);
    TablePtr got = waitForRows(sinks[k], n - from);
    VectorPtr column = got->getColumn(1).cast<Vector>();
    ASSERT_EQ(column->size(), n - from);
    INDEX wrong = 0;
    // Mismatches are counted and checked once, so a shift by one row gives a single failure
    // instead of one for each row.
    for (INDEX i = 0; i < n - from; ++i) wrong += column->getInt(i) != from + i;
    EXPECT_EQ(wrong, 0);
  }
}

// No rows are needed, since the worker is chosen while subscribing. The loads go from 0 and 1 to 1
// and 1, where the tie decides.
TEST_F(SubscriptionTest, WorkersAreChosenByHashOrByLoad) {
  StreamTablePtr t = sharedTable("ticks");
  SubscriptionOptions byHash;
  byHash.hash = 5;  // 5 mod 2 workers
  subscribe("ticks", "h5", sink(), byHash);
  subscribe("ticks", "least1", sink());  // worker 0 has none
  subscribe("ticks", "least2", sink());  // both have one: the lower index
  ConstantPtr workers = statColumn("workerId");
  ASSERT_EQ(workers->size(), 3);
  // Rows stand in the order of the calls above: h5, least1, least2. The ids are compared as text
  // because the statistics hold them so.
  EXPECT_EQ(workers->getString(0), "1");
  EXPECT_EQ(workers->getString(1), "0");
  EXPECT_EQ(workers->getString(2), "0");
}

TEST_F(SubscriptionTest, FiltersPickRowsByValueAndRange) {
  StreamTablePtr t = sharedTable("orders");
  // No filter column is set yet, so building the filter fails and nothing is registered under the
  // action "f".
  EXPECT_EQ(errorOf([] {
              SubscriptionOptions o;
              o.filter = Util::createString("a");
              subscribe("orders", "f", sink(), o);
            }),
            "A value or range filter needs the table's filter column (setStreamTableFilterColumn).");
  t->setFilterColumn("sym");
  TablePtr byValue = sink();
  SubscriptionOptions values;
  values.filter = Util::createString("b");
  subscribe("orders", "values", byValue, values);
  // Changed while the first subscription is live: that one must go on matching sym, and only the
  // second one filters by qty.
  t->setFilterColumn("qty");
  TablePtr byRange = sink();
  SubscriptionOptions range;
  VectorPtr pair = Util::createPair(DT_INT);
  pair->set(0, Util::createInt(10));
  pair->set(1, Util::createInt(20));
  range.filter = pair;
  subscribe("orders", "range", byRange, range);
  // By value, rows 1, 2 and 4 hold "b". By range, 5 lies below the lower bound and 20 is the
  // excluded upper one, which leaves 10, 19 and 15. Each handler gets three rows.
  append(*t, {"a", "b", "b", "c", "b"}, {5, 10, 19, 20, 15});
  waitForRows(byValue, 3);  // the filter column when subscribed: sym
  EXPECT_EQ(waitForRows(byRange, 3)->get(1, 2)->getInt(), 15);  // 10, 19, 15 lie in [10, 20)
}

TEST_F(SubscriptionTest, OnlyThisNodeCanBeSubscribedTo) {
  sharedTable("local");
  setNodeAlias("node7");
  SubscribeRequest r;
  r.table = "local";
  r.action = "a";
  r.handler = sink();
  for (const char* server : {"", "<local>", "node7", "localhost"}) {
    r.server = Util::createString(server);
    // Every accepted server leaves a live subscription on the same table, so each needs an action
    // of its own to avoid the duplicate error.
    r.action = std::string("a") + server;
    EXPECT_EQ(errorOf([&] { SubscriptionManager::subscribe(r); }), "") << server;
  }
  r.server = Util::createString("10.1.2.3:8848");
  EXPECT_EQ(errorOf([&] { SubscriptionManager::subscribe(r); }),
            "Subscribing to another node is not supported: '10.1.2.3:8848'.");
  // The topic text carries the alias set above in place of "<local>".
  EXPECT_EQ(statColumn("topic")->getString(0), "node7/local/a");
}

TEST_F(SubscriptionTest, AHandlerRunsWithTheRightsOfTheSessionThatSubscribed) {
  StreamTablePtr t = sharedTable("guarded");
  SessionPtr session = VelmoraLib::createSession();
  // The handler asks about a file path, which a session without file rights may not do, so the
  // rights in force decide between success and failure.
  ConstantPtr probe = session->run("def probe(msg) { return exists(\"/\") }; probe");
  {
    // A remote session of a user who is not an administrator, without a file directory.
    SessionRights restricted = SessionRights::limitedTo("");
    // Ends with this block, before any row is appended. The handler runs later on a worker thread,
    // so a refusal there shows that the rights went along with the subscription.
    RightsScope scope(restricted);
    subscribe("guarded", "restricted", probe);
  }
  subscribe("guarded", "full", probe);
  append(*t, {"a"}, {1});
  ConstantPtr processed;
  // Polls for up to 10 seconds and then simply goes on; the checks below decide whether the test
  // passes.
  for (int i = 0; i < 1000; ++i) {
    processed = statColumn("processedMsgCount");
    if (processed->getLong(0) + processed->getLong(1) == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ConstantPtr topics = statColumn("topic"), failed = statColumn("failedMsgCount"), errors = statColumn("lastErrMsg");
  for (INDEX i = 0; i < 2; ++i) {
    // The row is recognised by its topic, so the checks do not depend on the order of the two
    // subscriptions.
    bool isRestricted = topics->getString(i).find("restricted") != std::string::npos;
    EXPECT_EQ(failed->getLong(i), isRestricted ? 1 : 0) << topics->getString(i);
    EXPECT_EQ(errors->getString(i).find("may not touch files") != std::string::npos, isRestricted) << errors->getString(i);
  }
}

TEST_F(SubscriptionTest, UnsubscribingInterruptsAHandlerThatRuns) {
  StreamTablePtr t = sharedTable("busy");
  SessionPtr session = VelmoraLib::createSession();
  SubscriptionOptions onWorker0;
  // Puts both subscriptions on worker 0. On different workers the second would be served even if
  // the first handler never ended.
  onWorker0.hash = 0;
  // Loops forever, so only an interruption from outside can give the worker back.
  subscribe("busy", "spin", session->run("def spin(msg) { do { } while (true) }; spin"), onWorker0);
  append(*t, {"a"}, {1});
  // Gives the worker time to enter the handler, so that the unsubscribing meets a running call
  // rather than a waiting one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SubscriptionManager::unsubscribe(Util::voidConstant(), "busy", "spin", true);
  // The worker is free again for the next subscription it serves.
  TablePtr out = sink();
  subscribe("busy", "copy", out, onWorker0);
  append(*t, {"b"}, {2});
  // One row is expected, not two: "a" was appended before this subscription, which keeps the
  // default offset.
  waitForRows(out, 1);
}

TEST_F(SubscriptionTest, RowsDeliveredBeforeTheirAppendTellsTheSubscriptionLeaveNoStaleMark) {
  // An append tells its subscriptions after it wrote its rows to disk; a worker that
  // looks at the table meanwhile delivers them first. The append's notice then finds
  // nothing pending; the row after it, the last, must still arrive.
  StreamTablePtr t = sharedTable("synced");
  PersistenceOptions persistence;
  // The append itself writes to disk, which leaves time between the rows becoming visible and the
  // notice to the subscriptions.
  persistence.asynWrite = false;
  t->enablePersistence(persistence, CachePurgeOptions());
  std::vector<TablePtr> sinks;
  // Four subscriptions chosen by load put two on each worker, so each thread has another one to
  // serve around the moment of the notice.
  for (int i = 0; i < 4; ++i) {
    SubscriptionOptions options;
    options.batchSize = 2;
    options.throttle = 0.001;
    sinks.push_back(sink());
    subscribe("synced", "s" + std::to_string(i), sinks.back(), options);
  }
  for (int run = 0; run < 200; ++run) {
    append(*t, {"a"}, {3 * run});
    append(*t, {"b"}, {3 * run + 1});  // completes a batch
    // Lets the workers take up the full batch first, so that the third row usually comes alone and
    // has to be sent by the 1 ms throttle.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    append(*t, {"c"}, {3 * run + 2});  // the last row, below a batch
    const INDEX total = 3 * (run + 1);
    // One limit of 5 seconds for all four sinks of a run, not for each of them. After run 0 each
    // must hold 3 rows, after run 1 it must hold 6.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (size_t i = 0; i < sinks.size(); ++i) {
      while (sinks[i]->snapshot()->size() < total && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Fatal on purpose: a row that stays away would otherwise cost the full wait in each of the
      // remaining runs.
      ASSERT_EQ(sinks[i]->snapshot()->size(), total) << "run " << run << ", subscription " << i;
    }
  }
}

}  // namespace vlm::streaming::subscription_test
