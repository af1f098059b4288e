// Figures written to results: NaN and infinite values are stored as the DOUBLE null.
#pragma once

#include <cfloat>
#include <cmath>

namespace vlm::BacktestPlugin {

inline double finiteOrDoubleNull(double v) { return std::isfinite(v) ? v : -DBL_MAX; }

}  // namespace vlm::BacktestPlugin
