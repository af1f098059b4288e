// Every sequential kernel gives, stepped in pieces (one row, seven rows, everything)
// and key by key within batches, exactly the values it gives over a whole series, and
// those values are the vector function's.
#include <gtest/gtest.h>

#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/sequential/tests/kernel_test_support.h"
#include "engine/util/util.h"

namespace vlm::sequential::step_kernel_test {

using namespace kernel_test_support;

// Runs one table of calls through two tests: stepping a single series in pieces, and stepping
// several keys mixed within batches. A call holds only its parameters; the registry entry says how
// many series the kernel takes, and the two are joined into the argument list for bind and for the
// vector function. Two further tests stand apart from the table: one pins the registry's list of
// names, the other steps shifts over texts, blobs and decimals, whose results are compared as
// strings.
struct Call {
  std::string name;
  std::vector<ConstantPtr> parameters;  // after the series
};

// Each kernel with its edges: a window of one, minPeriods below the window, a window
// longer than the batches, lags.
std::vector<Call> calls() {
  auto I = [](int v) { return Util::createInt(v); };
  std::vector<Call> out;
  for (const char* name : {"msum", "mavg", "mcount", "mprod", "mmax", "mmin", "mfirst", "mlast", "mstd", "mstdp", "mvar",
                           "mvarp", "mcorr", "mcovar", "mbeta", "mwavg", "mwsum", "mmed"}) {
    out.push_back({name, {I(1)}});
    out.push_back({name, {I(3), I(2)}});
    // Twelve rows exceed both the pieces of 7 and the keyed batches of 5, so a window has to be
    // carried over more than one batch boundary.
    out.push_back({name, {I(12)}});
  }
  // These take a window but are called without minPeriods. Chained averages need the most rows:
  // with window 12, tema's three averages first give a value at the 12th, 23rd and 34th non-null
  // value, which the 60 rows of the stepping test leave room for.
  for (const char* name : {"ema", "sma", "wma", "dema", "tema", "trima", "kama", "wilder"}) {
    out.push_back({name, {I(1)}});
    out.push_back({name, {I(4)}});
    out.push_back({name, {I(12)}});
  }
  for (const char* name : {"prev", "deltas", "ratios", "cumsum", "cumprod", "cummax", "cummin", "cumavg", "cumcount",
                           "cumstd", "cumstdp", "cumvar", "cumvarp"})
    out.push_back({name, {}});
  // A shift of 0 gives the row itself, 1 reaches just over a batch edge, and 9 reaches back past a
  // whole batch of 5 or 7 rows.
  for (int steps : {0, 1, 9}) out.push_back({"move", {I(steps)}});
  auto D = [](double v) { return Util::createDouble(v); };
  // Without a second parameter t3 falls back to its default factor of 0.7; the next call sets the
  // factor.
  out.push_back({"t3", {I(3)}});
  out.push_back({"t3", {I(2), D(0.5)}});
  out.push_back({"gema", {I(3), D(0.3)}});
  // A null constant holds the place of an optional parameter that is not given, so that later ones
  // can be passed by position.
  auto N = Util::createNullConstant(DT_DOUBLE);
  out.push_back({"ewmMean", {D(1.5)}});
  out.push_back({"ewmMean", {N, D(4), N, N, I(3), Util::createBool(0), Util::createBool(1)}});
  out.push_back({"mpercentile", {D(30), I(3)}});
  out.push_back({"mpercentile", {D(75), I(12), Util::createString("lower"), I(2)}});
  out.push_back({"mrank", {Util::createBool(1), I(3)}});
  out.push_back({"mrank", {Util::createBool(0), I(12), I(2)}});
  for (int lag : {1, 3}) out.push_back({"percentChange", {I(lag)}});
  return out;
}

// The series go first because bind finds them at the front of the list, followed by the
// parameters.
std::vector<ConstantPtr> arguments(const Call& c, const std::vector<ConstantPtr>& series) {
  std::vector<ConstantPtr> args = series;
  args.insert(args.end(), c.parameters.begin(), c.parameters.end());
  return args;
}

TEST(SequentialKernels, TheRegistryHoldsTheStatefulFunctions) {
  // Vectors are compared element by element, so the names must stand in the sorted order shown; a
  // newly registered kernel fails this test until its name is put in its place.
  std::vector<std::string> expected{"conditionalIterate", "cumavg", "cumcount", "cummax", "cummin", "cumprod",
                                    "cumstd", "cumstdp", "cumsum", "cumvar", "cumvarp", "deltas", "dema", "ema",
                                    "ewmMean", "gema", "genericStateIterate", "genericTStateIterate", "kama", "mavg",
                                    "mbeta", "mcorr", "mcount", "mcovar", "mfirst", "mlast", "mmax", "mmed", "mmin",
                                    "move", "mpercentile", "mprod", "mrank", "mstd", "mstdp", "msum", "mvar",
                                    "mvarp", "mwavg", "mwsum", "percentChange", "prev", "ratios", "sma",
                                    "stateIterate", "t3", "tema", "tmavg", "tmbeta", "tmcorr", "tmcount", "tmcovar",
                                    "tmfirst", "tmkurtosis", "tmlast", "tmmax", "tmmed", "tmmin", "tmpercentile",
                                    "tmprod", "tmrank", "tmskew", "tmstd", "tmstdp", "tmsum", "tmsum2", "tmvar",
                                    "tmvarp", "tmwavg", "tmwsum", "trima", "wilder", "wma"};
  EXPECT_EQ(kernelNames(), expected);
  // A shift into the future has no kernel.
  std::vector<ConstantPtr> future{randomSeries(DT_DOUBLE, 4, 1), Util::createInt(-1)};
  // Bind answers with an empty kernel here instead of throwing, so a caller has to test the result
  // before using it.
  EXPECT_FALSE(findKernel("move")->bind("move", future));
}

// Shifts of values without fixed-width storage step as those of numbers do, each result
// the value `steps` rows before in the key's rows, carried from batch to batch.
TEST(SequentialKernels, ShiftsOfTextsAndOtherWideValuesStepAsTheVectorFunction) {
  const INDEX n = 40;
  VectorPtr numbers = randomSeries(DT_INT, n, 31);
  for (const char* cast : {"string", "symbol", "blob", "decimal64"}) {
    std::vector<ConstantPtr> castArgs{numbers};
    // The decimal cast needs a scale as its second argument; the other casts take the values
    // alone.
    if (std::string(cast) == "decimal64") castArgs.push_back(Util::createInt(3));
    ConstantPtr values = FunctionRegistry::instance().find(cast)->call(nullptr, castArgs);
    for (const Call& c : {Call{"prev", {}}, Call{"move", {Util::createInt(0)}}, Call{"move", {Util::createInt(3)}}}) {
      std::vector<ConstantPtr> series{values};
      std::vector<ConstantPtr> args = arguments(c, series);
      KernelPtr kernel = findKernel(c.name)->bind(c.name.c_str(), args);
      ASSERT_TRUE(kernel) << c.name << " of " << cast;
      ConstantPtr expected = kernel->runSeries(series);
      // Compared as text, since the bit comparison of the shared checks reads elements as doubles
      // or longs and does not suit strings and blobs.
      EXPECT_EQ(expected->getString(), FunctionRegistry::instance().find(c.name)->call(nullptr, args)->getString());
      KernelStatePtr state = kernel->newState();
      KernelState* states[] = {state.get()};
      std::string stepped;
      // Forty rows make five pieces of 7 and a last one of 5. One state serves them all, so a
      // shift of 3 must find the first three results of each later piece in what the previous
      // piece left.
      for (INDEX start = 0; start < n; start += 7) {
        INDEX length = std::min<INDEX>(7, n - start);
        std::vector<INDEX> order(static_cast<size_t>(length));
        for (INDEX i = 0; i < length; ++i) order[static_cast<size_t>(i)] = i;
        INDEX starts[] = {0, length};
        VectorPtr out = kernel->runBatch({slice(values, start, length)}, KeyRuns{order.data(), starts, 1, length}, states);
        // The marker keeps a null apart from an empty text, and the comma keeps neighbouring
        // values from running together.
        for (INDEX i = 0; i < length; ++i) stepped += out->getString(i) + (out->isNull(i) ? "<null>" : "") + ",";
      }
      std::string whole;
      for (INDEX i = 0; i < n; ++i) whole += expected->getString(i) + (expected->isNull(i) ? "<null>" : "") + ",";
      EXPECT_EQ(stepped, whole) << c.name << " of " << cast;
      EXPECT_EQ(expected->getType(), values->getType());
      // A decimal has to come back with the scale it went in with, which the element type alone
      // would not show.
      EXPECT_EQ(expected->getScale(), values->getScale());
    }
  }
}

TEST(SequentialKernels, SteppingInPiecesGivesTheWholeSeriesValues) {
  const INDEX n = 60;
  // Integer series go through the same calls as doubles, which also tests the reading of integer
  // input and its nulls.
  for (int type : {DT_DOUBLE, DT_INT}) {
    // Two series are made for kernels such as mcorr; the entry's seriesCount below decides whether
    // the second is used.
    std::vector<ConstantPtr> whole{randomSeries(type, n, 11), randomSeries(type, n, 12)};
    for (const Call& c : calls()) {
      const KernelEntry* entry = findKernel(c.name);
      // A fatal assertion, because the next line reads through the entry.
      ASSERT_TRUE(entry) << c.name;
      std::vector<ConstantPtr> series(whole.begin(), whole.begin() + entry->seriesCount);
      std::vector<ConstantPtr> args = arguments(c, series);
      KernelPtr kernel = entry->bind(c.name.c_str(), args);
      ASSERT_TRUE(kernel) << c.name;
      ConstantPtr expected = kernel->runSeries(series);
      // The vector function gives the same values.
      expectSameBits(expected, FunctionRegistry::instance().find(c.name)->call(nullptr, args), c.name + " builtin");
      expectPiecesGiveTheWholeSeries(*kernel, series, expected, c.name);
    }
  }
}

TEST(SequentialKernels, EachKeyKeepsItsOwnStateAcrossBatches) {
  // Ninety rows over three keys give each about thirty, in batches of 5 where a key may have
  // several rows or none; a key that is absent from a batch must keep its state untouched until it
  // returns.
  const INDEX n = 90, keys = 3;
  std::vector<int> keyOf = randomKeys(n, keys, 5);
  std::vector<ConstantPtr> whole{randomSeries(DT_DOUBLE, n, 21), randomSeries(DT_DOUBLE, n, 22)};
  for (const Call& c : calls()) {
    const KernelEntry* entry = findKernel(c.name);
    std::vector<ConstantPtr> series(whole.begin(), whole.begin() + entry->seriesCount);
    KernelPtr kernel = entry->bind(c.name.c_str(), arguments(c, series));
    // The reference here is the kernel's own whole-series run over each key's rows; the test above
    // is the one that ties such runs to the vector function.
    expectKeysKeepTheirState(*kernel, series, keyOf, keys, c.name);
  }
}

}  // namespace vlm::sequential::step_kernel_test
