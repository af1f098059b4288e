#include "engine/functions/support/reduce_kernels.h"

#include "engine/functions/support/compensated_sum.h"
#include "engine/functions/support/exact_sums.h"
#include "engine/functions/support/group_ids.h"
#include "engine/functions/support/order_statistics.h"
#include "engine/parallel/parallel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "engine/ops/kernel_clones.h"
#include "engine_support/exceptions.h"

namespace vlm::kernels {

namespace reduce_detail {
// Non-null values of x as doubles.
template <class T>
std::vector<double> validValues(const T* x, INDEX n) {
  std::vector<double> out;
  out.reserve(n);
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i])) out.push_back(static_cast<double>(x[i]));
  return out;
}

// Central moments m2, m3, m4 (divided by n) and the count of the non-null values.
struct CentralMoments {
  INDEX n = 0;
  double m2 = 0, m3 = 0, m4 = 0;
};

template <class T>
CentralMoments centralMoments(const T* x, INDEX n) {
  CentralMoments m;
  double mean = meanOf(x, n);
  if (isNullValue(mean)) return m;
  m = parallel::reduce(
      n, CentralMoments{},
      [&](INDEX begin, INDEX end) {
        CentralMoments part;
        for (INDEX i = begin; i < end; ++i) {
          if (isNullValue(x[i])) continue;
          double d = static_cast<double>(x[i]) - mean;
          double d2 = d * d;
          part.m2 += d2;
          part.m3 += d2 * d;
          part.m4 += d2 * d2;
          ++part.n;
        }
        return part;
      },
      [](CentralMoments a, const CentralMoments& b) {
        a.n += b.n;
        a.m2 += b.m2;
        a.m3 += b.m3;
        a.m4 += b.m4;
        return a;
      });
  m.m2 /= m.n;
  m.m3 /= m.n;
  m.m4 /= m.n;
  return m;
}

// Sum of the non-null doubles (or, with Squares, of their squared distances from
// `center`) and their count. Four four-lane SIMD accumulators keep the adds
// independent; a null lane is masked to zero, so the loop has no branch. The
// function is compiled twice, for AVX2 and for the baseline, and the loader picks
// the one the processor runs.
template <bool Squares>
VLM_KERNEL_CLONES double sumDoublesSerial(const double* x, INDEX n, double center, INDEX& valid) {
  using v2d = double __attribute__((vector_size(32)));
  using v2l = long long __attribute__((vector_size(32)));
  const v2d nulls = {DOUBLE_NULL, DOUBLE_NULL, DOUBLE_NULL, DOUBLE_NULL}, centers = {center, center, center, center};
  // Named accumulators (not an array) so that they stay in registers.
  v2d a0 = {}, a1 = {}, a2 = {}, a3 = {};
  v2l c0 = {}, c1 = {}, c2 = {}, c3 = {};
  auto step = [&](const double* p, v2d& acc, v2l& cnt) {
    v2d v;
    __builtin_memcpy(&v, p, sizeof v);
    v2l ok = (v != nulls) & (v == v);  // NaN is null too
    if constexpr (Squares) v -= centers;
    v = reinterpret_cast<v2d>(reinterpret_cast<v2l>(v) & ok);
    if constexpr (Squares) acc += v * v;
    else acc += v;
    cnt -= ok;
  };
  INDEX i = 0;
  for (; i + 16 <= n; i += 16) {
    step(x + i, a0, c0);
    step(x + i + 4, a1, c1);
    step(x + i + 8, a2, c2);
    step(x + i + 12, a3, c3);
  }
  double total = 0;
  long long count = 0;
  for (; i < n; ++i)
    if (!isNullValue(x[i])) {
      double d = Squares ? x[i] - center : x[i];
      total += Squares ? d * d : d;
      ++count;
    }
  v2d sum = (a0 + a1) + (a2 + a3);
  v2l sumCount = (c0 + c1) + (c2 + c3);
  valid = static_cast<INDEX>(count + sumCount[0] + sumCount[1] + sumCount[2] + sumCount[3]);
  return total + ((sum[0] + sum[1]) + (sum[2] + sum[3]));
}

// A sum and its count of values, per block of a chunked reduction.
template <class S>
struct PartialSum {
  S sum = 0;
  INDEX count = 0;

  // Two blocks' sums and counts together, the combine step of the reductions below.
  static PartialSum add(PartialSum a, const PartialSum& b) {
    a.sum += b.sum;
    a.count += b.count;
    return a;
  }
};

// sumDoublesSerial over the fixed blocks of parallel::reduce, the block sums added in
// order: the same bits for any number of threads.
template <bool Squares>
double sumDoubles(const double* x, INDEX n, double center, INDEX& valid) {
  PartialSum<double> total = parallel::reduce(
      n, PartialSum<double>{},
      [&](INDEX begin, INDEX end) {
        PartialSum<double> p;
        p.sum = sumDoublesSerial<Squares>(x + begin, end - begin, center, p.count);
        return p;
      },
      PartialSum<double>::add);
  valid = total.count;
  return total.sum;
}

// The sum (wrapping) and count of the non-null integers of x[0, n). Integer
// additions give the same result in any order, so the loop is compiled as the
// element kernels are (see kernel_loops.h) and vectorises: a null lane adds zero.
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
template <class T>
VLM_KERNEL_CLONES WrappingSum<T> sumIntegers(const T* x, INDEX n, INDEX& valid) {
  WrappingSum<T> total = 0;
  INDEX count = 0;
  for (INDEX i = 0; i < n; ++i) {
    bool ok = !isNullValue(x[i]);
    total += ok ? static_cast<WrappingSum<T>>(x[i]) : WrappingSum<T>(0);
    count += ok;
  }
  valid = count;
  return total;
}
#pragma GCC pop_options

template <class T>
WrappingSum<T> sumSerial(const T* x, INDEX n, INDEX& valid) {
  if constexpr (std::is_integral_v<T>) return sumIntegers(x, n, valid);
  // Eight independent accumulators let the loop run without waiting on the
  // latency of each addition, and add less rounding error than a single one.
  constexpr int LANES = 8;
  WrappingSum<T> acc[LANES] = {};
  INDEX cnt[LANES] = {};
  INDEX i = 0;
  for (; i + LANES <= n; i += LANES) {
    for (int k = 0; k < LANES; ++k) {
      T v = x[i + k];
      bool ok = !isNullValue(v);
      acc[k] += ok ? static_cast<WrappingSum<T>>(v) : WrappingSum<T>(0);
      cnt[k] += ok;
    }
  }
  WrappingSum<T> total = 0;
  INDEX count = 0;
  for (; i < n; ++i)
    if (!isNullValue(x[i])) {
      total += static_cast<WrappingSum<T>>(x[i]);
      ++count;
    }
  for (int k = 0; k < LANES; ++k) {
    total += acc[k];
    count += cnt[k];
  }
  valid = count;
  return total;
}

// Position of the first (or last) smallest or largest non-null value of x[0, n).
template <class T, bool Smallest>
INDEX extremeSerial(const T* x, INDEX n, bool last) {
  INDEX at = -1;
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) continue;
    if (at < 0 || (Smallest ? x[i] < x[at] : x[i] > x[at]) || (last && x[i] == x[at])) at = i;
  }
  return at;
}

template <class T, bool Smallest>
INDEX extremeIndex(const T* x, INDEX n, bool last) {
  return parallel::reduce(
      n, INDEX(-1),
      [&](INDEX begin, INDEX end) {
        INDEX at = extremeSerial<T, Smallest>(x + begin, end - begin, last);
        return at < 0 ? at : begin + at;
      },
      [&](INDEX a, INDEX b) {
        // Blocks come in order: a later block's position wins only when strictly better
        // (or equal, for the last one).
        if (a < 0) return b;
        if (b < 0) return a;
        return (Smallest ? x[b] < x[a] : x[b] > x[a]) || (last && x[b] == x[a]) ? b : a;
      });
}

}  // namespace reduce_detail

// The upper and lower 32 bits of each value are added apart: neither running sum can
// overflow for any vector length (at most 2^31 values), and the loop still vectorises.
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
VLM_KERNEL_CLONES __int128 sumLongsExactly(const long long* x, INDEX n, INDEX& valid) {
  long long high = 0;
  unsigned long long low = 0;
  INDEX count = 0;
  for (INDEX i = 0; i < n; ++i) {
    bool ok = !isNullValue(x[i]);
    long long v = ok ? x[i] : 0;
    high += v >> 32;
    low += static_cast<unsigned long long>(v) & 0xffffffffULL;
    count += ok;
  }
  valid = count;
  return static_cast<__int128>(high) * 4294967296LL + static_cast<__int128>(low);
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
VLM_KERNEL_CLONES unsigned long long magnitudeBits(const long long* x, INDEX n) {
  unsigned long long bits = 0;
  for (INDEX i = 0; i < n; ++i) bits |= magnitudeBitsOf(x[i]);
  return bits;
}
#pragma GCC pop_options

bool sumsFit(unsigned long long bits, INDEX n) {
  // Every |v| is at most 2^width(bits), and n below 2^width(n): every partial sum lies
  // within 2^63 - 2^width(bits) of zero.
  return std::bit_width(bits) + std::bit_width(static_cast<unsigned>(n)) <= 63;
}

bool longSumsFit(const long long* x, INDEX n) {
  const unsigned long long bits = parallel::reduce(
      n, 0ULL, [x](INDEX begin, INDEX end) { return magnitudeBits(x + begin, end - begin); },
      [](unsigned long long a, unsigned long long b) { return a | b; });
  return sumsFit(bits, n);
}

template <class T>
INDEX countValid(const T* x, INDEX n) {
  return parallel::reduce(
      n, INDEX(0),
      [&](INDEX begin, INDEX end) {
        INDEX c = 0;
        for (INDEX i = begin; i < end; ++i) c += !isNullValue(x[i]);
        return c;
      },
      [](INDEX a, INDEX b) { return a + b; });
}

namespace reduce_detail {
// The sum (wrapped to 64 bits) and count of the non-null 64-bit integers of x[0, n),
// and their magnitude bits joined (see magnitudeBitsOf): one pass that vectorises.
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
VLM_KERNEL_CLONES unsigned long long sumLongsWithBits(const long long* x, INDEX n, INDEX& valid,
                                                       unsigned long long& bits) {
  unsigned long long total = 0, joined = 0;
  INDEX count = 0;
  for (INDEX i = 0; i < n; ++i) {
    const bool ok = !isNullValue(x[i]);
    total += static_cast<unsigned long long>(ok ? x[i] : 0);
    joined |= magnitudeBitsOf(x[i]);
    count += ok;
  }
  valid = count;
  bits = joined;
  return total;
}
#pragma GCC pop_options
}  // namespace reduce_detail

template <class T>
SumType<T> sumValid(const T* x, INDEX n, INDEX& valid) {
  if constexpr (std::is_same_v<T, double>) {
    return reduce_detail::sumDoubles<false>(x, n, 0, valid);
  } else if constexpr (std::is_same_v<T, long long>) {
    // Exact: a block whose values are too small to wrap any sum of them (told by their
    // magnitudes) gives its plain sum, one that could wrap is taken again in 128 bits.
    // A sum beyond the LONG range (or on its null) is null, never wrapped.
    using Part = reduce_detail::PartialSum<__int128>;
    Part total = parallel::reduce(
        n, Part{},
        [&](INDEX begin, INDEX end) {
          Part p;
          unsigned long long bits = 0;
          const unsigned long long wrapped = reduce_detail::sumLongsWithBits(x + begin, end - begin, p.count, bits);
          p.sum = sumsFit(bits, p.count) ? static_cast<long long>(wrapped) : sumLongsExactly(x + begin, end - begin, p.count);
          return p;
        },
        Part::add);
    valid = total.count;
    return longOrNull(total.sum);
  } else {
    // Narrower integers: 2^31 values of them add up within 64 bits.
    // Integral sums wrap, so blocks add up to the same value in any order.
    using Part = reduce_detail::PartialSum<WrappingSum<T>>;
    Part total = parallel::reduce(
        n, Part{},
        [&](INDEX begin, INDEX end) {
          Part p;
          p.sum = reduce_detail::sumSerial(x + begin, end - begin, p.count);
          return p;
        },
        Part::add);
    valid = total.count;
    return static_cast<SumType<T>>(total.sum);
  }
}

template <class T>
double sumOfPowers(const T* x, INDEX n, int power, INDEX& valid) {
  double total = 0;
  valid = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) continue;
    double v = static_cast<double>(x[i]), p = v;
    for (int k = 1; k < power; ++k) p *= v;
    total += p;
    ++valid;
  }
  return total;
}

template <class T>
double productValid(const T* x, INDEX n, INDEX& valid) {
  double p = 1;
  valid = 0;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i])) {
      p *= static_cast<double>(x[i]);
      ++valid;
    }
  return p;
}

template <class T>
T minValid(const T* x, INDEX n) {
  INDEX at = indexOfMin(x, n);
  return at < 0 ? nullValueOf<T>() : x[at];
}

template <class T>
T maxValid(const T* x, INDEX n) {
  // Every null sentinel is the smallest value of its type, so nulls never win.
  T best = parallel::reduce(
      n, nullValueOf<T>(),
      [&](INDEX begin, INDEX end) {
        T b = nullValueOf<T>();
        for (INDEX i = begin; i < end; ++i) b = x[i] > b ? x[i] : b;
        return b;
      },
      [](T a, T b) { return b > a ? b : a; });
  // Only a floating array of nothing but -inf (below the sentinel) needs the slow path.
  if constexpr (std::is_floating_point_v<T>)
    if (isNullValue(best)) {
      INDEX at = indexOfMax(x, n);
      return at < 0 ? best : x[at];
    }
  return best;
}

template <class T>
INDEX indexOfMin(const T* x, INDEX n, bool last) {
  return reduce_detail::extremeIndex<T, true>(x, n, last);
}

template <class T>
INDEX indexOfMax(const T* x, INDEX n, bool last) {
  return reduce_detail::extremeIndex<T, false>(x, n, last);
}

template <class T>
INDEX firstValidIndex(const T* x, INDEX n) {
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i])) return i;
  return -1;
}

template <class T>
INDEX lastValidIndex(const T* x, INDEX n) {
  for (INDEX i = n - 1; i >= 0; --i)
    if (!isNullValue(x[i])) return i;
  return -1;
}

template <class T>
double meanOf(const T* x, INDEX n) {
  INDEX valid = 0;
  if constexpr (std::is_integral_v<T> && sizeof(T) == sizeof(long long)) {
    // A LONG sum wraps; the mean is of the exact sum.
    using Part = reduce_detail::PartialSum<__int128>;
    Part total = parallel::reduce(
        n, Part{},
        [&](INDEX begin, INDEX end) {
          Part p;
          p.sum = sumLongsExactly(reinterpret_cast<const long long*>(x) + begin, end - begin, p.count);
          return p;
        },
        Part::add);
    return total.count ? roundedQuotient(total.sum, total.count) : DOUBLE_NULL;
  } else {
    SumType<T> s = sumValid(x, n, valid);
    if (!valid) return DOUBLE_NULL;
    // The exact sum of narrower integers over the count, rounded once.
    if constexpr (std::is_integral_v<T>) return roundedQuotient(s, valid);
    else return finiteOrNull(static_cast<double>(s) / valid);
  }
}

template <class T>
double varianceOf(const T* x, INDEX n, bool sample) {
  if constexpr (std::is_same_v<T, double>) {
    double mean = meanOf(x, n);
    if (isNullValue(mean)) return DOUBLE_NULL;
    INDEX valid = 0;
    double squares = reduce_detail::sumDoubles<true>(x, n, mean, valid);
    if (valid < (sample ? 2 : 1)) return DOUBLE_NULL;
    return finiteOrNull(squares / (sample ? valid - 1 : valid));
  }
  reduce_detail::CentralMoments m = reduce_detail::centralMoments(x, n);
  if (m.n < (sample ? 2 : 1)) return DOUBLE_NULL;
  return finiteOrNull(sample ? m.m2 * m.n / (m.n - 1) : m.m2);
}

double skewFromMoments(INDEX n, double m2, double m3, bool biased) {
  if (n == 0 || m2 <= 0) return DOUBLE_NULL;
  double g1 = m3 / std::pow(m2, 1.5);
  if (biased) return finiteOrNull(g1);
  if (n < 3) return DOUBLE_NULL;
  double cnt = n;
  return finiteOrNull(g1 * std::sqrt(cnt * (cnt - 1)) / (cnt - 2));
}

double kurtosisFromMoments(INDEX n, double m2, double m4, bool biased) {
  if (n == 0 || m2 <= 0) return DOUBLE_NULL;
  double g2 = m4 / (m2 * m2);
  if (biased) return finiteOrNull(g2);
  if (n < 4) return DOUBLE_NULL;
  double cnt = n;
  double excess = ((cnt + 1) * (g2 - 3) + 6) * (cnt - 1) / ((cnt - 2) * (cnt - 3));
  return finiteOrNull(excess + 3);
}

template <class T>
double skewnessOf(const T* x, INDEX n, bool biased) {
  reduce_detail::CentralMoments m = reduce_detail::centralMoments(x, n);
  return skewFromMoments(m.n, m.m2, m.m3, biased);
}

template <class T>
double kurtosisOf(const T* x, INDEX n, bool biased) {
  reduce_detail::CentralMoments m = reduce_detail::centralMoments(x, n);
  return kurtosisFromMoments(m.n, m.m2, m.m4, biased);
}

template <class T>
double absoluteDeviationOf(const T* x, INDEX n, bool useMedian) {
  std::vector<double> v = reduce_detail::validValues(x, n);
  if (v.empty()) return DOUBLE_NULL;
  INDEX cnt = static_cast<INDEX>(v.size());
  double center = useMedian ? medianOf(v.data(), cnt) : meanOf(v.data(), cnt);
  for (double& d : v) d = std::fabs(d - center);
  return useMedian ? medianOf(v.data(), cnt) : meanOf(v.data(), cnt);
}

Interpolation parseInterpolation(const std::string& name) {
  if (name == "linear") return Interpolation::LINEAR;
  if (name == "lower") return Interpolation::LOWER;
  if (name == "higher") return Interpolation::HIGHER;
  if (name == "nearest") return Interpolation::NEAREST;
  if (name == "midpoint") return Interpolation::MIDPOINT;
  throw RuntimeException("The interpolation method must be 'linear', 'lower', 'higher', 'nearest' or 'midpoint', not '" +
                         name + "'.");
}

double interpolateQuantile(double lower, double upper, INDEX lowerRank, double frac, Interpolation method) {
  if (frac <= 0) return lower;
  switch (method) {
    case Interpolation::LOWER: return lower;
    case Interpolation::HIGHER: return upper;
    case Interpolation::NEAREST:
      // Halfway between two values picks the even rank, as numpy does.
      return frac > 0.5 || (frac == 0.5 && lowerRank % 2 == 1) ? upper : lower;
    case Interpolation::MIDPOINT: return (lower + upper) / 2;
    case Interpolation::LINEAR: break;
  }
  return lower + (upper - lower) * frac;
}

double quantileOfSorted(const double* sorted, INDEX n, double q, Interpolation method) {
  if (n == 0) return DOUBLE_NULL;
  double h = (n - 1) * q;
  INDEX lo = static_cast<INDEX>(std::floor(h));
  INDEX hi = std::min<INDEX>(lo + 1, n - 1);
  return interpolateQuantile(sorted[lo], sorted[hi], lo, h - lo, method);
}

template <class T>
double quantileOf(const T* x, INDEX n, double q, Interpolation method) {
  if (!(q >= 0 && q <= 1)) throw RuntimeException("A quantile must be between 0 and 1.");
  double lower, upper;
  INDEX count = valuesAroundQuantile(x, n, q, lower, upper);
  if (count == 0) return DOUBLE_NULL;
  double h = (count - 1) * q;
  INDEX lo = static_cast<INDEX>(std::floor(h));
  return interpolateQuantile(lower, upper, lo, h - lo, method);
}

template <class T>
double medianOf(const T* x, INDEX n) {
  // Ranks (count - 1) / 2 and the one after: the middle value, or the two middle values.
  double lower, upper;
  INDEX count = valuesAroundQuantile(x, n, 0.5, lower, upper);
  if (count == 0) return DOUBLE_NULL;
  return count % 2 ? lower : (lower + upper) / 2;
}

template <class T>
T modeOf(const T* x, INDEX n) {
  std::vector<int> ids(n);
  std::vector<INDEX> firsts;
  INDEX groups = numberDistinct(x, n, ids.data(), &firsts);
  std::vector<INDEX> counts(groups, 0);
  for (INDEX i = 0; i < n; ++i) ++counts[ids[i]];
  T best = nullValueOf<T>();
  INDEX bestCount = 0;
  for (INDEX g = 0; g < groups; ++g) {
    T value = x[firsts[g]];
    if (isNullValue(value)) continue;
    if (counts[g] > bestCount || (counts[g] == bestCount && value < best)) {
      best = value;
      bestCount = counts[g];
    }
  }
  return best;
}

template <class T>
INDEX countDistinct(const T* x, INDEX n, bool ignoreNull) {
  std::vector<T> v(x, x + n);
  if (ignoreNull) v.erase(std::remove(v.begin(), v.end(), nullValueOf<T>()), v.end());
  std::sort(v.begin(), v.end());
  return static_cast<INDEX>(std::unique(v.begin(), v.end()) - v.begin());
}

double weightedSum(const double* x, const double* w, INDEX n) {
  double s = 0;
  INDEX valid = 0;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i]) && !isNullValue(w[i])) {
      s += x[i] * w[i];
      ++valid;
    }
  return valid ? finiteOrNull(s) : DOUBLE_NULL;
}

double weightedAverage(const double* x, const double* w, INDEX n) {
  // The weights' sum is compensated: weights that cancel (a huge one and its
  // correction) leave the others' sum exact, and 0 where they add up to 0.
  double s = 0;
  CompensatedSum ws;
  INDEX valid = 0;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i]) && !isNullValue(w[i])) {
      s += x[i] * w[i];
      ws.add(w[i]);
      ++valid;
    }
  const double weights = ws.value();
  return valid && weights != 0 ? finiteOrNull(s / weights) : DOUBLE_NULL;
}

namespace reduce_detail {
// Means, co-moment and second moments over the positions where x and y are both non-null.
struct PairMoments {
  INDEX n = 0;
  double sxx = 0, syy = 0, sxy = 0;
};

PairMoments pairMoments(const double* x, const double* y, INDEX n) {
  PairMoments m;
  double mx = 0, my = 0;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      mx += x[i];
      my += y[i];
      ++m.n;
    }
  if (m.n == 0) return m;
  mx /= m.n;
  my /= m.n;
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      double dx = x[i] - mx, dy = y[i] - my;
      m.sxx += dx * dx;
      m.syy += dy * dy;
      m.sxy += dx * dy;
    }
  return m;
}
}  // namespace reduce_detail

double covarianceOf(const double* x, const double* y, INDEX n, bool sample) {
  reduce_detail::PairMoments m = reduce_detail::pairMoments(x, y, n);
  if (m.n < (sample ? 2 : 1)) return DOUBLE_NULL;
  return finiteOrNull(m.sxy / (sample ? m.n - 1 : m.n));
}

double correlationOf(const double* x, const double* y, INDEX n) {
  reduce_detail::PairMoments m = reduce_detail::pairMoments(x, y, n);
  if (m.n < 2 || m.sxx == 0 || m.syy == 0) return DOUBLE_NULL;
  return finiteOrNull(m.sxy / std::sqrt(m.sxx * m.syy));
}

double betaOf(const double* y, const double* x, INDEX n) {
  reduce_detail::PairMoments m = reduce_detail::pairMoments(x, y, n);
  if (m.n < 2 || m.sxx == 0) return DOUBLE_NULL;
  return finiteOrNull(m.sxy / m.sxx);
}

#define VLM_INSTANTIATE_REDUCE(T)                                                   \
  template INDEX countValid<T>(const T*, INDEX);                                    \
  template SumType<T> sumValid<T>(const T*, INDEX, INDEX&);                         \
  template double sumOfPowers<T>(const T*, INDEX, int, INDEX&);                     \
  template double productValid<T>(const T*, INDEX, INDEX&);                         \
  template T minValid<T>(const T*, INDEX);                                          \
  template T maxValid<T>(const T*, INDEX);                                          \
  template INDEX indexOfMin<T>(const T*, INDEX, bool);                              \
  template INDEX indexOfMax<T>(const T*, INDEX, bool);                              \
  template INDEX firstValidIndex<T>(const T*, INDEX);                               \
  template INDEX lastValidIndex<T>(const T*, INDEX);                                \
  template double meanOf<T>(const T*, INDEX);                                       \
  template double varianceOf<T>(const T*, INDEX, bool);                             \
  template double skewnessOf<T>(const T*, INDEX, bool);                             \
  template double kurtosisOf<T>(const T*, INDEX, bool);                             \
  template double absoluteDeviationOf<T>(const T*, INDEX, bool);                    \
  template double quantileOf<T>(const T*, INDEX, double, Interpolation);            \
  template double medianOf<T>(const T*, INDEX);                                     \
  template T modeOf<T>(const T*, INDEX);                                            \
  template INDEX countDistinct<T>(const T*, INDEX, bool);
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_REDUCE)
#undef VLM_INSTANTIATE_REDUCE

}  // namespace vlm::kernels
