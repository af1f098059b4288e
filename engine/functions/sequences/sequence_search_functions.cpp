// Builtins that search a sequence or fill and reshape it: firstHit and ifirstHit (the
// first element a comparison holds for), ifirstNot and ilastNot (the first / last
// non-null position), lfill and lfill! (linear interpolation of nulls), dropna,
// stretch, segment (runs of equal values), prevState and nextState (the values of the
// neighbouring runs) and fill! (assignment by index).
#include <cmath>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/row_keys.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/values/vector.h"

namespace vlm::sequence_search_functions {

using namespace fnargs;

Vector* vectorArg(const char* name, const ConstantPtr& x) {
  if (!x || !x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  return static_cast<Vector*>(x.get());
}

// The position of the first element of X for which func(X, target) holds, or -1.
INDEX firstHitPosition(const char* name, Heap* heap, std::vector<ConstantPtr>& a) {
  if (a[0]->getType() != DT_FUNCTIONDEF) throwArgument(name, std::string(name) + " expects a comparison function first.");
  vectorArg(name, a[1]);
  std::vector<ConstantPtr> args{a[1], a[2]};
  ConstantPtr hits = a[0].as<FunctionDef>()->call(heap, args);
  if (hits->getType() != DT_BOOL || (!hits->isScalar() && hits->size() != a[1]->size()))
    throwArgument(name, std::string(name) + ": the function must give a BOOL for each element.");
  for (INDEX i = 0; i < a[1]->size(); ++i)
    if (!hits->isNull(i) && hits->getBool(i)) return i;
  return -1;
}

// firstHit(func, X, target): the first element x of X with func(x, target) true (null
// when none); ifirstHit: its position (-1 when none).
ConstantPtr firstHitFn(Heap* heap, std::vector<ConstantPtr>& a) {
  INDEX at = firstHitPosition("firstHit", heap, a);
  return at < 0 ? Util::createNullValue(a[1]->getType(), a[1]->getExtraParamForType()) : a[1]->get(at);
}
ConstantPtr ifirstHitFn(Heap* heap, std::vector<ConstantPtr>& a) { return intScalar(firstHitPosition("ifirstHit", heap, a)); }

// ifirstNot(X) / ilastNot(X): the position of the first / last non-null element (-1
// when none); a matrix gives one position per column.
template <bool Last>
ConstantPtr iNotNullFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  const char* name = Last ? "ilastNot" : "ifirstNot";
  if (!x->isArray()) throwArgument(name, std::string(name) + " expects a vector or matrix.");
  INDEX cols = x->isMatrix() ? x->columns() : 1, rows = x->rows();
  std::vector<char> nulls(x->size());
  if (x->size() > 0 && !x->isNull(0, x->size(), nulls.data()))
    for (INDEX i = 0; i < x->size(); ++i) nulls[i] = x->isNull(i);
  VectorPtr out = newVector(DT_INT, cols);
  int* dst = dataOf<int>(out);
  for (INDEX c = 0; c < cols; ++c) {
    dst[c] = -1;
    for (INDEX k = 0; k < rows; ++k) {
      INDEX r = Last ? rows - 1 - k : k;
      if (!nulls[static_cast<long long>(c) * rows + r]) {
        dst[c] = r;
        break;
      }
    }
  }
  out->setNullFlag(false);
  return x->isMatrix() ? ConstantPtr(out) : out->get(0);
}

// ---- linear fill ---------------------------------------------------------------------------

// from + (to - from) * step / steps rounded to the nearest integer (halves away from
// zero), exactly: in 128 bits, where a double would round nanosecond times together.
long long interpolatedWhole(long long from, long long to, INDEX step, INDEX steps) {
  const __int128 q = steps;
  const __int128 total = static_cast<__int128>(from) * q + (static_cast<__int128>(to) - from) * step;  // the value times q
  const __int128 rounded = total >= 0 ? (2 * total + q) / (2 * q) : -((-2 * total + q) / (2 * q));
  return static_cast<long long>(rounded);
}

// Nulls between two non-null values replaced by linear interpolation by position;
// nulls before the first and after the last non-null value stay. Integral and
// temporal values are rounded to the nearest whole value.
template <class T>
void linearFill(const T* src, INDEX n, T* dst) {
  INDEX previous = -1;
  for (INDEX i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (isNullValue(src[i])) continue;
    if (previous >= 0 && i - previous > 1) {
      for (INDEX k = previous + 1; k < i; ++k) {
        if constexpr (std::is_floating_point_v<T>) {
          double from = static_cast<double>(src[previous]), to = static_cast<double>(src[i]);
          dst[k] = static_cast<T>(from + (to - from) * static_cast<double>(k - previous) / static_cast<double>(i - previous));
        } else {
          dst[k] = static_cast<T>(interpolatedWhole(src[previous], src[i], k - previous, i - previous));
        }
      }
    }
    previous = i;
  }
}

ConstantPtr linearFilled(const char* name, const ConstantPtr& x) {
  int type = numericInput(name, x, true);
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    TypedArray<T> in(x);
    return transformColumns<T>(x, in, type, [](const T* src, INDEX n, T* dst) { linearFill(src, n, dst); });
  });
}

ConstantPtr lfillFn(Heap*, std::vector<ConstantPtr>& a) { return linearFilled("lfill", a[0]); }

ConstantPtr lfillInPlaceFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!a[0]->isArray() || a[0]->isStatic()) throwArgument("lfill!", "lfill! expects a vector or matrix it may change.");
  ConstantPtr filled = linearFilled("lfill!", a[0]);
  static_cast<Vector*>(a[0].get())->fill(0, a[0]->size(), filled);
  return a[0];
}

// ---- dropping nulls ---------------------------------------------------------------------------

// Whether each element of a column is null.
std::vector<char> nullsOf(const ConstantPtr& column) {
  std::vector<char> nulls(column->size());
  if (column->size() > 0 && !column->isNull(0, column->size(), nulls.data()))
    for (INDEX i = 0; i < column->size(); ++i) nulls[i] = column->isNull(i);
  return nulls;
}

// dropna(X, [byRow=true], [thresh]): X without its nulls: a vector's null elements; a
// matrix's or table's rows (byRow) or columns holding a null, or with thresh, holding
// fewer than thresh non-null values.
ConstantPtr dropnaFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  ConstantPtr byRowArg = optionalArg(a, 1), threshArg = optionalArg(a, 2);
  bool byRow = byRowArg ? boolParam("dropna", "byRow", byRowArg) : true;
  long long thresh = threshArg ? integerParam("dropna", "thresh", threshArg) : -1;
  if (x->isVector()) {
    std::vector<char> nulls = nullsOf(x);
    std::vector<INDEX> keep;
    for (INDEX i = 0; i < x->size(); ++i)
      if (!nulls[i]) keep.push_back(i);
    return static_cast<Vector*>(x.get())->getByIndices(keep.data(), static_cast<INDEX>(keep.size()));
  }
  if (!x->isMatrix() && !x->isTable()) throwArgument("dropna", "dropna expects a vector, matrix or table.");
  INDEX cols = x->columns(), rows = x->rows();
  std::vector<std::vector<char>> nulls;
  for (INDEX c = 0; c < cols; ++c) nulls.push_back(nullsOf(x->isTable() ? static_cast<Table*>(x.get())->getColumn(c) : x->getColumn(c)));
  INDEX lines = byRow ? rows : cols, across = byRow ? cols : rows;
  long long needed = thresh >= 0 ? thresh : across;
  std::vector<INDEX> keep;
  for (INDEX l = 0; l < lines; ++l) {
    long long valid = 0;
    for (INDEX k = 0; k < across; ++k) valid += !(byRow ? nulls[k][l] : nulls[l][k]);
    if (valid >= needed) keep.push_back(l);
  }
  VectorPtr positions = newVector(DT_INT, static_cast<INDEX>(keep.size()));
  std::copy(keep.begin(), keep.end(), dataOf<int>(positions));
  if (x->isTable()) {
    auto* t = static_cast<Table*>(x.get());
    if (byRow) return t->getRows(positions);
    std::vector<std::string> names;
    std::vector<ConstantPtr> columns;
    for (INDEX c : keep) {
      names.push_back(t->getColumnName(c));
      columns.push_back(t->getColumn(c));
    }
    return Util::createTable(names, columns);
  }
  if (!byRow) return OperatorImp::at(nullptr, x, positions);  // a matrix is indexed by columns
  VectorPtr all = Util::createIndexVector(0, cols);
  VectorPtr index = Util::createVector(DT_ANY, 0, 2);
  index->append(ConstantPtr(positions));
  index->append(ConstantPtr(all));
  return OperatorImp::at(nullptr, x, index);
}

// stretch(X, n): X spread evenly over n elements: element i is X[floor(i * size(X) / n)].
ConstantPtr stretchFn(Heap*, std::vector<ConstantPtr>& a) {
  Vector* x = vectorArg("stretch", a[0]);
  long long n = integerParam("stretch", "n", a[1]);
  if (n < 0 || n > INT32_MAX) throwArgument("stretch", "stretch: n must be a non-negative integer.");
  if (x->size() == 0 && n > 0) throwArgument("stretch", "stretch can't spread an empty vector.");
  std::vector<INDEX> positions(n);
  for (long long i = 0; i < n; ++i) positions[i] = static_cast<INDEX>(i * x->size() / n);
  return x->getByIndices(positions.data(), static_cast<INDEX>(n));
}

// ---- runs of equal values ----------------------------------------------------------------------

// Run numbers of the elements of X: consecutive equal elements (nulls equal each other)
// share a run; with skipNulls, a null belongs to no run (-1) and does not break one.
std::vector<int> runsOf(const char* name, const ConstantPtr& x, bool skipNulls) {
  std::vector<int> ids;
  row_keys::numberRows(name, {x}, x->size(), ids);
  std::vector<char> nulls = skipNulls ? nullsOf(x) : std::vector<char>(x->size(), 0);
  std::vector<int> runs(x->size(), -1);
  int run = -1, last = -1;
  for (INDEX i = 0; i < x->size(); ++i) {
    if (nulls[i]) continue;
    if (run < 0 || ids[i] != last) ++run;
    last = ids[i];
    runs[i] = run;
  }
  return runs;
}

// segment(X, [segmentOffset=true]): for each element, the position of the first
// element of its run of equal consecutive values; without segmentOffset the run's
// number (0, 1, ...).
ConstantPtr segmentFn(Heap*, std::vector<ConstantPtr>& a) {
  vectorArg("segment", a[0]);
  ConstantPtr offsetArg = optionalArg(a, 1);
  bool offsets = offsetArg ? boolParam("segment", "segmentOffset", offsetArg) : true;
  std::vector<int> runs = runsOf("segment", a[0], false);
  VectorPtr out = newVector(DT_INT, a[0]->size());
  int* dst = dataOf<int>(out);
  int start = 0;
  for (INDEX i = 0; i < a[0]->size(); ++i) {
    if (i == 0 || runs[i] != runs[i - 1]) start = i;
    dst[i] = offsets ? start : runs[i];
  }
  out->setNullFlag(false);
  return out;
}

// prevState(X) / nextState(X): for each element, the value of the run before / after
// its run of equal consecutive values (null for the first / last run). Nulls give null
// and neither start nor break a run.
template <bool Next>
ConstantPtr neighbourStateFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Next ? "nextState" : "prevState";
  Vector* x = vectorArg(name, a[0]);
  std::vector<int> runs = runsOf(name, a[0], true);
  std::vector<INDEX> firstOfRun;
  for (INDEX i = 0; i < x->size(); ++i)
    if (runs[i] >= 0 && runs[i] == static_cast<int>(firstOfRun.size())) firstOfRun.push_back(i);
  std::vector<INDEX> positions(x->size());
  for (INDEX i = 0; i < x->size(); ++i) {
    int other = runs[i] < 0 ? -1 : Next ? runs[i] + 1 : runs[i] - 1;
    positions[i] = other < 0 || other >= static_cast<int>(firstOfRun.size()) ? -1 : firstOfRun[other];
  }
  return x->getByIndices(positions.data(), x->size());  // a position of -1 reads as null
}

// fill!(obj, index, value): obj[index] = value in place (the assignment of script).
ConstantPtr fillInPlaceFn(Heap* heap, std::vector<ConstantPtr>& a) { return OperatorImp::fillInPlace(heap, a); }

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"dropna", dropnaFn, 1, 3, {"X", "byRow", "thresh"}, SEQ},
    {"fill!", fillInPlaceFn, 3, 3, {"obj", "index", "value"}, FunctionFlags::valueMutatingFn({0})},
    {"firstHit", firstHitFn, 3, 3, {"func", "X", "target"}},
    {"ifirstHit", ifirstHitFn, 3, 3, {"func", "X", "target"}},
    {"ifirstNot", iNotNullFn<false>, 1, 1, {"X"}, FunctionFlags::aggregateFn(1)},
    {"ilastNot", iNotNullFn<true>, 1, 1, {"X"}, FunctionFlags::aggregateFn(1)},
    {"lfill", lfillFn, 1, 1, {"X"}, SEQ},
    {"lfill!", lfillInPlaceFn, 1, 1, {"X"}, FunctionFlags::valueMutatingFn({0})},
    {"nextState", neighbourStateFn<true>, 1, 1, {"X"}, SEQ},
    {"prevState", neighbourStateFn<false>, 1, 1, {"X"}, SEQ},
    {"segment", segmentFn, 1, 2, {"X", "segmentOffset"}, SEQ},
    {"stretch", stretchFn, 2, 2, {"X", "n"}, SEQ},
};

}  // namespace vlm::sequence_search_functions
