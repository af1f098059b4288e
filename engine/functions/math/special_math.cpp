#include "engine/functions/math/special_math.h"

#include <cmath>
#include <limits>

namespace vlm::special {

namespace special_detail {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEpsilon = 1e-16;
constexpr double kTiny = 1e-300;

// Continued fraction of the incomplete beta function (modified Lentz).
double betaContinuedFraction(double a, double b, double x) {
  double qab = a + b, qap = a + 1, qam = a - 1;
  double c = 1, d = 1 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    int m2 = 2 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < kEpsilon) break;
  }
  return h;
}

// P(a, x) by its power series (converges fast for x < a + 1).
double gammaSeries(double a, double x) {
  double ap = a, sum = 1 / a, del = sum;
  for (int n = 0; n < 100000; ++n) {
    ap += 1;
    del *= x / ap;
    sum += del;
    if (std::fabs(del) < std::fabs(sum) * kEpsilon) break;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Q(a, x) by its continued fraction (converges fast for x >= a + 1).
double gammaContinuedFraction(double a, double x) {
  double b = x + 1 - a, c = 1 / kTiny, d = 1 / b, h = d;
  for (int i = 1; i <= 100000; ++i) {
    double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < kEpsilon) break;
  }
  return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}
}  // namespace special_detail

using special_detail::NaN;

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double normalQuantile(double p) {
  if (std::isnan(p) || p < 0 || p > 1) return NaN;
  if (p == 0) return -std::numeric_limits<double>::infinity();
  if (p == 1) return std::numeric_limits<double>::infinity();
  // Rational approximation (relative error 1.15e-9), then one Halley step on erfc.
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01, -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  const double low = 0.02425;
  double x;
  if (p < low) {
    double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p <= 1 - low) {
    double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

double incompleteBeta(double a, double b, double x) {
  if (!(a > 0) || !(b > 0) || std::isnan(x) || x < 0 || x > 1) return NaN;
  if (x == 0) return 0;
  if (x == 1) return 1;
  double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return front * special_detail::betaContinuedFraction(a, b, x) / a;
  return 1 - front * special_detail::betaContinuedFraction(b, a, 1 - x) / b;
}

double incompleteGammaP(double a, double x) {
  if (!(a > 0) || std::isnan(x) || x < 0) return NaN;
  if (x == 0) return 0;
  if (std::isinf(x)) return 1;
  if (x < a + 1) return special_detail::gammaSeries(a, x);
  return 1 - special_detail::gammaContinuedFraction(a, x);
}

double incompleteGammaQ(double a, double x) {
  if (!(a > 0) || std::isnan(x) || x < 0) return NaN;
  if (x == 0) return 1;
  if (std::isinf(x)) return 0;
  if (x < a + 1) return 1 - special_detail::gammaSeries(a, x);
  return special_detail::gammaContinuedFraction(a, x);
}

double studentCdf(double df, double t) {
  if (!(df > 0) || std::isnan(t)) return NaN;
  if (std::isinf(t)) return t > 0 ? 1 : 0;
  if (df > 1e7) {
    // Beyond the reach of the incomplete beta's series: the normal limit with its
    // first correction, exact to about 1/df^2.
    double density = std::exp(-t * t / 2) / std::sqrt(2 * M_PI);
    return normalCdf(t) - density * (t * t * t + t) / (4 * df);
  }
  double tail = 0.5 * incompleteBeta(df / 2, 0.5, df / (df + t * t));
  return t > 0 ? 1 - tail : tail;
}

double chiSquareCdf(double df, double x) {
  if (!(df > 0) || std::isnan(x)) return NaN;
  return x <= 0 ? 0 : incompleteGammaP(df / 2, x / 2);
}

double fCdf(double df1, double df2, double x) {
  if (!(df1 > 0) || !(df2 > 0) || std::isnan(x)) return NaN;
  if (x <= 0) return 0;
  if (std::isinf(x)) return 1;
  return incompleteBeta(df1 / 2, df2 / 2, df1 * x / (df1 * x + df2));
}

double kolmogorovCdf(double x) {
  if (std::isnan(x)) return NaN;
  if (x <= 0) return 0;
  if (x < 1) {
    // The Jacobi theta form converges fast for small x.
    double sum = 0, f = M_PI * M_PI / (8 * x * x);
    for (int k = 1; k < 200; k += 2) {
      double term = std::exp(-k * k * f);
      sum += term;
      if (term < 1e-17 * sum) break;
    }
    return std::sqrt(2 * M_PI) / x * sum;
  }
  double sum = 0;
  for (int k = 1; k < 200; ++k) {
    double term = std::exp(-2.0 * k * k * x * x);
    sum += (k % 2 ? term : -term);
    if (term < 1e-17) break;
  }
  return 1 - 2 * sum;
}

double invertIncreasing(const std::function<double(double)>& cdf, double p, double lower, double upper) {
  if (std::isnan(p) || p < 0 || p > 1) return NaN;
  if (p == 0) return lower;
  if (p == 1) return upper;
  // Widen an infinite end until the bracket holds p.
  double lo = std::isinf(lower) ? (std::isinf(upper) ? -1 : upper - 1) : lower;
  double hi = std::isinf(upper) ? lo + 2 : upper;
  for (int i = 0; std::isinf(upper) && cdf(hi) < p && i < 1100; ++i) hi = lo + (hi - lo) * 2;
  for (int i = 0; std::isinf(lower) && cdf(lo) > p && i < 1100; ++i) lo = hi - (hi - lo) * 2;
  for (int i = 0; i < 1200; ++i) {
    double mid = lo + (hi - lo) / 2;
    if (mid <= lo || mid >= hi) break;
    if (cdf(mid) < p) lo = mid;
    else hi = mid;
  }
  return lo + (hi - lo) / 2;
}

}  // namespace vlm::special
