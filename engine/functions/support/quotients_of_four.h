// Four exact integer sums over four counts at once, each quotient rounded once, on
// processors with AVX2 and FMA: a division of doubles whose last unit is checked
// against the exact remainder. The running means of integers and the weighted
// averages of a window take their quotients this way.
//
// A sum S = C + m, with C a multiple of 2^32 that a double holds (below 2^84) and m a
// 64-bit lane, over a count n < 2^41, |S / n| < 2^63:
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
//     lane is left unsettled, for the caller to take another way.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VLM_QUOTIENTS_OF_FOUR 1

namespace vlm::kernels::quotients_of_four {

// The constants of the steps, built once before a loop.
struct Constants {
  __m256i exponent, mantissaBits, two;
  __m256d magic, highMagic, signBit, exponentBits, two32, ulpOfOne, halfUlpOfOne;
};

__attribute__((target("avx2"))) inline Constants constants() {
  Constants k;
  k.exponent = _mm256_set1_epi64x(0x4330000000000000LL);  // the high half of 2^52
  k.mantissaBits = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL);
  k.two = _mm256_set1_epi64x(2);
  k.magic = _mm256_set1_pd(0x1p52);
  k.highMagic = _mm256_set1_pd(0x1p52 + 0x1p31);
  k.signBit = _mm256_set1_pd(-0.0);
  k.exponentBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000LL));
  k.two32 = _mm256_set1_pd(0x1p32);
  k.ulpOfOne = _mm256_set1_pd(0x1p-52);
  k.halfUlpOfOne = _mm256_set1_pd(0x1p-53);
  return k;
}

struct Quotients {
  __m256d nearest;    // the quotients, in the lanes settled
  __m256d unsettled;  // all ones in the lanes that the steps do not settle
};

// The quotients (c + m) / n of four lanes (see above).
__attribute__((target("avx2,fma"), always_inline)) inline Quotients of(__m256i m, __m256d c, __m256d n,
                                                                       const Constants& k) {
  // 1. S = hi + lo: each half of m + 2^63 under the high half of 2^52 is 2^52 plus it.
  const __m256i shifted = _mm256_srli_epi64(_mm256_xor_si256(m, _mm256_castpd_si256(k.signBit)), 32);
  const __m256d mh = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_blend_epi32(shifted, k.exponent, 0xAA)), k.highMagic);
  const __m256d ml = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_blend_epi32(m, k.exponent, 0xAA)), k.magic);
  const __m256d t = _mm256_fmadd_pd(mh, k.two32, c);
  const __m256d hi = _mm256_add_pd(t, ml);
  const __m256d lo = _mm256_sub_pd(ml, _mm256_sub_pd(hi, t));
  // 2. q and R.
  const __m256d q = _mm256_div_pd(hi, n);
  const __m256d r = _mm256_add_pd(_mm256_fnmadd_pd(q, n, hi), lo);
  // 3. q, or q one ulp toward R, and the checks.
  const __m256d power = _mm256_and_pd(q, k.exponentBits);
  const __m256d h = _mm256_mul_pd(_mm256_mul_pd(power, k.halfUlpOfOne), n);
  const __m256d size = _mm256_andnot_pd(k.signBit, r);
  const __m256d step = _mm256_or_pd(_mm256_and_pd(r, k.signBit), _mm256_mul_pd(power, k.ulpOfOne));
  const __m256d tie = _mm256_cmp_pd(size, h, _CMP_EQ_OQ);
  const __m256i nearPower = _mm256_cmpgt_epi64(k.two, _mm256_and_si256(_mm256_castpd_si256(q), k.mantissaBits));
  return {_mm256_add_pd(q, _mm256_and_pd(_mm256_cmp_pd(size, h, _CMP_GT_OQ), step)),
          _mm256_or_pd(tie, _mm256_castsi256_pd(nearPower))};
}

}  // namespace vlm::kernels::quotients_of_four
#endif
