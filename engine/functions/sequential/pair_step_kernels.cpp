// The kernels of the two-series moving functions: mcorr, mcovar, mbeta, mwavg, mwsum.
// Both series are read as doubles, or, where both are integral, as long long (their
// statistics exact); only positions where both are non-null count.
#include "engine/functions/sequential/moving_steps.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/sequential/window_parameters.h"

namespace vlm::sequential {

namespace pair_step_kernels_detail {

using namespace fnargs;

// The series checks of the pair functions: numeric vectors of one length. Whether both
// hold integers.
bool checkPair(const char* name, const ConstantPtr& first, const ConstantPtr& second) {
  const int a = numericInput(name, first), b = numericInput(name, second);
  if (first->isScalar() || second->isScalar() || first->size() != second->size())
    throwArgument(name, std::string("The first two arguments of ") + name + " must be vectors of the same length.");
  return integralType(a) && integralType(b);
}

// The pair kernel of a call: mfunc(X, Y, window, [minPeriods]) over series read as V.
// `swap`: the accumulator takes the second series first (mbeta(Y, X) regresses Y on X).
template <class V, class Acc>
KernelPtr bindPair(const char* name, const std::vector<ConstantPtr>& args, INDEX leastPairs, bool swap, const Acc& acc) {
  WindowParameters w = windowParameters(name, args, 2, 3);
  checkPair(name, args[0], args[1]);
  return makeKernel<V, double, 2>(
      DT_DOUBLE, PairSlideState<V, Acc>(w.window, acc),
      [w, leastPairs, swap](PairSlideState<V, Acc>& s, const V* const* in, INDEX n, double* out) {
        pairSlideStep(s, in[swap ? 1 : 0], in[swap ? 0 : 1], n, w.window, w.minPeriods, leastPairs, out);
      });
}

// make(V tag) binds the kernel of a call over series read as V: long long for two
// integral series (their statistics exact), double for others.
template <class Make>
KernelPtr bindExactPair(const char* name, const std::vector<ConstantPtr>& args, Make make) {
  return checkPair(name, args[0], args[1]) ? make(0LL) : make(0.0);
}

template <PairStatistic Statistic>
KernelPtr bindPairStatistic(const char* name, const std::vector<ConstantPtr>& args) {
  return bindExactPair(name, args, [&](auto tag) {
    using V = decltype(tag);
    PairStatAccOf<V> acc;
    acc.stat = Statistic;
    return bindPair<V>(name, args, 2, Statistic == PairStatistic::BETA, acc);
  });
}

template <bool Average>
KernelPtr bindWeighted(const char* name, const std::vector<ConstantPtr>& args) {
  return bindExactPair(name, args, [&](auto tag) {
    using V = decltype(tag);
    return bindPair<V>(name, args, 1, false, WeightedAcc<V, Average>());
  });
}

const KernelRegistrar registrars[] = {
    {"mcorr", 2, bindPairStatistic<PairStatistic::CORRELATION>},
    {"mcovar", 2, bindPairStatistic<PairStatistic::COVARIANCE>},
    {"mbeta", 2, bindPairStatistic<PairStatistic::BETA>},
    {"mwavg", 2, bindWeighted<true>},
    {"mwsum", 2, bindWeighted<false>},
};

}  // namespace pair_step_kernels_detail

}  // namespace vlm::sequential
