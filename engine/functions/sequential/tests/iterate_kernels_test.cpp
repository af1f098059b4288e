// The iteration kernels (stateIterate, conditionalIterate, genericStateIterate,
// genericTStateIterate): stepped in pieces and key by key they give their
// whole-series values, which are the builtins' values; a batch whose times go back is
// refused before any state changes.
#include <gtest/gtest.h>

#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/sequential/tests/kernel_test_support.h"
#include "engine/script/script_class.h"
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::sequential::iterate_kernels_test {

using namespace kernel_test_support;

// Binds iteration kernels to random series and compares them with the builtins, with stepping in
// pieces and with stepping three mixed keys. The fixture builds a table of calls, each split into
// the series, which are cut into batches, and the parameters, which are fixed at bind. The tests
// join the two for bind and for the builtin, but hand only the series to runSeries and runBatch.
// One test steps a kernel by hand around a refused batch, and the last runs scripts whose
// arguments must be refused.
class IterateKernels : public script::test_support::ScriptTest {
 protected:
  struct Call {
    std::string name;
    std::vector<ConstantPtr> series;
    std::vector<ConstantPtr> parameters;
  };

  // Fixed seeds make every run see the same values. The order of the rows matters: the test of
  // times going back takes its call by index.
  std::vector<Call> calls(INDEX n) {
    ConstantPtr x = randomSeries(DT_DOUBLE, n, 31), initial = randomSeries(DT_DOUBLE, n, 32);
    ConstantPtr t = randomTimes(n, 33);
    // The condition is computed by a script, so the series has to be a script variable first; its
    // values are whole numbers from about -50 to 149, which gives both outcomes of c > 40.
    define("c", randomSeries(DT_INT, n, 34));
    ConstantPtr cond = run("c > 40");  // nulls stay null
    auto I = [](int v) { return ConstantPtr(Util::createInt(v)); };
    auto D = [](double v) { return ConstantPtr(Util::createDouble(v)); };
    return {
        {"stateIterate", {x, initial}, {I(3), run("mavg{, 3}"), D(0.4)}},
        {"stateIterate", {x, initial}, {I(1), run("ema{, 4}"), D(1)}},
        {"stateIterate", {x, initial}, {I(2), run("cumavg"), D(0)}},
        {"stateIterate", {x, initial}, {I(2), run("mcount{, 3}"), D(0.5)}},
        {"stateIterate", {x, initial}, {I(12), run("mmed{, 4, 2}"), D(0.7)}},
        {"conditionalIterate", {cond, x}, {run("mlast{, 1}")}},
        {"conditionalIterate", {cond, x}, {run("msum{, 4, 1}")}},
        {"genericStateIterate", {x, initial}, {I(0), run("(y, v) -> y * 0.5 + v")}},
        {"genericStateIterate", {x, initial}, {I(3), run("(w, v) -> avg(w) - v")}},
        {"genericTStateIterate", {t, x, initial}, {run("5s"), run("(w, v) -> sum(w) * 0.1 + v")}},
        {"genericTStateIterate", {t, x, initial}, {I(2000), run("(w, v) -> count(w) + v")}},
    };
  }
};

// Series come first and parameters after them, the order of the script call, because bind and the
// builtin both take one flat list.
std::vector<ConstantPtr> joined(const std::vector<ConstantPtr>& a, const std::vector<ConstantPtr>& b) {
  std::vector<ConstantPtr> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST_F(IterateKernels, SteppingInPiecesAndKeyByKeyGivesTheWholeSeriesValues) {
  const INDEX n = 60;
  std::vector<int> keyOf = randomKeys(n, 3, 35);
  for (const Call& c : calls(n)) {
    std::vector<ConstantPtr> args = joined(c.series, c.parameters);
    // Several calls share a name, so the last parameter tells them apart in a failure; for
    // stateIterate it is the coefficient, which differs in all five rows.
    std::string what = c.name + "(" + c.parameters[c.parameters.size() - 1]->getString() + ")";
    KernelPtr kernel = findKernel(c.name)->bind(c.name.c_str(), args);
    ASSERT_TRUE(kernel) << what;
    ConstantPtr expected = kernel->runSeries(c.series);
    // Once the whole-series values match the builtin's, the two checks below tie the stepped
    // values to the builtin as well.
    expectSameBits(expected, FunctionRegistry::instance().find(c.name)->call(nullptr, args), what + " builtin");
    expectPiecesGiveTheWholeSeries(*kernel, c.series, expected, what);
    expectKeysKeepTheirState(*kernel, c.series, keyOf, 3, what);
  }
}

TEST_F(IterateKernels, ABatchWhoseTimesGoBackChangesNoState) {
  const INDEX n = 20;
  Call c = calls(n)[9];
  // Stops the test if the table is reordered, since the steps below rely on the series being time,
  // value and initial, in that order.
  ASSERT_EQ(c.name, "genericTStateIterate");
  KernelPtr kernel = findKernel(c.name)->bind(c.name.c_str(), joined(c.series, c.parameters));
  KernelStatePtr state = kernel->newState();
  KernelState* states[] = {state.get()};
  std::vector<INDEX> order(n);
  for (INDEX i = 0; i < n; ++i) order[i] = i;
  // Steps one batch for a single key: the order is the identity and the only run covers rows 0 to
  // length. The times are passed separately, so the same values can go with good or bad times.
  auto step = [&](INDEX start, INDEX length, const ConstantPtr& times) {
    std::vector<ConstantPtr> batch{slice(times, start, length), slice(c.series[1], start, length), slice(c.series[2], start, length)};
    INDEX starts[] = {0, length};
    return kernel->runBatch(batch, KeyRuns{order.data(), starts, 1, length}, states);
  };
  VectorPtr stepped = step(0, 10, c.series[0]);
  // The second batch's first rows are fine, its last row goes back before the first batch.
  VectorPtr backwards = static_cast<Vector*>(c.series[0].get())->getSubVector(0, n);
  // Time 0 lies far below the other times, so only row 19 is out of order.
  static_cast<long long*>(backwards->getDataArray())[n - 1] = 0;
  // Rows 10 to 18 are acceptable by themselves, so a kernel that updated its state row by row
  // before meeting row 19 would be caught by the comparison at the end.
  EXPECT_THROW(step(10, 10, backwards), std::exception);
  // The same ten rows again with their proper times, on the same state; anything the refused batch
  // left behind would change these values.
  stepped->append(step(10, 10, c.series[0]));
  expectSameBits(kernel->runSeries(c.series), stepped, "after a refused batch");
}

TEST_F(IterateKernels, TheArgumentsAreChecked) {
  run("x = 1.0 2.0 3.0");
  // Each script is paired with the text expected of its error. Where iterateFunc is refused, sum
  // gives one value for the whole series, mcorr still has two open arguments, and the lambda is no
  // moving or cumulative function.
  expectErrors({
      {"stateIterate(x, 0.0, 0, mavg{, 2}, 0.5)", "initialWindow must be a positive integer"},
      {"stateIterate(x, 0.0, 1, mavg{, 2}, 1.5)", "combineCoeff must be between 0 and 1"},
      {"stateIterate(x, 0.0, 1, sum, 0.5)", "iterateFunc must be a function of one series"},
      {"stateIterate(x, 0.0, 1, mcorr{, , 3}, 0.5)", "iterateFunc must be a function of one series"},
      {"stateIterate(x, 0.0, 1, (v) -> v, 0.5)", "iterateFunc must be a function of one series"},
      {"stateIterate(x, 0.0, 1, mavg{, 0}, 0.5)", "window"},
      {"stateIterate(x, 1.0 2.0, 1, mavg{, 2}, 0.5)", "X and initial must be vectors of the same length"},
      {"conditionalIterate(1 2 3, x, mlast{, 1})", "cond must be a Boolean vector"},
      {"genericStateIterate(x, 0.0, -1, (w, v) -> v)", "window must be a non-negative integer"},
      {"genericStateIterate(x, 0.0, 1, (v) -> v)", "func must take two arguments"},
      {"genericStateIterate(x, 0.0, 1, (w, v) -> [v, v])", "func must return one number per row"},
      {"genericTStateIterate(3 2 1, x, 0.0, 2, (w, v) -> v)", "T must be in ascending order"},
      {"genericTStateIterate(1 2 3, x, 0.0, 2s, (w, v) -> v)", "A duration window needs a temporal T"},
      {"conditionalFilter(x, x, 1 2)", "filterMap must be a dictionary"},
  });
}

}  // namespace vlm::sequential::iterate_kernels_test
