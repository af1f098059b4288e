#include "engine/functions/support/exact_quotients.h"

#include "engine/functions/support/quotients_of_four.h"

#ifdef VLM_QUOTIENTS_OF_FOUR
#define VLM_EXACT_QUOTIENTS_BY_FOURS 1
#endif

namespace vlm::kernels {

namespace exact_quotients_detail {

double oneQuotient(long long high, unsigned long long low, long long den) {
  if (den == 0) return DOUBLE_NULL;
  return roundedQuotient((static_cast<__int128>(high) << 64) | low, den);
}

void oneByOne(const long long* high, const unsigned long long* low, const long long* den, INDEX n, double* out) {
  for (INDEX i = 0; i < n; ++i) out[i] = oneQuotient(high[i], low[i], den[i]);
}

void commonCountOneByOne(const long long* num, long long den, INDEX n, double* out) {
  for (INDEX i = 0; i < n; ++i) out[i] = num[i] == LONG_NULL ? DOUBLE_NULL : roundedQuotient(num[i], den);
}

#ifdef VLM_EXACT_QUOTIENTS_BY_FOURS

// Four quotients S / n at once, S = H * 2^64 + L. The lanes that the steps below do
// not settle are redone one by one.
//  1. S = a + b + c exactly, a = H * 2^64, b = (L >> 32) * 2^32 and c = L mod 2^32
//     (each converted exactly), and S = hi + lo with hi the double sum and lo its
//     exact error (two fast two-sums; exact for |S| < 2^100, |H| < 2^36).
//  2. q = hi * (1 / n) lies within 10 units of its last place (ulp) of S / n, so that
//     R = S - q * n = (hi - q * n) + lo is exact: the fused product and the sum each
//     land on a multiple of ulp, or of 1, below 2^42 ulp, or 2^51, for n < 2^38 and
//     n * ulp <= 2^46.
//  3. z = q + R / n, fused (R / n with the rounding of 1 / n), is the quotient rounded
//     once unless S / n lies very near a midpoint between two doubles: the rest
//     n * (S / n - z) = R - (z - q) * n, exact, below half of n * ulp(z) settles it.
//     A z on a power of two (the doubles below it are closer together) or with
//     n * ulp(z) past 2^45 (which keeps n * ulp(q) within 2^46), a rest of exactly
//     half (a tie) and counts of 0 or past 2^38 are redone.
__attribute__((target("avx2,fma"))) void byFours(const long long* high, const unsigned long long* low,
                                                  const long long* den, INDEX n, double* out) {
  const __m256i signedMagic = _mm256_set1_epi64x(0x4338000000000000LL);  // 1.5 * 2^52
  const __m256d signedMagicValue = _mm256_set1_pd(0x1.8p52);
  const __m256i unsignedMagic = _mm256_set1_epi64x(0x4330000000000000LL);  // 2^52
  const __m256d unsignedMagicValue = _mm256_set1_pd(0x1p52);
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFFLL);
  const __m256i exponentBits = _mm256_set1_epi64x(0x7FF0000000000000LL);
  const __m256i mantissaBits = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL);
  const __m256i highBias = _mm256_set1_epi64x(1LL << 36), highRange = _mm256_set1_epi64x((1LL << 37) - 1);
  const __m256i countRange = _mm256_set1_epi64x((1LL << 38) - 2), one64 = _mm256_set1_epi64x(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256d one = _mm256_set1_pd(1.0), two64 = _mm256_set1_pd(0x1p64), two32 = _mm256_set1_pd(0x1p32),
                halfUlpOfOne = _mm256_set1_pd(0x1p-53), largestHalfSpacing = _mm256_set1_pd(0x1p44);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  __m256d lastCount = _mm256_setzero_pd(), inverse = _mm256_setzero_pd();
  INDEX i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high + i));
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low + i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(den + i));
    // Out of range: H + 2^36 or den - 1 outside [0, range], as signed comparisons.
    const __m256i biasedHigh = _mm256_add_epi64(h, highBias), countLess = _mm256_sub_epi64(d, one64);
    __m256i redo = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi64(biasedHigh, highRange), _mm256_cmpgt_epi64(zero, biasedHigh)),
                                   _mm256_or_si256(_mm256_cmpgt_epi64(countLess, countRange), _mm256_cmpgt_epi64(zero, countLess)));
    // 1. S = hi + lo.
    const __m256d a =
        _mm256_mul_pd(_mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(h, signedMagic)), signedMagicValue), two64);
    const __m256d b = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(l, 32), unsignedMagic)), unsignedMagicValue),
        two32);
    const __m256d c =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(l, low32), unsignedMagic)), unsignedMagicValue);
    const __m256d ab = _mm256_add_pd(a, b);
    const __m256d hi = _mm256_add_pd(ab, c);
    const __m256d lo = _mm256_add_pd(_mm256_sub_pd(b, _mm256_sub_pd(ab, a)), _mm256_sub_pd(c, _mm256_sub_pd(hi, ab)));
    // 2. q and R; a window's count stays the same from row to row: its inverse is kept.
    const __m256d count =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(d, unsignedMagic)), unsignedMagicValue);
    if (_mm256_movemask_pd(_mm256_cmp_pd(count, lastCount, _CMP_NEQ_UQ))) {
      inverse = _mm256_div_pd(one, count);
      lastCount = count;
    }
    const __m256d q = _mm256_mul_pd(hi, inverse);
    const __m256d r = _mm256_add_pd(_mm256_fnmadd_pd(q, count, hi), lo);
    // 3. z and the rest.
    const __m256d z = _mm256_fmadd_pd(r, inverse, q);
    const __m256d rest = _mm256_fnmadd_pd(_mm256_sub_pd(z, q), count, r);
    _mm256_storeu_pd(out + i, z);
    const __m256i zBits = _mm256_castpd_si256(_mm256_and_pd(z, magnitude));
    const __m256d halfSpacing =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_castsi256_pd(_mm256_and_si256(zBits, exponentBits)), halfUlpOfOne), count);
    const __m256d settled = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(rest, magnitude), halfSpacing, _CMP_LT_OQ),
                                          _mm256_cmp_pd(halfSpacing, largestHalfSpacing, _CMP_LE_OQ));
    redo = _mm256_or_si256(redo, _mm256_cmpeq_epi64(_mm256_and_si256(zBits, mantissaBits), zero));
    const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(redo)) | (_mm256_movemask_pd(settled) ^ 15);
    if (lanes) [[unlikely]] {
      for (int lane = 0; lane < 4; ++lane)
        if (lanes >> lane & 1) out[i + lane] = oneQuotient(high[i + lane], low[i + lane], den[i + lane]);
    }
  }
  oneByOne(high + i, low + i, den + i, n - i, out + i);
}

// Four quotients S / n at once, of sums |S| <= 2^62 over one count n < 2^40 (see
// quotients_of_four.h, from C = 0), the null where S is LONG_NULL.
__attribute__((target("avx2,fma"))) void commonCountByFours(const long long* num, long long den, INDEX n,
                                                             double* out) {
  const quotients_of_four::Constants constants = quotients_of_four::constants();
  const __m256i nullValue = _mm256_set1_epi64x(LONG_NULL);
  const __m256d nullQuotient = _mm256_set1_pd(DOUBLE_NULL), count = _mm256_set1_pd(static_cast<double>(den));
  INDEX i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(num + i));
    const quotients_of_four::Quotients q = quotients_of_four::of(m, _mm256_setzero_pd(), count, constants);
    const __m256d isNull = _mm256_castsi256_pd(_mm256_cmpeq_epi64(m, nullValue));
    _mm256_storeu_pd(out + i, _mm256_blendv_pd(q.nearest, nullQuotient, isNull));
    const int lanes = _mm256_movemask_pd(_mm256_andnot_pd(isNull, q.unsettled));
    if (lanes) [[unlikely]] {
      for (int lane = 0; lane < 4; ++lane)
        if (lanes >> lane & 1) out[i + lane] = roundedQuotient(num[i + lane], den);
    }
  }
  commonCountOneByOne(num + i, den, n - i, out + i);
}

bool byFoursHere() {
  static const bool here = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return here;
}

#endif

}  // namespace exact_quotients_detail

void roundedQuotients(const long long* high, const unsigned long long* low, const long long* den, INDEX n,
                      double* out) {
#ifdef VLM_EXACT_QUOTIENTS_BY_FOURS
  if (exact_quotients_detail::byFoursHere()) return exact_quotients_detail::byFours(high, low, den, n, out);
#endif
  exact_quotients_detail::oneByOne(high, low, den, n, out);
}

void roundedQuotients(const long long* num, long long den, INDEX n, double* out) {
#ifdef VLM_EXACT_QUOTIENTS_BY_FOURS
  if (exact_quotients_detail::byFoursHere()) return exact_quotients_detail::commonCountByFours(num, den, n, out);
#endif
  exact_quotients_detail::commonCountOneByOne(num, den, n, out);
}

}  // namespace vlm::kernels
