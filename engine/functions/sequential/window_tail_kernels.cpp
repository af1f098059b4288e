// The kernels of the moving functions whose value at a position depends only on the
// values of its window (mmed, mpercentile, mrank): the state keeps the series' last
// window - 1 values, and a step runs the whole-series function over those values
// followed by the step's rows, keeping the results of the step's rows. The window of
// each of those rows, and so its value, is the one it has in the whole series.
#include <algorithm>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/sequential/window_parameters.h"
#include "engine/functions/windows/window_kernels.h"

namespace vlm::sequential {

namespace window_tail_kernels_detail {

using namespace fnargs;

template <class T, class R, class Run>
KernelPtr tailKernel(int resultType, INDEX window, Run run) {
  return makeKernel<T, R>(resultType, SeriesTail<T>(window - 1), [run](SeriesTail<T>& tail, const T* const* in, INDEX n, R* out) {
    INDEX kept = tail.size();
    std::vector<T> all(static_cast<size_t>(kept + n));
    for (INDEX k = 0; k < kept; ++k) all[static_cast<size_t>(k)] = tail.at(k);
    std::copy(in[0], in[0] + n, all.begin() + kept);
    std::vector<R> results(all.size());
    run(all.data(), kept + n, results.data());
    std::copy(results.begin() + kept, results.end(), out);
    tail.append(in[0], n);
  });
}

KernelPtr bindMedian(const char* name, const std::vector<ConstantPtr>& args) {
  WindowParameters w = windowParameters(name, args, 1, 2);
  int type = numericInput(name, args[0]);
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    return tailKernel<T, double>(DT_DOUBLE, w.window, [w](const T* x, INDEX n, double* out) {
      kernels::movingQuantile(x, n, w.window, w.minPeriods, 0.5, kernels::Interpolation::LINEAR, out);
    });
  });
}

// mpercentile(X, percent, window, [interpolation='linear'], [minPeriods]).
KernelPtr bindPercentile(const char* name, const std::vector<ConstantPtr>& args) {
  double percent = doubleParam(name, "percent", args[1]);
  if (!(percent >= 0 && percent <= 100)) throwArgument(name, "percent must be between 0 and 100.");
  WindowParameters w = windowParameters(name, args, 2, 4);
  ConstantPtr methodArg = optionalArg(args, 3);
  kernels::Interpolation method =
      methodArg ? kernels::parseInterpolation(stringParam(name, "interpolation", methodArg)) : kernels::Interpolation::LINEAR;
  int type = numericInput(name, args[0]);
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    return tailKernel<T, double>(DT_DOUBLE, w.window, [w, percent, method](const T* x, INDEX n, double* out) {
      kernels::movingQuantile(x, n, w.window, w.minPeriods, percent / 100, method, out);
    });
  });
}

// mrank(X, ascending, window, [minPeriods]).
KernelPtr bindRank(const char* name, const std::vector<ConstantPtr>& args) {
  bool ascending = boolParam(name, "ascending", args[1]);
  WindowParameters w = windowParameters(name, args, 2, 3);
  int type = numericInput(name, args[0], true);
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    return tailKernel<T, int>(DT_INT, w.window, [w, ascending](const T* x, INDEX n, int* out) {
      kernels::movingRank(x, n, w.window, w.minPeriods, ascending, out);
    });
  });
}

const KernelRegistrar registrars[] = {
    {"mmed", 1, bindMedian},
    {"mpercentile", 1, bindPercentile},
    {"mrank", 1, bindRank},
};

}  // namespace window_tail_kernels_detail

}  // namespace vlm::sequential
