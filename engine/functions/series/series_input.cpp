/*
 * Splits an argument into separate column vectors and puts per-column results back together in the
 * same shape. readSeries checks the index and fills a SeriesInput; a builtin works on its columns
 * and then hands a SeriesInput to assembleSeries, whose matrix flag and column labels decide the
 * form of the result. integerLabels gives the row labels as plain numbers for bins and binary
 * searches.
 */
#include "engine/functions/series/series_input.h"

#include "engine/functions/support/function_args.h"
#include "engine/util/util.h"

namespace vlm::series {

using fnargs::throwArgument;

namespace {

bool isIndex(const ConstantPtr& labels) {
  if (!labels || !labels->isVector() || labels->getType() == DT_ANY) return false;
  auto* v = static_cast<Vector*>(labels.get());
  if (v->size() > 0 && v->hasNull()) return false;
  // Fewer than two labels are in order by themselves, so the sort check is skipped for them.
  return v->size() < 2 || v->isSorted(true, false);
}

}  // namespace

SeriesInput readSeries(const std::string& function, const ConstantPtr& x, bool needLabels) {
  SeriesInput in;
  if (x->isMatrix()) {
    if (!isIndex(x->getRowLabel()))
      throwArgument(function, function + ": X must be an indexed series or matrix (row labels sorted ascending without "
                                         "nulls)" + (needLabels ? "." : ", or a vector."));
    in.matrix = true;
    in.labels = x->getRowLabel();
    ConstantPtr cl = x->getColumnLabel();
    if (cl && cl->isVector()) in.columnLabels = cl;
    INDEX rows = x->rows();
    auto* m = static_cast<Vector*>(x.get());
    // Values lie column after column, so column c starts at c * rows: with 4 rows, column 2 starts
    // at element 8.
    for (INDEX c = 0; c < x->columns(); ++c) in.columns.push_back(m->getSubVector(c * rows, rows)->getValue().as<Vector>());
    return in;
  }
  // With needLabels, whatever isn't a matrix is refused here, even a plain vector of a usable
  // type.
  if (!x->isVector() || x->getType() == DT_ANY || isArrayType(x->getType()) || needLabels)
    throwArgument(function, function + ": X must be an indexed series or matrix" + (needLabels ? "." : ", or a vector."));
  in.columns.push_back(x.as<Vector>());
  return in;
}

ConstantPtr assembleSeries(const std::string& function, const SeriesInput& shape, const std::vector<ConstantPtr>& columns,
                           const ConstantPtr& labels) {
  if (!shape.matrix) return columns.front();
  int type = DT_VOID;
  // Columns of one type keep it, differing types give DOUBLE, and VOID columns have no say: INT,
  // VOID, INT stays INT, while INT with LONG becomes DOUBLE.
  for (const ConstantPtr& c : columns)
    if (c->getType() != DT_VOID && type != DT_DOUBLE) type = type == DT_VOID || type == c->getType() ? c->getType() : DT_DOUBLE;
  INDEX rows = columns.empty() ? 0 : columns.front()->size();
  VectorPtr out = Util::createVector(type == DT_VOID ? DT_DOUBLE : type, 0, rows * static_cast<INDEX>(columns.size()));
  if (!out) throwArgument(function, function + ": the results can't form a matrix.");
  for (const ConstantPtr& c : columns)
    if (!out->append(c)) throwArgument(function, function + ": the results of the columns can't form one matrix.");
  out->reshape(static_cast<INDEX>(columns.size()), rows);
  out->setRowLabel(labels);
  if (shape.columnLabels) out->setColumnLabel(shape.columnLabels);
  return out;
}

std::vector<long long> integerLabels(const std::string& function, const ConstantPtr& labels) {
  int category = labels->getCategory();
  if (category != TEMPORAL && category != INTEGRAL)
    throwArgument(function, function + ": the row labels must be temporal or integers.");
  std::vector<long long> out(labels->size());
  if (!out.empty()) labels->getLong(0, static_cast<int>(out.size()), out.data());
  return out;
}

}  // namespace vlm::series
