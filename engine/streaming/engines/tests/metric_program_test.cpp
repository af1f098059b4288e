// The metric compiler: what each kind of engine accepts, element-wise parts over whole
// batches, stateful calls stepped key by key, aggregates per group.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/script/tests/interpreter_test_support.h"
#include "engine/sql/group_index.h"
#include "engine/streaming/engines/key_index.h"
#include "engine/streaming/engines/metric_program.h"

namespace vlm::streaming::metric_program_test {

class MetricPrograms : public script::test_support::ScriptTest {
 protected:
  TablePtr schema() { return Util::createTable({"sym", "px", "qty"}, {DT_SYMBOL, DT_DOUBLE, DT_INT}, 0, 0); }
  MetricProgramPtr compile(const std::string& code, const MetricRules& rules) {
    int slots = 0;
    return MetricProgram::compile(session_->getHeap(), run("<" + code + ">"), schema(), rules, slots);
  }
  std::string refusal(const std::string& code, const MetricRules& rules) {
    try {
      compile(code, rules);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  static MetricRules reactive() {
    MetricRules r{"reactive state engine"};
    r.stateful = true;
    return r;
  }
};

TEST_F(MetricPrograms, TheReactiveEngineRefusesWhatSeesMoreThanTheRowsSoFar) {
  run("def userf(x) { return x }");
  for (const char* f : {"sum", "avg", "next", "userf"})
    EXPECT_EQ(refusal(std::string(f) + "(px)", reactive()),
              std::string("Function '") + f + "' cannot be used in a reactive state engine metric.");
  EXPECT_EQ(refusal("move(px, -2)", reactive()), "Function 'move' cannot be used in a reactive state engine metric.");
  EXPECT_EQ(refusal("mavg(px, qty)", reactive()), "Function 'mavg' cannot be used in a reactive state engine metric.");
  // A filter takes no state; the time-series engine's name is in its refusals.
  EXPECT_EQ(refusal("prev(px) > 1", MetricRules{"stream filter"}), "Function 'prev' cannot be used in a stream filter metric.");
  MetricRules windows{"time series engine"};
  windows.aggregates = true;
  EXPECT_EQ(refusal("userf(px)", windows), "Function 'userf' cannot be used in a time series engine metric.");
  EXPECT_NE(refusal("px + sum(px)", windows).find("mixes values per row with aggregated values"), std::string::npos);
  EXPECT_EQ(refusal("mavg(px, 3) * 2 + iif(qty > 0, 1.0, 0.0)", reactive()), "");
}

TEST_F(MetricPrograms, StatefulCallsStepEachKeyWithItsOwnState) {
  MetricProgramPtr p = compile("cumsum(px) + qty", reactive());
  EXPECT_EQ(p->columns(), (std::vector<INDEX>{1, 2}));
  std::vector<KeyStates> states(2);
  p->initStates(states[0]);
  p->initStates(states[1]);
  // Two batches; keys a (0) and b (1) interleaved.
  std::vector<std::vector<int>> keysOf{{0, 1, 0}, {1, 0}};
  std::vector<std::string> pxs{"1.0 10.0 2.0", "20.0 4.0"}, qtys{"0 0 1", "0 0"};
  std::vector<double> got;
  for (size_t b = 0; b < keysOf.size(); ++b) {
    std::vector<ConstantPtr> columns{ConstantPtr(), run(pxs[b]), run(qtys[b])};
    KeyRunsBuilder runs;
    runs.build(keysOf[b], 2);
    std::vector<KeyStates*> runStates;
    for (int k : runs.runKeys) runStates.push_back(&states[static_cast<size_t>(k)]);
    sequential::KeyRuns kr{runs.order.data(), runs.starts.data(), static_cast<INDEX>(runs.runKeys.size()),
                           static_cast<INDEX>(keysOf[b].size())};
    ConstantPtr out = p->evaluate(columns, kr, runStates.data());
    for (INDEX i = 0; i < out->size(); ++i) got.push_back(out->getDouble(i));
  }
  EXPECT_EQ(got, (std::vector<double>{1.0, 10.0, 4.0, 30.0, 7.0}));
}

// A dummy table with rows (the first batch of a run) lends only its schema: metrics
// that mix its columns with stateful results compile as over an empty one.
TEST_F(MetricPrograms, ADummyTableWithRowsLendsOnlyItsSchema) {
  TablePtr withRows = run("table(`a`b`a as sym, 1.0 2.0 3.0 as px, 1 2 3 as qty)").as<Table>();
  for (const char* code : {"px - prev(px)", "(px - mavg(px, 2)) / px * 100 + cumsum(qty)", "iif(qty > 1, ema(px, 3), px)"}) {
    SCOPED_TRACE(code);
    int slots = 0;
    MetricProgramPtr p = MetricProgram::compile(session_->getHeap(), run(std::string("<") + code + ">"), withRows, reactive(), slots);
    EXPECT_EQ(p->resultType(), DT_DOUBLE);
  }
}

TEST_F(MetricPrograms, AggregatesGiveOneValuePerGroup) {
  MetricRules windows{"time series engine"};
  windows.aggregates = true;
  MetricProgramPtr p = compile("sum(px) / count(qty)", windows);
  EXPECT_TRUE(p->aggregates());
  std::vector<ConstantPtr> columns{ConstantPtr(), run("1.0 2.0 4.0 8.0"), run("1 1 1 1")};
  sql::GroupIndex groups = sql::GroupIndex::build({run("0 0 1 1")}, 4);
  ConstantPtr out = p->evaluateGroups(columns, 4, groups);
  ASSERT_EQ(out->size(), 2);
  EXPECT_EQ(out->getDouble(0), 1.5);
  EXPECT_EQ(out->getDouble(1), 6.0);
}

TEST(KeyIndexes, KeysAreNumberedAsTheyFirstComeAcrossBatches) {
  KeyIndex index;
  std::vector<int> ids;
  index.assign({Util::createVectorFrom(DT_STRING, {Util::createString("b"), Util::createString("a"), Util::createString("b")})},
               3, ids);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 0}));
  index.assign({Util::createVectorFrom(DT_STRING, {Util::createString("c"), Util::createString("a")})}, 2, ids);
  EXPECT_EQ(ids, (std::vector<int>{2, 1}));
  EXPECT_EQ(index.size(), 3);
  KeyRunsBuilder runs;
  runs.build({2, 0, 2, 1}, 3);
  EXPECT_EQ(runs.order, (std::vector<INDEX>{1, 3, 0, 2}));
  EXPECT_EQ(runs.starts, (std::vector<INDEX>{0, 1, 2, 4}));
  EXPECT_EQ(runs.runKeys, (std::vector<int>{0, 1, 2}));
}

namespace {

VectorPtr texts(int type, std::initializer_list<const char*> values) {
  std::vector<ConstantPtr> items;
  for (const char* v : values) items.push_back(type == DT_SYMBOL ? Util::createSymbol(v) : Util::createString(v));
  return Util::createVectorFrom(type, items);
}

VectorPtr doubles(std::initializer_list<double> values) {
  std::vector<ConstantPtr> items;
  for (double v : values) items.push_back(Util::createDouble(v));
  return Util::createVectorFrom(DT_DOUBLE, items);
}

}  // namespace

TEST(KeyIndexes, DistinctTuplesOfValuesAreDistinctKeys) {
  // Texts that hold control bytes a joined text could take for a separator or for a
  // null, and the empty (null) text.
  KeyIndex index;
  std::vector<int> ids;
  index.assign({texts(DT_STRING, {"a\x1f" "b", "a", "\x01", "", "a\x1f" "b"}),
                texts(DT_STRING, {"c", "b\x1f" "c", "x", "x", "c"})},
               5, ids);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 0}));
  // One text column: the null and "\x01" are two keys.
  KeyIndex one;
  one.assign({texts(DT_STRING, {"", "\x01", "", "\x01\x1f"})}, 4, ids);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 0, 2}));
}

TEST(KeyIndexes, FloatingKeysAreToldApartAsGroupingTellsThem) {
  // -0.0 is 0.0 and a NaN is the null, as in `group by`; close values stay apart.
  KeyIndex index;
  std::vector<int> ids;
  double nan = std::numeric_limits<double>::quiet_NaN();
  index.assign({doubles({0.0, -0.0, nan, DOUBLE_NULL, 0.1, std::nextafter(0.1, 1.0), -0.0})}, 7, ids);
  EXPECT_EQ(ids, (std::vector<int>{0, 0, 1, 1, 2, 3, 0}));
}

TEST(KeyIndexes, ASymbolIsOneKeyWhetherItsCodesOrItsTextsAreRead) {
  // A symbol vector is keyed through its codes; a symbol scalar through its text.
  KeyIndex index;
  std::vector<int> ids;
  index.assign({texts(DT_SYMBOL, {"b", "", "a"})}, 3, ids);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
  index.assign({Util::createSymbol("a")}, 2, ids);
  EXPECT_EQ(ids, (std::vector<int>{2, 2}));
  index.assign({Util::createNullConstant(DT_SYMBOL)}, 1, ids);
  EXPECT_EQ(ids, (std::vector<int>{1}));
  EXPECT_EQ(index.size(), 3);
}

}  // namespace vlm::streaming::metric_program_test
