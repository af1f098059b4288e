#include "engine/functions/support/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/ops/kernel_clones.h"
#include "engine/parallel/parallel.h"

// The scan of the whole input is compiled for AVX2 as well as the baseline (chosen by
// the processor at load time) and without floating-point trap semantics, so that its
// comparisons vectorise. Not under clang or the thread sanitizer (see kernel_clones.h).
#define VLM_ORDER_KERNEL VLM_KERNEL_CLONES

namespace vlm::kernels {

namespace order_statistics_detail {

// Candidates up to this many are selected directly.
constexpr INDEX kDirect = 1 << 15;
constexpr int kBuckets = 1 << 16;
// Rounds of narrowing before the candidates left are selected directly whatever their
// number (each round shrinks the range by the number of buckets or more).
constexpr int kRounds = 8;

// The positions of the values of [min, max] in kBuckets equal slices: monotonic, so
// every value of a lower bucket is smaller than every value of a higher one.
struct Slicing {
  double min, scale;
  int of(double v) const noexcept {
    double b = (v - min) * scale;
    return b >= kBuckets - 1 ? kBuckets - 1 : static_cast<int>(b);
  }
};

// Parts to cut the input into for the histogram and gather passes: their results are
// exact counts and positions, so any cut gives the same answer.
INDEX partsFor(INDEX n) {
  if (n < parallel::kMinParallel || parallel::concurrency() <= 1) return 1;
  return std::min<INDEX>(2 * parallel::concurrency(), parallel::chunkCount(n, parallel::kMorsel));
}

// Sorts out ranks lo <= hi of `v` (no nulls), which it reorders.
void selectDirect(std::vector<double>& v, INDEX lo, INDEX hi, double& atLo, double& atHi) {
  std::nth_element(v.begin(), v.begin() + lo, v.end());
  atLo = v[static_cast<size_t>(lo)];
  if (hi == lo + 1) {
    // The next rank is the smallest value after lo.
    atHi = *std::min_element(v.begin() + hi, v.end());
    return;
  }
  if (hi > lo) std::nth_element(v.begin() + lo + 1, v.begin() + hi, v.end());
  atHi = v[static_cast<size_t>(hi)];
}

template <class T>
std::vector<double> validAsDoubles(const T* x, INDEX n) {
  std::vector<double> out;
  out.reserve(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i])) out.push_back(static_cast<double>(x[i]));
  return out;
}

template <class T>
void narrow(const T* x, INDEX n, double min, double max, INDEX lo, INDEX hi, double& atLo, double& atHi, int round) {
  if (min == max) {
    atLo = atHi = min;
    return;
  }
  const Slicing slicing{min, kBuckets / (max - min)};
  if (n <= kDirect || round >= kRounds || !std::isfinite(slicing.scale) || !(slicing.scale > 0)) {
    std::vector<double> all = validAsDoubles(x, n);
    selectDirect(all, lo, hi, atLo, atHi);
    return;
  }
  // One histogram per part, then the buckets that hold ranks lo and hi.
  const INDEX parts = partsFor(n), partSize = (n + parts - 1) / parts;
  std::vector<std::vector<INDEX>> histograms(static_cast<size_t>(parts));
  parallel::forChunks(n, partSize, [&](INDEX part, INDEX begin, INDEX end) {
    std::vector<INDEX>& h = histograms[static_cast<size_t>(part)];
    h.assign(kBuckets, 0);
    for (INDEX i = begin; i < end; ++i)
      if (!isNullValue(x[i])) ++h[static_cast<size_t>(slicing.of(static_cast<double>(x[i])))];
  }, 0);
  std::vector<INDEX> total(kBuckets, 0);
  for (const auto& h : histograms)
    for (int b = 0; b < kBuckets; ++b) total[static_cast<size_t>(b)] += h.empty() ? 0 : h[static_cast<size_t>(b)];
  int first = 0;
  INDEX below = 0;
  while (below + total[static_cast<size_t>(first)] <= lo) below += total[static_cast<size_t>(first++)];
  int last = first;
  INDEX through = below + total[static_cast<size_t>(first)];
  while (through <= hi) through += total[static_cast<size_t>(++last)];
  // The candidates: the values of buckets first..last, each part writing at its offset.
  std::vector<INDEX> offsets(static_cast<size_t>(parts) + 1, 0);
  for (INDEX p = 0; p < parts; ++p) {
    INDEX c = 0;
    const auto& h = histograms[static_cast<size_t>(p)];
    if (!h.empty())
      for (int b = first; b <= last; ++b) c += h[static_cast<size_t>(b)];
    offsets[static_cast<size_t>(p) + 1] = offsets[static_cast<size_t>(p)] + c;
  }
  std::vector<double> candidates(static_cast<size_t>(through - below));
  parallel::forChunks(n, partSize, [&](INDEX part, INDEX begin, INDEX end) {
    double* out = candidates.data() + offsets[static_cast<size_t>(part)];
    for (INDEX i = begin; i < end; ++i) {
      if (isNullValue(x[i])) continue;
      double v = static_cast<double>(x[i]);
      int b = slicing.of(v);
      if (b >= first && b <= last) *out++ = v;
    }
  }, 0);
  const INDEX m = static_cast<INDEX>(candidates.size());
  if (m <= kDirect) {
    selectDirect(candidates, lo - below, hi - below, atLo, atHi);
    return;
  }
  auto [lowest, highest] = std::minmax_element(candidates.begin(), candidates.end());
  narrow(candidates.data(), m, *lowest, *highest, lo - below, hi - below, atLo, atHi, round + 1);
}

// Values taken at a fixed stride for the bracket of the sought ranks (read on every
// core: each is a cache line of its own).
constexpr INDEX kSample = 1 << 16;

// The ranks around quantile q of `count` values.
void ranksAround(INDEX count, double q, INDEX& lo, INDEX& hi) {
  lo = static_cast<INDEX>(std::floor((count - 1) * q));
  hi = std::min<INDEX>(lo + 1, count - 1);
}

// What one part of the input holds against a bracket [a, b]: its non-null values, how
// many of them are below a, and those inside.
struct BracketPart {
  INDEX valid = 0, below = 0;
  std::vector<double> inside;
};

#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")

// Whether a value is not null, written without a branch so that the loops vectorise.
template <class T>
inline bool present(T v) noexcept {
  if constexpr (std::is_floating_point_v<T>) return (v == v) & (v != nullValueOf<T>());
  else return v != nullValueOf<T>();
}

template <class T>
VLM_ORDER_KERNEL void scanBracket(const T* x, INDEX begin, INDEX end, double a, double b, BracketPart& part) {
  // Each block is counted in a loop without branches that also marks the values inside
  // the bracket; when the block holds any, the marks are read eight at a time: the
  // bracket holds a few values in a hundred, so most groups of eight are passed over
  // after one test.
  constexpr INDEX kBlock = 512;
  double kept[kBlock];
  unsigned char marks[kBlock];
  INDEX valid = 0, below = 0;
  for (INDEX start = begin; start < end; start += kBlock) {
    const INDEX stop = std::min(end, start + kBlock);
    const INDEX length = stop - start;
    const T* in = x + start;
    INDEX inside = 0;
    for (INDEX i = 0; i < length; ++i) {
      const bool ok = present(in[i]);
      const double v = static_cast<double>(in[i]);
      const bool mark = ok & (v >= a) & (v <= b);
      valid += ok;
      below += ok & (v < a);
      inside += mark;
      marks[i] = mark;
    }
    if (inside == 0) continue;
    INDEX k = 0;
    for (INDEX group = 0; k < inside; group += 8) {
      uint64_t word = 0;
      std::memcpy(&word, marks + group, std::min<INDEX>(8, length - group));
      if (word == 0) continue;
      for (INDEX i = group; i < group + 8 && i < length; ++i)
        if (marks[i]) kept[k++] = static_cast<double>(in[i]);
    }
    part.inside.insert(part.inside.end(), kept, kept + k);
  }
  part.valid = valid;
  part.below = below;
}

#pragma GCC pop_options

// One pass with a bracket guessed from a sample: the non-null values and those below
// the bracket are counted and the values inside it gathered; when the ranks around q
// fall inside (nearly always: the bracket spans many standard errors of the sample's
// quantile) the few values gathered are selected directly. False when the sample is
// too thin or the guess missed.
template <class T>
bool selectInSampledBracket(const T* x, INDEX n, double q, INDEX& count, double& atLo, double& atHi) {
  const INDEX stride = n / kSample;
  std::vector<double> sample(static_cast<size_t>(kSample));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  parallel::forRange(kSample, [&](INDEX begin, INDEX end) {
    for (INDEX j = begin; j < end; ++j) {
      const T v = x[stride / 2 + static_cast<long long>(j) * stride];
      sample[static_cast<size_t>(j)] = isNullValue(v) ? nan : static_cast<double>(v);
    }
  }, 1 << 12, 1 << 13);
  sample.erase(std::remove_if(sample.begin(), sample.end(), [](double v) { return std::isnan(v); }), sample.end());
  const INDEX m = static_cast<INDEX>(sample.size());
  if (m < kSample / 4) return false;
  // Sample ranks of q widened by four standard deviations of a sample rank and more.
  const double centre = q * m, spread = 4 * std::sqrt(m * q * (1 - q)) + 32;
  const INDEX low = static_cast<INDEX>(std::max(0.0, centre - spread));
  const INDEX high = static_cast<INDEX>(std::min(static_cast<double>(m - 1), centre + spread + 1));
  const double inf = std::numeric_limits<double>::infinity();
  std::nth_element(sample.begin(), sample.begin() + low, sample.end());
  const double a = low == 0 ? -inf : sample[static_cast<size_t>(low)];
  std::nth_element(sample.begin() + low, sample.begin() + high, sample.end());
  const double b = high == m - 1 ? inf : sample[static_cast<size_t>(high)];
  std::vector<BracketPart> parts(static_cast<size_t>(parallel::chunkCount(n, parallel::kMorsel)));
  parallel::forChunks(n, parallel::kMorsel, [&](INDEX chunk, INDEX begin, INDEX end) {
    scanBracket(x, begin, end, a, b, parts[static_cast<size_t>(chunk)]);
  });
  INDEX below = 0;
  size_t inside = 0;
  count = 0;
  for (const BracketPart& part : parts) {
    count += part.valid;
    below += part.below;
    inside += part.inside.size();
  }
  if (count == 0) return true;
  INDEX lo, hi;
  ranksAround(count, q, lo, hi);
  if (below > lo || below + static_cast<INDEX>(inside) <= hi) return false;
  std::vector<double> candidates;
  candidates.reserve(inside);
  for (BracketPart& part : parts) {
    candidates.insert(candidates.end(), part.inside.begin(), part.inside.end());
    std::vector<double>().swap(part.inside);
  }
  selectDirect(candidates, lo - below, hi - below, atLo, atHi);
  return true;
}

// The non-null values counted, and their smallest and largest value as doubles (NaN
// counts as null).
struct ValueRange {
  INDEX count = 0;
  double min = 0, max = 0;
};

template <class T>
ValueRange valueRangeOf(const T* x, INDEX n) {
  const double inf = std::numeric_limits<double>::infinity();
  return parallel::reduce(
      n, ValueRange{0, inf, -inf},
      [&](INDEX begin, INDEX end) {
        ValueRange r{0, inf, -inf};
        for (INDEX i = begin; i < end; ++i) {
          bool ok = !isNullValue(x[i]);
          double v = static_cast<double>(x[i]);
          r.count += ok;
          r.min = ok && v < r.min ? v : r.min;
          r.max = ok && v > r.max ? v : r.max;
        }
        return r;
      },
      [](ValueRange a, const ValueRange& b) {
        a.count += b.count;
        a.min = std::min(a.min, b.min);
        a.max = std::max(a.max, b.max);
        return a;
      });
}

}  // namespace order_statistics_detail

template <class T>
INDEX valuesAroundQuantile(const T* x, INDEX n, double q, double& atLo, double& atHi) {
  using namespace order_statistics_detail;
  INDEX count = 0;
  if (n > 4 * kSample && selectInSampledBracket(x, n, q, count, atLo, atHi)) return count;
  ValueRange range = valueRangeOf(x, n);
  if (range.count == 0) return 0;
  INDEX lo, hi;
  ranksAround(range.count, q, lo, hi);
  narrow(x, n, range.min, range.max, lo, hi, atLo, atHi, 0);
  return range.count;
}

#define VLM_INSTANTIATE_ORDER_STATISTICS(T) \
  template INDEX valuesAroundQuantile<T>(const T*, INDEX, double, double&, double&);
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_ORDER_STATISTICS)
#undef VLM_INSTANTIATE_ORDER_STATISTICS

}  // namespace vlm::kernels
