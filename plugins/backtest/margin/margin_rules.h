// The comparison rules of the credit account: money and prices compare with a tolerance
// of 1e-5 unless a rule says the comparison is strict.
#pragma once

#include <cmath>

namespace vlm::BacktestPlugin::margin_rules {

constexpr double TOLERANCE = 1e-5;

// a >= b within the tolerance.
inline bool atLeast(double a, double b) { return a > b || std::fabs(a - b) < TOLERANCE; }

}  // namespace vlm::BacktestPlugin::margin_rules
