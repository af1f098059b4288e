// Higher-order builtins that call a function over parts of their data: eachAt,
// byRow, byColumn, groupby, regroup, pcross and withNullFill; and iterate, the
// linear recurrence over a series.
#include <algorithm>
#include <climits>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/sorted_groups.h"
#include "engine/functions/windows/window_apply.h"
#include "engine/ops/operator_imp.h"
#include "engine/script/value_convert.h"
#include "engine/tables/shared_table_reads.h"
#include "engine/tables/table.h"
#include "engine/values/array_vector.h"

namespace vlm::iteration_functions {

using namespace fnargs;
using window_apply::functionArg;

namespace iteration_detail {

ConstantPtr call1(Heap* heap, const FunctionDefPtr& f, const ConstantPtr& x) {
  std::vector<ConstantPtr> args{x};
  return f->call(heap, args);
}

// The rows of `x` at `rows` (a matrix's rows as a matrix).
ConstantPtr matrixRows(const ConstantPtr& x, const std::vector<INDEX>& rows) {
  INDEX n = x->rows(), cols = x->columns(), k = static_cast<INDEX>(rows.size());
  std::vector<INDEX> positions;
  positions.reserve(static_cast<size_t>(k) * cols);
  for (INDEX c = 0; c < cols; ++c)
    for (INDEX r : rows) positions.push_back(static_cast<long long>(c) * n + r);
  VectorPtr out = static_cast<Vector*>(x.get())->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
  out->reshape(cols, k);
  return out;
}

// The columns of `x` at `columns` as a matrix.
ConstantPtr matrixColumns(const ConstantPtr& x, const std::vector<INDEX>& columns) {
  INDEX n = x->rows();
  std::vector<INDEX> positions;
  positions.reserve(static_cast<size_t>(n) * columns.size());
  for (INDEX c : columns)
    for (INDEX r = 0; r < n; ++r) positions.push_back(static_cast<long long>(c) * n + r);
  VectorPtr out = static_cast<Vector*>(x.get())->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
  out->reshape(static_cast<INDEX>(columns.size()), n);
  return out;
}

// A scalar result as a one-element vector of its type.
ConstantPtr oneElement(const std::string& name, const ConstantPtr& r) {
  VectorPtr one = Util::createVector(r->getType() == DT_VOID ? DT_DOUBLE : r->getType(), 0, 1, true, r->getExtraParamForType());
  if (!one || !one->append(r)) throwArgument(name, name + ": func gave a value that can't form a vector.");
  return one;
}

// Results of one call per row (or column): scalars form a vector; vectors of one
// length `width` form the rows (columns) of a matrix.
ConstantPtr stack(const std::string& name, const std::vector<ConstantPtr>& results, INDEX width, bool asRows) {
  bool scalars = std::all_of(results.begin(), results.end(), [](const ConstantPtr& r) { return r->isScalar(); });
  if (scalars || results.empty()) return script::makeVector(results);
  for (const auto& r : results)
    if (!r->isVector() || r->isMatrix() || r->size() != width)
      throwArgument(name, name + ": func must give a scalar, or a vector as long as its argument, for every " +
                              (asRows ? "row." : "column."));
  std::vector<ConstantPtr> flat;
  INDEX n = static_cast<INDEX>(results.size());
  flat.reserve(static_cast<size_t>(n) * width);
  if (asRows) {
    for (INDEX c = 0; c < width; ++c)
      for (INDEX r = 0; r < n; ++r) flat.push_back(results[r]->get(c));
  } else {
    for (INDEX c = 0; c < n; ++c)
      for (INDEX r = 0; r < width; ++r) flat.push_back(results[c]->get(r));
  }
  ConstantPtr all = script::makeVector(flat);
  if (all->getType() == DT_ANY) throwArgument(name, name + ": the results of func do not share a type.");
  static_cast<Vector*>(all.get())->reshape(asRows ? width : n, asRows ? n : width);
  return all;
}

}  // namespace iteration_detail

using iteration_detail::call1;

// eachAt(X, index): X[i] for each item i of index (the elements of a vector, the
// members of a tuple); X may be a function, which is then called with each item.
ConstantPtr eachAtFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &index = a[1];
  auto one = [&](const ConstantPtr& i) {
    if (x->getType() == DT_FUNCTIONDEF && x->isScalar()) return call1(heap, x.as<FunctionDef>(), i);
    return OperatorImp::at(heap, x, i);
  };
  if (index->isScalar()) return one(index);
  if (!index->isVector() || index->isMatrix()) throwArgument("eachAt", "eachAt: index must be a scalar, a vector or a tuple.");
  std::vector<ConstantPtr> results;
  results.reserve(index->size());
  for (INDEX i = 0; i < index->size(); ++i) results.push_back(one(index->get(i)));
  return script::makeVector(results);
}

// byRow(func, X): func on each row of a matrix or array vector. Scalar results give a
// vector; for a matrix, results as long as a row give a matrix; for an array vector,
// vector results give an array vector.
ConstantPtr byRowFn(Heap* heap, std::vector<ConstantPtr>& a) {
  FunctionDefPtr f = functionArg("byRow", a[0]);
  const ConstantPtr& x = a[1];
  std::vector<ConstantPtr> results;
  if (x->isMatrix()) {
    INDEX rows = x->rows(), cols = x->columns();
    std::vector<INDEX> positions(static_cast<size_t>(cols));
    for (INDEX r = 0; r < rows; ++r) {
      for (INDEX c = 0; c < cols; ++c) positions[c] = static_cast<long long>(c) * rows + r;
      results.push_back(call1(heap, f, static_cast<Vector*>(x.get())->getByIndices(positions.data(), cols)));
    }
    return iteration_detail::stack("byRow", results, cols, true);
  }
  auto* av = isArrayType(x->getType()) && x->isVector() ? dynamic_cast<ArrayVector*>(x.get()) : nullptr;
  if (!av) throwArgument("byRow", "byRow expects a matrix or an array vector.");
  for (INDEX r = 0; r < av->size(); ++r) results.push_back(call1(heap, f, av->getRow(r)));
  if (std::all_of(results.begin(), results.end(), [](const ConstantPtr& r) { return r->isScalar(); }))
    return script::makeVector(results);
  int type = results.empty() ? DT_DOUBLE : results[0]->getType();
  VectorPtr out(new ArrayVector(type == DT_VOID ? DT_DOUBLE : type, av->size(), 0));
  for (const auto& r : results) {
    ConstantPtr row = r->isScalar() ? iteration_detail::oneElement("byRow", r) : r;
    if (!row->isVector() || row->isMatrix() || row->getType() == DT_ANY || !out->append(row))
      throwArgument("byRow", "byRow: the results of func can't form an array vector.");
  }
  return out;
}

// byColumn(func, X): func on each column of a matrix, each member of a tuple or each
// column of a table (func(X) for a vector). Scalar results give a vector; results as
// long as a column give a matrix (a table keeps its column names).
ConstantPtr byColumnFn(Heap* heap, std::vector<ConstantPtr>& a) {
  FunctionDefPtr f = functionArg("byColumn", a[0]);
  const ConstantPtr& x = a[1];
  std::vector<ConstantPtr> results;
  if (x->isMatrix()) {
    for (INDEX c = 0; c < x->columns(); ++c) results.push_back(call1(heap, f, x->getColumn(c)));
    return iteration_detail::stack("byColumn", results, x->rows(), false);
  }
  if (x->isTable()) {
    // A shared table is read as one consistent view while func runs on its columns.
    TablePtr table = consistentRead(x).as<Table>();
    std::vector<std::string> names;
    for (INDEX c = 0; c < table->columns(); ++c) {
      ConstantPtr r = call1(heap, f, table->getColumn(c));
      if (r->isScalar()) r = iteration_detail::oneElement("byColumn", r);
      if (!r->isVector() || r->isMatrix()) throwArgument("byColumn", "byColumn: func must give a scalar or a vector for every column.");
      results.push_back(r);
      names.push_back(table->getColumnName(c));
    }
    return Util::createTable(names, results);
  }
  if (x->isVector() && x->getType() == DT_ANY) {
    for (INDEX c = 0; c < x->size(); ++c) results.push_back(call1(heap, f, x->get(c)));
    return script::makeVector(results);
  }
  if (x->isVector() && !isArrayType(x->getType())) return call1(heap, f, x);
  throwArgument("byColumn", "byColumn expects a matrix, a table, a tuple or a vector.");
}

// groupby(func, funcArgs, groupingCol): func over the rows of each group of equal keys,
// as a table of the keys (ascending) and func's scalar results: columns "key" and
// "value".
ConstantPtr groupbyFn(Heap* heap, std::vector<ConstantPtr>& a) {
  FunctionDefPtr f = functionArg("groupby", a[0]);
  INDEX n;
  std::vector<ConstantPtr> args = window_apply::splitArgs("groupby", a[1], n);
  const ConstantPtr& keys = a[2];
  if (!keys->isVector() || keys->isMatrix() || (n >= 0 && keys->size() != n))
    throwArgument("groupby", "groupby: groupingCol must be a vector as long as the arguments.");
  std::vector<INDEX> firsts;
  std::vector<std::vector<INDEX>> groups = sorted_groups::sortedGroups("groupby", keys, firsts);
  std::vector<ConstantPtr> results;
  for (const auto& g : groups) {
    ConstantPtr r = window_apply::applyOnRows(heap, f, args, g);
    if (!r->isScalar()) throwArgument("groupby", "groupby: func must give a scalar for every group.");
    results.push_back(r);
  }
  VectorPtr keyColumn = static_cast<Vector*>(keys.get())->getByIndices(firsts.data(), static_cast<INDEX>(firsts.size()));
  return Util::createTable({"key", "value"}, {keyColumn, window_apply::collectScalars("groupby", results)});
}

// regroup(X, label, func, [byRow=true]): the rows (columns) of the matrix X grouped by
// equal labels, func (an aggregate: a matrix to one value per column) applied to each
// group; the result has a row (column) per label, in ascending order, labelled by it.
ConstantPtr regroupFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  const ConstantPtr& label = a[1];
  FunctionDefPtr f = functionArg("regroup", a[2]);
  ConstantPtr byRowArg = optionalArg(a, 3);
  bool byRow = byRowArg ? boolParam("regroup", "byRow", byRowArg) : true;
  if (!x->isMatrix()) throwArgument("regroup", "regroup expects a matrix.");
  INDEX length = byRow ? x->rows() : x->columns();
  if (!label->isVector() || label->isMatrix() || label->size() != length)
    throwArgument("regroup", std::string("regroup: label must be a vector with an element for every ") + (byRow ? "row." : "column."));
  std::vector<INDEX> firsts;
  std::vector<std::vector<INDEX>> groups = sorted_groups::sortedGroups("regroup", label, firsts);
  static const FunctionDefPtr transpose = FunctionRegistry::instance().find("transpose");
  INDEX width = byRow ? x->columns() : x->rows();
  if (groups.empty()) return Util::createMatrix(x->getType(), byRow ? width : 0, byRow ? 0 : width);
  std::vector<ConstantPtr> results;
  for (const auto& g : groups) {
    ConstantPtr part = byRow ? iteration_detail::matrixRows(x, g) : call1(heap, transpose, iteration_detail::matrixColumns(x, g));
    ConstantPtr r = call1(heap, f, part);
    results.push_back(r->isScalar() ? iteration_detail::oneElement("regroup", r) : r);
  }
  ConstantPtr out = iteration_detail::stack("regroup", results, width, byRow);
  if (!out->isMatrix()) throwArgument("regroup", "regroup: func must give one value per column of each group, as an aggregate does.");
  VectorPtr labels = static_cast<Vector*>(label.get())->getByIndices(firsts.data(), static_cast<INDEX>(firsts.size()));
  auto* m = static_cast<Vector*>(out.get());
  if (byRow) {
    m->setRowLabel(labels);
    if (x->getColumnLabel()) m->setColumnLabel(x->getColumnLabel());
  } else {
    m->setColumnLabel(labels);
    if (x->getRowLabel()) m->setRowLabel(x->getRowLabel());
  }
  return out;
}

// pcross(func, X, [Y]): cross(func, X, Y), Y defaulting to X; runs on the calling thread.
ConstantPtr pcrossFn(Heap* heap, std::vector<ConstantPtr>& a) {
  static const FunctionDefPtr cross = FunctionRegistry::instance().find("cross");
  std::vector<ConstantPtr> args{a[0], a[1], a.size() > 2 ? a[2] : a[1]};
  return cross->call(heap, args);
}

// withNullFill(func, x, y, fillValue): func(x, y) where a null on one side only is
// replaced by fillValue; positions where both are null give null.
ConstantPtr withNullFillFn(Heap* heap, std::vector<ConstantPtr>& a) {
  FunctionDefPtr f = functionArg("withNullFill", a[0]);
  ConstantPtr x = a[1], y = a[2];
  const ConstantPtr& fill = a[3];
  if (!fill->isScalar()) throwArgument("withNullFill", "withNullFill: fillValue must be a scalar.");
  for (const auto& v : {x, y})
    if (!(v->isScalar() || (v->isVector() && !v->isMatrix() && !isArrayType(v->getType()) && v->getType() != DT_ANY)))
      throwArgument("withNullFill", "withNullFill: x and y must be scalars or vectors.");
  if (!x->isScalar() && !y->isScalar() && x->size() != y->size())
    throwArgument("withNullFill", "The arguments of withNullFill must have the same length.");
  INDEX n = x->isScalar() ? (y->isScalar() ? 1 : y->size()) : x->size();
  std::vector<INDEX> bothNull;
  auto nullAt = [](const ConstantPtr& v, INDEX i) { return v->isScalar() ? v->isNull() : v->isNull(i); };
  ConstantPtr fx = x->isScalar() ? x : x->getValue(), fy = y->isScalar() ? y : y->getValue();
  auto fillAt = [&](ConstantPtr& v, INDEX i) {
    if (v->isScalar()) {
      v = fill;
    } else if (!v->set(i, fill)) {
      throwArgument("withNullFill", "withNullFill can't put fillValue into the " + getDataTypeName(v->getType()) + " vector.");
    }
  };
  for (INDEX i = 0; i < n; ++i) {
    bool nx = nullAt(x, i), ny = nullAt(y, i);
    if (nx && ny) bothNull.push_back(i);
    else if (nx) fillAt(fx, i);
    else if (ny) fillAt(fy, i);
  }
  if (x->isScalar() && y->isScalar() && !bothNull.empty()) return Util::createNullValue(fill->getType());
  std::vector<ConstantPtr> args{fx, fy};
  ConstantPtr r = f->call(heap, args);
  if (bothNull.empty()) return r;
  if (!r->isVector() || r->size() != n) throwArgument("withNullFill", "withNullFill: func must give a value per element.");
  ConstantPtr out = r->getValue();
  for (INDEX i : bothNull) out->setNull(i);
  return out;
}

// iterate(init, coeffs, input): the linear recurrence y[t] = input[t] + coeffs[0]·y[t−1]
// + … + coeffs[m−1]·y[t−m], started from init, the m values before the first output
// (oldest first; a scalar for m = 1). A null input gives a null output and leaves the
// recurrence where it was.
ConstantPtr iterateFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string name = "iterate";
  for (const auto& v : a) numericInput(name, v);
  const ConstantPtr &init = a[0], &coeffs = a[1], &input = a[2];
  if (init->isMatrix() || coeffs->isMatrix() || input->isMatrix()) throwArgument(name, "iterate expects scalars and vectors.");
  TypedArray<double> c(coeffs), s(init), x(input);
  INDEX m = c.size();
  if (m == 0 || s.size() != m) throwArgument(name, "iterate: init and coeffs must have the same length (at least 1).");
  for (INDEX k = 0; k < m; ++k)
    if (isNullValue(c.data()[k]) || isNullValue(s.data()[k])) throwArgument(name, "iterate: init and coeffs must not hold nulls.");
  // state[k] is y[t−1−k]: the latest output first.
  std::vector<double> state(s.data(), s.data() + m);
  std::reverse(state.begin(), state.end());
  VectorPtr out = newVector(DT_DOUBLE, x.size());
  double* dst = dataOf<double>(out);
  for (INDEX t = 0; t < x.size(); ++t) {
    double v = x.data()[t];
    if (isNullValue(v)) {
      dst[t] = DOUBLE_NULL;
      continue;
    }
    for (INDEX k = 0; k < m; ++k) v += c.data()[k] * state[k];
    for (INDEX k = m - 1; k > 0; --k) state[k] = state[k - 1];
    state[0] = v;
    dst[t] = v;
  }
  return input->isScalar() ? out->get(0) : ConstantPtr(out);
}

const FunctionRegistrar registrars[] = {
    {"eachAt", eachAtFn, 2, 2, {"X", "index"}},
    {"byRow", byRowFn, 2, 2, {"func", "X"}},
    {"byColumn", byColumnFn, 2, 2, {"func", "X"}},
    {"groupby", groupbyFn, 3, 3, {"func", "funcArgs", "groupingCol"}},
    {"regroup", regroupFn, 3, 4, {"X", "label", "func", "byRow"}},
    {"pcross", pcrossFn, 2, 3, {"func", "X", "Y"}},
    {"withNullFill", withNullFillFn, 4, 4, {"func", "x", "y", "fillValue"}},
    {"iterate", iterateFn, 3, 3, {"init", "coeffs", "input"}, FunctionFlags::sequentialFn()},
};

}  // namespace vlm::iteration_functions
