// Windows given by their first position: the window ending at position i covers
// positions start[i] .. i, with start non-decreasing. Count windows (the last w
// positions) and time windows (the positions whose time lies in (t[i] - length,
// t[i]]) both reduce to this form, so that one set of kernels serves the moving and
// the time-window builtins. Values are doubles; nulls inside a window are skipped.
#pragma once

#include <functional>
#include <vector>

#include "engine/functions/support/kernel_support.h"

namespace vlm::range_window {

// start[i] = max(0, i - window + 1).
std::vector<INDEX> countWindowStarts(INDEX n, INDEX window);
// start[i] = the first j with t[j] > t[i] - length; t must be non-decreasing and
// free of nulls (the caller checks).
std::vector<INDEX> timeWindowStarts(const long long* t, INDEX n, long long length);

// The statistics kept incrementally as windows slide.
enum class Moment { SUM, SUM2, COUNT, AVG, VAR, VARP, STD, STDP, SKEW, KURTOSIS };
// The moment over each window's non-null values; null where the window has fewer
// than `minCount` non-null values or the statistic needs more.
void windowMoments(const double* x, INDEX n, const INDEX* start, Moment moment, INDEX minCount, double* out);
// Largest / smallest non-null value of each window (monotonic queue).
void windowExtreme(const double* x, INDEX n, const INDEX* start, bool max, INDEX minCount, double* out);
// Pairwise statistics of each window over positions where both x and y are non-null.
enum class PairMoment { COVAR, CORR, BETA, WSUM, WAVG };
void windowPairMoments(const double* x, const double* y, INDEX n, const INDEX* start, PairMoment moment, INDEX minCount,
                       double* out);
// stat(values, count) over each window's non-null values (gathered in order), for
// statistics with no incremental form; null while fewer than minCount values.
void windowGeneric(const double* x, INDEX n, const INDEX* start, INDEX minCount,
                   const std::function<double(const double*, INDEX)>& stat, double* out);

// For each position, how many positions right before it (not before its window's
// start) hold, without interruption, values above it (`above`) or below it; null
// (INT_NULL) at a null value.
std::vector<int> precedingRuns(const std::vector<double>& x, const INDEX* start, bool above);

// The positions of the `top` smallest (ascending) or largest non-null values of
// s[from..to], in that order; among equal values the earlier position comes first
// when `oldestFirst`, the later one otherwise.
std::vector<INDEX> topPositions(const double* s, INDEX from, INDEX to, INDEX top, bool ascending, bool oldestFirst);

}  // namespace vlm::range_window
