// The time-window kernels (tmsum ... tmwsum): stepped in pieces and key by key they
// give their whole-series values, which are the builtins' values; equal times, windows
// shorter than a step and longer than a batch included.
#include <gtest/gtest.h>

#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/sequential/tests/kernel_test_support.h"

namespace vlm::sequential::time_window_kernels_test {

using namespace kernel_test_support;

// Runs a table of window calls over random series and compares the routes to a result bit for bit:
// the bound kernel over the whole series, the registered builtin, the kernel fed in pieces, and
// the kernel fed key by key. The whole-series result is the reference for the other routes, so it
// is computed first. Agreement alone would not show that the values are right, so a second test
// pins a few windows to results worked out by hand.
struct Call {
  std::string name;
  std::vector<ConstantPtr> parameters;  // after the series, the window included
};

std::vector<Call> calls() {
  auto I = [](int v) { return ConstantPtr(Util::createInt(v)); };
  auto B = [](bool v) { return ConstantPtr(Util::createBool(v)); };
  std::vector<Call> out;
  for (const char* name : {"tmsum", "tmsum2", "tmavg", "tmstd", "tmstdp", "tmvar", "tmvarp", "tmcount", "tmskew",
                           "tmkurtosis", "tmprod", "tmmed", "tmmax", "tmmin", "tmfirst", "tmlast", "tmbeta", "tmcorr",
                           "tmcovar", "tmwsum", "tmwavg"}) {
    out.push_back({name, {I(1000)}});   // the row's own time only
    out.push_back({name, {I(6000)}});
    out.push_back({name, {I(40000)}});  // longer than a batch
  }
  out.push_back({"tmskew", {I(9000), B(false)}});
  out.push_back({"tmkurtosis", {I(9000), B(false)}});
  // The percent comes before the window here, as ascending does for tmrank, so the window is not
  // at the same position in every call.
  out.push_back({"tmpercentile", {Util::createDouble(30), I(6000)}});
  out.push_back({"tmpercentile", {Util::createDouble(75), I(9000), Util::createString("lower")}});
  out.push_back({"tmrank", {B(true), I(6000)}});
  // The trailing true asks for percent, which makes the results DOUBLE shares instead of INT
  // ranks.
  out.push_back({"tmrank", {B(false), I(9000), B(true)}});
  return out;
}

TEST(TimeWindowKernels, SteppingInPiecesAndKeyByKeyGivesTheWholeSeriesValues) {
  const INDEX n = 80;
  std::vector<int> keyOf = randomKeys(n, 3, 45);
  // DT_INT sends the sums, spreads and pair statistics through their long long accumulators,
  // DT_DOUBLE through the double ones.
  for (int type : {DT_DOUBLE, DT_INT}) {
    std::vector<ConstantPtr> whole{randomTimes(n, 41), randomSeries(type, n, 42), randomSeries(type, n, 43)};
    for (const Call& c : calls()) {
      const KernelEntry* entry = findKernel(c.name);
      ASSERT_TRUE(entry) << c.name;
      // Two series (T, X) or three, for the pair and weighted functions.
      std::vector<ConstantPtr> series(whole.begin(), whole.begin() + entry->seriesCount);
      std::vector<ConstantPtr> args = series;
      args.insert(args.end(), c.parameters.begin(), c.parameters.end());
      std::string what = c.name + " " + c.parameters[c.parameters.size() - 1]->getString() + " " + getDataTypeName(type);
      KernelPtr kernel = entry->bind(c.name.c_str(), args);
      ASSERT_TRUE(kernel) << what;
      ConstantPtr expected = kernel->runSeries(series);
      expectSameBits(expected, FunctionRegistry::instance().find(c.name)->call(nullptr, args), what + " builtin");
      expectPiecesGiveTheWholeSeries(*kernel, series, expected, what);
      expectKeysKeepTheirState(*kernel, series, keyOf, 3, what);
    }
  }
}

// A few windows by hand: times 0 1 1 3 7 (seconds) and a 2-second window.
TEST(TimeWindowKernels, WindowsHoldTheRowsOfTheLastWindowOfTime) {
  ConstantPtr t = Util::createVector(DT_TIMESTAMP, 5, 5);
  long long times[] = {0, 1000, 1000, 3000, 7000};
  std::copy(times, times + 5, static_cast<long long*>(static_cast<Vector*>(t.get())->getDataArray()));
  ConstantPtr x = Util::createVector(DT_DOUBLE, 5, 5);
  double values[] = {1, 2, DOUBLE_NULL, 4, 8};
  std::copy(values, values + 5, static_cast<double*>(static_cast<Vector*>(x.get())->getDataArray()));
  // The null was written through the raw data pointer, so the flag is set by hand.
  x->setNullFlag(true);
  auto run = [&](const char* name) {
    std::vector<ConstantPtr> args{t, x, Util::createInt(2000)};
    return FunctionRegistry::instance().find(name)->call(nullptr, args)->getString();
  };
  // The window excludes its left edge: at 3000 it is (1000, 3000], so both rows at 1000 leave and
  // 4 stands alone.
  EXPECT_EQ(run("tmsum"), "[1,3,3,4,8]");
  EXPECT_EQ(run("tmcount"), "[1,2,2,1,1]");
  EXPECT_EQ(run("tmfirst"), "[1,1,1,4,8]");
  // Entering 4 drops the smaller 2 from the queue before the rows at 1000 leave.
  EXPECT_EQ(run("tmmax"), "[1,2,2,4,8]");
}

}  // namespace vlm::sequential::time_window_kernels_test
