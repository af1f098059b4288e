// Every kind of stream engine at the memory limit: a batch is appended with the limit
// set a little higher each time above what is in use, from no room at all up. Each
// refusal must be a MemoryException that left the engine, its outputs and its status
// as they were; the first append the limit lets through must take the batch whole,
// its output included, though the outputs' columns (full to their capacity) must grow.
#include <sys/resource.h>

#include <cctype>

#include "engine/script/tests/interpreter_test_support.h"
#include "engine/streaming/engines/abstract_stream_engine.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::engines_at_memory_limit_test {

constexpr long long KB = 1LL << 10;

struct LimitCase {
  const char* name;
  // Makes the engine `e` and its outputs, each output's columns full to capacity.
  const char* setup;
  const char* batch;  // the table appended
  const char* state;  // a text of what the engine and its outputs show
  const char* after;  // the state once the batch is taken
};

const LimitCase kCases[] = {
    {"cross sectional, one batch",
     "cin = table(1:0, `sym`px, [INT, DOUBLE]); out = table(1:0, `time`px, [TIMESTAMP, DOUBLE]);"
     "e = createCrossSectionalEngine('limitCs', <[px]>, cin, out, `sym, 'perBatch');"
     "tableInsert(e, table(1..100000 as sym, take(1.0, 100000) as px))",
     "table(100001 as sym, 100.0 as px)",
     "[size(e), exec sum(px) from e, size(out), exec sum(px) from out]", "[100001,100100,200001,200100]"},
    {"cross sectional, one firing per row",
     "cin = table(1:0, `sym`px, [INT, DOUBLE]); out = table(1:0, `time`total, [TIMESTAMP, DOUBLE]);"
     "e = createCrossSectionalEngine('limitCsRows', <[sum(px)]>, cin, out, `sym, 'perRow');"
     "tableInsert(e, table(1..1000 as sym, take(1.0, 1000) as px));"
     "tableInsert(out, table(take(1970.01.01T00:00:00.000, 99000) as time, take(0.0, 99000) as total))",
     "table(1001 1 1002 as sym, 10.0 20.0 30.0 as px)",
     "(size(e), size(out), tail(exec total from out, 4))", "(1002,100003,[0,1010,1029,1059])"},
    {"reactive state",
     "rin = table(1:0, `sym`x, [INT, DOUBLE]); out = table(1:0, `sym`c, [INT, DOUBLE]);"
     "e = createReactiveStateEngine('limitRs', <[cumsum(x)]>, rin, out, `sym);"
     "tableInsert(e, table(take(1, 100000) as sym, take(2.0, 100000) as x))",
     "table(1 2 1 as sym, 1.0 5.0 1.0 as x)",
     "(size(out), long(tail(exec c from out, 4)))", "(100003,[200000,200001,5,200002])"},
    {"time series, forward fill",
     "tin = table(1:0, `time`sym`x, [TIMESTAMP, INT, DOUBLE]); out = table(1:0, `time`sym`s, [TIMESTAMP, INT, DOUBLE]);"
     "e = createTimeSeriesEngine('limitTs', 1000, 1000, <[sum(x)]>, tin, out, `time, false, `sym, 50000, false, NULL, NULL, 'ffill');"
     "tableInsert(e, table(1970.01.01T00:00:00.500 1970.01.01T00:00:01.500 as time, 1 1 as sym, 1.0 2.0 as x));"
     "tableInsert(out, table(take(1970.01.01T00:00:00.000, 99999) as time, take(0, 99999) as sym, take(0.0, 99999) as s))",
     "table(1970.01.01T00:00:04.500 as time, 1 as sym, 5.0 as x)",
     "((exec second(time) from out where sym = 1), (exec s from out where sym = 1))",
     "([00:00:01,00:00:02,00:00:03,00:00:04],[1,2,2,2])"},
    {"filter",
     "fin = table(1:0, `sym`px, [INT, DOUBLE]); a = table(1:0, `sym`px, [INT, DOUBLE]); b = table(1:0, `sym`px, [INT, DOUBLE]);"
     "tableInsert(a, table(1..100000 as sym, take(1.0, 100000) as px)); tableInsert(b, a);"
     "e = streamFilter('limitFilter', fin, [{'condition': <px > 0>, 'handler': a}, {'condition': <px > 5>, 'handler': b}])",
     "table(1 2 3 as sym, 3.0 6.0 9.0 as px)",
     "[size(a), exec sum(px) from a, size(b), exec sum(px) from b]", "[100003,100018,100002,100015]"},
    {"broadcast",
     "bin = table(1:0, `sym`px, [INT, DOUBLE]); a = table(1:0, `sym`px, [INT, DOUBLE]); b = table(1:0, `sym`px, [INT, DOUBLE]);"
     "tableInsert(a, table(1..100000 as sym, take(1.0, 100000) as px)); tableInsert(b, a);"
     "e = createStreamBroadcastEngine('limitBroadcast', bin, [a, b])",
     "table(1 2 3 as sym, 3.0 6.0 9.0 as px)",
     "[size(a), exec sum(px) from a, size(b), exec sum(px) from b]", "[100003,100018,100003,100018]"},
};

class EngineAtMemoryLimit : public script::test_support::ScriptTest {
 protected:
  void TearDown() override {
    memory_budget::setLimit(0);
    if (!engineName_.empty()) run("dropStreamEngine('" + engineName_ + "')");
  }
  void expectALongTickIsWeighedBeforeItsWindowsAreMade(const std::string& name, const std::string& window,
                                                       const std::string& fill);
  std::string engineName_;
};

class EnginesAtMemoryLimit : public EngineAtMemoryLimit, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(EnginesAtMemoryLimit, ABatchIsRefusedUnchangedOrTakenWhole) {
  const LimitCase& c = GetParam();
  run(c.setup);
  ConstantPtr engine = run("e");
  AbstractStreamEngine* e = asStreamEngine(engine);
  ASSERT_NE(e, nullptr);
  engineName_ = e->getEngineName();
  ConstantPtr batch = run(c.batch);
  const std::string before = run(c.state)->getString();
  int refusals = 0;
  bool taken = false;
  for (long long room = 0; room <= 64 * 1024 * KB && !taken; room += 16 * KB) {
    std::vector<ConstantPtr> values{batch};
    INDEX rows = 0;
    std::string error;
    memory_budget::setLimit(memory_budget::used() + room);
    try {
      taken = e->append(values, rows, error);
      if (!taken) ADD_FAILURE() << "refused with room " << room << ": " << error;
    } catch (const MemoryException&) {
      ++refusals;
    }
    memory_budget::setLimit(0);
    if (taken || HasFailure()) break;
    ASSERT_EQ(run(c.state)->getString(), before) << "refused with room " << room;
    ASSERT_EQ(e->getStatus(), "OK");
    ASSERT_EQ(e->getLastError(), "");
  }
  ASSERT_TRUE(taken);
  EXPECT_GT(refusals, 0);
  EXPECT_EQ(run(c.state)->getString(), c.after);
  EXPECT_EQ(e->getStatus(), "OK");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EnginesAtMemoryLimit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// A tick of the time-series engine's timer (called here as the engine timer calls it) at
// the memory limit closes the windows of every key: refused, it leaves the engine's
// windows and its output as they were (the failure is the engine's status); the first
// tick the limit lets through closes them all, its output whole.
TEST_F(EngineAtMemoryLimit, ATimeSeriesTickIsRefusedUnchangedOrTakenWhole) {
  run("tin = table(1:0, `time`sym`x, [TIMESTAMP, INT, DOUBLE]); out = table(1:0, `time`sym`s, [TIMESTAMP, INT, DOUBLE]);"
      "e = createTimeSeriesEngine('limitTsTick', 1000, 1000, <[sum(x)]>, tin, out, `time, false, `sym, 50000, false, NULL, NULL, 'ffill');"
      "tableInsert(e, table(take(1970.01.01T00:00:00.500, 1000) as time, 1..1000 as sym, double(1..1000) as x));"
      "tableInsert(out, table(take(1970.01.01T00:00:00.000, 100000) as time, take(0, 100000) as sym, take(0.0, 100000) as s))");
  AbstractStreamEngine* e = asStreamEngine(run("e"));
  ASSERT_NE(e, nullptr);
  engineName_ = e->getEngineName();
  const std::string state = "(size(out), exec sum(s) from out, exec count(*) from out where second(time) = 00:00:03)";
  const std::string before = run(state)->getString();
  int refusals = 0;
  bool taken = false;
  for (long long room = 0; room <= 64 * 1024 * KB && !taken; room += 16 * KB) {
    memory_budget::setLimit(memory_budget::used() + room);
    e->onTimer(4000);  // closes the windows ending at 1, 2 and 3 seconds
    memory_budget::setLimit(0);
    taken = e->getStatus() == "OK";
    if (taken) break;
    ++refusals;
    ASSERT_NE(e->getLastError().find("Out of memory"), std::string::npos) << e->getLastError();
    ASSERT_EQ(run(state)->getString(), before) << "refused with room " << room;
  }
  ASSERT_TRUE(taken);
  EXPECT_GT(refusals, 0);
  // Each key's window at 1 s holds its row; ffill carries it to the windows at 2 and 3 s.
  EXPECT_EQ(run(state)->getString(), "[103000,1501500,1000]");
}

// A tick long after the keys' last rows closes many windows of each key: refused before
// any is made when the limit has no room for them, the engine and its output as they
// were, and the process's memory is not taken meanwhile. `window` and `fill` are those
// of the engine, whose step is a second.
void EngineAtMemoryLimit::expectALongTickIsWeighedBeforeItsWindowsAreMade(const std::string& name,
                                                                          const std::string& window,
                                                                          const std::string& fill) {
  run("tin = table(1:0, `time`sym`x, [TIMESTAMP, INT, DOUBLE]); out = table(1:0, `time`sym`s, [TIMESTAMP, INT, DOUBLE]);"
      "e = createTimeSeriesEngine('" + name + "', " + window + ", 1000, <[sum(x)]>, tin, out, `time, false, `sym, 50000, false, NULL, NULL, '" + fill + "');"
      "tableInsert(e, table(take(1970.01.01T00:00:00.500, 1000) as time, 1..1000 as sym, double(1..1000) as x))");
  AbstractStreamEngine* e = asStreamEngine(run("e"));
  ASSERT_NE(e, nullptr);
  engineName_ = e->getEngineName();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const long peakBefore = usage.ru_maxrss;
  memory_budget::setLimit(memory_budget::used() + 16 * 1024 * KB);
  e->onTimer(20000000);  // about 20,000 windows for each of the 1,000 keys
  memory_budget::setLimit(0);
  getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss - peakBefore, 64 * 1024) << "kB more at the peak";
  EXPECT_EQ(e->getStatus(), "ERROR");
  EXPECT_NE(e->getLastError().find("Out of memory"), std::string::npos) << e->getLastError();
  EXPECT_EQ(run("size(out)")->getLong(), 0);
  e->onTimer(3000);  // the windows ending at 1 and 2 seconds, as if the long tick never came
  EXPECT_EQ(run("exec s from out where sym = 7")->getString(), "[7,7]");
}

// With a fill every window since the keys' last rows gives a row.
TEST_F(EngineAtMemoryLimit, ATimeSeriesTickOverALongGapIsWeighedBeforeItsWindowsAreMade) {
  expectALongTickIsWeighedBeforeItsWindowsAreMade("limitTsGap", "1000", "ffill");
}

// Without a fill only windows that hold a row give one, but a window far longer than its
// step holds each row in thousands of them.
TEST_F(EngineAtMemoryLimit, ATimeSeriesTickOfWindowsFarLongerThanTheirStepIsWeighedBeforeTheyAreMade) {
  expectALongTickIsWeighedBeforeItsWindowsAreMade("limitTsLong", "20000000", "none");
}

}  // namespace vlm::engines_at_memory_limit_test
