// The kernels of the technical-analysis averages: dema, tema, trima, kama, t3, wilder
// and gema, over the steps the vector functions run (ta_steps.h).
#include "engine/functions/sequential/ta_steps.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/support/breadth_support.h"

namespace vlm::sequential {

namespace ta_step_kernels_detail {

using namespace fnargs;

// The series checks of the vector functions: a numeric vector.
void checkSeries(const char* name, const ConstantPtr& x) {
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  numericInput(name, x);
}

// The lambda works on the step by reference, so the sums and counts left by one call are where the
// next call continues; values must therefore arrive in row order.
template <class Step>
KernelPtr stepKernel(const Step& step) {
  return makeKernel<double, double>(DT_DOUBLE, step, [](Step& s, const double* const* in, INDEX n, double* out) {
    const double* x = in[0];
    for (INDEX i = 0; i < n; ++i) out[i] = kernels::finiteOrNull(s(x[i]));  // an infinity among the values: null
  });
}

// Fits steps that can be built from the window alone; dema with window 4 gives both its averages
// the factor 2 / 5 = 0.4.
template <class Step>
KernelPtr bindWindowed(const char* name, const std::vector<ConstantPtr>& args) {
  checkSeries(name, args[0]);
  return stepKernel(Step(breadth::windowParam(name, "window", args[1])));
}

KernelPtr bindT3(const char* name, const std::vector<ConstantPtr>& args) {
  checkSeries(name, args[0]);
  INDEX w = breadth::windowParam(name, "window", args[1]);
  ConstantPtr vArg = optionalArg(args, 2);
  double v = vArg ? doubleParam(name, "vfactor", vArg) : 0.7;
  // Written as a negation so that a NaN is refused too. At 0 the first three coefficients vanish
  // and the fourth is 1, leaving the third chained average.
  if (!(v >= 0 && v <= 1)) throwArgument(name, "vfactor must be between 0 and 1.");
  return stepKernel(T3Step(w, v));
}

KernelPtr bindWilder(const char* name, const std::vector<ConstantPtr>& args) {
  INDEX w = breadth::windowParam(name, "window", args[1]);
  checkSeries(name, args[0]);
  // The 1.0 keeps the division in floating point: window 4 gives 0.25, where an integer division
  // would give 0 and hold the average at its seed.
  return stepKernel(SeededEmaStep(w, 1.0 / w));
}

KernelPtr bindGema(const char* name, const std::vector<ConstantPtr>& args) {
  INDEX w = breadth::windowParam(name, "window", args[1]);
  double alpha = doubleParam(name, "alpha", args[2]);
  // A factor of 0 would leave the average at its seed for good, so the range is open there; the
  // negated test also refuses a NaN.
  if (!(alpha > 0 && alpha <= 1)) throwArgument(name, "alpha must be in (0, 1].");
  checkSeries(name, args[0]);
  return stepKernel(SeededEmaStep(w, alpha));
}

// The number after each name is how many leading arguments are series; the rest are parameters
// read once at bind.
const KernelRegistrar registrars[] = {
    {"dema", 1, bindWindowed<DemaStep>}, {"tema", 1, bindWindowed<TemaStep>}, {"trima", 1, bindWindowed<TrimaStep>},
    {"kama", 1, bindWindowed<KamaStep>}, {"t3", 1, bindT3},                    {"wilder", 1, bindWilder},
    {"gema", 1, bindGema},
};

}  // namespace ta_step_kernels_detail

}  // namespace vlm::sequential
