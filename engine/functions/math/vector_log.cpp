/*
 * Takes natural logarithms of an array, four or eight at a time through glibc's libmvec where the
 * build and the processor allow it, and one by one with std::log otherwise. vectorLog picks the
 * loop by the width that widest reports. The vector loops process full groups and pass the
 * remainder through the same routine, so a result does not depend on where its value stands. On
 * each path a null or NaN gives DOUBLE_NULL.
 */
#include "engine/functions/math/vector_log.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__)
#include <immintrin.h>
#define VLM_LIBMVEC_LOG 1
#endif

namespace vlm::kernels {

namespace vector_log_detail {

void scalarLog(const double* x, INDEX n, double* out) {
  // Only a NaN differs from itself, so the second test catches NaN without a library call.
  for (INDEX i = 0; i < n; ++i) out[i] = x[i] == DOUBLE_NULL || x[i] != x[i] ? DOUBLE_NULL : std::log(x[i]);
}

#ifdef VLM_LIBMVEC_LOG

// These symbols are exported by libmvec, so their spelling is fixed and the program has to link
// against that library.
extern "C" __m256d _ZGVdN4v_log(__m256d) __attribute__((target("avx2,fma")));
extern "C" __m512d _ZGVeN8v_log(__m512d) __attribute__((target("avx512f")));

// The logarithms of the four (eight) doubles at x into out; a null or NaN gives the
// null, as every other math function's input does.
__attribute__((target("avx2,fma"))) inline void logOfFour(const double* x, double* out) {
  const __m256d null = _mm256_set1_pd(DOUBLE_NULL);
  __m256d v = _mm256_loadu_pd(x);
  // This predicate is also true when an operand is NaN, so one comparison finds both nulls and
  // NaNs.
  __m256d isNull = _mm256_cmp_pd(v, null, _CMP_EQ_UQ);
  _mm256_storeu_pd(out, _mm256_blendv_pd(_ZGVdN4v_log(v), null, isNull));
}

__attribute__((target("avx512f"))) inline void logOfEight(const double* x, double* out) {
  const __m512d null = _mm512_set1_pd(DOUBLE_NULL);
  __m512d v = _mm512_loadu_pd(x);
  __mmask8 isNull = _mm512_cmp_pd_mask(v, null, _CMP_EQ_UQ);
  // The logarithm is computed for all eight lanes, and the lanes set in the mask then take the
  // null from the last operand.
  _mm512_storeu_pd(out, _mm512_mask_blend_pd(isNull, _ZGVeN8v_log(v), null));
}

// The last n < W values padded with ones, so that they take the same routine.
template <INDEX W, class Of>
inline void padded(const double* x, INDEX n, double* out, Of of) {
  double rest[W];
  // With n = 10 and W = 4, two full groups leave two values, which are joined by two ones. One is
  // a harmless filler because its logarithm is 0.
  for (INDEX k = 0; k < W; ++k) rest[k] = k < n ? x[k] : 1.0;
  of(rest, rest);
  // Only n results are copied back, so nothing is written past the end of out.
  for (INDEX k = 0; k < n; ++k) out[k] = rest[k];
}

__attribute__((target("avx2,fma"))) void logByFours(const double* x, INDEX n, double* out) {
  INDEX i = 0;
  for (; i + 4 <= n; i += 4) logOfFour(x + i, out + i);
  if (i < n) padded<4>(x + i, n - i, out + i, logOfFour);
}

__attribute__((target("avx512f"))) void logByEights(const double* x, INDEX n, double* out) {
  INDEX i = 0;
  for (; i + 8 <= n; i += 8) logOfEight(x + i, out + i);
  if (i < n) padded<8>(x + i, n - i, out + i, logOfEight);
}

enum class Width { Scalar, Four, Eight };

// The processor is asked at run time because executing an instruction it lacks would end the
// program. The widest choice is tested first, and the static keeps the answer for later calls.
Width widest() {
  static const Width width = __builtin_cpu_supports("avx512f")                                 ? Width::Eight
                             : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Width::Four
                                                                                                : Width::Scalar;
  return width;
}

#endif

}  // namespace vector_log_detail

void vectorLog(const double* x, INDEX n, double* out) {
#ifdef VLM_LIBMVEC_LOG
  switch (vector_log_detail::widest()) {
    case vector_log_detail::Width::Eight: return vector_log_detail::logByEights(x, n, out);
    case vector_log_detail::Width::Four: return vector_log_detail::logByFours(x, n, out);
    case vector_log_detail::Width::Scalar: break;
  }
#endif
  vector_log_detail::scalarLog(x, n, out);
}

}  // namespace vlm::kernels
