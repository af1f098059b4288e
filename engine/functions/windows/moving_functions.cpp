// Builtin moving-window functions. A window of size w at position i covers the w
// positions ending at i; its result is null while it holds fewer than minPeriods
// non-null values (minPeriods defaults to w).
#include <cmath>

#include "engine/functions/windows/ewm_kernels.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/sequential/window_parameters.h"
#include "engine/functions/windows/window_kernels.h"

namespace vlm::moving_functions {

using namespace fnargs;

using WindowArgs = sequential::WindowParameters;

// Argument positions are passed in because signatures differ: mpercentile has percent at index 1
// and interpolation at index 3, so its window sits at 2 and minPeriods at 4.
WindowArgs windowArgs(const char* name, const std::vector<ConstantPtr>& args, size_t windowIndex, size_t minIndex) {
  return sequential::windowParameters(name, args, windowIndex, minIndex);
}

// The functions that step a sequential kernel (engine/functions/sequential).
#define VLM_KERNEL_FN(FN, NAME) \
  ConstantPtr FN(Heap*, std::vector<ConstantPtr>& args) { return sequential::applyKernel(NAME, args); }
// Nothing is parsed or checked in these functions. The name string and the raw arguments go
// straight to applyKernel, so the string is the one thing that tells the functions apart and must
// stay in step with the table at the end.
VLM_KERNEL_FN(msumFn, "msum")
VLM_KERNEL_FN(mavgFn, "mavg")
VLM_KERNEL_FN(mcountFn, "mcount")
VLM_KERNEL_FN(mprodFn, "mprod")
VLM_KERNEL_FN(mmaxFn, "mmax")
VLM_KERNEL_FN(mminFn, "mmin")
VLM_KERNEL_FN(mfirstFn, "mfirst")
VLM_KERNEL_FN(mlastFn, "mlast")
VLM_KERNEL_FN(mstdFn, "mstd")
VLM_KERNEL_FN(mstdpFn, "mstdp")
VLM_KERNEL_FN(mvarFn, "mvar")
VLM_KERNEL_FN(mvarpFn, "mvarp")
VLM_KERNEL_FN(mcorrFn, "mcorr")
VLM_KERNEL_FN(mcovarFn, "mcovar")
VLM_KERNEL_FN(mbetaFn, "mbeta")
VLM_KERNEL_FN(mwavgFn, "mwavg")
VLM_KERNEL_FN(mwsumFn, "mwsum")
VLM_KERNEL_FN(emaFn, "ema")
VLM_KERNEL_FN(smaFn, "sma")
VLM_KERNEL_FN(wmaFn, "wma")
#undef VLM_KERNEL_FN

// Runs kernel(const T*, n, R*) over X, each column of a matrix apart, into a
// vector of `resultType` (RSame: the input's type and storage).
struct SameStorage {};
// R fixes the element type that the kernel writes, and resultType the data type given to the
// result; the two have to agree, as double with DT_DOUBLE or int with DT_INT. With SameStorage
// both follow the input instead, and resultType is ignored.
template <class R, class Kernel>
ConstantPtr moving(const char* name, const ConstantPtr& x, bool temporalToo, int resultType, Kernel kernel) {
  // The type found here drives the dispatch below: withStorage calls the generic lambda with a tag
  // whose C++ type becomes T, so a kernel is instantiated for each storage type and must compile
  // for all of them.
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
  // Window and minPeriods are parsed before X is looked at, so a call with both a bad window and a
  // bad X reports the window.
  WindowArgs w = windowArgs(name, args, 1, 2);
  return moving<R>(name, args[0], temporalToo, resultType,
                   [&](const auto* x, INDEX n, auto* out) { call(x, n, w.window, w.minPeriods, out); });
}

// The result is double for integer input too, since a sum of squares soon leaves the int range:
// 50000 squared is already 2500000000.
ConstantPtr msum2Fn(Heap*, std::vector<ConstantPtr>& args) {
  return movingWith<double>("msum2", args, false, DT_DOUBLE, [](const auto* x, INDEX n, INDEX w, INDEX mp, double* out) {
    kernels::movingSumOfSquares(x, n, w, mp, out);
  });
}

// mskew / mkurtosis(X, window, [biased=true], [minPeriods]).
template <bool Kurtosis>
ConstantPtr mshapeFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Kurtosis ? "mkurtosis" : "mskew";
  // The minPeriods index is 3 rather than 2, because the optional biased flag comes between it and
  // the window.
  WindowArgs w = windowArgs(name, args, 1, 3);
  ConstantPtr biasedArg = optionalArg(args, 2);
  bool biased = biasedArg ? boolParam(name, "biased", biasedArg) : true;
  return moving<double>(name, args[0], false, DT_DOUBLE, [&](const auto* x, INDEX n, double* out) {
    if (Kurtosis) kernels::movingKurtosis(x, n, w.window, w.minPeriods, biased, out);
    else kernels::movingSkew(x, n, w.window, w.minPeriods, biased, out);
  });
}

// A median is the 0.5 quantile. Linear interpolation matters when the window holds an even number
// of values: 1, 2, 4 and 10 give 3, the mean of the two middle ones.
ConstantPtr mmedFn(Heap*, std::vector<ConstantPtr>& args) {
  WindowArgs w = windowArgs("mmed", args, 1, 2);
  return moving<double>("mmed", args[0], false, DT_DOUBLE, [&w](const auto* x, INDEX n, double* out) {
    kernels::movingQuantile(x, n, w.window, w.minPeriods, 0.5, kernels::Interpolation::LINEAR, out);
  });
}

// mpercentile(X, percent, window, [interpolation='linear'], [minPeriods]).
ConstantPtr mpercentileFn(Heap*, std::vector<ConstantPtr>& args) {
  double percent = doubleParam("mpercentile", "percent", args[1]);
  // Written as a negated range test so that NaN is rejected as well: every comparison with NaN is
  // false, and the plain form percent < 0 || percent > 100 would let it through.
  if (!(percent >= 0 && percent <= 100)) throwArgument("mpercentile", "percent must be between 0 and 100.");
  WindowArgs w = windowArgs("mpercentile", args, 2, 4);
  ConstantPtr methodArg = optionalArg(args, 3);
  kernels::Interpolation method = methodArg ? kernels::parseInterpolation(stringParam("mpercentile", "interpolation", methodArg))
                                            : kernels::Interpolation::LINEAR;
  // The kernel shared with mmed takes a fraction, so percent 25 is passed as 0.25.
  return moving<double>("mpercentile", args[0], false, DT_DOUBLE, [&](const auto* x, INDEX n, double* out) {
    kernels::movingQuantile(x, n, w.window, w.minPeriods, percent / 100, method, out);
  });
}

// mrank(X, ascending, window, [minPeriods]).
ConstantPtr mrankFn(Heap*, std::vector<ConstantPtr>& args) {
  bool ascending = boolParam("mrank", "ascending", args[1]);
  WindowArgs w = windowArgs("mrank", args, 2, 3);
  // Temporal input is accepted here, unlike in the averaging functions, because a rank needs only
  // the order of the values. The output is an int whatever the type of X.
  return moving<int>("mrank", args[0], true, DT_INT, [&](const auto* x, INDEX n, int* out) {
    kernels::movingRank(x, n, w.window, w.minPeriods, ascending, out);
  });
}

// mimax / mimin / mimaxLast / miminLast(X, window, [minPeriods]): the position of the
// window's extreme counted from the window's oldest position.
template <bool Max, bool Last>
ConstantPtr mextremeIndexFn(Heap*, std::vector<ConstantPtr>& args) {
  // The two template flags pick both the name used in error messages and the kernel's behaviour,
  // so one body serves four builtins. Last decides which of several equal extremes is reported.
  // The result is a position, not a value, hence int output even for temporal X.
  return movingWith<int>(Max ? (Last ? "mimaxLast" : "mimax") : (Last ? "miminLast" : "mimin"), args, true, DT_INT,
                         [](const auto* x, INDEX n, INDEX w, INDEX mp, int* out) {
                           kernels::movingIndexOfExtreme(x, n, w, mp, Max, Last, out);
                         });
}

// The options of the ewm functions from args[first ...]: com, span, halfLife, alpha,
// minPeriods, adjust, ignoreNA (a missing or null argument is "not given").
kernels::EwmOptions ewmOptions(const char* name, const std::vector<ConstantPtr>& args, size_t first) {
  // Folds "missing" and "null" into an empty pointer, which lets callers skip an option by passing
  // null. The index k is relative to first: alpha is k = 3, so it is args[4] for ewmMean (first =
  // 1) and args[5] for ewmCov (first = 2).
  auto given = [&](size_t k) {
    ConstantPtr a = optionalArg(args, first + k);
    return a && !a->isNull() ? a : ConstantPtr();
  };
  // NaN stands for "not given", so ewmAlpha can tell an absent parameter from one given as 0,
  // which must be judged as a value.
  auto number = [&](size_t k, const char* param) {
    ConstantPtr a = given(k);
    return a ? doubleParam(name, param, a) : NAN;
  };
  kernels::EwmOptions o;
  try {
    // The four parameters are alternative ways to state one smoothing factor, so they are resolved
    // together. ewmAlpha isn't told which builtin is running; its error is caught and raised again
    // as an argument error that carries the function's name.
    o.alpha = kernels::ewmAlpha(number(0, "com"), number(1, "span"), number(2, "halfLife"), number(3, "alpha"));
  } catch (const RuntimeException& e) {
    throwArgument(name, e.message());
  }
  if (ConstantPtr a = given(4)) {
    // Read as long long and bounded by INT32_MAX before the cast, so that a huge value can't wrap
    // into a small or negative INDEX. Zero is allowed.
    long long m = integerParam(name, "minPeriods", a);
    if (m < 0 || m > INT32_MAX) throwArgument(name, "minPeriods must not be negative.");
    o.minPeriods = static_cast<INDEX>(m);
  }
  // When adjust or ignoreNA isn't given, the field keeps the default that EwmOptions was
  // constructed with.
  if (ConstantPtr a = given(5)) o.adjust = boolParam(name, "adjust", a);
  if (ConstantPtr a = given(6)) o.ignoreNA = boolParam(name, "ignoreNA", a);
  return o;
}

// ewmMean / ewmVar / ewmStd(X, [com], [span], [halfLife], [alpha], [minPeriods],
// [adjust=true], [ignoreNA=false], [bias=false]).
template <int Kind>
ConstantPtr ewmFn(Heap*, std::vector<ConstantPtr>& args) {
  // Kind is 0 for the mean, 1 for the variance and 2 for the standard deviation, which is the
  // variance followed by a square root.
  const char* name = Kind == 0 ? "ewmMean" : Kind == 1 ? "ewmVar" : "ewmStd";
  kernels::EwmOptions o = ewmOptions(name, args, 1);
  // Index 8 follows X and the seven shared options at 1 to 7. ewmMean is registered with at most 8
  // arguments, so it has no bias argument to find here.
  ConstantPtr biasArg = optionalArg(args, 8);
  bool bias = biasArg && !biasArg->isNull() ? boolParam(name, "bias", biasArg) : false;
  // Called for its check alone; the type it returns isn't needed because the column is read as
  // double in any case.
  numericInput(name, args[0]);
  TypedArray<double> in(args[0]);
  return transformColumns<double>(args[0], in, DT_DOUBLE, [&](const double* x, INDEX n, double* out) {
    if (Kind == 0) {
      kernels::ewmMean(x, n, o, out);
      return;
    }
    // The variance is the covariance of the series with itself, so x is passed twice.
    kernels::ewmCovariance(x, x, n, o, bias, out);
    // Null is an ordinary double value used as a marker, so taking its root would turn it into
    // something that no longer reads as null. Those entries are left as they are.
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
  // One place later than in ewmFn, since Y takes index 1 and shifts the options to 2 to 8. ewmCorr
  // accepts at most 9 arguments and so has no bias.
  ConstantPtr biasArg = optionalArg(args, 9);
  bool bias = biasArg && !biasArg->isNull() ? boolParam(name, "bias", biasArg) : false;
  return transformPairColumns(name, args[0], args[1], [&](const double* x, const double* y, INDEX n, double* out) {
    // The correlation takes no bias flag: the correction factor would appear in the covariance and
    // in both variances alike, and cancels in the quotient.
    if (Correlation) kernels::ewmCorrelation(x, y, n, o, out);
    else kernels::ewmCovariance(x, y, n, o, bias, out);
  });
}

// The kernel of ewmMean: the same options, the running state of ewmMeanStep.
sequential::KernelPtr bindEwmMean(const char* name, const std::vector<ConstantPtr>& args) {
  // Options and input are checked once, at binding; later steps only advance the state. The lambda
  // copies o because the kernel outlives this call, and a reference would dangle.
  kernels::EwmOptions o = ewmOptions(name, args, 1);
  numericInput(name, args[0]);
  return sequential::makeKernel<double, double>(
      DT_DOUBLE, kernels::EwmMeanState(),
      [o](kernels::EwmMeanState& s, const double* const* in, INDEX n, double* out) { kernels::ewmMeanStep(s, in[0], n, o, out); });
}

const sequential::KernelRegistrar kernelRegistrars[] = {
    {"ewmMean", 1, bindEwmMean},
};

// Must stay above the table below: objects at namespace scope in one file are initialised from top
// to bottom, and the table's entries copy this one.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

// The two numbers are the least and the greatest argument count, the latter equal to the number of
// names listed. The functions read required arguments by index without a presence check, so they
// rely on the minimum; a change in the order of the names has to be matched by the indexes used in
// the code above.
const FunctionRegistrar registrars[] = {
    {"ema", emaFn, 2, 2, {"X", "window"}, SEQ},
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
    {"mstd", mstdFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mstdp", mstdpFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"msum", msumFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"msum2", msum2Fn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mvar", mvarFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"mvarp", mvarpFn, 2, 3, {"X", "window", "minPeriods"}, SEQ},
    {"sma", smaFn, 2, 2, {"X", "window"}, SEQ},
    {"mwavg", mwavgFn, 3, 4, {"X", "Y", "window", "minPeriods"}, SEQ},
    {"mwsum", mwsumFn, 3, 4, {"X", "Y", "window", "minPeriods"}, SEQ},
    {"wma", wmaFn, 2, 2, {"X", "window"}, SEQ},
};

}  // namespace vlm::moving_functions
