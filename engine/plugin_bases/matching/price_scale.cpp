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

}  // namespace vlm::MatchingEnginePlugin
