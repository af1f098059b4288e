// Builtin time-window functions tmX(T, X, window): the window at row i holds the rows
// j <= i whose time T[j] lies in (T[i] - window, T[i]]. T is a temporal or integral
// vector in ascending order; window is a count of T's unit or a duration (3d, 5m).
// Nulls in X are skipped; a window without a non-null value gives null.
// Also the function-applying forms tmoving, window and twindow.
#include <algorithm>
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/windows/range_window.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/sequential/window_parameters.h"
#include "engine/functions/windows/window_apply.h"
#include "engine/ops/operator_imp.h"

namespace vlm::time_window_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

using sequential::timeColumn;

long long windowLength(const std::string& name, const ConstantPtr& t, const ConstantPtr& window) {
  return sequential::timeWindowLength(name, t, window);
}

// The window starts of (T, window) and X read as doubles of T's length.
struct TimeWindows {
  std::vector<INDEX> start;
  std::vector<double> x;
  INDEX n = 0;
};

TimeWindows timeWindows(const std::string& name, const ConstantPtr& t, const ConstantPtr& x, const ConstantPtr& window) {
  std::vector<long long> times = timeColumn(name, t);
  TimeWindows w;
  w.x = allValues(name, x);
  if (w.x.size() != times.size()) throwArgument(name, "T and X must have the same length.");
  w.n = static_cast<INDEX>(times.size());
  w.start = range_window::timeWindowStarts(times.data(), w.n, windowLength(name, t, window));
  return w;
}

// The names of the functions whose every call steps a kernel.
constexpr char tmavg[] = "tmavg", tmbeta[] = "tmbeta", tmcorr[] = "tmcorr", tmcount[] = "tmcount", tmcovar[] = "tmcovar", tmkurtosis[] = "tmkurtosis", tmmax[] = "tmmax", tmmed[] = "tmmed", tmmin[] = "tmmin", tmpercentile[] = "tmpercentile", tmprod[] = "tmprod", tmrank[] = "tmrank", tmskew[] = "tmskew", tmstd[] = "tmstd", tmstdp[] = "tmstdp", tmsum[] = "tmsum", tmsum2[] = "tmsum2", tmvar[] = "tmvar", tmvarp[] = "tmvarp", tmwavg[] = "tmwavg", tmwsum[] = "tmwsum";

// The functions that step a sequential kernel (engine/functions/sequential/time_window_kernels.cpp),
// so that a reactive state engine gives the same values row by row.
template <const char* Name>
ConstantPtr kernelFn(Heap*, Args& a) {
  return sequential::applyKernel(Name, a);
}

// The element of X at positions[i] (-1: null), keeping X's type.
ConstantPtr gather(const ConstantPtr& x, const std::vector<int>& positions) {
  return x->get(ConstantPtr(intVector(positions)));
}

// tmfirst / tmlast(T, X, window): the window's first / last element.
template <bool First>
ConstantPtr tmEndFn(Heap*, Args& a) {
  const char* name = First ? "tmfirst" : "tmlast";
  if (ConstantPtr out = sequential::tryKernel(name, a)) return out;
  std::vector<long long> times = timeColumn(name, a[0]);
  if (!a[1]->isVector() || a[1]->size() != static_cast<INDEX>(times.size())) throwArgument(name, "T and X must have the same length.");
  std::vector<INDEX> start = range_window::timeWindowStarts(times.data(), static_cast<INDEX>(times.size()), windowLength(name, a[0], a[2]));
  std::vector<int> positions(times.size());
  for (size_t i = 0; i < times.size(); ++i) positions[i] = static_cast<int>(First ? start[i] : static_cast<INDEX>(i));
  return gather(a[1], positions);
}

// tmove(T, X, window): X at the last row whose time is at most T[i] - window.
ConstantPtr tmoveFn(Heap*, Args& a) {
  std::vector<long long> times = timeColumn("tmove", a[0]);
  if (!a[1]->isVector() || a[1]->size() != static_cast<INDEX>(times.size())) throwArgument("tmove", "T and X must have the same length.");
  long long length = windowLength("tmove", a[0], a[2]);
  std::vector<int> positions(times.size(), -1);
  long long j = -1;
  for (size_t i = 0; i < times.size(); ++i) {
    while (j + 1 < static_cast<long long>(i) && range_window::beforeWindow(times[j + 1], times[i], length)) ++j;
    positions[i] = j >= 0 && range_window::beforeWindow(times[j], times[i], length) ? static_cast<int>(j) : -1;
  }
  return gather(a[1], positions);
}

template <bool Low>
ConstantPtr tmRangeFn(Heap*, Args& a) {
  const char* name = Low ? "tmLowRange" : "tmTopRange";
  TimeWindows w = timeWindows(name, a[0], a[1], a[2]);
  return intVector(range_window::precedingRuns(range_window::OrderKeys(name, a[1]), w.start.data(), Low));
}

// tmoving(func, T, funcArgs, window): func over the rows of each time window.
ConstantPtr tmovingFn(Heap* heap, Args& a) {
  FunctionDefPtr func = window_apply::functionArg("tmoving", a[0]);
  std::vector<long long> times = timeColumn("tmoving", a[1]);
  INDEX length;
  std::vector<ConstantPtr> args = window_apply::splitArgs("tmoving", a[2], length);
  if (length != static_cast<INDEX>(times.size())) throwArgument("tmoving", "T and funcArgs must have the same length.");
  std::vector<INDEX> lo = range_window::timeWindowStarts(times.data(), length, windowLength("tmoving", a[1], a[3])), hi(lo.size());
  for (size_t i = 0; i < hi.size(); ++i) hi[i] = static_cast<INDEX>(i);
  return window_apply::applyOnRanges("tmoving", heap, func, args, lo, hi);
}

// The two ends of a range pair a:b (null ends are unbounded).
std::pair<long long, long long> rangeEnds(const std::string& name, const ConstantPtr& range, const ConstantPtr& t) {
  if (!range->isPair()) throwArgument(name, "range must be a pair such as -2:0.");
  auto end = [&](INDEX k) -> long long {
    ConstantPtr e = range->get(k);
    if (e->isNull()) return k == 0 ? LLONG_MIN / 2 : LLONG_MAX / 2;
    if (t && e->getType() == DT_DURATION) return OperatorImp::add(Util::createTemporal(t->getType(), 0), e)->getLong();
    return fnargs::integerParam(name, "range", e);
  };
  long long lo = end(0), hi = end(1);
  if (lo > hi) throwArgument(name, "The range's start must not be after its end.");
  return {lo, hi};
}

// window(func, funcArgs, range): func over rows i + a .. i + b for range a:b.
ConstantPtr windowFn(Heap* heap, Args& a) {
  FunctionDefPtr func = window_apply::functionArg("window", a[0]);
  INDEX n;
  std::vector<ConstantPtr> args = window_apply::splitArgs("window", a[1], n);
  if (n < 0) throwArgument("window", "funcArgs must hold a vector.");
  auto [d0, d1] = rangeEnds("window", a[2], nullptr);
  std::vector<INDEX> lo(n), hi(n);
  // In 128 bits, so that no offset overflows: a window past either end is empty.
  for (INDEX i = 0; i < n; ++i) {
    lo[i] = static_cast<INDEX>(std::clamp<__int128>(static_cast<__int128>(i) + d0, 0, n));
    hi[i] = static_cast<INDEX>(std::clamp<__int128>(static_cast<__int128>(i) + d1, -1, n - 1));
  }
  return window_apply::applyOnRanges("window", heap, func, args, lo, hi);
}

// twindow(func, funcArgs, T, range, [prevailing=false]): func over the rows whose time
// lies in [T[i] + a, T[i] + b]; with prevailing, a window starts at the last row at
// or before T[i] + a.
ConstantPtr twindowFn(Heap* heap, Args& a) {
  FunctionDefPtr func = window_apply::functionArg("twindow", a[0]);
  INDEX n;
  std::vector<ConstantPtr> args = window_apply::splitArgs("twindow", a[1], n);
  std::vector<long long> times = timeColumn("twindow", a[2]);
  if (n != static_cast<INDEX>(times.size())) throwArgument("twindow", "T and funcArgs must have the same length.");
  auto [d0, d1] = rangeEnds("twindow", a[3], a[2]);
  ConstantPtr prevArg = fnargs::optionalArg(a, 4);
  bool prevailing = prevArg ? fnargs::boolParam("twindow", "prevailing", prevArg) : false;
  std::vector<INDEX> lo(n), hi(n);
  for (INDEX i = 0; i < n; ++i) {
    // The bounds in 128 bits, so that no time and offset overflow them.
    const __int128 from = static_cast<__int128>(times[i]) + d0, to = static_cast<__int128>(times[i]) + d1;
    lo[i] = static_cast<INDEX>(std::lower_bound(times.begin(), times.end(), from,
                                                [](long long t, __int128 v) { return t < v; }) - times.begin());
    hi[i] = static_cast<INDEX>(std::upper_bound(times.begin(), times.end(), to,
                                                [](__int128 v, long long t) { return v < t; }) - times.begin()) - 1;
    if (prevailing && (lo[i] >= n || times[lo[i]] > from) && lo[i] > 0) {
      // The row that prevails at `from`: the last one before it, with its equal-time peers.
      long long prev = times[lo[i] - 1];
      lo[i] = static_cast<INDEX>(std::lower_bound(times.begin(), times.end(), prev) - times.begin());
    }
  }
  return window_apply::applyOnRanges("twindow", heap, func, args, lo, hi);
}

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"tmLowRange", tmRangeFn<true>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmTopRange", tmRangeFn<false>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmavg", kernelFn<tmavg>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmbeta", kernelFn<tmbeta>, 4, 4, {"T", "Y", "X", "window"}, SEQ},
    {"tmcorr", kernelFn<tmcorr>, 4, 4, {"T", "X", "Y", "window"}, SEQ},
    {"tmcount", kernelFn<tmcount>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmcovar", kernelFn<tmcovar>, 4, 4, {"T", "X", "Y", "window"}, SEQ},
    {"tmfirst", tmEndFn<true>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmkurtosis", kernelFn<tmkurtosis>, 3, 4, {"T", "X", "window", "biased"}, SEQ},
    {"tmlast", tmEndFn<false>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmmax", kernelFn<tmmax>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmmed", kernelFn<tmmed>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmmin", kernelFn<tmmin>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmove", tmoveFn, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmoving", tmovingFn, 4, 4, {"func", "T", "funcArgs", "window"}, SEQ},
    {"tmpercentile", kernelFn<tmpercentile>, 4, 5, {"T", "X", "percent", "window", "interpolation"}, SEQ},
    {"tmprod", kernelFn<tmprod>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmrank", kernelFn<tmrank>, 4, 5, {"T", "X", "ascending", "window", "percent"}, SEQ},
    {"tmskew", kernelFn<tmskew>, 3, 4, {"T", "X", "window", "biased"}, SEQ},
    {"tmstd", kernelFn<tmstd>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmstdp", kernelFn<tmstdp>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmsum", kernelFn<tmsum>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmsum2", kernelFn<tmsum2>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmvar", kernelFn<tmvar>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmvarp", kernelFn<tmvarp>, 3, 3, {"T", "X", "window"}, SEQ},
    {"tmwavg", kernelFn<tmwavg>, 4, 4, {"T", "X", "Y", "window"}, SEQ},
    {"tmwsum", kernelFn<tmwsum>, 4, 4, {"T", "X", "Y", "window"}, SEQ},
    {"twindow", twindowFn, 4, 5, {"func", "funcArgs", "T", "range", "prevailing"}},
    {"window", windowFn, 3, 3, {"func", "funcArgs", "range"}},
};

}  // namespace vlm::time_window_functions
