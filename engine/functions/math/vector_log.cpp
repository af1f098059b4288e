#include "engine/functions/math/vector_log.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__)
#include <immintrin.h>
#define VLM_LIBMVEC_LOG 1
#endif

namespace vlm::kernels {

namespace vector_log_detail {

void scalarLog(const double* x, INDEX n, double* out) {
  for (INDEX i = 0; i < n; ++i) out[i] = x[i] == DOUBLE_NULL || x[i] != x[i] ? DOUBLE_NULL : std::log(x[i]);
}

#ifdef VLM_LIBMVEC_LOG

extern "C" __m256d _ZGVdN4v_log(__m256d) __attribute__((target("avx2,fma")));

// The logarithms of the four doubles at x into out; a null or NaN gives the null, as
// every other math function's input does.
__attribute__((target("avx2,fma"))) inline void logOfFour(const double* x, double* out) {
  const __m256d null = _mm256_set1_pd(DOUBLE_NULL);
  __m256d v = _mm256_loadu_pd(x);
  __m256d isNull = _mm256_cmp_pd(v, null, _CMP_EQ_UQ);
  _mm256_storeu_pd(out, _mm256_blendv_pd(_ZGVdN4v_log(v), null, isNull));
}

__attribute__((target("avx2,fma"))) void libmvecLog(const double* x, INDEX n, double* out) {
  INDEX i = 0;
  for (; i + 4 <= n; i += 4) logOfFour(x + i, out + i);
  if (i < n) {
    double rest[4] = {1.0, 1.0, 1.0, 1.0};
    for (INDEX k = i; k < n; ++k) rest[k - i] = x[k];
    logOfFour(rest, rest);
    for (INDEX k = i; k < n; ++k) out[k] = rest[k - i];
  }
}

bool runsLibmvec() {
  static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return runs;
}

#endif

}  // namespace vector_log_detail

void vectorLog(const double* x, INDEX n, double* out) {
#ifdef VLM_LIBMVEC_LOG
  if (vector_log_detail::runsLibmvec()) return vector_log_detail::libmvecLog(x, n, out);
#endif
  vector_log_detail::scalarLog(x, n, out);
}

}  // namespace vlm::kernels
