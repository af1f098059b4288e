// More moving-window builtins: absolute deviation, first / last non-null values,
// streaks, simple regression per window and window positions. Windows follow the
// moving-window rule: the window at i covers the `window` positions ending at i;
// results are null while it holds fewer than minPeriods (default window) non-null
// values.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/windows/range_window.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/windows/window_apply.h"
#include "engine/values/array_vector.h"

namespace vlm::moving_breadth_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

struct CountWindows {
  INDEX window, minPeriods;
  std::vector<INDEX> start;
};

// window at args[w] and the optional minPeriods at args[m], for a series of n values.
CountWindows countWindows(const char* name, const Args& a, size_t w, size_t m, INDEX n) {
  CountWindows cw;
  cw.window = windowParam(name, "window", a[w]);
  ConstantPtr mp = fnargs::optionalArg(a, m);
  cw.minPeriods = mp ? windowParam(name, "minPeriods", mp) : cw.window;
  if (cw.minPeriods > cw.window) throwArgument(name, "minPeriods must not exceed window.");
  cw.start = range_window::countWindowStarts(n, cw.window);
  return cw;
}

std::vector<double> seriesOf(const char* name, const ConstantPtr& x) {
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  return allValues(name, x);
}

// mmad(X, window, [useMedian=false], [minPeriods]): mean absolute deviation from the
// window's mean, or median absolute deviation from its median.
ConstantPtr mmadFn(Heap*, Args& a) {
  std::vector<double> x = seriesOf("mmad", a[0]);
  CountWindows w = countWindows("mmad", a, 1, 3, static_cast<INDEX>(x.size()));
  ConstantPtr medArg = fnargs::optionalArg(a, 2);
  bool useMedian = medArg ? fnargs::boolParam("mmad", "useMedian", medArg) : false;
  std::vector<double> out(x.size());
  range_window::windowGeneric(x.data(), static_cast<INDEX>(x.size()), w.start.data(), w.minPeriods,
                              [&](const double* v, INDEX c) { return kernels::absoluteDeviationOf(v, c, useMedian); }, out.data());
  return doubleVector(out);
}

// The position of the first / last element of each window that is neither null nor
// k (-1 when none), with the window's start.
template <bool First>
std::vector<int> notPositions(const char* name, const Args& a, size_t kIndex, size_t minIndex, std::vector<INDEX>& start) {
  const ConstantPtr& x = a[0];
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  INDEX n = x->size();
  CountWindows w = countWindows(name, a, 1, minIndex, n);
  ConstantPtr k = fnargs::optionalArg(a, kIndex);
  std::vector<bool> usable(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) {
    bool ok = !x->isNull(i);
    if (ok && k) ok = !x->get(i)->equal(k) && x->get(i)->getString() != k->getString();
    usable[i] = ok;
  }
  std::vector<int> positions(static_cast<size_t>(n), -1);
  INDEX valid = 0, lo = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (!x->isNull(i)) ++valid;
    for (; lo < w.start[i]; ++lo) valid -= x->isNull(lo) ? 0 : 1;
    if (valid < w.minPeriods) continue;
    if (First) {
      for (INDEX j = w.start[i]; j <= i; ++j)
        if (usable[j]) {
          positions[i] = static_cast<int>(j);
          break;
        }
    } else {
      for (INDEX j = i; j >= w.start[i]; --j)
        if (usable[j]) {
          positions[i] = static_cast<int>(j);
          break;
        }
    }
  }
  start = w.start;
  return positions;
}

// mfirstNot / mlastNot(X, window, [k], [minPeriods]): the window's first / last element
// that is neither null nor k, of X's type.
template <bool First>
ConstantPtr mNotFn(Heap*, Args& a) {
  std::vector<INDEX> start;
  std::vector<int> positions = notPositions<First>(First ? "mfirstNot" : "mlastNot", a, 2, 3, start);
  return a[0]->get(ConstantPtr(intVector(positions)));
}

// mifirstNot / milastNot(X, window, [minPeriods]): that element's position counted
// from the window's oldest position.
template <bool First>
ConstantPtr miNotFn(Heap*, Args& a) {
  std::vector<INDEX> start;
  std::vector<int> positions = notPositions<First>(First ? "mifirstNot" : "milastNot", a, 99, 2, start);
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = positions[i] < 0 ? INT_NULL : positions[i] - static_cast<int>(start[i]);
  return intVector(positions);
}

// The length of the longest run of consecutive positive values ending at or before i
// within the window's positions.
ConstantPtr mmaxPositiveStreakFn(Heap*, Args& a) {
  std::vector<double> x = seriesOf("mmaxPositiveStreak", a[0]);
  INDEX n = static_cast<INDEX>(x.size());
  CountWindows w = countWindows("mmaxPositiveStreak", a, 1, 99, n);
  std::vector<int> out(x.size());
  for (INDEX i = 0; i < n; ++i) {
    int best = 0, run = 0;
    for (INDEX j = w.start[i]; j <= i; ++j) {
      run = !isNullValue(x[j]) && x[j] > 0 ? run + 1 : 0;
      best = std::max(best, run);
    }
    out[i] = i - w.start[i] + 1 < w.window ? INT_NULL : best;
  }
  return intVector(out);
}

// Simple least squares of y on x over one window's complete pairs: alpha, beta, and
// the mean squared residual.
struct LineFit {
  double alpha = DOUBLE_NULL, beta = DOUBLE_NULL, mse = DOUBLE_NULL;
};

LineFit fitLine(const double* y, const double* x, INDEX from, INDEX to, INDEX minPeriods) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  INDEX c = 0;
  for (INDEX j = from; j <= to; ++j) {
    if (isNullValue(x[j]) || isNullValue(y[j])) continue;
    ++c, sx += x[j], sy += y[j];
  }
  LineFit f;
  if (c < minPeriods || c < 2) return f;
  double mx = sx / c, my = sy / c;
  for (INDEX j = from; j <= to; ++j) {
    if (isNullValue(x[j]) || isNullValue(y[j])) continue;
    sxx += (x[j] - mx) * (x[j] - mx), sxy += (x[j] - mx) * (y[j] - my), syy += (y[j] - my) * (y[j] - my);
  }
  if (sxx <= 0) return f;
  f.beta = sxy / sxx;
  f.alpha = my - f.beta * mx;
  f.mse = std::max(0.0, syy - f.beta * sxy) / c;
  return f;
}

template <bool Mse>
ConstantPtr lineFn(Heap*, Args& a) {
  const char* name = Mse ? "mmse" : "mslr";
  std::vector<double> y = seriesOf(name, a[0]), x = seriesOf(name, a[1]);
  if (x.size() != y.size()) throwArgument(name, "Y and X must have the same length.");
  INDEX n = static_cast<INDEX>(x.size());
  CountWindows w = countWindows(name, a, 2, 3, n);
  std::vector<double> alpha(x.size()), beta(x.size()), mse(x.size());
  for (INDEX i = 0; i < n; ++i) {
    LineFit f = fitLine(y.data(), x.data(), w.start[i], i, w.minPeriods);
    alpha[i] = f.alpha, beta[i] = f.beta, mse[i] = f.mse;
  }
  if (Mse) return doubleVector(mse);
  return Util::createVectorFrom(DT_ANY, {doubleVector(alpha), doubleVector(beta)});
}

// An INT array vector of the given rows.
ConstantPtr intRows(const std::vector<std::vector<int>>& rows) {
  std::vector<int> ends, flat;
  for (const auto& r : rows) {
    flat.insert(flat.end(), r.begin(), r.end());
    ends.push_back(static_cast<int>(flat.size()));
  }
  return new ArrayVector(intVector(ends), intVector(flat));
}

// Refuses n rows of count(i) positions each that together would hold more positions
// than one vector can, before any is gathered.
template <class Count>
void checkPositionCount(const char* name, INDEX n, Count count) {
  long long total = 0;
  for (INDEX i = 0; i < n && total <= INT32_MAX; ++i) total += count(i);
  if (total > INT32_MAX) throwArgument(name, std::string(name) + " would make a vector of more than 2147483647 elements.");
}

// movingWindowIndex(X, window, [fixed=false]): the positions of each window; with
// fixed, windows at the start are padded with nulls to `window` positions.
ConstantPtr movingWindowIndexFn(Heap*, Args& a) {
  if (!a[0]->isVector()) throwArgument("movingWindowIndex", "X must be a vector.");
  INDEX n = a[0]->size();
  CountWindows w = countWindows("movingWindowIndex", a, 1, 99, n);
  ConstantPtr fixedArg = fnargs::optionalArg(a, 2);
  bool fixed = fixedArg ? fnargs::boolParam("movingWindowIndex", "fixed", fixedArg) : false;
  checkPositionCount("movingWindowIndex", n, [&](INDEX i) { return fixed ? w.window : i - w.start[i] + 1; });
  std::vector<std::vector<int>> rows(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) {
    if (fixed)
      for (INDEX k = i - w.start[i] + 1; k < w.window; ++k) rows[i].push_back(INT_NULL);
    for (INDEX j = w.start[i]; j <= i; ++j) rows[i].push_back(static_cast<int>(j));
  }
  return intRows(rows);
}

// movingTopNIndex(X, window, top, [ascending=true], [fixed=false]): positions of each
// window's `top` smallest (largest) values, in that order.
ConstantPtr movingTopNIndexFn(Heap*, Args& a) {
  seriesOf("movingTopNIndex", a[0]);
  const range_window::OrderKeys x("movingTopNIndex", a[0]);
  INDEX n = x.size();
  CountWindows w = countWindows("movingTopNIndex", a, 1, 99, n);
  INDEX top = windowParam("movingTopNIndex", "top", a[2]);
  ConstantPtr ascArg = fnargs::optionalArg(a, 3), fixedArg = fnargs::optionalArg(a, 4);
  bool ascending = ascArg ? fnargs::boolParam("movingTopNIndex", "ascending", ascArg) : true;
  bool fixed = fixedArg ? fnargs::boolParam("movingTopNIndex", "fixed", fixedArg) : false;
  std::vector<INDEX> valid(static_cast<size_t>(n) + 1, 0);  // valid[i]: the non-null values before position i
  for (INDEX i = 0; i < n; ++i) valid[i + 1] = valid[i] + !x.null(i);
  checkPositionCount("movingTopNIndex", n, [&](INDEX i) { return fixed ? top : std::min(top, valid[i + 1] - valid[w.start[i]]); });
  std::vector<std::vector<int>> rows(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) {
    for (INDEX p : range_window::topPositions(x, w.start[i], i, top, ascending, true)) rows[i].push_back(static_cast<int>(p));
    while (fixed && static_cast<INDEX>(rows[i].size()) < top) rows[i].push_back(INT_NULL);
  }
  return intRows(rows);
}

// lowRange / topRange(X): how many values right before each one are, without
// interruption, above (low) / below (top) it. mLowRange / mTopRange(X, window) look
// back at most window - 1 positions.
template <bool Low, bool Windowed>
ConstantPtr rangeFn(Heap*, Args& a) {
  const char* name = Windowed ? (Low ? "mLowRange" : "mTopRange") : (Low ? "lowRange" : "topRange");
  seriesOf(name, a[0]);
  const range_window::OrderKeys x(name, a[0]);
  INDEX n = x.size();
  std::vector<INDEX> start = Windowed ? countWindows(name, a, 1, 99, n).start : std::vector<INDEX>(static_cast<size_t>(n), 0);
  std::vector<int> counts = range_window::precedingRuns(x, start.data(), Low);
  return intVector(counts);
}

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"lowRange", rangeFn<true, false>, 1, 1, {"X"}},
    {"mLowRange", rangeFn<true, true>, 2, 2, {"X", "window"}},
    {"mTopRange", rangeFn<false, true>, 2, 2, {"X", "window"}},
    {"mfirstNot", mNotFn<true>, 2, 4, {"X", "window", "k", "minPeriods"}, SEQ},
    {"mifirstNot", miNotFn<true>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"milastNot", miNotFn<false>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mlastNot", mNotFn<false>, 2, 4, {"X", "window", "k", "minPeriods"}, SEQ},
    {"mmad", mmadFn, 2, 4, {"X", "window", "useMedian", "minPeriods"}, SEQ},
    {"mmaxPositiveStreak", mmaxPositiveStreakFn, 2, 2, {"X", "window"}, SEQ},
    {"mmse", lineFn<true>, 3, 4, {"Y", "X", "window", "minPeriods"}, SEQ},
    {"movingTopNIndex", movingTopNIndexFn, 3, 5, {"X", "window", "top", "ascending", "fixed"}, SEQ},
    {"movingWindowIndex", movingWindowIndexFn, 2, 3, {"X", "window", "fixed"}, SEQ},
    {"mslr", lineFn<false>, 3, 4, {"Y", "X", "window", "minPeriods"}, SEQ},
    {"topRange", rangeFn<false, false>, 1, 1, {"X"}, SEQ},
};

}  // namespace vlm::moving_breadth_functions
