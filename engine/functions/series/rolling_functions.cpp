// Rolling windows:
//   rolling(X, window, func, [minPeriods], [center=false])
//       func over each row's window of X (a vector, or each column of an indexed series
//       or matrix): the last `window` rows for a count, the rows whose labels lie in
//       (t - window, t] for a duration; null where the window holds fewer than
//       minPeriods non-null values (default: the count, or 1 for a duration)
//   rollingPanel(X, window, [groupingCol])
//       the table X cut into windows of `window` consecutive rows (per group): panel j
//       holds rows j .. j + window - 1 of every group that has them
#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/functions/series/series_input.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/functions/windows/window_apply.h"
#include "engine/ops/operator_imp.h"
#include "engine/sql/group_index.h"
#include "engine/sql/join_support.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::series::rolling_functions {

using fnargs::optionalArg;
using fnargs::throwArgument;

// The first row of each row's window [lo, i] (centered windows: [lo, hi]).
struct Windows {
  std::vector<INDEX> lo, hi;
  long long minPeriods = 1;
};

Windows windowsOf(const SeriesInput& in, const ConstantPtr& window, const ConstantPtr& minArg, bool center) {
  const char* name = "rolling";
  INDEX n = in.rows();
  Windows w;
  w.lo.resize(n);
  w.hi.resize(n);
  if (window->isScalar() && window->getType() == DT_DURATION) {
    if (!in.labels || !isTemporalType(in.labels->getType()))
      throwArgument(name, "rolling: a duration window needs an indexed series or matrix with temporal labels.");
    if (center) throwArgument(name, "rolling: center needs a window of a count of rows.");
    std::vector<long long> labels = integerLabels(name, in.labels);
    long long width = OperatorImp::add(Util::createTemporal(in.labels->getType(), 0), window)->getLong();
    if (width <= 0) throwArgument(name, "rolling: the window must be positive.");
    for (INDEX i = 0; i < n; ++i) {
      w.lo[i] = static_cast<INDEX>(std::upper_bound(labels.begin(), labels.end(), labels[i] - width) - labels.begin());
      w.hi[i] = i;
    }
    w.minPeriods = 1;
  } else {
    if (!window->isScalar() || window->getCategory() != INTEGRAL || window->isNull() || window->getLong() <= 0)
      throwArgument(name, "rolling: window must be a positive count of rows or a duration such as 5m.");
    long long size = window->getLong();
    for (INDEX i = 0; i < n; ++i) {
      long long lo = center ? i - size / 2 : i - size + 1;
      w.lo[i] = static_cast<INDEX>(std::max<long long>(0, lo));
      w.hi[i] = static_cast<INDEX>(std::min<long long>(n - 1, lo + size - 1));
    }
    w.minPeriods = size;
  }
  if (minArg) {
    w.minPeriods = fnargs::integerParam(name, "minPeriods", minArg);
    if (w.minPeriods < 0) throwArgument(name, "rolling: minPeriods can't be negative.");
  }
  return w;
}

ConstantPtr rollingFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* name = "rolling";
  SeriesInput in = readSeries(name, a[0], false);
  FunctionDefPtr func = window_apply::functionArg(name, a[2]);
  ConstantPtr centerArg = optionalArg(a, 4);
  bool center = centerArg ? fnargs::boolParam(name, "center", centerArg) : false;
  Windows w = windowsOf(in, a[1], optionalArg(a, 3), center);
  INDEX n = in.rows();
  std::vector<ConstantPtr> columns;
  std::vector<INDEX> prefix(n + 1);
  for (const VectorPtr& column : in.columns) {
    // Windows with too few values are left empty (null).
    for (INDEX i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + (column->isNull(i) ? 0 : 1);
    std::vector<INDEX> lo(w.lo), hi(w.hi);
    for (INDEX i = 0; i < n; ++i)
      if (prefix[hi[i] + 1] - prefix[lo[i]] < w.minPeriods || prefix[hi[i] + 1] == prefix[lo[i]]) lo[i] = hi[i] + 1;
    columns.push_back(n == 0 ? ConstantPtr(column) : window_apply::applyOnRanges(name, heap, func, {column}, lo, hi));
  }
  return assembleSeries(name, in, columns, in.labels);
}

ConstantPtr rollingPanelFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "rollingPanel";
  TablePtr table = sql::tableArg(name, "X", a[0]);
  long long window = fnargs::integerParam(name, "window", a[1]);
  if (window <= 0) throwArgument(name, "rollingPanel: window must be a positive count of rows.");
  std::vector<ConstantPtr> keys;
  if (ConstantPtr g = optionalArg(a, 2))
    for (const std::string& column : sql::textList(name, "groupingCol", g)) {
      INDEX c = table->getColumnIndex(column);
      if (c < 0) throwArgument(name, "rollingPanel: the table has no column [" + column + "].");
      keys.push_back(table->getColumn(c));
    }
  INDEX rows = table->size();
  // The rows of each group in table order.
  std::vector<std::vector<INDEX>> groups;
  if (keys.empty()) {
    groups.emplace_back(rows);
    for (INDEX r = 0; r < rows; ++r) groups[0][r] = r;
  } else {
    sql::GroupIndex index = sql::GroupIndex::build(keys, rows);
    groups.resize(index.groupCount());
    for (INDEX r = 0; r < rows; ++r) groups[index.groupOfRow()[r]].push_back(r);
  }
  size_t longest = 0;
  for (const auto& g : groups) longest = std::max(longest, g.size());
  std::vector<ConstantPtr> panels;
  for (long long start = 0; start + window <= static_cast<long long>(longest); ++start) {
    std::vector<INDEX> picked;
    for (const auto& g : groups)
      if (start + window <= static_cast<long long>(g.size()))
        picked.insert(picked.end(), g.begin() + start, g.begin() + start + window);
    VectorPtr at = Util::createVector(DT_INT, 0, static_cast<INDEX>(picked.size()));
    if (!picked.empty()) at->appendInt(picked.data(), static_cast<int>(picked.size()));
    panels.push_back(table->getRows(at));
  }
  return tuple_support::tupleOf(panels);
}

const FunctionRegistrar registrars[] = {
    {"rolling", rollingFn, 3, 5, {"X", "window", "func", "minPeriods", "center"}, FunctionFlags::sequentialFn()},
    {"rollingPanel", rollingPanelFn, 2, 3, {"X", "window", "groupingCol"}, FunctionFlags::sequentialFn()},
};

}  // namespace vlm::series::rolling_functions
