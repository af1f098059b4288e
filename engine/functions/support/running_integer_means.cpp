#include "engine/functions/support/running_integer_means.h"

#include "engine/functions/support/exact_sums.h"

#include "engine/functions/support/quotients_of_four.h"

#ifdef VLM_QUOTIENTS_OF_FOUR
#define VLM_RUNNING_MEANS_BY_FOURS 1
#endif

namespace vlm::kernels {

#ifdef VLM_RUNNING_MEANS_BY_FOURS
namespace running_integer_means_detail {

constexpr INDEX kBlock = 256;

// A block starts from C, its sum with the low 32 bits cleared (a double holds it: fewer
// than 53 significant bits below 2^84), and keeps each row's sum S as m = S - C in a
// 64-bit lane: m starts below 2^32 and grows by less than 2^54 a row, so it stays below
// 2^63 over a block. Four rows at a time take their quotients as quotients_of_four.h
// says; the rows it leaves unsettled take roundedQuotient.
__attribute__((target("avx2,fma"))) bool block(const long long* x, __int128 start, double counted, double* out,
                                              long long* lastRest, double* lastCount) {
  quotients_of_four::Constants constants = quotients_of_four::constants();
  __m256i nullValue = _mm256_set1_epi64x(LONG_NULL), valueBias = _mm256_set1_epi64x(1LL << 54);
  __m256i upperHalf = _mm256_set_epi64x(-1, -1, 0, 0);
  // Kept as they are (the compiler would otherwise build them anew in every pass).
  __asm__("" : "+x"(constants.exponent), "+x"(nullValue), "+x"(valueBias), "+x"(upperHalf),
               "+x"(constants.mantissaBits), "+x"(constants.two));
  const __m256d steps = _mm256_set_pd(4, 3, 2, 1), four = _mm256_set1_pd(4), one = _mm256_set1_pd(1);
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
    const quotients_of_four::Quotients q = quotients_of_four::of(m, c, n, constants);
    _mm256_storeu_pd(out + k, q.nearest);
    const int lanes = _mm256_movemask_pd(q.unsettled);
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
