// Prices inside the simulators are integers: the price times a factor (1000 for stocks,
// the engine's price factor for futures), rounded half away from zero.
#pragma once

namespace vlm::MatchingEnginePlugin {

// `value` times `factor` as an integer, rounded half away from zero. The DOUBLE null
// gives `nullValue` (0 means "no price"); NaN, an infinity or a result outside the
// 64-bit range raises RuntimeException "price out of range".
long long scalePrice(double value, double factor, long long nullValue = 0);
// scalePrice(values[k], factor) into out[k] for k < n, a DOUBLE null giving 0: the same
// results and the same error, without a library call per value (a row's levels or
// trades).
void scalePrices(const double* values, int n, double factor, long long* out);
// Whether scalePrices takes every one of the n values as a plain price (no null, NaN or
// infinity, and within the 64-bit range once scaled).
bool plainPrices(const double* values, int n, double factor);
// The prices of a row of depth levels: scalePrices up to the first null, which ends the
// levels; returns how many there are.
int scaleLevelPrices(const double* values, int n, double factor, long long* out);

}  // namespace vlm::MatchingEnginePlugin
