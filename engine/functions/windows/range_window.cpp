/*
 * Works out where each position's window starts, then evaluates statistics, runs and top-value
 * selections over such windows. The start arrays made by the two start functions have the shape
 * that windowGeneric and precedingRuns read, while topPositions takes explicit bounds. Both
 * ordering functions go through OrderKeys, which fills just one of its two vectors and hands that
 * one to the visitor.
 */
#include "engine/functions/windows/range_window.h"

#include <cmath>
#include <algorithm>

#include "engine/functions/support/function_args.h"
#include "engine/functions/support/reduce_kernels.h"

namespace vlm::range_window {

std::vector<INDEX> countWindowStarts(INDEX n, INDEX window) {
  std::vector<INDEX> start(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) start[i] = i - window + 1 > 0 ? i - window + 1 : 0;
  return start;
}

std::vector<INDEX> timeWindowStarts(const long long* t, INDEX n, long long length) {
  std::vector<INDEX> start(static_cast<size_t>(n));
  // s is carried from one row to the next and only moves forward, which makes this a single pass
  // but relies on sorted times. For times 1, 3, 6 and length 3 the starts are 0, 0, 2.
  INDEX s = 0;
  for (INDEX i = 0; i < n; ++i) {
    while (s < i && beforeWindow(t[s], t[i], length)) ++s;
    start[i] = s;
  }
  return start;
}

void windowGeneric(const double* x, INDEX n, const INDEX* start, INDEX minCount,
                   const std::function<double(const double*, INDEX)>& stat, double* out) {
  std::vector<double> buffer;
  for (INDEX i = 0; i < n; ++i) {
    buffer.clear();
    for (INDEX j = start[i]; j <= i; ++j)
      if (!isNullValue(x[j])) buffer.push_back(x[j]);
    INDEX c = static_cast<INDEX>(buffer.size());
    // The test c > 0 keeps stat from being called on an empty buffer when minCount is 0.
    out[i] = c >= minCount && c > 0 ? stat(buffer.data(), c) : DOUBLE_NULL;
  }
}

OrderKeys::OrderKeys(const std::string& name, const ConstantPtr& x) : integral_(fnargs::integralType(fnargs::numericInput(name, x))) {
  if (integral_) {
    fnargs::TypedArray<long long> in(x);
    integers_.assign(in.data(), in.data() + in.size());
  } else {
    fnargs::TypedArray<double> in(x);
    reals_.assign(in.data(), in.data() + in.size());
  }
}

INDEX OrderKeys::size() const { return static_cast<INDEX>(integral_ ? integers_.size() : reals_.size()); }

bool OrderKeys::null(INDEX p) const { return integral_ ? isNullValue(integers_[p]) : isNullValue(reals_[p]); }

std::vector<int> precedingRuns(const OrderKeys& keys, const INDEX* start, bool above) {
  std::vector<int> counts(static_cast<size_t>(keys.size()), INT_NULL);
  keys.visit([&](const auto* x) {
    for (INDEX i = 0; i < keys.size(); ++i) {
      if (isNullValue(x[i])) continue;
      // j stops at the first position that breaks the run, be it a null, an equal value or the
      // window's edge. For 9, 7, 8, 5 with above and start 0, the last row ends with j = -1 and
      // counts 3 - 1 + 1 = 3.
      INDEX j = i - 1;
      while (j >= start[i] && !isNullValue(x[j]) && (above ? x[j] > x[i] : x[j] < x[i])) --j;
      counts[i] = static_cast<int>(i - 1 - j);
    }
  });
  return counts;
}

std::vector<INDEX> topPositions(const OrderKeys& keys, INDEX from, INDEX to, INDEX top, bool ascending, bool oldestFirst) {
  std::vector<INDEX> rows;
  keys.visit([&](const auto* s) {
    for (INDEX j = from; j <= to; ++j)
      if (!isNullValue(s[j])) rows.push_back(j);
    std::stable_sort(rows.begin(), rows.end(), [&](INDEX p, INDEX q) {
      if (s[p] != s[q]) return ascending ? s[p] < s[q] : s[p] > s[q];
      return oldestFirst ? p < q : p > q;
    });
  });
  // Cut only after sorting; with fewer than top non-null values, all of them are returned.
  if (static_cast<INDEX>(rows.size()) > top) rows.resize(static_cast<size_t>(top));
  return rows;
}

}  // namespace vlm::range_window
