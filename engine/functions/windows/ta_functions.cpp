// Builtin technical-analysis moving averages, computed as the common TA library
// computes them: exponential averages are seeded with the simple average of their
// first `window` values, chained averages start where their input starts, and the
// first outputs before enough values are null. Leading nulls are skipped (the series
// starts at its first non-null value); a later null gives null and leaves the
// average unchanged.
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/windows/window_apply.h"

namespace vlm::ta_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;
using Series = std::vector<double>;

// Exponential average with factor alpha, seeded with the mean of the first `window`
// non-null values.
Series seededEma(const Series& x, INDEX window, double alpha) {
  Series out(x.size(), DOUBLE_NULL);
  double sum = 0, ema = 0;
  INDEX seen = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (isNullValue(x[i])) continue;
    if (seen < window) {
      sum += x[i];
      if (++seen == window) out[i] = ema = sum / window;
      continue;
    }
    ema += alpha * (x[i] - ema);
    out[i] = ema;
  }
  return out;
}

Series ema(const Series& x, INDEX window) { return seededEma(x, window, 2.0 / (window + 1)); }

// Simple average of the last `window` values; null unless all of them are non-null
// (leading nulls do not count as part of the series).
Series sma(const Series& x, INDEX window) {
  Series out(x.size(), DOUBLE_NULL);
  double sum = 0;
  INDEX run = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (isNullValue(x[i])) {
      run = 0, sum = 0;
      continue;
    }
    sum += x[i];
    if (++run > window) sum -= x[i - window];
    if (run >= window) out[i] = sum / window;
  }
  return out;
}

// Linearly weighted average (weights 1 .. window, newest heaviest).
Series wma(const Series& x, INDEX window) {
  Series out(x.size(), DOUBLE_NULL);
  INDEX run = 0;
  double denom = window * (window + 1) / 2.0;
  for (size_t i = 0; i < x.size(); ++i) {
    run = isNullValue(x[i]) ? 0 : run + 1;
    if (run < window) continue;
    double s = 0;
    for (INDEX k = 0; k < window; ++k) s += (window - k) * x[i - k];
    out[i] = s / denom;
  }
  return out;
}

Series combine(const Series& a, double ka, const Series& b, double kb, const Series* c = nullptr, double kc = 0) {
  Series out(a.size(), DOUBLE_NULL);
  for (size_t i = 0; i < a.size(); ++i) {
    if (isNullValue(a[i]) || isNullValue(b[i]) || (c && isNullValue((*c)[i]))) continue;
    out[i] = ka * a[i] + kb * b[i] + (c ? kc * (*c)[i] : 0);
  }
  return out;
}

Series dema(const Series& x, INDEX w) {
  Series e1 = ema(x, w), e2 = ema(e1, w);
  return combine(e1, 2, e2, -1);
}

Series tema(const Series& x, INDEX w) {
  Series e1 = ema(x, w), e2 = ema(e1, w), e3 = ema(e2, w);
  return combine(e1, 3, e2, -3, &e3, 1);
}

// Triangular average: a simple average of a simple average.
Series trima(const Series& x, INDEX w) {
  // (w + 1) / 2 and w / 2 + 1 without overflowing at the largest windows.
  INDEX first = w / 2 + w % 2, second = w / 2 + 1;
  return sma(sma(x, first), second);
}

// Kaufman's adaptive average: the efficiency ratio over `w` steps moves the smoothing
// between 2/(2+1) and 2/(30+1); it starts from the value at position w - 1.
Series kama(const Series& x, INDEX w) {
  Series out(x.size(), DOUBLE_NULL);
  size_t begin = 0;
  while (begin < x.size() && isNullValue(x[begin])) ++begin;
  const double fast = 2.0 / 3, slow = 2.0 / 31;
  double prev = DOUBLE_NULL;
  for (size_t i = begin + w; i < x.size(); ++i) {
    double change = std::fabs(x[i] - x[i - w]), volatility = 0;
    bool valid = !isNullValue(x[i]) && !isNullValue(x[i - w]);
    for (size_t k = i - w + 1; k <= i && valid; ++k) {
      if (isNullValue(x[k]) || isNullValue(x[k - 1])) valid = false;
      else volatility += std::fabs(x[k] - x[k - 1]);
    }
    if (!valid) continue;
    if (isNullValue(prev)) prev = x[i - 1];
    double er = volatility > 0 ? change / volatility : 0;
    double sc = er * (fast - slow) + slow;
    prev += sc * sc * (x[i] - prev);
    out[i] = prev;
  }
  return out;
}

// Tillson's T3: the generalized double average applied three times.
Series t3(const Series& x, INDEX w, double v) {
  Series e1 = ema(x, w), e2 = ema(e1, w), e3 = ema(e2, w), e4 = ema(e3, w), e5 = ema(e4, w), e6 = ema(e5, w);
  double c1 = -v * v * v, c2 = 3 * v * v + 3 * v * v * v, c3 = -6 * v * v - 3 * v - 3 * v * v * v, c4 = 1 + 3 * v + v * v * v + 3 * v * v;
  Series a = combine(e6, c1, e5, c2, &e4, c3);
  return combine(a, 1, e3, c4);
}

INDEX windowArg(const char* name, const ConstantPtr& v) { return windowParam(name, "window", v); }

Series seriesArg(const char* name, const ConstantPtr& x) {
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  return allValues(name, x);
}

template <Series (*F)(const Series&, INDEX)>
ConstantPtr averageFn(const char* name, Args& a) {
  return doubleVector(F(seriesArg(name, a[0]), windowArg(name, a[1])));
}

ConstantPtr demaFn(Heap*, Args& a) { return averageFn<dema>("dema", a); }
ConstantPtr temaFn(Heap*, Args& a) { return averageFn<tema>("tema", a); }
ConstantPtr trimaFn(Heap*, Args& a) { return averageFn<trima>("trima", a); }
ConstantPtr kamaFn(Heap*, Args& a) { return averageFn<kama>("kama", a); }

ConstantPtr t3Fn(Heap*, Args& a) {
  ConstantPtr vArg = fnargs::optionalArg(a, 2);
  double v = vArg ? fnargs::doubleParam("t3", "vfactor", vArg) : 0.7;
  if (!(v >= 0 && v <= 1)) throwArgument("t3", "vfactor must be between 0 and 1.");
  return doubleVector(t3(seriesArg("t3", a[0]), windowArg("t3", a[1]), v));
}

// wilder(X, window): Wilder's smoothing, alpha = 1 / window.
ConstantPtr wilderFn(Heap*, Args& a) {
  INDEX w = windowArg("wilder", a[1]);
  return doubleVector(seededEma(seriesArg("wilder", a[0]), w, 1.0 / w));
}

// gema(X, window, alpha): an exponential average with the given smoothing factor.
ConstantPtr gemaFn(Heap*, Args& a) {
  INDEX w = windowArg("gema", a[1]);
  double alpha = fnargs::doubleParam("gema", "alpha", a[2]);
  if (!(alpha > 0 && alpha <= 1)) throwArgument("gema", "alpha must be in (0, 1].");
  return doubleVector(seededEma(seriesArg("gema", a[0]), w, alpha));
}

// ma(X, window, maType): 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 8 T3.
ConstantPtr maFn(Heap*, Args& a) {
  Series x = seriesArg("ma", a[0]);
  INDEX w = windowArg("ma", a[1]);
  long long type = fnargs::integerParam("ma", "maType", a[2]);
  switch (type) {
    case 0: return doubleVector(sma(x, w));
    case 1: return doubleVector(ema(x, w));
    case 2: return doubleVector(wma(x, w));
    case 3: return doubleVector(dema(x, w));
    case 4: return doubleVector(tema(x, w));
    case 5: return doubleVector(trima(x, w));
    case 6: return doubleVector(kama(x, w));
    case 8: return doubleVector(t3(x, w, 0.7));
    default: throwArgument("ma", "maType must be 0 (SMA), 1 (EMA), 2 (WMA), 3 (DEMA), 4 (TEMA), 5 (TRIMA), 6 (KAMA) or 8 (T3).");
  }
}

// trueRange(high, low, close): max(high - low, |high - prevClose|, |low - prevClose|);
// null at the first row.
ConstantPtr trueRangeFn(Heap*, Args& a) {
  Series h = seriesArg("trueRange", a[0]), l = seriesArg("trueRange", a[1]), c = seriesArg("trueRange", a[2]);
  if (h.size() != l.size() || h.size() != c.size()) throwArgument("trueRange", "high, low and close must have the same length.");
  Series out(h.size(), DOUBLE_NULL);
  for (size_t i = 1; i < h.size(); ++i) {
    if (isNullValue(h[i]) || isNullValue(l[i]) || isNullValue(c[i - 1])) continue;
    out[i] = std::max({h[i] - l[i], std::fabs(h[i] - c[i - 1]), std::fabs(l[i] - c[i - 1])});
  }
  return doubleVector(out);
}

// linearTimeTrend(X, window): tuple (intercept, slope) of the least-squares line of
// each window's values on 0 .. window - 1 (the intercept at the window's oldest
// position); null unless the whole window is non-null.
ConstantPtr linearTimeTrendFn(Heap*, Args& a) {
  Series x = seriesArg("linearTimeTrend", a[0]);
  INDEX w = windowArg("linearTimeTrend", a[1]);
  Series intercept(x.size(), DOUBLE_NULL), slope(x.size(), DOUBLE_NULL);
  double sumT = w * (w - 1) / 2.0, sumTT = (w - 1.0) * w * (2.0 * w - 1) / 6, denom = w * sumTT - sumT * sumT;
  INDEX run = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    run = isNullValue(x[i]) ? 0 : run + 1;
    if (run < w || w < 2) continue;
    double sy = 0, sty = 0;
    for (INDEX k = 0; k < w; ++k) sy += x[i - w + 1 + k], sty += k * x[i - w + 1 + k];
    double b = (w * sty - sumT * sy) / denom;
    slope[i] = b;
    intercept[i] = (sy - b * sumT) / w;
  }
  return Util::createVectorFrom(DT_ANY, {doubleVector(intercept), doubleVector(slope)});
}

// talib(func, args...): func over the rows after the longest run of leading rows where
// any vector argument is null; the result is padded with nulls at the front, so that
// a series starting with nulls behaves as the common TA library expects.
ConstantPtr talibFn(Heap* heap, Args& a) {
  FunctionDefPtr func = window_apply::functionArg("talib", a[0]);
  INDEX n = -1, skip = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    if (a[k]->isScalar()) continue;
    if (!a[k]->isVector()) throwArgument("talib", "The arguments of talib must be vectors or scalars.");
    if (n >= 0 && a[k]->size() != n) throwArgument("talib", "The vectors given to talib must have the same length.");
    n = a[k]->size();
  }
  if (n < 0) throwArgument("talib", "talib needs a vector argument.");
  for (; skip < n; ++skip) {
    bool anyNull = false;
    for (size_t k = 1; k < a.size(); ++k) anyNull = anyNull || (!a[k]->isScalar() && a[k]->isNull(skip));
    if (!anyNull) break;
  }
  std::vector<ConstantPtr> callArgs;
  for (size_t k = 1; k < a.size(); ++k)
    callArgs.push_back(a[k]->isScalar() ? a[k] : ConstantPtr(static_cast<Vector*>(a[k].get())->getSubVector(skip, n - skip)));
  ConstantPtr r = func->call(heap, callArgs);
  if (skip == 0 || !r->isVector() || r->size() != n - skip) return r;
  VectorPtr out = Util::createVector(r->getType(), 0, n);
  out->appendRepeat(Util::createNullValue(r->getType()), skip);
  out->append(r);
  return out;
}

const FunctionRegistrar registrars[] = {
    {"dema", demaFn, 2, 2, {"X", "window"}},
    {"gema", gemaFn, 3, 3, {"X", "window", "alpha"}},
    {"kama", kamaFn, 2, 2, {"X", "window"}},
    {"linearTimeTrend", linearTimeTrendFn, 2, 2, {"X", "window"}},
    {"ma", maFn, 3, 3, {"X", "window", "maType"}},
    {"t3", t3Fn, 2, 3, {"X", "window", "vfactor"}},
    {"talib", talibFn, 2, INT32_MAX, {"func", "args"}},
    {"tema", temaFn, 2, 2, {"X", "window"}},
    {"trima", trimaFn, 2, 2, {"X", "window"}},
    {"trueRange", trueRangeFn, 3, 3, {"high", "low", "close"}},
    {"wilder", wilderFn, 2, 2, {"X", "window"}},
};

}  // namespace vlm::ta_functions
