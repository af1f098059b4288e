#include "engine/functions/support/running_integer_means.h"

#include "engine/functions/support/exact_sums.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VLM_RUNNING_MEANS_BY_FOURS 1
#endif

namespace vlm::kernels {

#ifdef VLM_RUNNING_MEANS_BY_FOURS
namespace running_integer_means_detail {

constexpr INDEX kBlock = 256;

// A block starts from C, its sum with the low 32 bits cleared (a double holds it: fewer
// than 53 significant bits below 2^84), and keeps each row's sum S as m = S - C in a
// 64-bit lane: m starts below 2^32 and grows by less than 2^54 a row, so it stays below
// 2^63 over a block. Per four rows:
//  1. m = (mh - 2^31) * 2^32 + ml with mh, ml < 2^32 (the halves of m + 2^63, each
//     converted exactly), t = C + (mh - 2^31) * 2^32 exact (a multiple of 2^32 below
//     2^85), and S = hi + lo by a fast two-sum of t and ml (|t| >= 2^32 > ml unless t
//     is 0).
//  2. q = hi / n, rounded once, leaves hi - q * n exact (a fused product), and so the
//     rest R = S - q * n = (hi - q * n) + lo: both are multiples of min(ulp(q), 1),
//     and |R| < 3h, h = n * ulp(q) / 2, below 2^50 (|q| < 2^63 and n < 2^41). For
//     |hi - q * n| <= h, and with 2^e <= |q| < 2^(e+1), |hi| < n * 2^(e+1) (or q would
//     have rounded to 2^(e+1) at least), so |lo| <= ulp(hi) / 2 < n * 2^(e-52) = 2h.
//  3. S / n = q + R / n: within half an ulp of q where |R| < h, of q + ulp where
//     h < R < 3h, of q - ulp where -3h < R < -h. Where a rounding boundary is not an
//     ulp away (q's significand 0 or 1 past a power of two) and at a tie |R| = h, the
//     row takes roundedQuotient.
__attribute__((target("avx2,fma"))) bool block(const long long* x, __int128 start, double counted, double* out,
                                              long long* lastRest, double* lastCount) {
  __m256i exponent = _mm256_set1_epi64x(0x4330000000000000LL);  // the high half of 2^52
  __m256i nullValue = _mm256_set1_epi64x(LONG_NULL), valueBias = _mm256_set1_epi64x(1LL << 54);
  __m256i upperHalf = _mm256_set_epi64x(-1, -1, 0, 0);
  __m256i mantissaBits = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL), two = _mm256_set1_epi64x(2);
  // Kept as they are (the compiler would otherwise build them anew in every pass).
  __asm__("" : "+x"(exponent), "+x"(nullValue), "+x"(valueBias), "+x"(upperHalf), "+x"(mantissaBits), "+x"(two));
  const __m256d magic = _mm256_set1_pd(0x1p52), highMagic = _mm256_set1_pd(0x1p52 + 0x1p31);
  const __m256d signBit = _mm256_set1_pd(-0.0), exponentBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000LL));
  const __m256d two32 = _mm256_set1_pd(0x1p32), ulpOfOne = _mm256_set1_pd(0x1p-52), halfUlpOfOne = _mm256_set1_pd(0x1p-53),
                steps = _mm256_set_pd(4, 3, 2, 1), four = _mm256_set1_pd(4),
                one = _mm256_set1_pd(1);
  const __int128 base = start & ~static_cast<__int128>(0xFFFFFFFF);
  const __m256d c = _mm256_set1_pd(static_cast<double>(base));
  __m256i rest = _mm256_set1_epi64x(static_cast<long long>(start - base));  // m of the row before
  __m256d count = _mm256_set1_pd(counted);                                  // the count before
  __m256i tooLarge = _mm256_setzero_si256();
  for (INDEX k = 0; k < kBlock; k += 4) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
    const __m256i isNull = _mm256_cmpeq_epi64(v, nullValue);
    v = _mm256_andnot_si256(isNull, v);
    tooLarge = _mm256_or_si256(tooLarge, _mm256_srli_epi64(_mm256_add_epi64(v, valueBias), 55));
    // The running sums of the four rows, and their counts.
    v = _mm256_add_epi64(v, _mm256_slli_si256(v, 8));
    v = _mm256_add_epi64(v, _mm256_and_si256(_mm256_permute4x64_epi64(v, 0x50), upperHalf));
    const __m256i m = _mm256_add_epi64(v, rest);
    rest = _mm256_permute4x64_epi64(m, 0xFF);
    __m256d n;
    if (_mm256_testz_si256(isNull, isNull)) [[likely]] {
      n = _mm256_add_pd(count, steps);
      count = _mm256_add_pd(count, four);
    } else {
      __m256d present = _mm256_andnot_pd(_mm256_castsi256_pd(isNull), one);
      present = _mm256_add_pd(present, _mm256_castsi256_pd(_mm256_slli_si256(_mm256_castpd_si256(present), 8)));
      present = _mm256_add_pd(
          present, _mm256_and_pd(_mm256_permute4x64_pd(present, 0x50), _mm256_castsi256_pd(upperHalf)));
      n = _mm256_add_pd(count, present);
      count = _mm256_permute4x64_pd(n, 0xFF);
    }
    // 1. S = hi + lo: each half of m + 2^63 under the high half of 2^52 is 2^52 plus it.
    const __m256i shifted = _mm256_srli_epi64(_mm256_xor_si256(m, _mm256_castpd_si256(signBit)), 32);
    const __m256d mh = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_blend_epi32(shifted, exponent, 0xAA)), highMagic);
    const __m256d ml = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_blend_epi32(m, exponent, 0xAA)), magic);
    const __m256d t = _mm256_fmadd_pd(mh, two32, c);
    const __m256d hi = _mm256_add_pd(t, ml);
    const __m256d lo = _mm256_sub_pd(ml, _mm256_sub_pd(hi, t));
    // 2. q and R.
    const __m256d q = _mm256_div_pd(hi, n);
    const __m256d r = _mm256_add_pd(_mm256_fnmadd_pd(q, n, hi), lo);
    // 3. q, or q one ulp toward R, and the checks.
    const __m256d power = _mm256_and_pd(q, exponentBits);
    const __m256d h = _mm256_mul_pd(_mm256_mul_pd(power, halfUlpOfOne), n);
    const __m256d size = _mm256_andnot_pd(signBit, r);
    const __m256d step = _mm256_or_pd(_mm256_and_pd(r, signBit), _mm256_mul_pd(power, ulpOfOne));
    _mm256_storeu_pd(out + k, _mm256_add_pd(q, _mm256_and_pd(_mm256_cmp_pd(size, h, _CMP_GT_OQ), step)));
    const __m256d unsettled = _mm256_cmp_pd(size, h, _CMP_EQ_OQ);
    const __m256i nearPower = _mm256_cmpgt_epi64(two, _mm256_and_si256(_mm256_castpd_si256(q), mantissaBits));
    const int lanes = _mm256_movemask_pd(_mm256_or_pd(unsettled, _mm256_castsi256_pd(nearPower)));
    if (lanes) [[unlikely]] {
      alignas(32) long long sums[4];
      alignas(32) double counts[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(sums), m);
      _mm256_store_pd(counts, n);
      for (int lane = 0; lane < 4; ++lane)
        if (lanes >> lane & 1)
          out[k + lane] = roundedQuotient(base + sums[lane], static_cast<long long>(counts[lane]));
    }
  }
  if (!_mm256_testz_si256(tooLarge, tooLarge)) return false;
  *lastRest = _mm_cvtsi128_si64(_mm256_castsi256_si128(rest));
  *lastCount = _mm256_cvtsd_f64(count);
  return true;
}

bool here() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

}  // namespace running_integer_means_detail
#endif

INDEX runningIntegerMeans(const long long* x, INDEX n, __int128& sum, long long& count, double* out) {
  INDEX done = 0;
#ifdef VLM_RUNNING_MEANS_BY_FOURS
  namespace detail = running_integer_means_detail;
  if (!detail::here()) return 0;
  constexpr __int128 kLargestStart = static_cast<__int128>(1) << 83;
  constexpr long long kLargestCount = (1LL << 41) - detail::kBlock;
  for (; done + detail::kBlock <= n; done += detail::kBlock) {
    if (sum >= kLargestStart || sum <= -kLargestStart || count >= kLargestCount) break;
    long long rest = 0;
    double counted = 0;
    if (!detail::block(x + done, sum, static_cast<double>(count), out + done, &rest, &counted)) break;
    sum = (sum & ~static_cast<__int128>(0xFFFFFFFF)) + rest;
    count = static_cast<long long>(counted);
  }
#endif
  return done;
}

}  // namespace vlm::kernels
