// The kernels of the cumulative functions: cumsum, cumprod, cummax, cummin, cumavg,
// cumcount, cumstd, cumstdp, cumvar, cumvarp. Decimal series keep their own running
// sums and extremes in the decimal type and have no kernel.
#include "engine/functions/sequential/running_steps.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/support/decimal_reductions.h"

namespace vlm::sequential {

namespace running_step_kernels_detail {

using namespace fnargs;

// Each kernel starts from a copy of `acc` and a null last result, which is what leading null rows
// receive. `runningStep` uses the accumulator's own `run` where it has one; for the integral mean,
// overload resolution picks the more specialised `runningStep` instead.
template <class T, class R, class Acc>
KernelPtr runningKernel(int resultType, const Acc& acc) {
  return makeKernel<T, R>(resultType, RunningState<R, Acc>(acc),
                          [](RunningState<R, Acc>& s, const T* const* in, INDEX n, R* out) { runningStep(s, in[0], n, out); });
}

// make(T tag, input type) gives the kernel of the input's storage type.
template <class Make>
KernelPtr forInput(const char* name, const ConstantPtr& x, bool temporalToo, Make make) {
  // The tag carries only the storage type, so `type` is passed beside it for kernels that must
  // return the input's own type.
  int type = numericInput(name, x, temporalToo);
  return withStorage(type, name, [&](auto tag) -> KernelPtr { return make(tag, type); });
}

KernelPtr bindSum(const char* name, const std::vector<ConstantPtr>& args) {
  if (isDecimalValue(args[0])) return KernelPtr();
  return forInput(name, args[0], false, [](auto tag, int) {
    using T = decltype(tag);
    using R = kernels::SumType<T>;
    // The type code must agree with R, the element type the step writes. For LONG values
    // LLONG_MAX, 1, -1 the results are LLONG_MAX, null, LLONG_MAX.
    return runningKernel<T, R>(std::is_floating_point_v<T> ? DT_DOUBLE : DT_LONG, RunningSumAcc<T>());
  });
}

KernelPtr bindProduct(const char* name, const std::vector<ConstantPtr>& args) {
  return forInput(name, args[0], false, [](auto tag, int) {
    using T = decltype(tag);
    // Integers are multiplied as doubles too, so products beyond 2^53 may be rounded.
    return runningKernel<T, double>(DT_DOUBLE, RunningProductAcc<T>());
  });
}

template <bool Largest>
KernelPtr bindExtreme(const char* name, const std::vector<ConstantPtr>& args) {
  if (isDecimalValue(args[0])) return KernelPtr();
  return forInput(name, args[0], true, [](auto tag, int type) {
    using T = decltype(tag);
    // An extreme is one of the input's values, so it keeps the input's type code as well as its
    // storage.
    return runningKernel<T, T>(type, RunningExtremeAcc<T, Largest>());
  });
}

KernelPtr bindAverage(const char* name, const std::vector<ConstantPtr>& args) {
  return forInput(name, args[0], false, [](auto tag, int) {
    using T = decltype(tag);
    return runningKernel<T, double>(DT_DOUBLE, RunningAverageAcc<T>());
  });
}

KernelPtr bindCount(const char* name, const std::vector<ConstantPtr>& args) {
  return forInput(name, args[0], true, [](auto tag, int) {
    using T = decltype(tag);
    // Counting bypasses `runningKernel`, whose results start null: null, 5, null, 7 must give 0,
    // 1, 1, 2.
    return makeKernel<T, int>(DT_INT, CountState(),
                              [](CountState& s, const T* const* in, INDEX n, int* out) { runningCountStep(s, in[0], n, out); });
  });
}

template <bool Sample, bool Root>
KernelPtr bindSpread(const char* name, const std::vector<ConstantPtr>& args) {
  return forInput(name, args[0], false, [](auto tag, int) {
    using T = decltype(tag);
    // The flags travel in the accumulator copied into the state. For 1, 3 `m2` ends at 2: the
    // sample variance is null, then 2 / 1 = 2; the population variance is 0, then 2 / 2 = 1.
    RunningVarianceAcc<T> acc;
    acc.sample = Sample;
    acc.stddev = Root;
    return runningKernel<T, double>(DT_DOUBLE, acc);
  });
}

// The `bindSpread` flags are sample first, then root.
const KernelRegistrar registrars[] = {
    {"cumsum", 1, bindSum},
    {"cumprod", 1, bindProduct},
    {"cummax", 1, bindExtreme<true>},
    {"cummin", 1, bindExtreme<false>},
    {"cumavg", 1, bindAverage},
    {"cumcount", 1, bindCount},
    {"cumstd", 1, bindSpread<true, true>},
    {"cumstdp", 1, bindSpread<false, true>},
    {"cumvar", 1, bindSpread<true, false>},
    {"cumvarp", 1, bindSpread<false, false>},
};

}  // namespace running_step_kernels_detail

}  // namespace vlm::sequential
