// The kernels of the shifts and lagged differences: prev, move (by a non-negative
// number of steps), deltas, ratios and percentChange. Shifts of values without
// fixed-width storage (text ...) and shifts into the future have no kernel.
#include "engine/functions/sequential/running_steps.h"
#include "engine/functions/sequential/typed_kernel.h"

namespace vlm::sequential {

namespace shift_step_kernels_detail {

using namespace fnargs;

KernelPtr shiftKernel(const char* name, const ConstantPtr& x, long long steps) {
  if (steps < 0 || steps > INT32_MAX || !x->isArray() || storageOf(x->getType()) == Storage::NONE) return KernelPtr();
  int type = x->getType();
  INDEX lag = static_cast<INDEX>(steps);
  return withStorage(type, name, [&](auto tag) -> KernelPtr {
    using T = decltype(tag);
    return makeKernel<T, T>(type, LagState<T>(lag),
                            [lag](LagState<T>& s, const T* const* in, INDEX n, T* out) { shiftStep(s, in[0], n, lag, out); });
  });
}

KernelPtr bindPrev(const char* name, const std::vector<ConstantPtr>& args) { return shiftKernel(name, args[0], 1); }

KernelPtr bindMove(const char* name, const std::vector<ConstantPtr>& args) {
  return shiftKernel(name, args[0], integerParam(name, "steps", args[1]));
}

KernelPtr bindDeltas(const char* name, const std::vector<ConstantPtr>& args) {
  int type = numericInput(name, args[0], true);
  // Differences of temporal values are plain counts of their unit.
  int resultType = storageOf(type) == Storage::INT && type != DT_INT     ? DT_INT
                   : storageOf(type) == Storage::LONG && type != DT_LONG ? DT_LONG
                                                                         : type;
  if (type == DT_BOOL) resultType = DT_CHAR;
  return withStorage(type, name, [&](auto tag) -> KernelPtr {
    using T = decltype(tag);
    return makeKernel<T, T>(resultType, PreviousState<T>(),
                            [](PreviousState<T>& s, const T* const* in, INDEX n, T* out) { differenceStep(s, in[0], n, out); });
  });
}

// ratios(X) and percentChange(X, [n=1]): DOUBLE results against the value `lag` before.
template <bool Percent>
KernelPtr bindLagged(const char* name, const std::vector<ConstantPtr>& args) {
  long long lag = 1;
  if (ConstantPtr lagArg = optionalArg(args, 1)) lag = integerParam(name, "n", lagArg);
  if (lag < 1 || lag > INT32_MAX) throwArgument(name, std::string("The lag of ") + name + " must be a positive integer.");
  int type = numericInput(name, args[0]);
  INDEX n = static_cast<INDEX>(lag);
  return withStorage(type, name, [&](auto tag) -> KernelPtr {
    using T = decltype(tag);
    return makeKernel<T, double>(DT_DOUBLE, LagState<T>(n), [n](LagState<T>& s, const T* const* in, INDEX rows, double* out) {
      if (Percent) laggedStep(s, in[0], rows, n, out, [](double a, double b) { return a / b - 1; });
      else laggedStep(s, in[0], rows, n, out, [](double a, double b) { return a / b; });
    });
  });
}

const KernelRegistrar registrars[] = {
    {"prev", 1, bindPrev},
    {"move", 1, bindMove},
    {"deltas", 1, bindDeltas},
    {"ratios", 1, bindLagged<false>},
    {"percentChange", 1, bindLagged<true>},
};

}  // namespace shift_step_kernels_detail

}  // namespace vlm::sequential
