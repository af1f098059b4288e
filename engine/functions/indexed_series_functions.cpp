// Indexed series and matrices: matrices whose row labels (the index) are sorted in
// ascending order without nulls; an indexed matrix has column labels too, an indexed
// series is such a matrix of one column. indexedSeries builds one, isIndexedSeries and
// isIndexedMatrix tell them, setIndexedSeries! and setIndexedMatrix! check that a
// labelled matrix is one, loc selects rows and columns by label, asis gives a value
// unchanged.
#include "engine/functions/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/values/vector.h"

namespace vlm::indexed_series_functions {

using namespace fnargs;

// Whether `labels` is a vector sorted ascending without nulls.
bool isIndex(const ConstantPtr& labels) {
  if (!labels || !labels->isVector() || labels->getType() == DT_ANY) return false;
  auto* v = static_cast<Vector*>(labels.get());
  if (v->size() > 0 && v->hasNull()) return false;
  return v->size() < 2 || v->isSorted(true, false);
}

bool isIndexedMatrix(const ConstantPtr& x) {
  return x->isMatrix() && isIndex(x->getRowLabel()) && x->getColumnLabel() && x->getColumnLabel()->isVector();
}
bool isIndexedSeries(const ConstantPtr& x) { return x->isMatrix() && x->columns() == 1 && isIndex(x->getRowLabel()); }

// indexedSeries(index, value): a one-column matrix of `value` whose row labels are
// `index` (ascending, no nulls).
ConstantPtr indexedSeriesFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &index = a[0], &value = a[1];
  if (!index->isVector() || !value->isVector() || index->size() != value->size())
    throwArgument("indexedSeries", "indexedSeries: index and value must be vectors of the same length.");
  if (value->getType() == DT_ANY || isArrayType(value->getType()))
    throwArgument("indexedSeries", "indexedSeries: value must be a vector of one type.");
  if (!isIndex(index))
    throwArgument("indexedSeries", "indexedSeries: the index must be sorted in ascending order and hold no null.");
  VectorPtr series = static_cast<Vector*>(value->getValue().get());
  series->reshape(1, series->size());
  series->setRowLabel(index->getValue());
  return series;
}

ConstantPtr isIndexedSeriesFn(Heap*, std::vector<ConstantPtr>& a) { return Util::createBool(isIndexedSeries(a[0])); }
ConstantPtr isIndexedMatrixFn(Heap*, std::vector<ConstantPtr>& a) { return Util::createBool(isIndexedMatrix(a[0])); }

// setIndexedSeries!(X), setIndexedMatrix!(X): X itself once its labels are checked.
ConstantPtr setIndexedSeriesFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!isIndexedSeries(a[0]))
    throwArgument("setIndexedSeries!", "setIndexedSeries!: X must be a one-column matrix whose row labels are sorted "
                                       "in ascending order and hold no null.");
  return a[0];
}
ConstantPtr setIndexedMatrixFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!isIndexedMatrix(a[0]))
    throwArgument("setIndexedMatrix!", "setIndexedMatrix!: X must be a matrix with column labels and row labels sorted "
                                       "in ascending order without nulls.");
  return a[0];
}

// ---- loc ---------------------------------------------------------------------------
namespace label_selection {

std::vector<INDEX> truePositions(const ConstantPtr& mask) {
  std::vector<INDEX> positions;
  for (INDEX i = 0; i < mask->size(); ++i)
    if (!mask->isNull(i) && mask->getBool(i)) positions.push_back(i);
  return positions;
}

// The positions a filter selects among `labels` (`count` of them): a BOOL vector of
// that length, a pair low : high of labels (inclusive; a null bound is open), a label,
// or a vector of labels (each must be present; a label's every position, in order).
std::vector<INDEX> select(const std::string& axis, const ConstantPtr& labels, INDEX count, const ConstantPtr& filter) {
  if (filter->getType() == DT_BOOL && filter->isArray()) {
    if (filter->size() != count)
      throwArgument("loc", "loc: a BOOL " + axis + " filter must have one element per " + axis + ".");
    return truePositions(filter);
  }
  if (!labels) throwArgument("loc", "loc: the matrix has no " + axis + " labels to select by.");
  if (filter->isPair()) {
    return truePositions(OperatorImp::between(labels, filter));
  }
  std::vector<INDEX> positions;
  for (INDEX k = 0; k < filter->size(); ++k) {
    ConstantPtr label = filter->isScalar() ? filter : filter->get(k);
    std::vector<INDEX> found = truePositions(OperatorImp::equal(labels, label));
    if (found.empty()) throwArgument("loc", "loc: the label " + label->getString() + " is not among the " + axis + " labels.");
    positions.insert(positions.end(), found.begin(), found.end());
  }
  return positions;
}

ConstantPtr labelsAt(const ConstantPtr& labels, const std::vector<INDEX>& positions) {
  if (!labels) return ConstantPtr();
  return static_cast<Vector*>(labels.get())->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

}  // namespace label_selection

// loc(X, rowFilter, [colFilter]): the cells of the matrix X in the rows and columns the
// filters select, as a matrix with their labels.
ConstantPtr locFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!x->isMatrix()) throwArgument("loc", "loc: X must be a matrix with row labels.");
  INDEX rows = x->rows(), cols = x->columns();
  std::vector<INDEX> rowPositions = label_selection::select("row", x->getRowLabel(), rows, a[1]);
  std::vector<INDEX> colPositions;
  if (ConstantPtr colFilter = optionalArg(a, 2)) {
    colPositions = label_selection::select("column", x->getColumnLabel(), cols, colFilter);
  } else {
    for (INDEX c = 0; c < cols; ++c) colPositions.push_back(c);
  }
  std::vector<INDEX> cells;
  cells.reserve(rowPositions.size() * colPositions.size());
  for (INDEX c : colPositions)
    for (INDEX r : rowPositions) cells.push_back(c * rows + r);
  auto* m = static_cast<Vector*>(x.get());
  VectorPtr out = m->getByIndices(cells.data(), static_cast<INDEX>(cells.size()));
  out->reshape(static_cast<INDEX>(colPositions.size()), static_cast<INDEX>(rowPositions.size()));
  out->setRowLabel(label_selection::labelsAt(x->getRowLabel(), rowPositions));
  out->setColumnLabel(label_selection::labelsAt(x->getColumnLabel(), colPositions));
  return out;
}

// asis(obj): obj unchanged.
ConstantPtr asisFn(Heap*, std::vector<ConstantPtr>& a) { return a[0]; }

const FunctionRegistrar registrars[] = {
    {"asis", asisFn, 1, 1, {"obj"}},
    {"indexedSeries", indexedSeriesFn, 2, 2, {"index", "value"}},
    {"isIndexedMatrix", isIndexedMatrixFn, 1, 1, {"X"}},
    {"isIndexedSeries", isIndexedSeriesFn, 1, 1, {"X"}},
    {"loc", locFn, 2, 3, {"X", "rowFilter", "colFilter"}},
    {"setIndexedMatrix!", setIndexedMatrixFn, 1, 1, {"X"}, FunctionFlags::mutatingFn({0})},
    {"setIndexedSeries!", setIndexedSeriesFn, 1, 1, {"X"}, FunctionFlags::mutatingFn({0})},
};

}  // namespace vlm::indexed_series_functions
