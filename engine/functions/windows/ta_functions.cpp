// Builtin technical-analysis moving averages over whole series; the averages are the
// steps of engine/functions/sequential/ta_steps.h, which their sequential kernels run
// too.
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/sequential/ta_steps.h"
#include "engine/functions/windows/window_apply.h"

namespace vlm::ta_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;
using Series = std::vector<double>;

// Runs a step over every value of the series.
template <class Step>
Series stepped(const Series& x, Step step) {
  Series out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = kernels::finiteOrNull(step(x[i]));
  return out;
}

Series seededEma(const Series& x, INDEX window, double alpha) { return stepped(x, sequential::SeededEmaStep(window, alpha)); }
Series ema(const Series& x, INDEX window) { return stepped(x, sequential::emaStepOf(window)); }
Series sma(const Series& x, INDEX window) { return stepped(x, sequential::TaSmaStep(window)); }
Series dema(const Series& x, INDEX w) { return stepped(x, sequential::DemaStep(w)); }
Series tema(const Series& x, INDEX w) { return stepped(x, sequential::TemaStep(w)); }
Series trima(const Series& x, INDEX w) { return stepped(x, sequential::TrimaStep(w)); }
Series kama(const Series& x, INDEX w) { return stepped(x, sequential::KamaStep(w)); }
Series t3(const Series& x, INDEX w, double v) { return stepped(x, sequential::T3Step(w, v)); }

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
    out[i] = kernels::finiteOrNull(s / denom);
  }
  return out;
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
  double sumT = w * (w - 1.0) / 2.0, sumTT = (w - 1.0) * w * (2.0 * w - 1) / 6, denom = w * sumTT - sumT * sumT;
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

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"dema", demaFn, 2, 2, {"X", "window"}},
    {"gema", gemaFn, 3, 3, {"X", "window", "alpha"}},
    {"kama", kamaFn, 2, 2, {"X", "window"}},
    {"linearTimeTrend", linearTimeTrendFn, 2, 2, {"X", "window"}, SEQ},
    {"ma", maFn, 3, 3, {"X", "window", "maType"}, SEQ},
    {"t3", t3Fn, 2, 3, {"X", "window", "vfactor"}},
    {"talib", talibFn, 2, INT32_MAX, {"func", "args"}, SEQ},
    {"tema", temaFn, 2, 2, {"X", "window"}},
    {"trima", trimaFn, 2, 2, {"X", "window"}},
    {"trueRange", trueRangeFn, 3, 3, {"high", "low", "close"}},
    {"wilder", wilderFn, 2, 2, {"X", "window"}},
};

}  // namespace vlm::ta_functions
