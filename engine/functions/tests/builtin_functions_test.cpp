// The registered builtins called the way a session calls them: engine values in,
// engine values out, with nulls, empty inputs, matrices and bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"

namespace vlm::builtin_functions_test {

using namespace builtin_test_support;
// The null marker in the expected lists. It is compared with == below, which works because
// doublesOf turns a null element of any type into this same DOUBLE_NULL.
constexpr double ND = DOUBLE_NULL;

// Reads the result through doublesOf, so INT, LONG and BOOL results can be checked against doubles
// too; a test that cares about the type has to check getType itself. A size mismatch leaves this
// helper before any indexing, but the calling test goes on.
void expectDoubles(const ConstantPtr& actual, const std::vector<double>& expected, const std::string& what) {
  std::vector<double> got = doublesOf(actual);
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    // Nulls must match exactly, while other values get a tolerance of 1e-9.
    if (expected[i] == ND) EXPECT_EQ(got[i], ND) << what << " at " << i;
    else EXPECT_NEAR(got[i], expected[i], 1e-9) << what << " at " << i;
  }
}

// Each row runs one aggregate over one vector. Most skip nulls, but first takes the element as it
// stands: {null, 2} gives null, where firstNot on {null, 2, 3} gives 2.
TEST(AggregateBuiltins, ReduceVectorsSkippingNulls) {
  struct Row {
    const char* name;
    std::vector<double> x;
    double expected;  // ND: a null result
  };
  // For {1, 2, 3, 4} the squared deviations from 2.5 add up to 5: std divides by n - 1 = 3, stdp
  // by n = 4. That is why one value has a null var but a varp of 0. mad is the mean absolute
  // deviation: for {1, 2, 3} it is (1 + 0 + 1) / 3. sem divides the sample variance 5/3 by the 4
  // non-null values before taking the root.
  const std::vector<Row> rows = {
      {"sum", {1, ND, 2.5}, 3.5},      {"sum", {}, ND},                 {"sum", {ND, ND}, ND},
      {"avg", {1, ND, 2}, 1.5},        {"mean", {4}, 4},                {"avg", {}, ND},
      {"std", {1, 2, 3, 4}, std::sqrt(5.0 / 3)},                        {"stdp", {1, 2, 3, 4}, std::sqrt(1.25)},
      {"var", {5}, ND},                {"varp", {5}, 0},                {"med", {3, ND, 1, 2}, 2},
      {"max", {ND, -1, -3}, -1},       {"min", {ND, -1, -3}, -3},       {"min", {}, ND},
      {"prod", {2, ND, 4}, 8},         {"sum2", {1, 2, ND}, 5},         {"sum3", {2, ND}, 8},
      {"mode", {2, 1, 2, ND}, 2},      {"mad", {1, 2, 3, ND}, 2.0 / 3},  {"skew", {1, 1, 1}, ND},
      {"first", {ND, 2}, ND},          {"last", {1, 2}, 2},             {"first", {}, ND},
      {"firstNot", {ND, 2, 3}, 2},     {"lastNot", {1, 2, ND}, 2},      {"firstNot", {ND}, ND},
      {"sem", {1, 2, 3, 4, ND}, std::sqrt(5.0 / 3 / 4)},                {"sem", {1}, ND},
  };
  for (const auto& r : rows) {
    ConstantPtr result = call(r.name, {doubles(r.x)});
    // A vector result would make the scalar reads below meaningless, so the test stops here.
    ASSERT_TRUE(result->isScalar()) << r.name;
    if (r.expected == ND) EXPECT_TRUE(result->isNull()) << r.name << " " << ::testing::PrintToString(r.x);
    else EXPECT_NEAR(result->getDouble(), r.expected, 1e-12) << r.name << " " << ::testing::PrintToString(r.x);
  }
}

TEST(AggregateBuiltins, ResultTypesCountsAndPositions) {
  // Two INT32_MAX values overflow an INT when added, so the sum below is right only if it is
  // accumulated and returned as LONG.
  VectorPtr x = ints({INT32_MAX, INT_NULL, INT32_MAX});
  ConstantPtr s = call("sum", {x});
  EXPECT_EQ(s->getType(), DT_LONG);
  EXPECT_EQ(s->getLong(), 2LL * INT32_MAX);
  EXPECT_EQ(call("max", {x})->getType(), DT_INT);
  EXPECT_EQ(call("count", {x})->getInt(), 2);
  EXPECT_EQ(call("size", {x})->getInt(), 3);
  EXPECT_EQ(call("count", {doubles({})})->getInt(), 0);
  // nunique counts the null as a value of its own: INT32_MAX and null make 2. cumnunique, tested
  // further down, does not count it.
  EXPECT_EQ(call("nunique", {x})->getInt(), 2);
  // Positions are zero-based. The maximum 5 stands at 1 and 2; imax reports the first of the ties
  // and imaxLast the last.
  EXPECT_EQ(call("imax", {ints({1, 5, 5, INT_NULL})})->getInt(), 1);
  EXPECT_EQ(call("imaxLast", {ints({1, 5, 5, INT_NULL})})->getInt(), 2);
  EXPECT_TRUE(call("imin", {ints({INT_NULL})})->isNull());
  // The maximum 9 of the first argument is at position 1, which selects 20 from the second.
  EXPECT_EQ(call("atImax", {ints({1, 9, 3}), doubles({10, 20, 30})})->getDouble(), 20);
  // Temporal values keep their type through min and max.
  VectorPtr dates = ints({19000, INT_NULL, 18000}, DT_DATE);
  ConstantPtr earliest = call("min", {dates});
  EXPECT_EQ(earliest->getType(), DT_DATE);
  EXPECT_EQ(earliest->getInt(), 18000);
  EXPECT_THROW(call("sum", {dates}), IllegalArgumentException);
}

TEST(AggregateBuiltins, PairStatisticsQuantilesAndTheirArguments) {
  // A pair with a null on either side is dropped whole, so y loses its first 9 and the pairs are
  // (1,2), (2,4), (3,7), (4,9). Their products of deviations add up to 12, which gives covar 12 /
  // 3 = 4.
  VectorPtr x = doubles({1, 2, 3, ND, 4}), y = doubles({2, 4, 7, 9, 9});
  EXPECT_NEAR(call("covar", {x, y})->getDouble(), 4, 1e-12);
  EXPECT_NEAR(call("corr", {x, y})->getDouble(), 0.9965457582448798, 1e-12);
  // The dependent variable comes first: the slope of y on x is 12 / 5 = 2.4. Swapping the
  // arguments would divide by the 29 of y instead.
  EXPECT_NEAR(call("beta", {y, x})->getDouble(), 2.4, 1e-12);
  EXPECT_NEAR(call("wsum", {x, y})->getDouble(), 67, 1e-12);
  // A scalar weight applies to each element and cancels out, leaving the plain mean 2.5.
  EXPECT_NEAR(call("wavg", {x, Util::createDouble(2)})->getDouble(), 2.5, 1e-12);
  EXPECT_THROW(call("corr", {x, doubles({1, 2})}), IllegalArgumentException);
  // The default interpolation is linear: the middle of 1, 2, 3, 4 falls between 2 and 3. For
  // quantile 0.25 the position is 0.25 * 3 = 0.75, hence 1.75.
  EXPECT_NEAR(call("percentile", {x, Util::createInt(50)})->getDouble(), 2.5, 1e-12);
  EXPECT_NEAR(call("percentile", {x, Util::createInt(50), Util::createString("lower")})->getDouble(), 2, 1e-12);
  EXPECT_NEAR(call("quantile", {x, Util::createDouble(0.25)})->getDouble(), 1.75, 1e-12);
  EXPECT_THROW(call("percentile", {x, Util::createInt(101)}), IllegalArgumentException);
  EXPECT_THROW(call("quantile", {x, Util::createDouble(0.5), Util::createString("cubic")}), RuntimeException);
  EXPECT_THROW(call("quantile", {x, Util::createNullConstant(DT_DOUBLE)}), IllegalArgumentException);
  // The mean is 2 and the sample deviation is the root of 2, so the scores are -1 and 1 divided by
  // that root; the null keeps its place.
  expectDoubles(call("zscore", {doubles({1, ND, 3})}), {-std::sqrt(0.5), ND, std::sqrt(0.5)}, "zscore");
}

TEST(AggregateBuiltins, MatricesReduceColumnByColumn) {
  // The arguments are columns, then rows: two columns of three cells.
  VectorPtr m = Util::createMatrix(DT_DOUBLE, 2, 3);
  const double cells[] = {1, 2, 3, ND, 5, ND};  // column-major: (1 2 3) and (null 5 null)
  m->setDouble(0, 6, cells);
  ConstantPtr sums = call("sum", {m});
  EXPECT_TRUE(sums->isVector());
  expectDoubles(sums, {6, 5}, "sum per column");
  // Unlike sum, count does not reduce by column: it gives one number, 3 + 1 non-null cells.
  expectDoubles(call("count", {m}), {4}, "count over all cells");
  ConstantPtr cum = call("cumsum", {m});
  EXPECT_TRUE(cum->isMatrix());
  // The running sum starts afresh at the second column, whose leading null stays null instead of
  // taking over the 6.
  expectDoubles(cum, {1, 3, 6, ND, 5, 5}, "cumsum per column");
}

// Before the first non-null value the result is null, except for cumcount, which starts at 0. A
// later null repeats the previous result, except in cumrank, where a null has no rank.
TEST(CumulativeBuiltins, RunningValuesCarryOverNulls) {
  VectorPtr x = doubles({ND, 3, ND, 1, 2});
  struct Row {
    const char* name;
    std::vector<double> expected;
  };
  // cumrank is zero-based among the values seen so far: 1 ranks 0 below 3, then 2 ranks 1 between
  // them. cumvar needs two values, so it stays null until 1 joins 3, giving 2.
  const std::vector<Row> rows = {
      {"cumsum", {ND, 3, 3, 4, 6}},       {"cummax", {ND, 3, 3, 3, 3}},     {"cummin", {ND, 3, 3, 1, 1}},
      {"cumavg", {ND, 3, 3, 2, 2}},       {"cumcount", {0, 1, 1, 2, 3}},    {"cumprod", {ND, 3, 3, 3, 6}},
      {"cumvar", {ND, ND, ND, 2, 1}},     {"cumvarp", {ND, 0, 0, 1, 2.0 / 3}}, {"cumrank", {ND, 0, ND, 0, 1}},
      {"cumsum2", {ND, 9, 9, 10, 14}},
  };
  for (const auto& r : rows) expectDoubles(call(r.name, {x}), r.expected, r.name);
  expectDoubles(call("cumsum", {doubles({})}), {}, "empty");
  expectDoubles(call("cummed", {x}), {ND, 3, 3, 2, 2}, "cummed");
  expectDoubles(call("cumpercentile", {x, Util::createInt(100)}), {ND, 3, 3, 3, 3}, "cumpercentile");
  expectDoubles(call("cumnunique", {doubles({1, ND, 1, 2})}), {1, 1, 1, 2}, "cumnunique");
  VectorPtr y = doubles({ND, 6, 1, 2, 4});
  // The complete pairs are (3,6), (1,2) and (2,4). After two of them the covariance is 4 / 1,
  // after three it is 4 / 2.
  expectDoubles(call("cumcovar", {x, y}), {ND, ND, ND, 4, 2}, "cumcovar");
  expectDoubles(call("cumwsum", {x, y}), {ND, 18, 18, 20, 28}, "cumwsum");
  EXPECT_THROW(call("cumcorr", {x, doubles({1})}), IllegalArgumentException);
  EXPECT_EQ(call("cumsum", {ints({1, 2})})->getType(), DT_LONG);
  EXPECT_EQ(call("cummax", {ints({1, 2}, DT_DATE)})->getType(), DT_DATE);
}

// A window holds the current element and those before it, and yields null while it has fewer
// non-null values than minPeriods. Without that argument the whole window must be non-null, so
// msum over 3 gives just 4 + 5 + 6 = 15.
TEST(MovingBuiltins, WindowsFollowTheMinPeriodsRule) {
  VectorPtr x = doubles({1, 2, ND, 4, 5, 6});
  ConstantPtr three = Util::createInt(3), one = Util::createInt(1);
  struct Row {
    const char* name;
    std::vector<ConstantPtr> extra;
    std::vector<double> expected;
  };
  // mfirst returns the first element of the window even if it is null, hence the null for {null,
  // 4, 5}. mrank ranks the current element within its window and gives null for a null one.
  const std::vector<Row> rows = {
      {"msum", {three}, {ND, ND, ND, ND, ND, 15}},
      {"msum", {three, one}, {1, 3, 3, 6, 9, 15}},
      {"mavg", {three, Util::createInt(2)}, {ND, 1.5, 1.5, 3, 4.5, 5}},
      {"mmax", {three, one}, {1, 2, 2, 4, 5, 6}},
      {"mmin", {three, one}, {1, 1, 1, 2, 4, 4}},
      {"mcount", {three, one}, {1, 2, 2, 2, 2, 3}},
      {"mfirst", {three, one}, {1, 1, 1, 2, ND, 4}},
      {"mstd", {three}, {ND, ND, ND, ND, ND, 1}},
      {"mmed", {three, one}, {1, 1.5, 1.5, 3, 4.5, 5}},
      {"mpercentile", {Util::createInt(50), three, Util::createString("higher"), one}, {1, 2, 2, 4, 5, 5}},
      {"mrank", {Util::createBool(1), three, one}, {0, 1, ND, 1, 1, 2}},
      {"sma", {three}, {ND, ND, ND, ND, ND, 5}},
      {"ema", {Util::createInt(2)}, {ND, 1.5, ND, 1.5 * 1 / 3 + 4 * 2.0 / 3, 0, 0}},
  };
  for (const auto& r : rows) {
    std::vector<ConstantPtr> args{x};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    std::vector<double> expected = r.expected;
    // Each ema value builds on the one before, with weight 2 / (2 + 1) for the new element, so the
    // last two are computed in order here. The series starts from the mean of the first two
    // elements, 1.5, and the null at position 2 leaves the running value unchanged.
    if (std::string(r.name) == "ema") {
      expected[4] = expected[3] / 3 + 5 * 2.0 / 3;
      expected[5] = expected[4] / 3 + 6 * 2.0 / 3;
    }
    expectDoubles(call(r.name, args), expected, r.name);
  }
  expectDoubles(call("mcorr", {x, x, three, Util::createInt(2)}), {ND, 1, 1, 1, 1, 1}, "mcorr");
  VectorPtr w = doubles({1, 1, 1, 2, 2, 0});
  expectDoubles(call("mwsum", {x, w, Util::createInt(2), one}), {1, 3, 2, 8, 18, 10}, "mwsum");
  // The weight of a null element is left out of the divisor: the window {null, 4} with weights {1,
  // 2} gives 8 / 2 = 4, not 8 / 3.
  expectDoubles(call("mwavg", {x, w, Util::createInt(2), one}), {1, 1.5, 2, 4, 4.5, 5}, "mwavg");
  // The position counts from the start of the window and includes nulls: in {2, null, 4} the
  // maximum is at 2.
  expectDoubles(call("mimax", {x, three, one}), {0, 1, 1, 2, 2, 2}, "mimax");
  expectDoubles(call("msum2", {x, Util::createInt(2)}), {ND, 5, ND, ND, 41, 61}, "msum2");
  expectDoubles(call("msum", {doubles({}), three}), {}, "empty msum");
  EXPECT_EQ(call("mmax", {ints({1, 2}), one})->getType(), DT_INT);
}

TEST(MovingBuiltins, BadWindowsAndTypesAreRefused) {
  VectorPtr x = doubles({1, 2, 3});
  // In order: a zero and a negative window, minPeriods above the window and below 1, a fractional
  // window, a null one, and a vector where a scalar is needed.
  const std::vector<std::vector<ConstantPtr>> bad = {
      {x, Util::createInt(0)},
      {x, Util::createInt(-2)},
      {x, Util::createInt(2), Util::createInt(3)},
      {x, Util::createInt(2), Util::createInt(0)},
      {x, Util::createDouble(2.5)},
      {x, Util::createNullConstant(DT_INT)},
      {x, doubles({2, 3})},
  };
  for (const auto& args : bad) EXPECT_THROW(call("msum", args), IllegalArgumentException);
  EXPECT_THROW(call("mcorr", {x, doubles({1}), Util::createInt(2)}), IllegalArgumentException);
  // An untyped NULL leaves an optional parameter at its default; a typed null is refused.
  expectDoubles(call("msum", {x, Util::createInt(2), Util::nullConstant()}), {ND, 3, 5}, "NULL minPeriods");
  EXPECT_THROW(call("msum", {x, Util::createInt(2), Util::createNullConstant(DT_INT)}), IllegalArgumentException);
  // A whole-number double is an acceptable window.
  expectDoubles(call("msum", {x, Util::createDouble(2)}), {ND, 3, 5}, "double window");
}

TEST(SequenceBuiltins, ShiftsDifferencesAndRatios) {
  VectorPtr x = ints({1, 3, INT_NULL, 10});
  expectDoubles(call("prev", {x}), {ND, 1, 3, ND}, "prev");
  expectDoubles(call("next", {x}), {3, ND, 10, ND}, "next");
  // A negative step reads ahead: position 1 gets the 10 from position 3.
  expectDoubles(call("move", {x, Util::createInt(-2)}), {ND, 10, ND, ND}, "move");
  expectDoubles(call("deltas", {x}), {ND, 2, ND, ND}, "deltas");
  // A null on either side makes the result null, so the null at position 2 also blanks position 3,
  // as it does for deltas.
  expectDoubles(call("ratios", {x}), {ND, 3, ND, ND}, "ratios");
  expectDoubles(call("percentChange", {doubles({2, 3, 4}), Util::createInt(2)}), {ND, ND, 1}, "percentChange");
  EXPECT_EQ(call("prev", {x})->getType(), DT_INT);
  // The difference of two dates is a number of days, so the type changes from DATE to INT, whereas
  // prev keeps the type of its input.
  EXPECT_EQ(call("deltas", {ints({5, 7}, DT_DATE)})->getType(), DT_INT);
  EXPECT_TRUE(call("prev", {Util::createInt(4)})->isNull());
}

TEST(SequenceBuiltins, NullTestsAndFills) {
  VectorPtr x = doubles({ND, 1, ND, ND, 4, ND});
  expectDoubles(call("isNull", {x}), {1, 0, 1, 1, 0, 1}, "isNull");
  expectDoubles(call("isValid", {x}), {0, 1, 0, 0, 1, 0}, "isValid");
  EXPECT_TRUE(call("isNull", {Util::createNullConstant(DT_INT)})->getBool());
  expectDoubles(call("ffill", {x}), {ND, 1, 1, 1, 4, 4}, "ffill");
  // The limit applies to each run of nulls: of the two after 1 just the first is filled, while the
  // single null after 4 is filled.
  expectDoubles(call("ffill", {x, Util::createInt(1)}), {ND, 1, 1, ND, 4, 4}, "ffill limit");
  expectDoubles(x, {ND, 1, ND, ND, 4, ND}, "ffill leaves its input alone");
  expectDoubles(call("nullFill", {x, Util::createDouble(0)}), {0, 1, 0, 0, 4, 0}, "nullFill");
  // This call overwrites x, so the checks that need the original nulls come before it. The last
  // null survives because no later value exists to fill it.
  call("bfill!", {x});
  expectDoubles(x, {1, 1, 4, 4, 4, ND}, "bfill! in place");
  EXPECT_THROW(call("ffill", {x, Util::createInt(0)}), IllegalArgumentException);
}

TEST(MathBuiltins, ElementWiseShapesTypesAndNulls) {
  ConstantPtr root = call("sqrt", {Util::createInt(9)});
  EXPECT_TRUE(root->isScalar());
  EXPECT_EQ(root->getType(), DT_DOUBLE);
  EXPECT_EQ(root->getDouble(), 3);
  expectDoubles(call("log", {doubles({1, ND})}), {0, ND}, "log");
  ConstantPtr a = call("abs", {ints({-3, INT_NULL, 4})});
  EXPECT_EQ(a->getType(), DT_INT);
  expectDoubles(a, {3, ND, 4}, "abs");
  expectDoubles(call("signum", {doubles({-2, 0, ND, 5})}), {-1, 0, ND, 1}, "signum");
  expectDoubles(call("round", {doubles({2.345, -2.5}), Util::createInt(2)}), {2.35, -2.5}, "round 2");
  expectDoubles(call("floor", {doubles({-1.5, 2.5})}), {-2, 2}, "floor");
  // Rounding an INT keeps it an INT, whereas sqrt above turns one into a DOUBLE.
  EXPECT_EQ(call("ceil", {ints({7})})->getType(), DT_INT);
  EXPECT_THROW(call("sqrt", {Util::createString("x")}), IllegalArgumentException);
}

TEST(BuiltinRegistry, FamiliesRegisterWithTheirFlags) {
  auto& registry = FunctionRegistry::instance();
  for (const char* name : {"sum", "avg", "std", "corr", "percentile"}) EXPECT_TRUE(registry.find(name)->isAggregate()) << name;
  for (const char* name : {"cumsum", "msum", "mavg", "prev", "deltas", "ema"}) EXPECT_TRUE(registry.find(name)->isSequential()) << name;
  FunctionDefPtr fill = registry.find("ffill!");
  ASSERT_TRUE(fill);
  EXPECT_TRUE(fill->isMutableParam(0));
  // Parameters count from 0: the values, the percentage, then the window, the order in which the
  // moving tests pass them.
  EXPECT_EQ(registry.find("mpercentile")->getParam(2)->name, "window");
  std::vector<ConstantPtr> none;
  // sum needs an argument, so the empty list must be refused before the builtin reads its first
  // one.
  EXPECT_THROW(registry.find("sum")->call(nullptr, none), RuntimeException);
  // Two static registrations of one name would leave the winner to link order.
  EXPECT_EQ(registry.conflictingRegistrations(), std::vector<std::string>{});
}

}  // namespace vlm::builtin_functions_test
