// Labelled matrices:
//   align(left, right, [how="outer"])
//       the two indexed series or matrices on common row labels (and, when both have
//       column labels, common column labels): "outer" the union, "inner" the
//       intersection, "left" or "right" one side's labels; a cell a side lacks is null.
//       Gives the tuple (left, right).
//   panel(row, col, metrics, [rowLabel], [colLabel])
//       long data as matrices: one matrix per metric with a row per distinct `row`
//       value and a column per distinct `col` value (ascending, or the labels given),
//       each cell the last metric value of its (row, col) pair, null when none
#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/functions/series/series_input.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/sql/group_index.h"
#include "engine/sql/row_order.h"
#include "engine/util/util.h"

namespace vlm::series::align_functions {

using fnargs::optionalArg;
using fnargs::throwArgument;

// The distinct values of a vector in ascending order, and for each element of
// `values` its position among them (-1 when absent).
struct LabelIndex {
  VectorPtr labels;
  std::vector<INDEX> positionOf(const ConstantPtr& values) const {
    std::vector<INDEX> out(values->size(), -1);
    for (INDEX i = 0; i < values->size(); ++i) {
      if (values->isNull(i)) continue;
      ConstantPtr v = values->get(i);
      INDEX lo = 0, hi = labels->size();
      while (lo < hi) {
        INDEX mid = lo + (hi - lo) / 2;
        if (labels->compare(mid, v) < 0) lo = mid + 1;
        else hi = mid;
      }
      if (lo < labels->size() && labels->compare(lo, v) == 0) out[i] = lo;
    }
    return out;
  }
};

LabelIndex distinctSorted(const ConstantPtr& values) {
  INDEX n = values->size();
  sql::GroupIndex groups = sql::GroupIndex::build({values}, n);
  std::vector<INDEX> firsts;
  for (INDEX r : groups.firstRows())
    if (!values->isNull(r)) firsts.push_back(r);
  VectorPtr distinct = static_cast<Vector*>(values.get())->getByIndices(firsts.data(), static_cast<INDEX>(firsts.size()));
  std::vector<INDEX> order = sql::RowOrder({distinct}, {true}, distinct->size()).sorted();
  return LabelIndex{distinct->getByIndices(order.data(), static_cast<INDEX>(order.size()))};
}

// The labels of the aligned axis of two label vectors.
ConstantPtr joinedLabels(const std::string& how, const ConstantPtr& a, const ConstantPtr& b) {
  if (how == "left") return a;
  if (how == "right") return b;
  if (how == "outer") {
    VectorPtr both = static_cast<Vector*>(a->getValue().get());
    if (!both->append(b)) throwArgument("align", "align: the labels of left and right must be of one type.");
    return distinctSorted(both).labels;
  }
  LabelIndex inRight = distinctSorted(b);
  std::vector<INDEX> found = inRight.positionOf(a), keep;
  for (INDEX i = 0; i < static_cast<INDEX>(found.size()); ++i)
    if (found[i] >= 0) keep.push_back(i);
  return static_cast<Vector*>(a.get())->getByIndices(keep.data(), static_cast<INDEX>(keep.size()));
}

void checkUnique(const ConstantPtr& labels, const char* what) {
  if (distinctSorted(labels).labels->size() != labels->size())
    throwArgument("align", std::string("align: the ") + what + " labels must be unique.");
}

// `x` on the target row and column labels.
ConstantPtr reindex(const SeriesInput& x, const ConstantPtr& rowLabels, const ConstantPtr& colLabels) {
  std::vector<INDEX> rows = LabelIndex{x.labels.as<Vector>()}.positionOf(rowLabels);
  std::vector<INDEX> cols;
  if (colLabels) {
    cols = LabelIndex{x.columnLabels.as<Vector>()}.positionOf(colLabels);
  } else {
    for (INDEX c = 0; c < static_cast<INDEX>(x.columns.size()); ++c) cols.push_back(c);
  }
  std::vector<ConstantPtr> columns;
  VectorPtr nulls = Util::createVector(x.columns.front()->getType(), 0, 0, true, x.columns.front()->getScale());
  for (INDEX c : cols) {
    const VectorPtr& source = c >= 0 ? x.columns[c] : nulls;
    columns.push_back(source->getByIndices(rows.data(), static_cast<INDEX>(rows.size())));
  }
  SeriesInput shape = x;
  shape.columnLabels = colLabels ? colLabels : x.columnLabels;
  return assembleSeries("align", shape, columns, rowLabels);
}

ConstantPtr alignFn(Heap*, std::vector<ConstantPtr>& a) {
  SeriesInput left = readSeries("align", a[0], true), right = readSeries("align", a[1], true);
  std::string how = "outer";
  if (ConstantPtr h = optionalArg(a, 2)) how = Util::lower(fnargs::stringParam("align", "how", h));
  if (how != "outer" && how != "inner" && how != "left" && how != "right")
    throwArgument("align", "align: how must be \"outer\", \"inner\", \"left\" or \"right\".");
  if (left.columns.empty() || right.columns.empty()) throwArgument("align", "align: left and right need columns.");
  checkUnique(left.labels, "row");
  checkUnique(right.labels, "row");
  ConstantPtr rows = joinedLabels(how, left.labels, right.labels);
  ConstantPtr cols;
  if (left.columnLabels && right.columnLabels) {
    checkUnique(left.columnLabels, "column");
    checkUnique(right.columnLabels, "column");
    cols = joinedLabels(how, left.columnLabels, right.columnLabels);
  }
  return tuple_support::tupleOf({reindex(left, rows, cols), reindex(right, rows, cols)});
}

ConstantPtr panelFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "panel";
  const ConstantPtr &row = a[0], &col = a[1];
  if (!row->isVector() || !col->isVector() || row->size() != col->size())
    throwArgument(name, "panel: row and col must be vectors of the same length.");
  std::vector<ConstantPtr> metrics;
  bool several = a[2]->isVector() && a[2]->getType() == DT_ANY;
  if (several) {
    for (INDEX i = 0; i < a[2]->size(); ++i) metrics.push_back(a[2]->get(i));
  } else {
    metrics.push_back(a[2]);
  }
  for (const ConstantPtr& m : metrics)
    if (!m->isVector() || m->getType() == DT_ANY || m->size() != row->size())
      throwArgument(name, "panel: each metric must be a vector of the length of row.");
  auto labelsOf = [&](const ConstantPtr& given, const ConstantPtr& values, const char* param) {
    if (!given) return distinctSorted(values);
    if (!given->isVector() || given->getType() != values->getType())
      throwArgument(name, std::string("panel: ") + param + " must be a vector of the type of the values it labels.");
    return LabelIndex{given.as<Vector>()};
  };
  ConstantPtr rowGiven = optionalArg(a, 3), colGiven = optionalArg(a, 4);
  LabelIndex rowLabels = labelsOf(rowGiven, row, "rowLabel"), colLabels = labelsOf(colGiven, col, "colLabel");
  // With labels given, a value is found by a scan (they need not be sorted).
  auto positions = [](const LabelIndex& index, const ConstantPtr& values, bool given) {
    if (!given) return index.positionOf(values);
    std::vector<INDEX> out(values->size(), -1);
    for (INDEX i = 0; i < values->size(); ++i)
      for (INDEX k = 0; k < index.labels->size() && !values->isNull(i); ++k)
        if (index.labels->compare(k, values->get(i)) == 0) out[i] = k;
    return out;
  };
  std::vector<INDEX> r = positions(rowLabels, row, static_cast<bool>(rowGiven));
  std::vector<INDEX> c = positions(colLabels, col, static_cast<bool>(colGiven));
  INDEX R = rowLabels.labels->size(), C = colLabels.labels->size();
  // cell -> the last input row of its pair
  std::vector<INDEX> source(static_cast<size_t>(R) * C, -1);
  for (INDEX i = 0; i < row->size(); ++i)
    if (r[i] >= 0 && c[i] >= 0) source[static_cast<size_t>(c[i]) * R + r[i]] = i;
  std::vector<ConstantPtr> out;
  for (const ConstantPtr& m : metrics) {
    VectorPtr cells = static_cast<Vector*>(m.get())->getByIndices(source.data(), static_cast<INDEX>(source.size()));
    cells->reshape(C, R);
    cells->setRowLabel(rowLabels.labels);
    cells->setColumnLabel(colLabels.labels);
    out.push_back(cells);
  }
  return several ? tuple_support::tupleOf(out) : out.front();
}

const FunctionRegistrar registrars[] = {
    {"align", alignFn, 2, 3, {"left", "right", "how"}, FunctionFlags::sequentialFn()},
    {"panel", panelFn, 3, 5, {"row", "col", "metrics", "rowLabel", "colLabel"}},
};

}  // namespace vlm::series::align_functions
