// Builtin moving-window functions. A window of size w at position i covers the w
// positions ending at i; its result is null while it holds fewer than minPeriods
// non-null values (minPeriods defaults to w).
#include <cmath>

#include "engine/functions/windows/ewm_kernels.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/windows/window_kernels.h"

namespace vlm::moving_functions {

using namespace fnargs;

struct WindowArgs {
  INDEX window;
  INDEX minPeriods;
};

// The window at args[windowIndex] and the optional minPeriods at args[minIndex].
WindowArgs windowArgs(const char* name, const std::vector<ConstantPtr>& args, size_t windowIndex, size_t minIndex) {
  long long window = integerParam(name, "window", args[windowIndex]);
  ConstantPtr minArg = optionalArg(args, minIndex);
  long long minPeriods = minArg ? integerParam(name, "minPeriods", minArg) : window;
  try {
    kernels::checkWindow(window, minPeriods);
  } catch (const RuntimeException& e) {
    throwArgument(name, e.message());
  }
  return {static_cast<INDEX>(window), static_cast<INDEX>(minPeriods)};
}

// Runs kernel(const T*, n, R*) over X, each column of a matrix apart, into a
// vector of `resultType` (RSame: the input's type and storage).
struct SameStorage {};
template <class R, class Kernel>
ConstantPtr moving(const char* name, const ConstantPtr& x, bool temporalToo, int resultType, Kernel kernel) {
  int type = numericInput(name, x, temporalToo);
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    using Out = std::conditional_t<std::is_same_v<R, SameStorage>, T, R>;
    TypedArray<T> in(x);
    return transformColumns<Out>(x, in, std::is_same_v<R, SameStorage> ? type : resultType,
                                 [&](const T* src, INDEX n, Out* dst) { kernel(src, n, dst); });
  });
}

// The common shape mfunc(X, window, [minPeriods]): call(x, n, window, minPeriods, out).
template <class R, class Call>
ConstantPtr movingWith(const char* name, std::vector<ConstantPtr>& args, bool temporalToo, int resultType, Call call) {
  WindowArgs w = windowArgs(name, args, 1, 2);
  return moving<R>(name, args[0], temporalToo, resultType,
                   [&](const auto* x, INDEX n, auto* out) { call(x, n, w.window, w.minPeriods, out); });
}

#define VLM_MOVING_FN(FN, NAME, R, RTYPE, TEMPORAL, CALL)                                                   \
  ConstantPtr FN(Heap*, std::vector<ConstantPtr>& args) {                                                 \
    return movingWith<R>(NAME, args, TEMPORAL, RTYPE,                                                     \
                         [](const auto* x, INDEX n, INDEX w, INDEX mp, auto* out) { CALL(x, n, w, mp, out); }); \
  }

VLM_MOVING_FN(msumFn, "msum", double, DT_DOUBLE, false, kernels::movingSum)
VLM_MOVING_FN(mavgFn, "mavg", double, DT_DOUBLE, false, kernels::movingAverage)
VLM_MOVING_FN(mcountFn, "mcount", int, DT_INT, true, kernels::movingCount)
VLM_MOVING_FN(mprodFn, "mprod", double, DT_DOUBLE, false, kernels::movingProduct)
VLM_MOVING_FN(msum2Fn, "msum2", double, DT_DOUBLE, false, kernels::movingSumOfSquares)
VLM_MOVING_FN(mmaxFn, "mmax", SameStorage, 0, true, kernels::movingMax)
VLM_MOVING_FN(mminFn, "mmin", SameStorage, 0, true, kernels::movingMin)
VLM_MOVING_FN(mfirstFn, "mfirst", SameStorage, 0, true, kernels::movingFirst)
VLM_MOVING_FN(mlastFn, "mlast", SameStorage, 0, true, kernels::movingLast)
#undef VLM_MOVING_FN

template <bool Sample, bool Root>
ConstantPtr mspreadFn(Heap*, std::vector<ConstantPtr>& args) {
  return movingWith<double>(Sample ? (Root ? "mstd" : "mvar") : (Root ? "mstdp" : "mvarp"), args, false, DT_DOUBLE,
                            [](const auto* x, INDEX n, INDEX w, INDEX mp, double* out) {
                              kernels::movingVariance(x, n, w, mp, Sample, Root, out);
                            });
}

// mskew / mkurtosis(X, window, [biased=true], [minPeriods]).
template <bool Kurtosis>
ConstantPtr mshapeFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Kurtosis ? "mkurtosis" : "mskew";
  WindowArgs w = windowArgs(name, args, 1, 3);
  ConstantPtr biasedArg = optionalArg(args, 2);
  bool biased = biasedArg ? boolParam(name, "biased", biasedArg) : true;
  return moving<double>(name, args[0], false, DT_DOUBLE, [&](const auto* x, INDEX n, double* out) {
    if (Kurtosis) kernels::movingKurtosis(x, n, w.window, w.minPeriods, biased, out);
    else kernels::movingSkew(x, n, w.window, w.minPeriods, biased, out);
  });
}

ConstantPtr mmedFn(Heap*, std::vector<ConstantPtr>& args) {
  WindowArgs w = windowArgs("mmed", args, 1, 2);
  return moving<double>("mmed", args[0], false, DT_DOUBLE, [&w](const auto* x, INDEX n, double* out) {
    kernels::movingQuantile(x, n, w.window, w.minPeriods, 0.5, kernels::Interpolation::LINEAR, out);
  });
}

// mpercentile(X, percent, window, [interpolation='linear'], [minPeriods]).
ConstantPtr mpercentileFn(Heap*, std::vector<ConstantPtr>& args) {
  double percent = doubleParam("mpercentile", "percent", args[1]);
  if (!(percent >= 0 && percent <= 100)) throwArgument("mpercentile", "percent must be between 0 and 100.");
  WindowArgs w = windowArgs("mpercentile", args, 2, 4);
  ConstantPtr methodArg = optionalArg(args, 3);
  kernels::Interpolation method = methodArg ? kernels::parseInterpolation(stringParam("mpercentile", "interpolation", methodArg))
                                            : kernels::Interpolation::LINEAR;
  return moving<double>("mpercentile", args[0], false, DT_DOUBLE, [&](const auto* x, INDEX n, double* out) {
    kernels::movingQuantile(x, n, w.window, w.minPeriods, percent / 100, method, out);
  });
}

// mrank(X, ascending, window, [minPeriods]).
ConstantPtr mrankFn(Heap*, std::vector<ConstantPtr>& args) {
  bool ascending = boolParam("mrank", "ascending", args[1]);
  WindowArgs w = windowArgs("mrank", args, 2, 3);
  return moving<int>("mrank", args[0], true, DT_INT, [&](const auto* x, INDEX n, int* out) {
    kernels::movingRank(x, n, w.window, w.minPeriods, ascending, out);
  });
}

// mcorr / mcovar(X, Y, window, [minPeriods]) and mbeta(Y, X, window, [minPeriods]).
using PairKernel = void (*)(const double*, const double*, INDEX, INDEX, INDEX, double*);
ConstantPtr movingPair(const char* name, std::vector<ConstantPtr>& args, PairKernel kernel) {
  WindowArgs w = windowArgs(name, args, 2, 3);
  return transformPairColumns(name, args[0], args[1], [&](const double* x, const double* y, INDEX n, double* out) {
    kernel(x, y, n, w.window, w.minPeriods, out);
  });
}

ConstantPtr mcorrFn(Heap*, std::vector<ConstantPtr>& args) { return movingPair("mcorr", args, kernels::movingCorrelation); }
ConstantPtr mcovarFn(Heap*, std::vector<ConstantPtr>& args) { return movingPair("mcovar", args, kernels::movingCovariance); }
ConstantPtr mbetaFn(Heap*, std::vector<ConstantPtr>& args) { return movingPair("mbeta", args, kernels::movingBeta); }

// mwsum / mwavg(X, Y, window, [minPeriods]): X weighted by Y over each window.
template <bool Average>
ConstantPtr mweightedFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Average ? "mwavg" : "mwsum";
  WindowArgs w = windowArgs(name, args, 2, 3);
  return transformPairColumns(name, args[0], args[1], [&](const double* x, const double* y, INDEX n, double* out) {
    kernels::movingWeighted(x, y, n, w.window, w.minPeriods, Average, out);
  });
}

// mimax / mimin / mimaxLast / miminLast(X, window, [minPeriods]): the position of the
// window's extreme counted from the window's oldest position.
template <bool Max, bool Last>
ConstantPtr mextremeIndexFn(Heap*, std::vector<ConstantPtr>& args) {
  return movingWith<int>(Max ? (Last ? "mimaxLast" : "mimax") : (Last ? "miminLast" : "mimin"), args, true, DT_INT,
                         [](const auto* x, INDEX n, INDEX w, INDEX mp, int* out) {
                           kernels::movingIndexOfExtreme(x, n, w, mp, Max, Last, out);
                         });
}

// ema / sma / wma(X, window).
template <int Kind>
ConstantPtr averageFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Kind == 0 ? "ema" : Kind == 1 ? "sma" : "wma";
  WindowArgs w = windowArgs(name, args, 1, 2);
  return moving<double>(name, args[0], false, DT_DOUBLE, [&w](const auto* x, INDEX n, double* out) {
    if (Kind == 0) kernels::exponentialMovingAverage(x, n, w.window, out);
    else if (Kind == 1) kernels::movingAverage(x, n, w.window, w.window, out);
    else kernels::weightedMovingAverage(x, n, w.window, out);
  });
}

// The options of the ewm functions from args[first ...]: com, span, halfLife, alpha,
// minPeriods, adjust, ignoreNA (a missing or null argument is "not given").
kernels::EwmOptions ewmOptions(const char* name, const std::vector<ConstantPtr>& args, size_t first) {
  auto given = [&](size_t k) {
    ConstantPtr a = optionalArg(args, first + k);
    return a && !a->isNull() ? a : ConstantPtr();
  };
  auto number = [&](size_t k, const char* param) {
    ConstantPtr a = given(k);
    return a ? doubleParam(name, param, a) : NAN;
  };
  kernels::EwmOptions o;
  try {
    o.alpha = kernels::ewmAlpha(number(0, "com"), number(1, "span"), number(2, "halfLife"), number(3, "alpha"));
  } catch (const RuntimeException& e) {
    throwArgument(name, e.message());
  }
  if (ConstantPtr a = given(4)) {
    long long m = integerParam(name, "minPeriods", a);
    if (m < 0 || m > INT32_MAX) throwArgument(name, "minPeriods must not be negative.");
    o.minPeriods = static_cast<INDEX>(m);
  }
  if (ConstantPtr a = given(5)) o.adjust = boolParam(name, "adjust", a);
  if (ConstantPtr a = given(6)) o.ignoreNA = boolParam(name, "ignoreNA", a);
  return o;
}

// ewmMean / ewmVar / ewmStd(X, [com], [span], [halfLife], [alpha], [minPeriods],
// [adjust=true], [ignoreNA=false], [bias=false]).
template <int Kind>
ConstantPtr ewmFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Kind == 0 ? "ewmMean" : Kind == 1 ? "ewmVar" : "ewmStd";
  kernels::EwmOptions o = ewmOptions(name, args, 1);
  ConstantPtr biasArg = optionalArg(args, 8);
  bool bias = biasArg && !biasArg->isNull() ? boolParam(name, "bias", biasArg) : false;
  numericInput(name, args[0]);
  TypedArray<double> in(args[0]);
  return transformColumns<double>(args[0], in, DT_DOUBLE, [&](const double* x, INDEX n, double* out) {
    if (Kind == 0) {
      kernels::ewmMean(x, n, o, out);
      return;
    }
    kernels::ewmCovariance(x, x, n, o, bias, out);
    if (Kind == 2)
      for (INDEX i = 0; i < n; ++i)
        if (!isNullValue(out[i])) out[i] = std::sqrt(out[i]);
  });
}

// ewmCov / ewmCorr(X, Y, [com], [span], [halfLife], [alpha], [minPeriods], [adjust],
// [ignoreNA], [bias=false]).
template <bool Correlation>
ConstantPtr ewmPairFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Correlation ? "ewmCorr" : "ewmCov";
  kernels::EwmOptions o = ewmOptions(name, args, 2);
  ConstantPtr biasArg = optionalArg(args, 9);
  bool bias = biasArg && !biasArg->isNull() ? boolParam(name, "bias", biasArg) : false;
  return transformPairColumns(name, args[0], args[1], [&](const double* x, const double* y, INDEX n, double* out) {
    if (Correlation) kernels::ewmCorrelation(x, y, n, o, out);
    else kernels::ewmCovariance(x, y, n, o, bias, out);
  });
}

const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"ema", averageFn<0>, 2, 2, {"X", "window"}, SEQ},
    {"ewmCorr", ewmPairFn<true>, 3, 9, {"X", "Y", "com", "span", "halfLife", "alpha", "minPeriods", "adjust", "ignoreNA"}, SEQ},
    {"ewmCov", ewmPairFn<false>, 3, 10, {"X", "Y", "com", "span", "halfLife", "alpha", "minPeriods", "adjust", "ignoreNA", "bias"}, SEQ},
    {"ewmMean", ewmFn<0>, 2, 8, {"X", "com", "span", "halfLife", "alpha", "minPeriods", "adjust", "ignoreNA"}, SEQ},
    {"ewmStd", ewmFn<2>, 2, 9, {"X", "com", "span", "halfLife", "alpha", "minPeriods", "adjust", "ignoreNA", "bias"}, SEQ},
    {"ewmVar", ewmFn<1>, 2, 9, {"X", "com", "span", "halfLife", "alpha", "minPeriods", "adjust", "ignoreNA", "bias"}, SEQ},
    {"mavg", mavgFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mbeta", mbetaFn, 3, 4, {"Y", "X", "window", "minPeriods"}, SEQ},
    {"mcorr", mcorrFn, 3, 4, {"X", "Y", "window", "minPeriods"}, SEQ},
    {"mcount", mcountFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mcovar", mcovarFn, 3, 4, {"X", "Y", "window", "minPeriods"}, SEQ},
    {"mfirst", mfirstFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mimax", mextremeIndexFn<true, false>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mimaxLast", mextremeIndexFn<true, true>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mimin", mextremeIndexFn<false, false>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"miminLast", mextremeIndexFn<false, true>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mkurtosis", mshapeFn<true>, 2, 4, {"X", "window", "biased", "minPeriods"}, SEQ},
    {"mlast", mlastFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mmax", mmaxFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mmed", mmedFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mmin", mminFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mpercentile", mpercentileFn, 3, 5, {"X", "percent", "window", "interpolation", "minPeriods"}, SEQ},
    {"mprod", mprodFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mrank", mrankFn, 3, 4, {"X", "ascending", "window", "minPeriods"}, SEQ},
    {"mskew", mshapeFn<false>, 2, 4, {"X", "window", "biased", "minPeriods"}, SEQ},
    {"mstd", mspreadFn<true, true>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mstdp", mspreadFn<false, true>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"msum", msumFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"msum2", msum2Fn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mvar", mspreadFn<true, false>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mvarp", mspreadFn<false, false>, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"sma", averageFn<1>, 2, 2, {"X", "window"}, SEQ},
    {"mwavg", mweightedFn<true>, 3, 4, {"X", "Y", "window", "minPeriods"}, SEQ},
    {"mwsum", mweightedFn<false>, 3, 4, {"X", "Y", "window", "minPeriods"}, SEQ},
    {"wma", averageFn<2>, 2, 2, {"X", "window"}, SEQ},
};

}  // namespace vlm::moving_functions
