// Builtins that pick parts of containers or build small ones: enlist, subarray,
// subtuple, tupleSum, slice, sliceByKey (rows of a keyed table by key), cell, cells,
// col, row, rowNames, fixedLengthArrayVector and oneHot (one-hot encoding of table
// columns).
#include <algorithm>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/functions/support/row_keys.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/values/array_vector.h"
#include "engine/values/vector.h"

namespace vlm::access_functions {

using namespace fnargs;

bool isTuple(const ConstantPtr& x) { return x->isVector() && x->getType() == DT_ANY; }

using tuple_support::tupleOf;

// enlist(X): a vector holding X as its only element (a typed vector for a scalar, a
// tuple for anything else).
ConstantPtr enlistFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (x->isScalar() && x->getType() != DT_VOID && x->getType() != DT_FUNCTIONDEF && x->getType() != DT_CODE) {
    VectorPtr v = Util::createVector(x->getType(), 0, 1, true, x->getExtraParamForType());
    if (v && v->append(x)) return v;
  }
  return tupleOf({x});
}

// A checked range start:end for subarray and subtuple.
ConstantPtr rangeArg(const char* name, const ConstantPtr& range) {
  if (!range->isPair() && !(range->isScalar() && range->getCategory() == INTEGRAL))
    throwArgument(name, std::string(name) + ": range must be a pair start:end or a start position.");
  if (range->isScalar()) return OperatorImp::pair(range, Util::createNullValue(DT_INT));
  return range;
}

// subarray(X, range): the elements start (inclusive) to end (exclusive) of a vector as a
// new vector; a null end runs to the end, a negative bound counts from the end.
ConstantPtr subarrayFn(Heap* heap, std::vector<ConstantPtr>& a) {
  if (!a[0]->isVector()) throwArgument("subarray", "subarray expects a vector.");
  return OperatorImp::at(heap, a[0], rangeArg("subarray", a[1]));
}

// subtuple(X, range): the same range of every member of a tuple, or of every row of an
// array vector.
ConstantPtr subtupleFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  ConstantPtr range = rangeArg("subtuple", a[1]);
  if (!isTuple(x) && !isArrayType(x->getType())) throwArgument("subtuple", "subtuple expects a tuple or an array vector.");
  std::vector<ConstantPtr> members;
  for (INDEX i = 0; i < x->size(); ++i) {
    ConstantPtr m = x->get(i);
    if (!m->isVector()) throwArgument("subtuple", "subtuple: every member must be a vector.");
    members.push_back(OperatorImp::at(heap, m, range));
  }
  if (isTuple(x)) return tupleOf(members);
  auto* av = static_cast<ArrayVector*>(x.get());
  VectorPtr out = new ArrayVector(av->getElementType(), x->size(), 0, x->getExtraParamForType());
  for (const ConstantPtr& m : members)
    if (!out->append(tupleOf({m}))) throwArgument("subtuple", "subtuple failed to build its array vector.");
  return out;
}

// tupleSum(X): the members of a tuple added element by element (their common type).
ConstantPtr tupleSumFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!isTuple(x) || x->size() == 0) throwArgument("tupleSum", "tupleSum expects a non-empty tuple.");
  ConstantPtr sum = x->get(0);
  for (INDEX i = 1; i < x->size(); ++i) sum = OperatorImp::add(sum, x->get(i));
  return sum;
}

// slice(obj, rowIndex, [colIndex]): obj[rowIndex, colIndex] of a matrix or table
// (every column without colIndex); a vector's obj[rowIndex].
ConstantPtr sliceFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr& obj = a[0];
  ConstantPtr colArg = optionalArg(a, 2);
  if (obj->isVector() || obj->isPair()) {
    if (colArg) throwArgument("slice", "slice: a vector has no columns.");
    return OperatorImp::at(heap, obj, a[1]);
  }
  if (!obj->isMatrix() && !obj->isTable()) throwArgument("slice", "slice expects a vector, matrix or table.");
  ConstantPtr columns = colArg ? colArg : ConstantPtr(Util::createIndexVector(0, obj->columns()));
  if (obj->isTable() && !colArg) return OperatorImp::at(heap, obj, a[1]);
  return OperatorImp::at(heap, obj, tupleOf({a[1], columns}));
}

// cell(obj, row, col): one element of a matrix or table (null outside it).
ConstantPtr cellOf(const ConstantPtr& obj, long long row, long long col) {
  if (row < 0 || col < 0 || row >= obj->rows() || col >= obj->columns())
    return Util::createNullValue(obj->isTable() ? static_cast<Table*>(obj.get())->getColumnType(0) : obj->getType());
  if (obj->isTable()) return static_cast<Table*>(obj.get())->getColumn(static_cast<INDEX>(col))->get(static_cast<INDEX>(row));
  return obj->get(static_cast<INDEX>(col), static_cast<INDEX>(row));
}

void matrixOrTable(const char* name, const ConstantPtr& obj) {
  if (!obj->isMatrix() && !obj->isTable()) throwArgument(name, std::string(name) + " expects a matrix or a table.");
  if (obj->isTable() && obj->columns() == 0) throwArgument(name, std::string(name) + ": the table has no columns.");
}

ConstantPtr cellFn(Heap*, std::vector<ConstantPtr>& a) {
  matrixOrTable("cell", a[0]);
  return cellOf(a[0], integerParam("cell", "row", a[1]), integerParam("cell", "col", a[2]));
}

// cells(obj, row, col): the elements at (row[i], col[i]) for vectors row and col of one length.
ConstantPtr cellsFn(Heap*, std::vector<ConstantPtr>& a) {
  matrixOrTable("cells", a[0]);
  if (a[1]->getCategory() != INTEGRAL || a[2]->getCategory() != INTEGRAL || !a[1]->isVector() || !a[2]->isVector() ||
      a[1]->size() != a[2]->size())
    throwArgument("cells", "cells: row and col must be integer vectors of one length.");
  TypedArray<long long> rows(a[1]), cols(a[2]);
  std::vector<ConstantPtr> out;
  for (INDEX i = 0; i < rows.size(); ++i) out.push_back(cellOf(a[0], rows.data()[i], cols.data()[i]));
  int type = out.empty() ? DT_INT : out[0]->getType();
  for (const ConstantPtr& c : out)
    if (c->getType() != type) return tupleOf(out);
  return Util::createVectorFrom(type, out);
}

// col(obj, index): column `index` of a matrix or table (a table's also by name).
ConstantPtr colFn(Heap*, std::vector<ConstantPtr>& a) {
  matrixOrTable("col", a[0]);
  if (a[0]->isTable() && a[1]->isScalar() && a[1]->getCategory() == LITERAL) {
    ConstantPtr c = static_cast<Table*>(a[0].get())->getColumn(a[1]->getString());
    if (!c) throwArgument("col", "col: the table has no column " + a[1]->getString() + ".");
    return c;
  }
  long long i = integerParam("col", "index", a[1]);
  if (i < 0 || i >= a[0]->columns()) throwArgument("col", "col: index " + std::to_string(i) + " is outside the columns.");
  if (a[0]->isTable()) return static_cast<Table*>(a[0].get())->getColumn(static_cast<INDEX>(i));
  return a[0]->getColumn(static_cast<INDEX>(i));
}

// row(obj, index): row `index` of a matrix as a vector, of a table as a dictionary
// from column names to values.
ConstantPtr rowFn(Heap* heap, std::vector<ConstantPtr>& a) {
  matrixOrTable("row", a[0]);
  long long i = integerParam("row", "index", a[1]);
  if (i < 0 || i >= a[0]->rows()) throwArgument("row", "row: index " + std::to_string(i) + " is outside the rows.");
  if (a[0]->isTable()) return OperatorImp::at(heap, a[0], a[1]);
  std::vector<ConstantPtr> cells;
  for (INDEX c = 0; c < a[0]->columns(); ++c) cells.push_back(a[0]->get(c, static_cast<INDEX>(i)));
  return Util::createVectorFrom(a[0]->getType(), cells, a[0]->getExtraParamForType());
}

// rowNames(X): the row labels of a matrix (NULL when it has none).
ConstantPtr rowNamesFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!a[0]->isMatrix()) throwArgument("rowNames", "rowNames expects a matrix.");
  ConstantPtr labels = a[0]->getRowLabel();
  return labels ? labels : Util::nullConstant();
}

// fixedLengthArrayVector(args...): an array vector whose row i holds the i-th element of
// every argument (vectors of one length; scalars repeat), in the first vector's type.
ConstantPtr fixedLengthArrayVectorFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "fixedLengthArrayVector";
  INDEX n = -1;
  int type = DT_VOID;
  for (const ConstantPtr& v : a) {
    if (!(v->isScalar() || v->isVector()) || v->getType() == DT_ANY || isArrayType(v->getType()))
      throwArgument(name, "fixedLengthArrayVector takes vectors and scalars.");
    if (type == DT_VOID && v->getType() != DT_VOID) type = v->getType();
    if (v->isScalar()) continue;
    if (n >= 0 && v->size() != n) throwArgument(name, "fixedLengthArrayVector: the vectors must have one length.");
    n = v->size();
  }
  if (n < 0) n = 1;
  if (type == DT_VOID) throwArgument(name, "fixedLengthArrayVector needs typed values.");
  if (!Util::createVector(type, 0)) throwArgument(name, "fixedLengthArrayVector can't hold values of type " + getDataTypeName(type) + ".");
  int width = static_cast<int>(a.size());
  if (static_cast<long long>(n) * width > INT32_MAX) throwArgument(name, "fixedLengthArrayVector: the result is too large.");
  std::vector<ConstantPtr> columns;
  for (const ConstantPtr& v : a) {
    ConstantPtr c = v->getType() == type ? v : OperatorImp::cast(v, Util::createInt(packTypeAndScale(type, a[0]->getExtraParamForType())));
    columns.push_back(c->isScalar() ? ConstantPtr(Util::createRepeatingVector(c, n)) : c);
  }
  // Row-major values: element i of every column in turn.
  std::vector<INDEX> order;
  VectorPtr flat = Util::createVector(type, 0, n * width, true, a[0]->getExtraParamForType());
  for (const ConstantPtr& c : columns)
    if (!flat->append(c)) throwArgument(name, "fixedLengthArrayVector can't join values of type " + getDataTypeName(c->getType()) + ".");
  order.reserve(static_cast<size_t>(n) * width);
  for (INDEX i = 0; i < n; ++i)
    for (int k = 0; k < width; ++k) order.push_back(k * n + i);
  VectorPtr values = flat->getByIndices(order.data(), static_cast<INDEX>(order.size()));
  VectorPtr ends = newVector(DT_INT, n);
  for (INDEX i = 0; i < n; ++i) dataOf<int>(ends)[i] = (i + 1) * width;
  ends->setNullFlag(false);
  return ConstantPtr(new ArrayVector(ends, values));
}

// sliceByKey(table, rowKeys, [colNames]): the rows of a keyed or indexed table whose key
// equals each of rowKeys (a scalar or vector for one key column, a tuple of them for
// several), in the order of rowKeys; keys that are absent give no row. colNames picks
// the columns.
ConstantPtr sliceByKeyFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "sliceByKey";
  if (!a[0]->isTable()) throwArgument(name, "sliceByKey expects a keyed or indexed table.");
  auto* t = static_cast<Table*>(a[0].get());
  int keyCount = t->getKeyColumnCount();
  if (keyCount == 0) throwArgument(name, "sliceByKey expects a keyed or indexed table.");
  std::vector<ConstantPtr> wanted;
  if (keyCount == 1) {
    wanted.push_back(a[1]->isScalar() ? ConstantPtr(Util::createRepeatingVector(a[1], 1)) : a[1]);
  } else {
    if (!isTuple(a[1]) || a[1]->size() != keyCount) throwArgument(name, "sliceByKey: give one key value (or vector) per key column as a tuple.");
    for (INDEX k = 0; k < keyCount; ++k) {
      ConstantPtr v = a[1]->get(k);
      wanted.push_back(v->isScalar() ? ConstantPtr(Util::createRepeatingVector(v, 1)) : v);
    }
  }
  INDEX asked = wanted[0]->size();
  std::vector<ConstantPtr> keys;
  for (int k = 0; k < keyCount; ++k) {
    ConstantPtr column = t->getColumn(t->getKeyColumnIndex(k));
    if (wanted[k]->size() != asked) throwArgument(name, "sliceByKey: the key vectors must have one length.");
    ConstantPtr w = wanted[k]->getType() == column->getType()
                        ? wanted[k]
                        : OperatorImp::cast(wanted[k], Util::createInt(packTypeAndScale(column->getType(), column->getExtraParamForType())));
    ConstantPtr joined = column->getValue();
    if (!static_cast<Vector*>(joined.get())->append(w)) throwArgument(name, "sliceByKey: a key does not match its key column's type.");
    keys.push_back(joined);
  }
  // Number the table's keys and the asked keys together, then look each asked key up.
  std::vector<int> ids;
  INDEX rows = t->rows();
  INDEX distinct = row_keys::numberRows(name, keys, rows + asked, ids);
  std::vector<INDEX> rowOfId(distinct, -1);
  for (INDEX r = rows - 1; r >= 0; --r) rowOfId[ids[r]] = r;
  VectorPtr positions = Util::createVector(DT_INT, 0, asked);
  for (INDEX i = 0; i < asked; ++i) {
    INDEX r = rowOfId[ids[rows + i]];
    if (r >= 0) positions->append(Util::createInt(r));
  }
  TablePtr result = t->getRows(positions);
  ConstantPtr colArg = optionalArg(a, 2);
  if (!colArg) return result;
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX i = 0; i < colArg->size(); ++i) {
    std::string n = colArg->isScalar() ? colArg->getString() : colArg->getString(i);
    ConstantPtr c = result->getColumn(n);
    if (!c) throwArgument(name, "sliceByKey: the table has no column " + n + ".");
    names.push_back(n);
    columns.push_back(c);
  }
  return Util::createTable(names, columns);
}

// oneHot(obj, encodingColumns): a table with each named column replaced by one INT
// column per distinct value ("<column>_<value>", values in ascending order) holding 1
// where the row has that value, else 0; the other columns come first, unchanged.
// Nulls get no column (all zeros).
ConstantPtr oneHotFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const char* name = "oneHot";
  if (!a[0]->isTable()) throwArgument(name, "oneHot expects a table.");
  auto* t = static_cast<Table*>(a[0].get());
  const ConstantPtr& enc = a[1];
  if (enc->getCategory() != LITERAL) throwArgument(name, "oneHot: encodingColumns must be column names.");
  std::vector<std::string> encoded;
  for (INDEX i = 0; i < enc->size(); ++i) encoded.push_back(enc->isScalar() ? enc->getString() : enc->getString(i));
  for (const std::string& e : encoded)
    if (t->getColumnIndex(e) < 0) throwArgument(name, "oneHot: the table has no column " + e + ".");
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < t->columns(); ++c)
    if (std::find(encoded.begin(), encoded.end(), t->getColumnName(c)) == encoded.end()) {
      names.push_back(t->getColumnName(c));
      columns.push_back(t->getColumn(c));
    }
  INDEX rows = t->rows();
  for (const std::string& e : encoded) {
    ConstantPtr column = t->getColumn(e);
    std::vector<int> ids;
    std::vector<INDEX> firsts;
    INDEX distinct = row_keys::numberRows(name, {column}, rows, ids, &firsts);
    ConstantPtr values = static_cast<Vector*>(column.get())->getByIndices(firsts.data(), distinct);
    std::vector<ConstantPtr> sortArgs{values};
    ConstantPtr order = FunctionRegistry::instance().find("isort")->call(heap, sortArgs);
    for (INDEX k = 0; k < distinct; ++k) {
      INDEX id = order->getInt(k);
      if (values->isNull(id)) continue;
      VectorPtr flags = newVector(DT_INT, rows);
      int* dst = dataOf<int>(flags);
      for (INDEX r = 0; r < rows; ++r) dst[r] = ids[r] == id;
      flags->setNullFlag(false);
      names.push_back(e + "_" + values->getString(id));
      columns.push_back(flags);
    }
  }
  return Util::createTable(names, columns);
}

const FunctionRegistrar registrars[] = {
    {"cell", cellFn, 3, 3, {"obj", "row", "col"}},
    {"cells", cellsFn, 3, 3, {"obj", "row", "col"}},
    {"col", colFn, 2, 2, {"obj", "index"}},
    {"enlist", enlistFn, 1, 1, {"X"}},
    {"fixedLengthArrayVector", fixedLengthArrayVectorFn, 1, INT32_MAX, {"args"}},
    {"oneHot", oneHotFn, 2, 2, {"obj", "encodingColumns"}},
    {"row", rowFn, 2, 2, {"obj", "index"}},
    {"rowNames", rowNamesFn, 1, 1, {"X"}},
    {"slice", sliceFn, 2, 3, {"obj", "rowIndex", "colIndex"}},
    {"sliceByKey", sliceByKeyFn, 2, 3, {"table", "rowKeys", "colNames"}},
    {"subarray", subarrayFn, 2, 2, {"X", "range"}},
    {"subtuple", subtupleFn, 2, 2, {"X", "range"}},
    {"tupleSum", tupleSumFn, 1, 1, {"X"}},
};

}  // namespace vlm::access_functions
