// The comparison rules of the credit account: money and prices compare with a tolerance
// of 1e-5 unless a rule says the comparison is strict; result vectors hold no NaN.
#pragma once

#include <cfloat>
#include <cmath>

namespace vlm::BacktestPlugin::margin_rules {

constexpr double TOLERANCE = 1e-5;

// a >= b within the tolerance.
inline bool atLeast(double a, double b) { return a > b || std::fabs(a - b) < TOLERANCE; }
// The DOUBLE null for a value that is not a finite number.
inline double resultValue(double v) { return std::isfinite(v) ? v : -DBL_MAX; }

}  // namespace vlm::BacktestPlugin::margin_rules
