// Exponentially weighted statistics over contiguous doubles, computed as pandas'
// ewm().mean(), .var(), .cov() and .corr() compute them.
//
// alpha is the smoothing factor (0 < alpha <= 1). With `adjust` the weights are
// (1 - alpha)^k over all past values; without it the recursion
// y = (1 - alpha) * y + alpha * x runs. With `ignoreNA` a null does not age the
// weights of the values before it. A position is null until minPeriods non-null
// values (pairs for cov and corr) have been seen.
#pragma once

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

struct EwmOptions {
  double alpha = 0.5;
  INDEX minPeriods = 0;
  bool adjust = true;
  bool ignoreNA = false;
};

// The smoothing factor of exactly one of com (>= 0), span (>= 1), halfLife (> 0) and
// alpha (0 < alpha <= 1); a NaN stands for "not given". Throws otherwise.
double ewmAlpha(double com, double span, double halfLife, double alpha);

// The running state of ewmMean over one series: stepping it over the pieces of a
// series gives what one call over the whole series gives.
struct EwmMeanState {
  bool started = false, have = false;
  double weighted = 0, oldWeight = 1;
  INDEX seen = 0;
};
void ewmMeanStep(EwmMeanState& state, const double* x, INDEX n, const EwmOptions& options, double* out);
void ewmMean(const double* x, INDEX n, const EwmOptions& options, double* out);
// Weighted covariance of x and y (x and x for a variance); `bias` false applies the
// weighted sample correction.
void ewmCovariance(const double* x, const double* y, INDEX n, const EwmOptions& options, bool bias, double* out);
void ewmCorrelation(const double* x, const double* y, INDEX n, const EwmOptions& options, double* out);

}  // namespace vlm::kernels
