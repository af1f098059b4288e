// Windows given by their first position: the window ending at position i covers
// positions start[i] .. i, with start non-decreasing. Count windows (the last w
// positions) and time windows (the positions whose time lies in (t[i] - length,
// t[i]]) both reduce to this form, so that the functions that take each window whole
// serve the moving and the time-window builtins alike. Values are doubles; nulls
// inside a window are skipped.
#pragma once

#include <functional>
#include <vector>

#include "engine/functions/support/kernel_support.h"
#include "engine/values/constant.h"

namespace vlm::range_window {

// Whether time `t` lies at or before `now - length`, so outside the window (now -
// length, now]; computed in 128 bits, so that no times or length overflow it.
inline bool beforeWindow(long long t, long long now, long long length) {
  return static_cast<__int128>(t) <= static_cast<__int128>(now) - length;
}

// start[i] = max(0, i - window + 1).
std::vector<INDEX> countWindowStarts(INDEX n, INDEX window);
// start[i] = the first j with t[j] > t[i] - length; t must be non-decreasing and
// free of nulls (the caller checks).
std::vector<INDEX> timeWindowStarts(const long long* t, INDEX n, long long length);

// stat(values, count) over each window's non-null values (gathered in order), for
// statistics with no incremental form; null while fewer than minCount values.
void windowGeneric(const double* x, INDEX n, const INDEX* start, INDEX minCount,
                   const std::function<double(const double*, INDEX)>& stat, double* out);

// A numeric column's values as they order: integers as long long (so that values
// beyond 2^53 keep their order), others as doubles.
class OrderKeys {
 public:
  // `name`'s column x (numeric; the function's error otherwise).
  OrderKeys(const std::string& name, const ConstantPtr& x);
  INDEX size() const;
  bool null(INDEX p) const;
  // f(const T* values), T long long or double.
  template <class F>
  decltype(auto) visit(F f) const {
    return integral_ ? f(integers_.data()) : f(reals_.data());
  }

 private:
  bool integral_ = false;
  std::vector<long long> integers_;
  std::vector<double> reals_;
};

// For each position, how many positions right before it (not before its window's
// start) hold, without interruption, values above it (`above`) or below it; null
// (INT_NULL) at a null value.
std::vector<int> precedingRuns(const OrderKeys& x, const INDEX* start, bool above);

// The positions of the `top` smallest (ascending) or largest non-null values of
// s[from..to], in that order; among equal values the earlier position comes first
// when `oldestFirst`, the later one otherwise.
std::vector<INDEX> topPositions(const OrderKeys& s, INDEX from, INDEX to, INDEX top, bool ascending, bool oldestFirst);

}  // namespace vlm::range_window
