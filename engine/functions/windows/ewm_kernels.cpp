/*
 * Computes exponentially weighted mean, covariance and correlation in one forward pass per
 * statistic, keeping only running means and weights rather than past values. ewmMean is a single
 * ewmMeanStep from a fresh state, while callers with a series in pieces keep the state and step it
 * in order. Covariance runs through ewmCovarianceRun, which hands the raw sums of each position to
 * a callback. Correlation is built from three such covariance runs over the same pairs.
 */
#include "engine/functions/windows/ewm_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine_support/exceptions.h"

namespace vlm::kernels {

double ewmAlpha(double com, double span, double halfLife, double alpha) {
  int given = !std::isnan(com) + !std::isnan(span) + !std::isnan(halfLife) + !std::isnan(alpha);
  if (given != 1) throw RuntimeException("Exactly one of com, span, halfLife and alpha must be given.");
  // com 1, span 3 and halfLife 1 all give alpha 0.5.
  if (!std::isnan(com)) {
    if (com < 0) throw RuntimeException("com must be at least 0.");
    return 1 / (1 + com);
  }
  if (!std::isnan(span)) {
    if (span < 1) throw RuntimeException("span must be at least 1.");
    return 2 / (span + 1);
  }
  if (!std::isnan(halfLife)) {
    if (halfLife <= 0) throw RuntimeException("halfLife must be positive.");
    // Solves (1 - alpha)^halfLife = 0.5; a halfLife of 2 gives about 0.293.
    return 1 - std::exp(std::log(0.5) / halfLife);
  }
  if (!(alpha > 0 && alpha <= 1)) throw RuntimeException("alpha must be in (0, 1].");
  return alpha;
}

void ewmMeanStep(EwmMeanState& s, const double* x, INDEX n, const EwmOptions& o, double* out) {
  const double oldFactor = 1 - o.alpha, newWeight = o.adjust ? 1.0 : o.alpha;
  // At least one value is required even when minPeriods is 0, so the placeholder 0 held before the
  // first value is never written out.
  const INDEX minPeriods = std::max<INDEX>(o.minPeriods, 1);
  INDEX i = 0;
  // An empty first piece leaves the state unstarted. A null first element does start it, with have
  // still false, and the loop then takes the first real value as the mean.
  if (!s.started && n > 0) {
    s.started = true;
    s.have = !isNullValue(x[0]);
    s.weighted = s.have ? x[0] : 0;
    s.oldWeight = 1;
    s.seen = s.have;
    out[0] = s.seen >= minPeriods ? s.weighted : DOUBLE_NULL;
    i = 1;
  }
  bool have = s.have;
  double weighted = s.weighted, oldWeight = s.oldWeight;
  INDEX seen = s.seen;
  for (; i < n; ++i) {
    bool observed = !isNullValue(x[i]);
    seen += observed;
    if (have) {
      // A null still ages the old weight unless ignoreNA is set. With alpha 0.5 and no adjust, 1,
      // null, 2 ends at 1.667, but at 1.5 with ignoreNA.
      if (observed || !o.ignoreNA) {
        oldWeight *= oldFactor;
        if (observed) {
          // With alpha 0.5, the values 1, 2 give (0.5 * 1 + 1 * 2) / 1.5 = 1.667 with adjust and
          // 1.5 without. An equal value skips the division, so a constant series keeps its exact
          // value.
          if (weighted != x[i]) weighted = (oldWeight * weighted + newWeight * x[i]) / (oldWeight + newWeight);
          oldWeight = o.adjust ? oldWeight + newWeight : 1;
        }
      }
    } else if (observed) {
      weighted = x[i];
      have = true;
    }
    out[i] = seen >= minPeriods ? finiteOrNull(weighted) : DOUBLE_NULL;
  }
  // The loop works on local copies, so they must be stored back for the next piece to continue
  // from them.
  s.have = have;
  s.weighted = weighted;
  s.oldWeight = oldWeight;
  s.seen = seen;
}

void ewmMean(const double* x, INDEX n, const EwmOptions& o, double* out) {
  EwmMeanState state;
  ewmMeanStep(state, x, n, o, out);
}

namespace ewm_detail {
// The running weighted covariance; emit(i, cov, sumWeights, sumSquaredWeights) per
// position that has seen enough pairs.
template <class Emit>
void ewmCovarianceRun(const double* x, const double* y, INDEX n, const EwmOptions& o, Emit emit) {
  // The seed below reads x[0] and y[0], so an empty series has to leave first.
  if (n == 0) return;
  const double oldFactor = 1 - o.alpha, newWeight = o.adjust ? 1.0 : o.alpha;
  const INDEX minPeriods = std::max<INDEX>(o.minPeriods, 1);
  bool have = !isNullValue(x[0]) && !isNullValue(y[0]);
  double meanX = have ? x[0] : 0, meanY = have ? y[0] : 0, cov = 0, sumWeights = 1, sumSquared = 1, oldWeight = 1;
  INDEX seen = have;
  // emit is called at each position, also with too few pairs; the flag tells the callback to write
  // a null there.
  emit(0, seen >= minPeriods, cov, sumWeights, sumSquared);
  for (INDEX i = 1; i < n; ++i) {
    bool observed = !isNullValue(x[i]) && !isNullValue(y[i]);
    seen += observed;
    if (have) {
      if (observed || !o.ignoreNA) {
        sumWeights *= oldFactor;
        // Squared weights age by the squared factor.
        sumSquared *= oldFactor * oldFactor;
        oldWeight *= oldFactor;
        if (observed) {
          double oldX = meanX, oldY = meanY, total = oldWeight + newWeight;
          if (meanX != x[i]) meanX = (oldWeight * oldX + newWeight * x[i]) / total;
          if (meanY != y[i]) meanY = (oldWeight * oldY + newWeight * y[i]) / total;
          // The old covariance is first shifted to the new means, then the new pair's deviation is
          // added. With adjust, alpha 0.5 and x = y = 1, 3, the mean is 2.333 and cov is (0.5 *
          // 1.778 + 0.444) / 1.5 = 0.889.
          cov = (oldWeight * (cov + (oldX - meanX) * (oldY - meanY)) + newWeight * (x[i] - meanX) * (y[i] - meanY)) / total;
          sumWeights += newWeight;
          sumSquared += newWeight * newWeight;
          oldWeight += newWeight;
          // Without adjust the total weight is scaled back to 1. Dividing the squared sum by the
          // squared total keeps the ratio unbias relies on; oldWeight is reset last because both
          // divisions use it.
          if (!o.adjust) {
            sumWeights /= oldWeight;
            sumSquared /= oldWeight * oldWeight;
            oldWeight = 1;
          }
        }
      }
    } else if (observed) {
      meanX = x[i];
      meanY = y[i];
      have = true;
    }
    emit(i, seen >= minPeriods, cov, sumWeights, sumSquared);
  }
}

// The weighted sample correction sum(w)^2 / (sum(w)^2 - sum(w^2)); NaN when undefined.
double unbias(double cov, double sumWeights, double sumSquared) {
  double numerator = sumWeights * sumWeights, denominator = numerator - sumSquared;
  // After one pair both sums are 1, so the denominator is 0 and the result null. Weights 0.5 and 1
  // give 2.25 / (2.25 - 1.25) = 2.25, which turns a cov of 0.889 into 2.
  return denominator > 0 ? numerator / denominator * cov : DOUBLE_NULL;
}
}  // namespace ewm_detail

void ewmCovariance(const double* x, const double* y, INDEX n, const EwmOptions& o, bool bias, double* out) {
  ewm_detail::ewmCovarianceRun(x, y, n, o, [&](INDEX i, bool enough, double cov, double sw, double sw2) {
    out[i] = !enough ? DOUBLE_NULL : bias ? cov : ewm_detail::unbias(cov, sw, sw2);
  });
}

void ewmCorrelation(const double* x, const double* y, INDEX n, const EwmOptions& o, double* out) {
  // As pandas does: the biased covariance over the biased variances of each side,
  // all three over the pairs (a value whose partner is null does not count).
  std::vector<double> px(x, x + n), py(y, y + n), varX(n), varY(n);
  for (INDEX i = 0; i < n; ++i)
    if (isNullValue(px[i]) || isNullValue(py[i])) px[i] = py[i] = DOUBLE_NULL;
  // out holds the covariance until the last loop divides it in place.
  ewmCovariance(px.data(), py.data(), n, o, true, out);
  ewmCovariance(px.data(), px.data(), n, o, true, varX.data());
  ewmCovariance(py.data(), py.data(), n, o, true, varY.data());
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(out[i])) continue;
    // A side that has not varied so far, as after a single pair, has variance 0 and gives null
    // instead of a division by zero.
    double denominator = std::sqrt(varX[i] * varY[i]);
    out[i] = denominator > 0 ? out[i] / denominator : DOUBLE_NULL;
  }
}

}  // namespace vlm::kernels
