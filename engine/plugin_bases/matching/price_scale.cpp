#include "engine/plugin_bases/matching/price_scale.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/types/data_type.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

long long scalePrice(double value, double factor, long long nullValue) {
  if (value == DOUBLE_NULL) return nullValue;
  double scaled = std::round(value * factor);  // halves away from zero
  if (!std::isfinite(scaled) || scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0)
    throw RuntimeException("price out of range");
  return static_cast<long long>(scaled);
}

namespace {

constexpr double kLimit = 9223372036854775808.0;  // 2^63

// Whether every value is a price whose scaled value lies strictly within ±2^63 (no null,
// no NaN, no infinity): two values an instruction where SSE2 is there.
bool allPlain(const double* values, int n, double factor) {
  int k = 0;
  bool plain = true;
#if defined(__SSE2__)
  const __m128d scale = _mm_set1_pd(factor), high = _mm_set1_pd(kLimit), low = _mm_set1_pd(-kLimit),
                null = _mm_set1_pd(DOUBLE_NULL);
  __m128d bad = _mm_setzero_pd();
  for (; k + 2 <= n; k += 2) {
    __m128d value = _mm_loadu_pd(values + k);
    __m128d scaled = _mm_mul_pd(value, scale);
    bad = _mm_or_pd(bad, _mm_or_pd(_mm_cmpeq_pd(value, null),
                                   _mm_or_pd(_mm_cmpnlt_pd(scaled, high), _mm_cmpngt_pd(scaled, low))));
  }
  plain = _mm_movemask_pd(bad) == 0;
#endif
  for (; k < n; ++k) {
    double scaled = values[k] * factor;
    plain &= (values[k] != DOUBLE_NULL) & (scaled > -kLimit) & (scaled < kLimit);
  }
  return plain;
}

// Half away from zero as std::round, without a branch: adding the largest double below
// one half (with the value's sign) and truncating rounds every finite double as
// std::round does (a value just below a half stays below one; a half reaches the next
// integer; from 2^52 on, doubles are whole and the addition leaves them). Every value
// must be plain (allPlain).
void scalePlain(const double* values, int n, double factor, long long* out) {
  constexpr double kHalf = 0.49999999999999994;
  for (int k = 0; k < n; ++k) {
    double scaled = values[k] * factor;
    out[k] = static_cast<long long>(scaled + std::copysign(kHalf, scaled));
  }
}

}  // namespace

bool plainPrices(const double* values, int n, double factor) { return allPlain(values, n, factor); }

void scalePrices(const double* values, int n, double factor, long long* out) {
  if (allPlain(values, n, factor)) {
    scalePlain(values, n, factor, out);
    return;
  }
  // A null, a non-finite price or one out of range: the row goes through scalePrice,
  // which gives the null 0 and raises for the others.
  for (int k = 0; k < n; ++k) out[k] = scalePrice(values[k], factor);
}

int scaleLevelPrices(const double* values, int n, double factor, long long* out) {
  if (allPlain(values, n, factor)) {
    scalePlain(values, n, factor, out);
    return n;
  }
  int levels = static_cast<int>(std::find(values, values + n, DOUBLE_NULL) - values);
  scalePrices(values, levels, factor, out);
  return levels;
}

}  // namespace vlm::MatchingEnginePlugin
