// The kernels of the two-series moving functions: mcorr, mcovar, mbeta, mwavg, mwsum.
// Both series are read as doubles; only positions where both are non-null count.
#include "engine/functions/sequential/moving_steps.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/sequential/window_parameters.h"

namespace vlm::sequential {

namespace pair_step_kernels_detail {

using namespace fnargs;

// The series checks of the pair functions: numeric vectors of one length.
void checkPair(const char* name, const ConstantPtr& first, const ConstantPtr& second) {
  numericInput(name, first);
  numericInput(name, second);
  if (first->isScalar() || second->isScalar() || first->size() != second->size())
    throwArgument(name, std::string("The first two arguments of ") + name + " must be vectors of the same length.");
}

// The pair kernel of a call: mfunc(X, Y, window, [minPeriods]). `swap`: the accumulator
// takes the second series first (mbeta(Y, X) regresses Y on X).
template <class Acc>
KernelPtr bindPair(const char* name, const std::vector<ConstantPtr>& args, INDEX leastPairs, bool swap, const Acc& acc) {
  WindowParameters w = windowParameters(name, args, 2, 3);
  checkPair(name, args[0], args[1]);
  return makeKernel<double, double, 2>(
      DT_DOUBLE, PairSlideState<Acc>(w.window, acc),
      [w, leastPairs, swap](PairSlideState<Acc>& s, const double* const* in, INDEX n, double* out) {
        pairSlideStep(s, in[swap ? 1 : 0], in[swap ? 0 : 1], n, w.window, w.minPeriods, leastPairs, out);
      });
}

template <PairStatistic Statistic>
KernelPtr bindPairStatistic(const char* name, const std::vector<ConstantPtr>& args) {
  PairStatAcc acc;
  acc.stat = Statistic;
  return bindPair(name, args, 2, Statistic == PairStatistic::BETA, acc);
}

template <bool Average>
KernelPtr bindWeighted(const char* name, const std::vector<ConstantPtr>& args) {
  WeightedAcc acc;
  acc.average = Average;
  return bindPair(name, args, 1, false, acc);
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
