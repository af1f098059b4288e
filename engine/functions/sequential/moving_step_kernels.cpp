// The kernels of the one-series moving functions: msum, mavg, mcount, mprod, mmax,
// mmin, mfirst, mlast, mstd, mstdp, mvar, mvarp, ema, sma and wma.
#include "engine/functions/sequential/moving_steps.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/sequential/window_parameters.h"

namespace vlm::sequential {

namespace moving_step_kernels_detail {

using namespace fnargs;

// A window accumulator run by slideStep.
template <class T, class R, class Acc>
KernelPtr slideKernel(int resultType, WindowParameters w, const Acc& acc) {
  // The state built here is the initial one, holding an empty tail and a copy of acc. The step
  // captures w by value because the kernel outlives the binder's locals.
  return makeKernel<T, R>(resultType, SlideState<T, Acc>(w.window, acc),
                          [w](SlideState<T, Acc>& s, const T* const* in, INDEX n, R* out) {
                            slideStep(s, in[0], n, w.window, w.minPeriods, out);
                          });
}

// make(T tag, input type) gives the kernel of the input's storage type.
template <class Make>
KernelPtr forInput(const char* name, const ConstantPtr& x, bool temporalToo, Make make) {
  int type = numericInput(name, x, temporalToo);
  // Only the tag's type matters, since it fixes T at compile time. The input's own type goes along
  // separately, so that a kernel returning the input's values can keep a temporal type that shares
  // its storage with a plain integer.
  return withStorage(type, name, [&](auto tag) -> KernelPtr { return make(tag, type); });
}

template <bool Average>
KernelPtr bindSum(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], false, [&](auto tag, int) {
    using T = decltype(tag);
    // Both functions slide the same sum, and Average decides whether it is divided by the count of
    // non-null values. With window 3 and minPeriods 1, the values 1, null, 3 give msum 4 and mavg
    // 4 / 2 = 2.
    return slideKernel<T, double>(DT_DOUBLE, w, SumAcc<T>{Average});
  });
}

KernelPtr bindCount(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], true, [&](auto tag, int) {
    using T = decltype(tag);
    // slideStep applies minPeriods here too: with minPeriods 2, a window holding one value gives
    // null, not 1.
    return slideKernel<T, int>(DT_INT, w, CountAcc<T>());
  });
}

KernelPtr bindProduct(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], false, [&](auto tag, int) {
    using T = decltype(tag);
    return slideKernel<T, double>(DT_DOUBLE, w, ProductAcc<T>());
  });
}

template <bool Sample, bool Root>
KernelPtr bindSpread(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], false, [&](auto tag, int) {
    using T = decltype(tag);
    // The flags must be set before slideKernel copies acc into the initial state, as nothing sets
    // them afterwards.
    VarianceAcc<T> acc;
    acc.sample = Sample;
    acc.stddev = Root;
    return slideKernel<T, double>(DT_DOUBLE, w, acc);
  });
}

template <bool Max>
KernelPtr bindExtreme(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], true, [&](auto tag, int type) {
    using T = decltype(tag);
    // The result has the input's type, since an extreme is one of the input's own values.
    return makeKernel<T, T>(type, ExtremeState<T>(w.window), [w](ExtremeState<T>& s, const T* const* in, INDEX n, T* out) {
      auto emit = [out](INDEX i, const auto* best, long long) { out[i] = best ? best->value : nullValueOf<T>(); };
      // The comparison is the only difference between mmax and mmin. Passing true for latest lets
      // an equal newer value replace the older candidate, which leaves the extreme unchanged. For
      // mmax with window 3 over 5, 3, 4, 2: the 4 drops the 3, and at the 2 the 5 leaves the
      // window, so the result is 4.
      if (Max) extremeStep(s, in[0], n, w.window, w.minPeriods, true, [](T a, T b) { return a > b; }, emit);
      else extremeStep(s, in[0], n, w.window, w.minPeriods, true, [](T a, T b) { return a < b; }, emit);
    });
  });
}

template <bool First>
KernelPtr bindPick(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], true, [&](auto tag, int type) {
    using T = decltype(tag);
    return makeKernel<T, T>(type, PickState<T>(w.window), [w](PickState<T>& s, const T* const* in, INDEX n, T* out) {
      // The pick is by position and does not skip nulls: with window 3 and minPeriods 1, the
      // values null, 2, 3 give mfirst null and mlast 3.
      pickStep(s, in[0], n, w.window, w.minPeriods, First, out);
    });
  });
}

// ema / sma / wma(X, window).
KernelPtr bindEma(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], false, [&](auto tag, int) {
    using T = decltype(tag);
    // The state has no tail because values never leave an exponential average. w.minPeriods is not
    // passed on: the seed itself waits for a full window of non-null values. With window 3, the
    // values 1, 2, 3, 5 give null, null, 2, then 0.5 * 5 + 0.5 * 2 = 3.5.
    return makeKernel<T, double>(DT_DOUBLE, EmaState(), [w](EmaState& s, const T* const* in, INDEX n, double* out) {
      emaStep(s, in[0], n, w.window, out);
    });
  });
}

KernelPtr bindSma(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  // This overrides any minPeriods from the arguments, so one null in the window makes the result
  // null, where mavg may still average the rest.
  w.minPeriods = w.window;
  return forInput(name, args[0], false, [&](auto tag, int) {
    using T = decltype(tag);
    return slideKernel<T, double>(DT_DOUBLE, w, SumAcc<T>{true});
  });
}

KernelPtr bindWma(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  return forInput(name, args[0], false, [&](auto tag, int) {
    using T = decltype(tag);
    return makeKernel<T, double>(DT_DOUBLE, WmaState<T>(w.window), [w](WmaState<T>& s, const T* const* in, INDEX n, double* out) {
      // wmaStep chooses exact integer or centred floating sums from T, and requires a full window
      // without nulls. With window 3, the values 1, 2, 4 give (1 * 1 + 2 * 2 + 3 * 4) / 6 = 17 /
      // 6.
      wmaStep(s, in[0], n, w.window, out);
    });
  });
}

// Constructing this array registers the functions. The 1 is the series count: tryKernel passes
// only the first argument to the run, and outputKernel accepts only such one-series entries as
// iteration functions.
const KernelRegistrar registrars[] = {
    {"msum", 1, bindSum<false>},          {"mavg", 1, bindSum<true>},
    {"mcount", 1, bindCount},             {"mprod", 1, bindProduct},
    {"mmax", 1, bindExtreme<true>},       {"mmin", 1, bindExtreme<false>},
    {"mfirst", 1, bindPick<true>},        {"mlast", 1, bindPick<false>},
    {"mstd", 1, bindSpread<true, true>},  {"mstdp", 1, bindSpread<false, true>},
    {"mvar", 1, bindSpread<true, false>}, {"mvarp", 1, bindSpread<false, false>},
    {"ema", 1, bindEma},                  {"sma", 1, bindSma},
    {"wma", 1, bindWma},
};

}  // namespace moving_step_kernels_detail

}  // namespace vlm::sequential
