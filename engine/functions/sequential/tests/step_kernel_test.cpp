// Every sequential kernel gives, stepped in pieces (one row, seven rows, everything)
// and key by key within batches, exactly the values it gives over a whole series, and
// those values are the vector function's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/util/util.h"

namespace vlm::sequential::step_kernel_test {

// `n` random values of `type` (DOUBLE or INT), about one in six null.
VectorPtr randomSeries(int type, INDEX n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-50, 150);
  VectorPtr v = Util::createVector(type, n, n);
  for (INDEX i = 0; i < n; ++i) {
    bool null = rng() % 6 == 0;
    double x = value(rng);
    if (type == DT_DOUBLE) static_cast<double*>(v->getDataArray())[i] = null ? DOUBLE_NULL : x;
    else static_cast<int*>(v->getDataArray())[i] = null ? INT_NULL : static_cast<int>(x);
  }
  v->setNullFlag(true);
  return v;
}

VectorPtr slice(const ConstantPtr& v, INDEX start, INDEX length) {
  return static_cast<Vector*>(v.get())->getSubVector(start, length);
}

// The element's bits: nulls and every double bit (NaN payloads, signed zeros) count.
long long bitsOf(const ConstantPtr& v, INDEX i) {
  if (v->isNull(i)) return LLONG_MIN;
  if (v->getType() == DT_DOUBLE || v->getType() == DT_FLOAT) {
    double d = v->getDouble(i);
    long long bits;
    std::memcpy(&bits, &d, sizeof d);
    return bits;
  }
  return v->getLong(i);
}

void expectSameBits(const ConstantPtr& expected, const ConstantPtr& actual, const std::string& what) {
  ASSERT_EQ(expected->getType(), actual->getType()) << what;
  ASSERT_EQ(expected->size(), actual->size()) << what;
  for (INDEX i = 0; i < expected->size(); ++i)
    ASSERT_EQ(bitsOf(expected, i), bitsOf(actual, i)) << what << " at " << i << ": " << expected->getString(i)
                                                      << " vs " << actual->getString(i);
}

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
    out.push_back({name, {I(12)}});
  }
  for (const char* name : {"ema", "sma", "wma", "dema", "tema", "trima", "kama", "wilder"}) {
    out.push_back({name, {I(1)}});
    out.push_back({name, {I(4)}});
    out.push_back({name, {I(12)}});
  }
  for (const char* name : {"prev", "deltas", "ratios", "cumsum", "cumprod", "cummax", "cummin", "cumavg", "cumcount",
                           "cumstd", "cumstdp", "cumvar", "cumvarp"})
    out.push_back({name, {}});
  for (int steps : {0, 1, 9}) out.push_back({"move", {I(steps)}});
  auto D = [](double v) { return Util::createDouble(v); };
  out.push_back({"t3", {I(3)}});
  out.push_back({"t3", {I(2), D(0.5)}});
  out.push_back({"gema", {I(3), D(0.3)}});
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

std::vector<ConstantPtr> arguments(const Call& c, const std::vector<ConstantPtr>& series) {
  std::vector<ConstantPtr> args = series;
  args.insert(args.end(), c.parameters.begin(), c.parameters.end());
  return args;
}

TEST(SequentialKernels, TheRegistryHoldsTheStatefulFunctions) {
  std::vector<std::string> expected{"cumavg", "cumcount", "cummax", "cummin", "cumprod", "cumstd", "cumstdp", "cumsum",
                                    "cumvar", "cumvarp", "deltas", "dema", "ema", "ewmMean", "gema", "kama", "mavg", "mbeta",
                                    "mcorr", "mcount", "mcovar", "mfirst", "mlast", "mmax", "mmed", "mmin", "move",
                                    "mpercentile", "mprod", "mrank", "mstd", "mstdp", "msum", "mvar", "mvarp", "mwavg", "mwsum", "percentChange", "prev",
                                    "ratios", "sma", "t3", "tema", "trima", "wilder", "wma"};
  EXPECT_EQ(kernelNames(), expected);
  // A shift into the future and a shift of text have no kernel.
  std::vector<ConstantPtr> future{randomSeries(DT_DOUBLE, 4, 1), Util::createInt(-1)};
  EXPECT_FALSE(findKernel("move")->bind("move", future));
  std::vector<ConstantPtr> text{Util::createVectorFrom(DT_STRING, {Util::createString("a")})};
  EXPECT_FALSE(findKernel("prev")->bind("prev", text));
}

TEST(SequentialKernels, SteppingInPiecesGivesTheWholeSeriesValues) {
  const INDEX n = 60;
  for (int type : {DT_DOUBLE, DT_INT}) {
    std::vector<ConstantPtr> whole{randomSeries(type, n, 11), randomSeries(type, n, 12)};
    for (const Call& c : calls()) {
      const KernelEntry* entry = findKernel(c.name);
      ASSERT_TRUE(entry) << c.name;
      std::vector<ConstantPtr> series(whole.begin(), whole.begin() + entry->seriesCount);
      std::vector<ConstantPtr> args = arguments(c, series);
      KernelPtr kernel = entry->bind(c.name.c_str(), args);
      ASSERT_TRUE(kernel) << c.name;
      ConstantPtr expected = kernel->runSeries(series);
      // The vector function gives the same values.
      expectSameBits(expected, FunctionRegistry::instance().find(c.name)->call(nullptr, args), c.name + " builtin");
      for (INDEX piece : {1, 7, n}) {
        KernelStatePtr state = kernel->newState();
        KernelState* states[] = {state.get()};
        VectorPtr stepped = Util::createVector(kernel->resultType(), 0, n);
        for (INDEX start = 0; start < n; start += piece) {
          INDEX length = std::min(piece, n - start);
          std::vector<ConstantPtr> batch;
          for (const ConstantPtr& s : series) batch.push_back(slice(s, start, length));
          std::vector<INDEX> order(length);
          for (INDEX i = 0; i < length; ++i) order[i] = i;
          INDEX starts[] = {0, length};
          stepped->append(kernel->runBatch(batch, KeyRuns{order.data(), starts, 1, length}, states));
        }
        expectSameBits(expected, stepped, c.name + " in pieces of " + std::to_string(piece));
      }
    }
  }
}

TEST(SequentialKernels, EachKeyKeepsItsOwnStateAcrossBatches) {
  const INDEX n = 90, keys = 3, batchRows = 5;
  std::mt19937 rng(5);
  std::vector<int> keyOf(n);
  for (int& k : keyOf) k = static_cast<int>(rng() % keys);
  std::vector<ConstantPtr> whole{randomSeries(DT_DOUBLE, n, 21), randomSeries(DT_DOUBLE, n, 22)};
  for (const Call& c : calls()) {
    const KernelEntry* entry = findKernel(c.name);
    std::vector<ConstantPtr> series(whole.begin(), whole.begin() + entry->seriesCount);
    KernelPtr kernel = entry->bind(c.name.c_str(), arguments(c, series));
    std::vector<KernelStatePtr> states;
    for (INDEX k = 0; k < keys; ++k) states.push_back(kernel->newState());
    std::vector<VectorPtr> perKey(keys);
    for (INDEX k = 0; k < keys; ++k) perKey[k] = Util::createVector(kernel->resultType(), 0, n);
    for (INDEX start = 0; start < n; start += batchRows) {
      std::vector<ConstantPtr> batch;
      for (const ConstantPtr& s : series) batch.push_back(slice(s, start, batchRows));
      // Rows grouped key by key, each key's rows in row order.
      std::vector<INDEX> order, starts{0};
      std::vector<KernelState*> runStates;
      for (INDEX k = 0; k < keys; ++k) {
        INDEX before = static_cast<INDEX>(order.size());
        for (INDEX i = 0; i < batchRows; ++i)
          if (keyOf[start + i] == k) order.push_back(i);
        if (static_cast<INDEX>(order.size()) == before) continue;
        starts.push_back(static_cast<INDEX>(order.size()));
        runStates.push_back(states[k].get());
      }
      VectorPtr out = kernel->runBatch(batch, KeyRuns{order.data(), starts.data(), static_cast<INDEX>(runStates.size()), batchRows},
                                       runStates.data());
      for (INDEX i = 0; i < batchRows; ++i) perKey[keyOf[start + i]]->append(out->get(i));
    }
    for (INDEX k = 0; k < keys; ++k) {
      std::vector<INDEX> rows;
      for (INDEX i = 0; i < n; ++i)
        if (keyOf[i] == k) rows.push_back(i);
      std::vector<ConstantPtr> keySeries;
      for (const ConstantPtr& s : series)
        keySeries.push_back(static_cast<Vector*>(s.get())->getByIndices(rows.data(), static_cast<INDEX>(rows.size())));
      expectSameBits(kernel->runSeries(keySeries), perKey[k], c.name + " key " + std::to_string(k));
    }
  }
}

}  // namespace vlm::sequential::step_kernel_test
