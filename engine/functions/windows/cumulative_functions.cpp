// Builtin cumulative functions: running statistics over a vector (each column of a
// matrix). Nulls are skipped and carry the running value.
#include <algorithm>

#include "engine/functions/windows/cumulative_kernels.h"
#include "engine/functions/support/decimal_reductions.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/windows/window_kernels.h"

namespace vlm::cumulative_functions {

using namespace fnargs;

// Runs kernel(const T*, n, R*) over X into a vector of `resultType(T)`.
template <class ResultOf, class Kernel>
ConstantPtr running(const char* name, const ConstantPtr& x, bool temporalToo, ResultOf resultType, Kernel kernel) {
  // The element type is known only at run time, so withStorage turns the type code into a tag
  // value, and the generic lambda recovers the C++ type T from it with decltype. Each kernel
  // passed in must therefore compile for the storage types withStorage can pick, which is why the
  // callers write `const auto* x`.
  int type = numericInput(name, x, temporalToo);
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    // resultType gives a pair: the run-time type code of the result and a dummy value of which
    // just the C++ type is used, as R. The two must describe the same storage, because rtype
    // creates the result while the kernel writes it through an R pointer.
    auto [rtype, rtag] = resultType(type, tag);
    using R = decltype(rtag);
    TypedArray<T> in(x);
    // The kernel sees one column at a time with that column's length n, so a running value must
    // start afresh in each call.
    return transformColumns<R>(x, in, rtype, [&](const T* src, INDEX n, R* dst) { kernel(src, n, dst); });
  });
}

// Result type choices: the input's own type, DOUBLE, INT, or the running-sum type.
struct SameType {
  template <class T>
  std::pair<int, T> operator()(int type, T) const { return {type, T{}}; }
};
// Ignores the input type: sums of powers, medians and percentiles come out as DOUBLE for integer
// input too.
struct DoubleType {
  template <class T>
  std::pair<int, double> operator()(int, T) const { return {DT_DOUBLE, 0.0}; }
};
// For results that count positions or values, such as ranks and distinct counts, whatever the
// input type.
struct IntType {
  template <class T>
  std::pair<int, int> operator()(int, T) const { return {DT_INT, 0}; }
};
struct SumResultType {
  template <class T>
  std::pair<int, kernels::SumType<T>> operator()(int, T) const {
    return {std::is_floating_point_v<T> ? DT_DOUBLE : DT_LONG, kernels::SumType<T>{}};
  }
};

// The functions that step a sequential kernel (engine/functions/sequential); decimal
// sums and extremes stay in the decimal type.
ConstantPtr cumsumFn(Heap*, std::vector<ConstantPtr>& args) {
  // The decimal test comes first, so a decimal argument never reaches the sequential kernel;
  // cummax and cummin branch the same way.
  if (isDecimalValue(args[0])) return decimalRunning(args[0], DecimalRunning::SUM);
  return sequential::applyKernel("cumsum", args);
}

template <int Power>
ConstantPtr cumsumPowerFn(Heap*, std::vector<ConstantPtr>& args) {
  // Each instantiation owns one static string, built on its first call, so c_str() stays valid
  // while running uses it. Power 2 gives "cumsum2", which matches the name in the registrar table.
  static const std::string name = "cumsum" + std::to_string(Power);
  return running(name.c_str(), args[0], false, DoubleType(),
                 [](const auto* x, INDEX n, double* out) { kernels::cumulativeSumOfPowers(x, n, Power, out); });
}

ConstantPtr cummaxFn(Heap*, std::vector<ConstantPtr>& args) {
  if (isDecimalValue(args[0])) return decimalRunning(args[0], DecimalRunning::MAX);
  return sequential::applyKernel("cummax", args);
}

ConstantPtr cumminFn(Heap*, std::vector<ConstantPtr>& args) {
  if (isDecimalValue(args[0])) return decimalRunning(args[0], DecimalRunning::MIN);
  return sequential::applyKernel("cummin", args);
}

// Stamps out entry points that differ just in the kernel name. NAME is looked up by applyKernel,
// so it has to be a name that function knows, and a misspelling would not be caught at compile
// time.
#define VLM_KERNEL_FN(FN, NAME) \
  ConstantPtr FN(Heap*, std::vector<ConstantPtr>& args) { return sequential::applyKernel(NAME, args); }
VLM_KERNEL_FN(cumprodFn, "cumprod")
VLM_KERNEL_FN(cumavgFn, "cumavg")
VLM_KERNEL_FN(cumcountFn, "cumcount")
VLM_KERNEL_FN(cumstdFn, "cumstd")
VLM_KERNEL_FN(cumstdpFn, "cumstdp")
VLM_KERNEL_FN(cumvarFn, "cumvar")
VLM_KERNEL_FN(cumvarpFn, "cumvarp")
#undef VLM_KERNEL_FN

ConstantPtr cumrankFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr ascArg = optionalArg(args, 1);
  bool ascending = ascArg ? boolParam("cumrank", "ascending", ascArg) : true;
  // Temporal input is allowed here, as in cumnunique, because ranking needs an order and no
  // arithmetic on the values. The kernel receives the direction by value through the capture.
  return running("cumrank", args[0], true, IntType(),
                 [ascending](const auto* x, INDEX n, int* out) { kernels::cumulativeRank(x, n, ascending, out); });
}

// cummed(X) and cumpercentile(X, percent, [interpolation="linear"]).
ConstantPtr cummedFn(Heap*, std::vector<ConstantPtr>& args) {
  return running("cummed", args[0], false, DoubleType(), [](const auto* x, INDEX n, double* out) {
    // The median is the 0.5 quantile with linear interpolation, so after the values 1 and 4 it
    // lies halfway, at 2.5. This is why the result is DOUBLE.
    kernels::cumulativeQuantile(x, n, 0.5, kernels::Interpolation::LINEAR, out);
  });
}

ConstantPtr cumpercentileFn(Heap*, std::vector<ConstantPtr>& args) {
  double percent = doubleParam("cumpercentile", "percent", args[1]);
  // Written as a negated range test so that NaN is refused as well: both comparisons are false for
  // it, and the negation throws. The ends 0 and 100 are accepted.
  if (!(percent >= 0 && percent <= 100)) throwArgument("cumpercentile", "percent must be between 0 and 100.");
  ConstantPtr methodArg = optionalArg(args, 2);
  kernels::Interpolation method = methodArg ? kernels::parseInterpolation(stringParam("cumpercentile", "interpolation", methodArg))
                                            : kernels::Interpolation::LINEAR;
  return running("cumpercentile", args[0], false, DoubleType(), [&](const auto* x, INDEX n, double* out) {
    // The kernel takes a fraction, not a percentage: 25 becomes 0.25.
    kernels::cumulativeQuantile(x, n, percent / 100, method, out);
  });
}

ConstantPtr cumnuniqueFn(Heap*, std::vector<ConstantPtr>& args) {
  return running("cumnunique", args[0], true, IntType(), [](const auto* x, INDEX n, int* out) {
    kernels::cumulativeDistinctCount(x, n, out);
  });
}

// Running statistics of pairs: the moving-window kernels over one window as long as
// the data, so every position sees all the pairs up to it; the series read as V.
template <class V = double, class Kernel>
ConstantPtr runningPairs(const char* name, const ConstantPtr& first, const ConstantPtr& second, Kernel kernel) {
  return transformPairColumns<V>(name, first, second, [&](const V* x, const V* y, INDEX n, double* out) {
    // A window of n elements can never drop an earlier pair: with n = 1000, the last position
    // still reaches back to the first. For empty input the maximum keeps the window at 1 instead
    // of 0.
    kernel(x, y, n, std::max<INDEX>(n, 1), out);
  });
}

// The same over two integral series read as long long (their statistics exact),
// over others read as doubles: kernel(x, y, n, window, out) for either.
template <class Kernel>
ConstantPtr runningPairsExact(const char* name, const ConstantPtr& first, const ConstantPtr& second, Kernel kernel) {
  // Both series must be integral to take the exact path; one floating-point series sends both
  // through double. The difference shows beyond 2^53, where 9007199254740993 read as a double
  // becomes 9007199254740992.
  if (integralType(numericInput(name, first)) && integralType(numericInput(name, second)))
    return runningPairs<long long>(name, first, second, kernel);
  return runningPairs(name, first, second, kernel);
}

ConstantPtr cumcovarFn(Heap*, std::vector<ConstantPtr>& a) {
  // The lambda is generic because runningPairsExact compiles it for both long long and double
  // series, whichever path is taken at run time.
  return runningPairsExact("cumcovar", a[0], a[1], [](const auto* x, const auto* y, INDEX n, INDEX w, double* out) {
    kernels::movingCovariance(x, y, n, w, 1, out);
  });
}
ConstantPtr cumcorrFn(Heap*, std::vector<ConstantPtr>& a) {
  return runningPairsExact("cumcorr", a[0], a[1], [](const auto* x, const auto* y, INDEX n, INDEX w, double* out) {
    kernels::movingCorrelation(x, y, n, w, 1, out);
  });
}
ConstantPtr cumbetaFn(Heap*, std::vector<ConstantPtr>& a) {
  // The argument order matters, unlike for covariance and correlation: Y comes first and X, whose
  // variance is the divisor, second. For Y = 2X the beta is 2, while swapped arguments would give
  // 0.5.
  return runningPairsExact("cumbeta", a[0], a[1], [](const auto* y, const auto* x, INDEX n, INDEX w, double* out) {
    kernels::movingBeta(y, x, n, w, 1, out);
  });
}
// cumwsum / cumwavg: exact over two integral series (read as long long), rounded once.
template <bool Average>
ConstantPtr cumweightedFn(Heap*, std::vector<ConstantPtr>& a) {
  // Average selects both the name passed on and the kernel's mode, so the two functions share one
  // body. Here w is the weight series, taken from the second argument, and win is the window
  // length; in the lambdas above, w is the window.
  return runningPairsExact(Average ? "cumwavg" : "cumwsum", a[0], a[1],
                           [](const auto* x, const auto* w, INDEX n, INDEX win, double* out) {
                             kernels::movingWeighted(x, w, n, win, 1, Average, out);
                           });
}

// Must stay above registrars: objects at namespace scope in one source file are initialized in the
// order of their definitions, and the table reads SEQ while it is being built.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

// The two numbers are the least and most arguments accepted. The functions index args up to the
// least count without checking, as cumpercentile does with args[1], and read later ones through
// optionalArg, so the counts must change together with the code.
const FunctionRegistrar registrars[] = {
    {"cumavg", cumavgFn, 1, 1, {"X"}, SEQ},
    {"cumbeta", cumbetaFn, 2, 2, {"Y", "X"}, SEQ},
    {"cumcorr", cumcorrFn, 2, 2, {"X", "Y"}, SEQ},
    {"cumcovar", cumcovarFn, 2, 2, {"X", "Y"}, SEQ},
    {"cumcount", cumcountFn, 1, 1, {"X"}, SEQ},
    {"cummax", cummaxFn, 1, 1, {"X"}, SEQ},
    {"cummed", cummedFn, 1, 1, {"X"}, SEQ},
    {"cummin", cumminFn, 1, 1, {"X"}, SEQ},
    {"cumnunique", cumnuniqueFn, 1, 1, {"X"}, SEQ},
    {"cumpercentile", cumpercentileFn, 2, 3, {"X", "percent", "interpolation"}, SEQ},
    {"cumprod", cumprodFn, 1, 1, {"X"}, SEQ},
    {"cumrank", cumrankFn, 1, 2, {"X", "ascending"}, SEQ},
    {"cumstd", cumstdFn, 1, 1, {"X"}, SEQ},
    {"cumstdp", cumstdpFn, 1, 1, {"X"}, SEQ},
    {"cumsum", cumsumFn, 1, 1, {"X"}, SEQ},
    {"cumsum2", cumsumPowerFn<2>, 1, 1, {"X"}, SEQ},
    {"cumsum3", cumsumPowerFn<3>, 1, 1, {"X"}, SEQ},
    {"cumsum4", cumsumPowerFn<4>, 1, 1, {"X"}, SEQ},
    {"cumvar", cumvarFn, 1, 1, {"X"}, SEQ},
    {"cumvarp", cumvarpFn, 1, 1, {"X"}, SEQ},
    {"cumwavg", cumweightedFn<true>, 2, 2, {"X", "Y"}, SEQ},
    {"cumwsum", cumweightedFn<false>, 2, 2, {"X", "Y"}, SEQ},
};

}  // namespace vlm::cumulative_functions
