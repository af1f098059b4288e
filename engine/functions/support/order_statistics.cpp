#include "engine/functions/support/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/parallel/parallel.h"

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

}  // namespace order_statistics_detail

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

template <class T>
void valuesAtRanks(const T* x, INDEX n, const ValueRange& range, INDEX lo, INDEX hi, double& atLo, double& atHi) {
  if (range.count <= 0 || lo < 0 || hi < lo || hi >= range.count)
    throw RuntimeException("Internal error: order statistic ranks outside the values.");
  order_statistics_detail::narrow(x, n, range.min, range.max, lo, hi, atLo, atHi, 0);
}

#define VLM_INSTANTIATE_ORDER_STATISTICS(T)          \
  template ValueRange valueRangeOf<T>(const T*, INDEX); \
  template void valuesAtRanks<T>(const T*, INDEX, const ValueRange&, INDEX, INDEX, double&, double&);
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_ORDER_STATISTICS)
#undef VLM_INSTANTIATE_ORDER_STATISTICS

}  // namespace vlm::kernels
