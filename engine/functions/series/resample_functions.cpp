// Resampling of indexed series and matrices (row labels temporal or integers, sorted):
//   resample(X, rule, func, [closed="left"], [label="left"], [origin="start_day"])
//       func over the rows of each bin of width `rule`, one row per bin from the first
//       label's bin to the last's (empty bins give null)
//   asFreq(X, rule, [method])
//       X at the labels first, first + rule, ... up to the last label; a label X lacks
//       is null, or with method "ffill"/"pad" the value of the row before it, with
//       "bfill"/"backfill" the value of the row after it
#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/functions/series/series_input.h"
#include "engine/functions/series/time_bins.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/windows/window_apply.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"

namespace vlm::series::resample_functions {

using fnargs::optionalArg;
using fnargs::stringParam;
using fnargs::throwArgument;

// Grids longer than this are refused: a rule far finer than the labels' span.
constexpr long long kMaxGridPoints = 50000000;

std::string choice(const char* function, const char* param, const ConstantPtr& value, const std::string& fallback) {
  return value ? Util::lower(stringParam(function, param, value)) : fallback;
}

// A vector of `type` holding the label values `values` (in the type's unit).
ConstantPtr labelVector(int type, const std::vector<long long>& values) {
  VectorPtr out = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  if (!values.empty()) out->appendLong(values.data(), static_cast<int>(values.size()));
  return out;
}

void checkGrid(const char* function, long long points) {
  if (points > kMaxGridPoints)
    throwArgument(function, std::string(function) + ": the rule makes more than " + std::to_string(kMaxGridPoints) +
                                " rows; use a coarser rule.");
}

ConstantPtr resampleFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* name = "resample";
  SeriesInput in = readSeries(name, a[0], true);
  FunctionDefPtr func = window_apply::functionArg(name, a[2]);
  std::string closed = choice(name, "closed", optionalArg(a, 3), "left");
  std::string label = choice(name, "label", optionalArg(a, 4), "left");
  std::string origin = choice(name, "origin", optionalArg(a, 5), "start_day");
  if (closed != "left" && closed != "right") throwArgument(name, "resample: closed must be \"left\" or \"right\".");
  if (label != "left" && label != "right") throwArgument(name, "resample: label must be \"left\" or \"right\".");
  std::vector<long long> labels = integerLabels(name, in.labels);
  int labelType = in.labels->getType();
  INDEX n = static_cast<INDEX>(labels.size());
  if (n == 0) {
    TimeBins(name, a[1], labelType, 0, origin);  // checks the rule
    return a[0];
  }
  TimeBins bins(name, a[1], labelType, labels[0], origin);
  // A right-closed bin (start, next] holds its end and not its start.
  auto binOf = [&](long long v) {
    long long b = bins.floor(v);
    return closed == "right" && b == v ? bins.shift(b, -1) : b;
  };
  std::vector<long long> starts;
  std::vector<INDEX> lo, hi;
  INDEX row = 0;
  long long last = binOf(labels[n - 1]);
  for (long long b = binOf(labels[0]);; b = bins.shift(b, 1)) {
    checkGrid(name, static_cast<long long>(starts.size()) + 1);
    starts.push_back(b);
    lo.push_back(row);
    while (row < n && binOf(labels[row]) == b) ++row;
    hi.push_back(row - 1);
    if (b >= last) break;
  }
  std::vector<ConstantPtr> columns;
  for (const VectorPtr& column : in.columns)
    columns.push_back(window_apply::applyOnRanges(name, heap, func, {column}, lo, hi));
  if (label == "right")
    for (long long& s : starts) s = bins.shift(s, 1);
  return assembleSeries(name, in, columns, labelVector(labelType, starts));
}

// The labels first, first + rule, ... up to `last` (a calendar rule counts months from
// the first label, clamping the day to the end of a shorter month).
std::vector<long long> regularGrid(const char* function, const ConstantPtr& rule, int type, long long first, long long last) {
  std::vector<long long> grid;
  if (rule->getType() == DT_DURATION && rule->isScalar()) {
    const auto& d = static_cast<const Duration&>(*rule);
    if (d.isNull() || d.getCount() <= 0) throwArgument(function, std::string(function) + ": rule must be a positive duration.");
    if (!isTemporalType(type)) throwArgument(function, std::string(function) + ": a duration rule needs temporal labels.");
    ConstantPtr start = Util::createTemporal(type, first);
    for (long long k = 0;; ++k) {
      checkGrid(function, k + 1);
      long long count = k * d.getCount();
      if (count > INT32_MAX) break;
      ConstantPtr at = OperatorImp::add(start, Util::createDuration(static_cast<int>(count), d.getUnit()));
      if (at->isNull() || at->getLong() > last) break;
      grid.push_back(at->getLong());
    }
    return grid;
  }
  if (!rule->isScalar() || rule->getCategory() != INTEGRAL || rule->isNull() || rule->getLong() <= 0 || isTemporalType(type))
    throwArgument(function, std::string(function) + ": rule must be a positive duration such as 1d (or a positive "
                                                    "integer for integer labels).");
  long long step = rule->getLong();
  checkGrid(function, (last - first) / step + 1);
  for (long long v = first; v <= last; v += step) grid.push_back(v);
  return grid;
}

ConstantPtr asFreqFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "asFreq";
  SeriesInput in = readSeries(name, a[0], true);
  std::string method = choice(name, "method", optionalArg(a, 2), "");
  if (method == "pad") method = "ffill";
  if (method == "backfill") method = "bfill";
  if (!method.empty() && method != "ffill" && method != "bfill")
    throwArgument(name, "asFreq: method must be \"ffill\" (\"pad\") or \"bfill\" (\"backfill\").");
  std::vector<long long> labels = integerLabels(name, in.labels);
  if (labels.empty()) return a[0];
  int type = in.labels->getType();
  std::vector<long long> grid = regularGrid(name, a[1], type, labels.front(), labels.back());
  std::vector<INDEX> rows(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) {
    auto at = std::lower_bound(labels.begin(), labels.end(), grid[i]);
    INDEX pos = static_cast<INDEX>(at - labels.begin());
    if (at != labels.end() && *at == grid[i]) {
      // the last row of a repeated label
      rows[i] = static_cast<INDEX>(std::upper_bound(labels.begin(), labels.end(), grid[i]) - labels.begin()) - 1;
    } else if (method == "ffill") {
      rows[i] = pos - 1;
    } else if (method == "bfill") {
      rows[i] = pos < static_cast<INDEX>(labels.size()) ? pos : -1;
    } else {
      rows[i] = -1;
    }
  }
  std::vector<ConstantPtr> columns;
  for (const VectorPtr& column : in.columns) columns.push_back(column->getByIndices(rows.data(), static_cast<INDEX>(rows.size())));
  return assembleSeries(name, in, columns, labelVector(type, grid));
}

const FunctionRegistrar registrars[] = {
    {"asFreq", asFreqFn, 2, 3, {"X", "rule", "method"}, FunctionFlags::sequentialFn()},
    {"resample", resampleFn, 3, 6, {"X", "rule", "func", "closed", "label", "origin"}, FunctionFlags::sequentialFn()},
};

}  // namespace vlm::series::resample_functions
