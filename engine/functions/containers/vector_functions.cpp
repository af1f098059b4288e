// Builtin vector functions: ranges, slicing, ordering, ranking, searching, appending
// and shapes (seq, at and matrix are the operator layer's). Ordering puts nulls first in ascending order (nulls are the smallest
// values); NaN sorts above every other floating value.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "engine/functions/support/element_keys.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_ids.h"
#include "engine/functions/registry.h"
#include "engine/sql/table_building.h"
#include "engine/tables/row_sort.h"
#include "engine/tables/table.h"
#include "engine/values/tensor.h"
#include "engine/values/weighed_write.h"

namespace vlm::vector_functions {

using namespace fnargs;

Vector* vectorArg(const char* name, const ConstantPtr& x) {
  if (!x || !(x->isVector() || x->isPair())) throwArgument(name, std::string(name) + " expects a vector.");
  return static_cast<Vector*>(x.get());
}

// The stable ascending (or descending) order of x's elements as positions.
std::vector<INDEX> sortOrder(const char* name, const ConstantPtr& x, bool ascending) {
  int type = x->getType();
  if (type != DT_VOID && !RowSort::orders(type))
    throwArgument(name, std::string(name) + " does not support an argument of type " + getDataTypeName(type) + ".");
  RowSort sort(x->size());
  if (type != DT_VOID) sort.addColumn(x, ascending, name);  // nulls only: already in order
  return sort.sorted();
}

bool ascendingArg(const char* name, const std::vector<ConstantPtr>& args, size_t index) {
  ConstantPtr a = optionalArg(args, index);
  return a ? boolParam(name, "ascending", a) : true;
}

ConstantPtr intVector(const std::vector<INDEX>& values) {
  VectorPtr out = newVector(DT_INT, static_cast<INDEX>(values.size()));
  std::copy(values.begin(), values.end(), dataOf<int>(out));
  return out;
}

ConstantPtr gather(const char* name, const ConstantPtr& x, const std::vector<INDEX>& positions) {
  return vectorArg(name, x)->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

// ---- ranges ------------------------------------------------------------------------

ConstantPtr tilFn(Heap*, std::vector<ConstantPtr>& a) {
  long long n = integerParam("til", "n", a[0]);
  if (n < 0 || n > INT32_MAX) throwArgument("til", "The argument of til must be between 0 and 2147483647.");
  return Util::createIndexVector(0, static_cast<INDEX>(n));
}

// ---- slicing -----------------------------------------------------------------------

// take(X, n): the first n elements (the last |n| for negative n), cycling through X
// when n is larger than X; a scalar X is repeated n times.
ConstantPtr takeFn(Heap*, std::vector<ConstantPtr>& a) {
  long long n = integerParam("take", "n", a[1]);
  if (std::llabs(n) > INT32_MAX) throwArgument("take", "take would make a vector of more than 2147483647 elements.");
  const ConstantPtr& x = a[0];
  if (x->isScalar()) return Util::createRepeatingVector(x, static_cast<INDEX>(std::llabs(n)));
  INDEX size = vectorArg("take", x)->size(), count = static_cast<INDEX>(std::llabs(n));
  if (size == 0 && count > 0) throwArgument("take", "take can't take elements from an empty vector.");
  std::vector<INDEX> positions(count);
  for (INDEX i = 0; i < count; ++i)
    positions[i] = n >= 0 ? i % size : static_cast<INDEX>(((size - count + i) % size + size) % size);
  return gather("take", x, positions);
}

// Positions [from, to) of a vector of `size` elements, clamped.
std::vector<INDEX> rangePositions(long long from, long long to, INDEX size) {
  from = std::clamp<long long>(from, 0, size);
  to = std::clamp<long long>(to, from, size);
  std::vector<INDEX> positions(static_cast<size_t>(to - from));
  std::iota(positions.begin(), positions.end(), static_cast<INDEX>(from));
  return positions;
}

// drop(X, n): X without its first n elements (its last |n| for negative n).
ConstantPtr dropFn(Heap*, std::vector<ConstantPtr>& a) {
  long long n = integerParam("drop", "n", a[1]);
  INDEX size = vectorArg("drop", a[0])->size();
  return gather("drop", a[0], n >= 0 ? rangePositions(n, size, size) : rangePositions(0, size + n, size));
}

template <bool Head>
ConstantPtr endsFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Head ? "head" : "tail";
  ConstantPtr nArg = optionalArg(a, 1);
  long long n = nArg ? integerParam(name, "n", nArg) : 1;
  if (n < 0) throwArgument(name, std::string("The count of ") + name + " must not be negative.");
  Vector* x = vectorArg(name, a[0]);
  INDEX size = x->size();
  INDEX count = static_cast<INDEX>(std::min<long long>(n, size));
  // The elements are adjacent: a vector that holds its elements in one array (not a
  // view) copies them at once, as gathering them by position would.
  if (x->isVector() && !x->isView() && x->getDataArray()) return x->getSubVector(Head ? 0 : size - count, count);
  return gather(name, a[0], Head ? rangePositions(0, n, size) : rangePositions(size - n, size, size));
}

ConstantPtr reverseFn(Heap*, std::vector<ConstantPtr>& a) {
  INDEX size = vectorArg("reverse", a[0])->size();
  std::vector<INDEX> positions(size);
  for (INDEX i = 0; i < size; ++i) positions[i] = size - 1 - i;
  return gather("reverse", a[0], positions);
}

// ---- ordering and ranking ------------------------------------------------------------

ConstantPtr isortFn(Heap*, std::vector<ConstantPtr>& a) {
  vectorArg("isort", a[0]);
  return intVector(sortOrder("isort", a[0], ascendingArg("isort", a, 1)));
}

ConstantPtr sortFn(Heap*, std::vector<ConstantPtr>& a) {
  return gather("sort", a[0], sortOrder("sort", a[0], ascendingArg("sort", a, 1)));
}

// sort!(X, [ascending]): sorts X itself and returns it.
ConstantPtr sortInPlaceFn(Heap*, std::vector<ConstantPtr>& a) {
  Vector* x = vectorArg("sort!", a[0]);
  ConstantPtr sorted = gather("sort!", a[0], sortOrder("sort!", a[0], ascendingArg("sort!", a, 1)));
  INDEX n = x->size();
  auto* from = static_cast<Vector*>(sorted.get());
  if (storageOf(x->getType()) != Storage::NONE && x->getDataArray() && from->getDataArray()) {
    std::memcpy(x->getDataArray(), from->getDataArray(), static_cast<size_t>(n) * x->getUnitLength());
  } else if (!weighed_write::writeElements(*x, nullptr, *from, nullptr, n)) {
    throwArgument("sort!", "sort! can't change this vector in place.");
  }
  return a[0];
}

// rank / denseRank(X, [ascending=true]): 0-based ranks; equal values share the
// smallest rank (rank) or consecutive ranks without gaps (denseRank); nulls rank null.
template <bool Dense>
ConstantPtr rankFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Dense ? "denseRank" : "rank";
  const ConstantPtr& x = a[0];
  vectorArg(name, x);
  bool ascending = ascendingArg(name, a, 1);
  std::vector<INDEX> order = sortOrder(name, x, ascending);
  VectorPtr out = newVector(DT_INT, static_cast<INDEX>(order.size()));
  int* ranks = dataOf<int>(out);
  withKeys(name, x, [&](const auto* keys, INDEX n) {
    INDEX valid = 0, dense = -1;
    for (INDEX k = 0; k < n; ++k) {
      INDEX pos = order[k];
      if (x->isNull(pos)) {
        ranks[pos] = INT_NULL;
        continue;
      }
      bool tie = valid > 0 && keyEqual(keys[pos], keys[order[k - 1]]) && !x->isNull(order[k - 1]);
      if (!tie) ++dense;
      ranks[pos] = tie ? ranks[order[k - 1]] : (Dense ? dense : valid);
      ++valid;
    }
    return 0;
  });
  return out;
}

// distinct(X): the distinct values in the order they first appear.
ConstantPtr distinctFn(Heap*, std::vector<ConstantPtr>& a) {
  vectorArg("distinct", a[0]);
  std::vector<INDEX> firsts = withKeys("distinct", a[0], [](const auto* keys, INDEX n) {
    std::vector<int> ids(n);
    std::vector<INDEX> positions;
    kernels::numberDistinct(keys, n, ids.data(), &positions);
    return positions;
  });
  return gather("distinct", a[0], firsts);
}

// ---- access and search ------------------------------------------------------------------

// Calls f(const K* xs, INDEX n, const K* ys, INDEX m) with X and Y as keys of one type;
// Y is converted to X's storage (a text Y needs a text X).
template <class F>
ConstantPtr searchIn(const char* name, const ConstantPtr& x, const ConstantPtr& y, F f) {
  vectorArg(name, x);
  bool xText = x->getCategory() == LITERAL, yText = y->getCategory() == LITERAL;
  if (xText != yText) throwArgument(name, std::string("The arguments of ") + name + " must both be text or both be numbers.");
  if (isDecimalValue(x)) {
    // Both sides as unscaled integers at the finer of their scales, so that equal
    // values match exactly.
    int scale = std::max(x->getScale(), isDecimalValue(y) ? y->getScale() : 0);
    std::vector<int128> xs = unscaledDecimals(x, scale), ys = unscaledDecimals(y, scale);
    std::vector<INDEX> result = f(xs.data(), static_cast<INDEX>(xs.size()), ys.data(), static_cast<INDEX>(ys.size()));
    if (y->isScalar()) return intScalar(result.empty() ? -1 : result[0]);
    return intVector(result);
  }
  std::vector<INDEX> result = withKeys(name, x, [&](const auto* xs, INDEX n) {
    using K = std::decay_t<decltype(*xs)>;
    if constexpr (std::is_same_v<K, std::string_view>) {
      return withKeys(name, y, [&](const auto* ys, INDEX m) {
        if constexpr (std::is_same_v<std::decay_t<decltype(*ys)>, std::string_view>) return f(xs, n, ys, m);
        else return std::vector<INDEX>();
      });
    } else if constexpr (std::is_same_v<K, int128>) {
      return std::vector<INDEX>();  // decimals are searched above
    } else {
      TypedArray<K> ys(y);
      return f(xs, n, ys.data(), ys.size());
    }
  });
  if (y->isScalar()) return intScalar(result.empty() ? -1 : result[0]);
  return intVector(result);
}

// find(X, Y): the first position of each Y in X, or -1.
ConstantPtr findFn(Heap*, std::vector<ConstantPtr>& a) {
  return searchIn("find", a[0], a[1], [](const auto* xs, INDEX n, const auto* ys, INDEX m) {
    using K = std::decay_t<decltype(*xs)>;
    std::unordered_map<K, INDEX, KeyHash, KeyEqual> first;
    for (INDEX i = n - 1; i >= 0; --i) first[xs[i]] = i;
    std::vector<INDEX> out(m);
    for (INDEX j = 0; j < m; ++j) {
      auto it = first.find(ys[j]);
      out[j] = it == first.end() ? -1 : it->second;
    }
    return out;
  });
}

// binsrch(X, Y): positions of Y in the ascending X by binary search, or -1.
ConstantPtr binsrchFn(Heap*, std::vector<ConstantPtr>& a) {
  return searchIn("binsrch", a[0], a[1], [](const auto* xs, INDEX n, const auto* ys, INDEX m) {
    std::vector<INDEX> out(m);
    for (INDEX j = 0; j < m; ++j) {
      auto it = std::lower_bound(xs, xs + n, ys[j], [](const auto& p, const auto& q) { return keyLess(p, q); });
      out[j] = it != xs + n && keyEqual(*it, ys[j]) ? static_cast<INDEX>(it - xs) : -1;
    }
    return out;
  });
}

// asof(X, Y): for the ascending X, the last position whose value is <= each Y, or -1.
ConstantPtr asofFn(Heap*, std::vector<ConstantPtr>& a) {
  return searchIn("asof", a[0], a[1], [](const auto* xs, INDEX n, const auto* ys, INDEX m) {
    std::vector<INDEX> out(m);
    for (INDEX j = 0; j < m; ++j) {
      auto it = std::upper_bound(xs, xs + n, ys[j], [](const auto& p, const auto& q) { return keyLess(p, q); });
      out[j] = static_cast<INDEX>(it - xs) - 1;
    }
    return out;
  });
}

// ---- growing ---------------------------------------------------------------------------

// append!(obj, value): appends the elements of `value` to the vector `obj` in place;
// for a table, appends the rows of `value` (a table, or one value per column).
ConstantPtr appendFn(Heap*, std::vector<ConstantPtr>& a) {
  if (a[0] && a[0]->isTable()) {
    std::vector<ConstantPtr> rows;
    if (a[1]->isVector() && a[1]->getType() == DT_ANY) {  // a list of columns
      for (INDEX i = 0; i < a[1]->size(); ++i) rows.push_back(a[1]->get(i));
    } else {
      rows.push_back(a[1]);
    }
    sql::appendRows(a[0].as<Table>(), rows, "append!");
    return a[0];
  }
  Vector* x = vectorArg("append!", a[0]);
  if (x->isStatic()) throwArgument("append!", "append! can't change a constant vector.");
  if (x->isPair()) throwArgument("append!", "append! can't add to a pair: a pair holds two values.");
  if (!x->append(a[1]))
    throwArgument("append!", "Failed to append a " + getDataTypeName(a[1]->getType()) + " value to a " +
                                 getDataTypeName(x->getType()) + " vector.");
  return a[0];
}

// join(X, Y): a new vector of X's elements followed by Y's, in X's type.
ConstantPtr joinFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &y = a[1];
  VectorPtr out;
  if (x->isScalar()) {
    out = Util::createVector(x->getType(), 0, 1 + y->size(), true, x->getExtraParamForType());
    if (!out || !out->append(x)) throwArgument("join", "join can't make a vector of " + getDataTypeName(x->getType()) + ".");
  } else if (x->isVector() && !static_cast<const Vector&>(*x).isView() && static_cast<const Vector&>(*x).getDataArray() &&
             x->getCategory() != LITERAL) {
    // A vector of fixed-width elements: a new one with room for both at once (a copy of
    // x would grow again for y).
    out = Util::createVector(x->getType(), 0, x->size() + y->size(), true, x->getExtraParamForType());
    if (!out || !out->append(x)) throwArgument("join", "join can't make a vector of " + getDataTypeName(x->getType()) + ".");
  } else {
    vectorArg("join", x);
    ConstantPtr copy = x->getValue();
    out = VectorPtr(static_cast<Vector*>(copy.get()));
  }
  if (!out->append(y))
    throwArgument("join", "join can't append a " + getDataTypeName(y->getType()) + " value to a " +
                              getDataTypeName(out->getType()) + " vector.");
  return out;
}

// ---- shapes -------------------------------------------------------------------------------

ConstantPtr rowsFn(Heap*, std::vector<ConstantPtr>& a) { return intScalar(a[0]->rows()); }
ConstantPtr colsFn(Heap*, std::vector<ConstantPtr>& a) { return intScalar(a[0]->columns()); }

// shape(X): rows : columns as an INT pair; the dimension sizes of a tensor as an INT vector.
ConstantPtr shapeFn(Heap*, std::vector<ConstantPtr>& a) {
  if (a[0]->getForm() == DF_TENSOR) {  // a tensor: its dimension sizes
    const std::vector<INDEX>& dims = static_cast<const Tensor&>(*a[0]).shape();
    VectorPtr out = Util::createVector(DT_INT, static_cast<INDEX>(dims.size()));
    out->setInt(0, static_cast<int>(dims.size()), dims.data());
    return out;
  }
  VectorPtr pair = Util::createPair(DT_INT);
  const int dims[] = {a[0]->rows(), a[0]->columns()};
  pair->setInt(0, 2, dims);
  return pair;
}

// transpose(X): the transposed matrix (a vector is one column).
ConstantPtr transposeFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!x->isMatrix() && !x->isVector()) throwArgument("transpose", "transpose expects a matrix or a vector.");
  INDEX rows = x->rows(), cols = x->columns();
  std::vector<INDEX> positions(static_cast<size_t>(rows) * cols);
  for (INDEX r = 0; r < rows; ++r)
    for (INDEX c = 0; c < cols; ++c) positions[static_cast<size_t>(r) * cols + c] = c * rows + r;  // new column r
  VectorPtr out = static_cast<Vector*>(x.get())->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
  out->reshape(rows, cols);
  out->setRowLabel(x->getColumnLabel());
  out->setColumnLabel(x->getRowLabel());
  return out;
}

// array / bigarray(type, [size=0], [capacity=size], [defaultValue]): a new vector.
ConstantPtr arrayFn(Heap*, std::vector<ConstantPtr>& a) {
  long long code = integerParam("array", "dataType", a[0]);
  // A decimal type with its scale (DECIMAL64(2)) arrives packed in a negative code.
  int scale = 0;
  int type = code < 0 && code >= INT32_MIN ? decimalTypeOfCode(code, scale, "array") : static_cast<int>(code);
  ConstantPtr sizeArg = optionalArg(a, 1), capArg = optionalArg(a, 2), fill = optionalArg(a, 3);
  long long size = sizeArg ? integerParam("array", "initialSize", sizeArg) : 0;
  long long capacity = capArg ? integerParam("array", "capacity", capArg) : size;
  if (size < 0 || size > INT32_MAX || capacity < 0 || capacity > INT32_MAX)
    throwArgument("array", "The size and capacity of array must be between 0 and 2147483647.");
  VectorPtr out = code < INT32_MIN || code > INT32_MAX
                      ? VectorPtr()
                      : Util::createVector(type, static_cast<INDEX>(size), static_cast<INDEX>(std::max(size, capacity)),
                                           true, scale);
  if (!out) throwArgument("array", "array can't make a vector of type " + getDataTypeName(type) + ".");
  if (fill) {
    if (!fill->isScalar()) throwArgument("array", "The default value of array must be a scalar.");
    out->fill(0, static_cast<INDEX>(size), fill);
  }
  return out;
}

const FunctionFlags APPEND = FunctionFlags::mutatingFn({0});

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"append!", appendFn, 2, 2, {"obj", "newData"}, APPEND},
    {"array", arrayFn, 1, 4, {"dataType", "initialSize", "capacity", "defaultValue"}},
    {"asof", asofFn, 2, 2, {"X", "Y"}},
    {"bigarray", arrayFn, 1, 4, {"dataType", "initialSize", "capacity", "defaultValue"}},
    {"binsrch", binsrchFn, 2, 2, {"X", "Y"}},
    {"cols", colsFn, 1, 1, {"X"}},
    {"denseRank", rankFn<true>, 1, 2, {"X", "ascending"}, SEQ},
    {"distinct", distinctFn, 1, 1, {"X"}},
    {"drop", dropFn, 2, 2, {"obj", "count"}},
    {"find", findFn, 2, 2, {"X", "Y"}},
    {"head", endsFn<true>, 1, 2, {"obj", "n"}},
    {"isort", isortFn, 1, 2, {"X", "ascending"}, SEQ},
    {"join", joinFn, 2, 2, {"X", "Y"}},
    {"rank", rankFn<false>, 1, 2, {"X", "ascending"}, SEQ},
    {"reverse", reverseFn, 1, 1, {"X"}, SEQ},
    {"rows", rowsFn, 1, 1, {"X"}},
    {"shape", shapeFn, 1, 1, {"obj"}},
    {"sort", sortFn, 1, 2, {"X", "ascending"}, SEQ},
    {"sort!", sortInPlaceFn, 1, 2, {"obj", "ascending"}, FunctionFlags::valueMutatingFn({0})},
    {"tail", endsFn<false>, 1, 2, {"obj", "n"}, SEQ},
    {"take", takeFn, 2, 2, {"X", "n"}},
    {"til", tilFn, 1, 1, {"n"}, SEQ},
    {"transpose", transposeFn, 1, 1, {"X"}},
};

}  // namespace vlm::vector_functions
