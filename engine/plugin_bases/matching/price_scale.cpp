#include "engine/plugin_bases/matching/price_scale.h"

#include <cmath>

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

void scalePrices(const double* values, int n, double factor, long long* out) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Half away from zero as std::round, without a branch: adding the largest double below
  // one half (with the value's sign) and truncating rounds every finite double as
  // std::round does (a value just below a half stays below one; a half reaches the next
  // integer; from 2^52 on, doubles are whole and the addition leaves them).
  constexpr double kHalf = 0.49999999999999994;
  bool plain = true;
  for (int k = 0; k < n; ++k) {
    double scaled = values[k] * factor;
    bool inRange = (values[k] != DOUBLE_NULL) & (scaled > -kLimit) & (scaled < kLimit);
    plain &= inRange;
    out[k] = static_cast<long long>(inRange ? scaled + std::copysign(kHalf, scaled) : 0.0);
  }
  // A null, a non-finite price or one out of range: the run again through scalePrice,
  // which gives the null 0 and raises for the others.
  if (!plain)
    for (int k = 0; k < n; ++k) out[k] = scalePrice(values[k], factor);
}

}  // namespace vlm::MatchingEnginePlugin
