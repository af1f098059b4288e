// Indexed series and matrices: matrices whose row labels (the index) are sorted in
// ascending order without nulls; an indexed matrix has column labels too, an indexed
// series is such a matrix of one column. indexedSeries builds one, isIndexedSeries and
// isIndexedMatrix tell them, setIndexedSeries! and setIndexedMatrix! check that a
// labelled matrix is one, loc selects rows and columns by label, merge joins two on
// their labels, asis gives a value unchanged.
#include "engine/functions/support/function_args.h"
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

// ---- merge -------------------------------------------------------------------------
namespace label_join {

// Row pairs of a join of two sorted label vectors: positions in the left and the
// right matrix, -1 where a side has no row (its cells are null).
void joinRows(const Vector& left, const Vector& right, bool keepLeft, bool keepRight, std::vector<INDEX>& leftRows,
              std::vector<INDEX>& rightRows) {
  INDEX i = 0, j = 0, n = left.size(), m = right.size();
  while (i < n || j < m) {
    int order = i >= n ? 1 : j >= m ? -1 : left.compare(i, right.get(j));
    if (order < 0) {
      if (keepLeft) leftRows.push_back(i), rightRows.push_back(-1);
      ++i;
    } else if (order > 0) {
      if (keepRight) leftRows.push_back(-1), rightRows.push_back(j);
      ++j;
    } else {
      // Every pair of the two runs of equal labels.
      INDEX iEnd = i, jEnd = j;
      while (iEnd < n && left.compare(iEnd, right.get(j)) == 0) ++iEnd;
      while (jEnd < m && right.compare(jEnd, left.get(i)) == 0) ++jEnd;
      for (INDEX a = i; a < iEnd; ++a)
        for (INDEX b = j; b < jEnd; ++b) leftRows.push_back(a), rightRows.push_back(b);
      i = iEnd;
      j = jEnd;
    }
  }
}

// The cells of `rows` of every column of the matrix, column after column.
void appendColumns(const ConstantPtr& matrix, const std::vector<INDEX>& rows, std::vector<INDEX>& cells) {
  INDEX height = matrix->rows();
  for (INDEX c = 0; c < matrix->columns(); ++c)
    for (INDEX r : rows) cells.push_back(r < 0 ? -1 : c * height + r);
}

}  // namespace label_join

// merge(left, right, [how="inner"]): the indexed series or matrices joined on their
// row labels ("inner", "left", "right" or "outer"); the columns of left, then those of
// right; a side without a row gives null cells. Rows come in label order; equal labels
// on both sides pair every row of one with every row of the other.
ConstantPtr mergeFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &left = a[0], &right = a[1];
  auto indexed = [](const ConstantPtr& x) { return x->isMatrix() && isIndex(x->getRowLabel()); };
  if (!indexed(left) || !indexed(right))
    throwArgument("merge", "merge: left and right must be indexed series or indexed matrices.");
  std::string how = "inner";
  if (ConstantPtr h = optionalArg(a, 2)) how = Util::lower(stringParam("merge", "how", h));
  if (how != "inner" && how != "left" && how != "right" && how != "outer")
    throwArgument("merge", "merge: how must be \"inner\", \"left\", \"right\" or \"outer\".");
  ConstantPtr leftLabels = left->getRowLabel(), rightLabels = right->getRowLabel();
  if (leftLabels->getType() != rightLabels->getType())
    throwArgument("merge", "merge: the row labels of left and right must be of one type.");
  int type = left->getType();
  ConstantPtr l = left, r = right;
  if (type != right->getType()) {
    if (!fnargs::isNumericType(type) || !fnargs::isNumericType(right->getType()))
      throwArgument("merge", "merge: the values of left and right must be of one type, or both numeric.");
    type = DT_DOUBLE;
    l = OperatorImp::cast(left, Util::createInt(DT_DOUBLE));
    r = OperatorImp::cast(right, Util::createInt(DT_DOUBLE));
  }
  auto& leftIndex = *static_cast<Vector*>(leftLabels.get());
  auto& rightIndex = *static_cast<Vector*>(rightLabels.get());
  std::vector<INDEX> leftRows, rightRows;
  label_join::joinRows(leftIndex, rightIndex, how == "left" || how == "outer", how == "right" || how == "outer", leftRows,
                       rightRows);
  std::vector<INDEX> leftCells, rightCells, labelRows;
  label_join::appendColumns(l, leftRows, leftCells);
  label_join::appendColumns(r, rightRows, rightCells);
  VectorPtr out = static_cast<Vector*>(l.get())->getByIndices(leftCells.data(), static_cast<INDEX>(leftCells.size()));
  VectorPtr rightPart = static_cast<Vector*>(r.get())->getByIndices(rightCells.data(), static_cast<INDEX>(rightCells.size()));
  if (!out->append(rightPart)) throwArgument("merge", "merge: can't join the values of left and right.");
  out->reshape(l->columns() + r->columns(), static_cast<INDEX>(leftRows.size()));
  // A row's label comes from the side that has it.
  VectorPtr labels = leftIndex.getByIndices(leftRows.data(), static_cast<INDEX>(leftRows.size()));
  for (size_t k = 0; k < leftRows.size(); ++k)
    if (leftRows[k] < 0) labels->set(static_cast<INDEX>(k), rightIndex.get(rightRows[k]));
  out->setRowLabel(labels);
  ConstantPtr leftNames = left->getColumnLabel(), rightNames = right->getColumnLabel();
  if (leftNames && rightNames && leftNames->getType() == rightNames->getType()) {
    VectorPtr names = static_cast<Vector*>(leftNames->getValue().get());
    if (names->append(rightNames)) out->setColumnLabel(names);
  }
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
    {"merge", mergeFn, 2, 3, {"left", "right", "how"}},
    {"setIndexedMatrix!", setIndexedMatrixFn, 1, 1, {"X"}, FunctionFlags::valueMutatingFn({0})},
    {"setIndexedSeries!", setIndexedSeriesFn, 1, 1, {"X"}, FunctionFlags::valueMutatingFn({0})},
};

}  // namespace vlm::indexed_series_functions
