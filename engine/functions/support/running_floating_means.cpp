#include "engine/functions/support/running_floating_means.h"

#include <algorithm>
#include <cmath>

#include "engine/values/element_convert.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VLM_FLOATING_MEANS_BY_BLOCKS 1
#endif

namespace vlm::kernels {

namespace running_floating_means_detail {

// The rows one by one. The sum's two halves stay apart in registers (as one vector,
// each row would wait on its shuffles).
[[gnu::optimize("no-tree-slp-vectorize")]] void stepRows(CompensatedSum& sum, double& count, const double* x, INDEX n,
                                                         double* out, double& last) {
  CompensatedSum s = sum;
  double c = count, l = last;
  for (INDEX i = 0; i < n; ++i) {
    if (!isNullValue(x[i])) l = meanAfter(s, c, x[i]);
    out[i] = l;
  }
  sum = s;
  count = c;
  last = l;
}

#ifdef VLM_FLOATING_MEANS_BY_BLOCKS
constexpr INDEX kBlock = 256;
constexpr INDEX kFetchAhead = 128;     // rows of x asked for ahead of the row summed
constexpr INDEX kBlocksAfterMiss = 16;  // blocks stepped row by row after one the fast way missed

// upTo[mask][j]: how many of the bits 0..j of a four-bit mask are set.
struct PresentCounts {
  alignas(32) double upTo[16][4];
  constexpr PresentCounts() : upTo{} {
    for (int mask = 0; mask < 16; ++mask) {
      int set = 0;
      for (int j = 0; j < 4; ++j) upTo[mask][j] = set += (mask >> j) & 1;
    }
  }
};
constexpr PresentCounts kPresent;

// Steps kBlock rows when every value in them is no larger in magnitude than the sum
// before it, the case where addLargerFirst takes its first branch (the running sum of
// any series that does not hover about zero), and the sums stay finite. The sums come
// first, one row after another with nothing but that branch's operations (a null row
// adds a zero, which changes neither the sum's value nor what it lost); then, four rows
// at a time, the check of the magnitudes, the counts and the divisions, which the
// processor's divider takes four at once. Returns false, leaving sum and count as they
// were, when a row needs the other branch or a sum is not finite; out is then
// overwritten by the caller.
__attribute__((target("avx2"))) bool stepBlock(CompensatedSum& sum, double& count, const double* x, double* out) {
  alignas(32) double sums[kBlock + 1];  // sums[k]: the sum before row k
  alignas(32) double lost[kBlock];      // lost[k]: what the sum has lost after row k
  const __m128d nullValue = _mm_set_sd(DOUBLE_NULL);
  __m128d s = _mm_set_sd(sum.sum), l = _mm_set_sd(sum.lost);
  sums[0] = sum.sum;
  for (INDEX k = 0; k < kBlock; ++k) {
    if (k % 8 == 0) {
      _mm_prefetch(reinterpret_cast<const char*>(x + k + kFetchAhead), _MM_HINT_T0);
      __builtin_prefetch(out + k, 1, 3);
    }
    const __m128d v = _mm_load_sd(x + k);
    const __m128d value = _mm_and_pd(v, _mm_cmp_sd(v, nullValue, _CMP_NEQ_OQ));
    const __m128d t = _mm_add_sd(s, value);
    l = _mm_add_sd(l, _mm_sub_sd(value, _mm_sub_sd(t, s)));
    s = t;
    _mm_store_sd(sums + k + 1, t);
    _mm_store_sd(lost + k, l);
  }
  if (!std::isfinite(sums[kBlock]) || !std::isfinite(lost[kBlock - 1])) return false;

  const __m256d nulls = _mm256_set1_pd(DOUBLE_NULL);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  __m256d larger = _mm256_setzero_pd();  // lanes where a value outgrew the sum before it
  double c = count;
  for (INDEX k = 0; k < kBlock; k += 4) {
    const __m256d v = _mm256_loadu_pd(x + k);
    const __m256d present = _mm256_cmp_pd(v, nulls, _CMP_NEQ_OQ);
    const __m256d value = _mm256_and_pd(_mm256_and_pd(v, present), magnitude);
    const __m256d before = _mm256_and_pd(_mm256_load_pd(sums + k), magnitude);
    larger = _mm256_or_pd(larger, _mm256_cmp_pd(before, value, _CMP_LT_OQ));
    const int mask = _mm256_movemask_pd(present);
    const __m256d counts = _mm256_add_pd(_mm256_set1_pd(c), _mm256_load_pd(kPresent.upTo[mask]));
    c += kPresent.upTo[mask][3];
    const __m256d values = _mm256_add_pd(_mm256_loadu_pd(sums + k + 1), _mm256_load_pd(lost + k));
    _mm256_storeu_pd(out + k, _mm256_div_pd(values, counts));
  }
  if (!_mm256_testz_pd(larger, larger)) return false;
  sum.sum = sums[kBlock];
  sum.lost = lost[kBlock - 1];
  count = c;
  return true;
}
#endif

}  // namespace running_floating_means_detail

void runningFloatingMeans(CompensatedSum& sum, double& count, const double* x, INDEX n, double* out, double& last) {
  using namespace running_floating_means_detail;
  INDEX i = 0;
#ifdef VLM_FLOATING_MEANS_BY_BLOCKS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  while (avx2 && n - i >= kBlock) {
    if (count > 0 && stepBlock(sum, count, x + i, out + i)) {
      last = out[i + kBlock - 1];
      i += kBlock;
      continue;
    }
    // Before the first value, or where the sum hovers about zero or stopped being
    // finite: row by row, and after a miss for some blocks more.
    const INDEX rows = std::min(n - i, count > 0 ? kBlock * kBlocksAfterMiss : kBlock);
    stepRows(sum, count, x + i, rows, out + i, last);
    i += rows;
  }
#endif
  stepRows(sum, count, x + i, n - i, out + i, last);
}

}  // namespace vlm::kernels
