// Row functions whose result has a value per input value: rowMove, rowPrev, rowNext
// (values moved along each row, type kept), rowRank and rowDenseRank (ranks inside
// each row), and rowAt (values picked out of each row by position or by a mask).
#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "engine/functions/registry.h"
#include "engine/functions/rows/row_source.h"
#include "engine/ops/elem_type.h"
#include "engine/tables/table.h"
#include "engine/values/array_vector.h"

namespace vlm::row_shape_functions {

using namespace fnargs;
using row_source::RowSource;

namespace row_shape_detail {

// X with each row's values moved `steps` places to the right (left when negative);
// vacated places are null.
ConstantPtr moveAlongRows(const std::string& name, const ConstantPtr& x, long long steps) {
  // A move past every value of a row vacates the row; keep k - steps from overflowing.
  steps = std::clamp<long long>(steps, -static_cast<long long>(INT_MAX), INT_MAX);
  if (x->isTable() || (x->isVector() && x->getType() == DT_ANY)) {
    // Columns: the column list itself moves; a vacated column is null of its own type.
    std::vector<ConstantPtr> columns;
    std::vector<std::string> names;
    auto* table = x->isTable() ? static_cast<Table*>(x.get()) : nullptr;
    INDEX count = table ? table->columns() : x->size();
    for (INDEX c = 0; c < count; ++c) {
      long long from = c - steps;
      ConstantPtr own = table ? table->getColumn(c) : x->get(c);
      if (!own->isVector()) throwArgument(name, name + ": the columns of a table or tuple must be vectors.");
      if (from >= 0 && from < count) {
        ConstantPtr src = table ? table->getColumn(static_cast<INDEX>(from)) : x->get(static_cast<INDEX>(from));
        columns.push_back(static_cast<Vector*>(src.get())->getSubVector(0, src->size()));
      } else {
        VectorPtr nulls = Util::createVector(own->getType(), own->size(), 0, true, own->getExtraParamForType());
        nulls->setNull(0, static_cast<int>(own->size()));
        columns.push_back(nulls);
      }
      if (table) names.push_back(table->getColumnName(c));
    }
    if (table) return Util::createTable(names, columns);
    VectorPtr tuple = Util::createVector(DT_ANY, 0, count);
    for (const auto& c : columns) tuple->appendRepeat(c, 1);
    return tuple;
  }
  row_source::RowGrid grid(name, x);
  std::vector<INDEX> positions;
  std::vector<INDEX> lengths(static_cast<size_t>(grid.rows));
  positions.reserve(grid.flat->size());
  if (grid.array) {
    for (INDEX r = 0; r < grid.rows; ++r) {
      INDEX w = lengths[r] = grid.width(r);
      for (INDEX k = 0; k < w; ++k) {
        long long from = k - steps;
        positions.push_back(from >= 0 && from < w ? grid.position(r, static_cast<INDEX>(from)) : -1);
      }
    }
    return row_source::arrayVectorOf(grid.flat->getByIndices(positions.data(), static_cast<INDEX>(positions.size())), lengths);
  }
  for (INDEX k = 0; k < grid.columns; ++k)
    for (INDEX r = 0; r < grid.rows; ++r) {
      long long from = k - steps;
      positions.push_back(from >= 0 && from < grid.columns ? grid.position(r, static_cast<INDEX>(from)) : -1);
    }
  VectorPtr out = grid.flat->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
  out->reshape(grid.columns, grid.rows);
  return out;
}

}  // namespace row_shape_detail

ConstantPtr rowMoveFn(Heap*, std::vector<ConstantPtr>& a) {
  return row_shape_detail::moveAlongRows("rowMove", a[0], integerParam("rowMove", "steps", a[1]));
}
ConstantPtr rowPrevFn(Heap*, std::vector<ConstantPtr>& a) { return row_shape_detail::moveAlongRows("rowPrev", a[0], 1); }
ConstantPtr rowNextFn(Heap*, std::vector<ConstantPtr>& a) { return row_shape_detail::moveAlongRows("rowNext", a[0], -1); }

namespace row_shape_detail {

enum class Ties { MIN, MAX, FIRST, AVERAGE };

struct RankOptions {
  bool ascending = true;
  bool ignoreNull = true;
  bool dense = false;
  bool percent = false;
  long long groups = 0;  // 0: plain ranks
  Ties ties = Ties::MIN;
};

// The 0-based ranks of one row's values into out (nulls give null unless ranked as the
// smallest values); with `groups` the group number floor(rank · groups / count), with
// `percent` (rank + 1) / count.
void rankRow(const double* v, INDEX n, const RankOptions& o, double* out) {
  std::vector<INDEX> order;
  order.reserve(n);
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(v[i]) && o.ignoreNull) out[i] = DOUBLE_NULL;
    else order.push_back(i);
  }
  // A null ranks as the smallest value.
  auto key = [&](INDEX i) { return isNullValue(v[i]) ? -INFINITY : v[i]; };
  std::stable_sort(order.begin(), order.end(), [&](INDEX p, INDEX q) {
    return o.ascending ? key(p) < key(q) : key(q) < key(p);
  });
  INDEX count = static_cast<INDEX>(order.size()), distinct = 0;
  for (INDEX k = 0; k < count;) {
    INDEX end = k;
    while (end + 1 < count && key(order[end + 1]) == key(order[k])) ++end;
    for (INDEX j = k; j <= end; ++j) {
      double rank;
      if (o.dense) rank = static_cast<double>(distinct);
      else if (o.ties == Ties::MIN) rank = static_cast<double>(k);
      else if (o.ties == Ties::MAX) rank = static_cast<double>(end);
      else if (o.ties == Ties::FIRST) rank = static_cast<double>(j);
      else rank = (k + end) / 2.0;
      out[order[j]] = rank;
    }
    ++distinct;
    k = end + 1;
  }
  INDEX total = o.dense ? distinct : count;
  for (INDEX j = 0; j < count; ++j) {
    double& r = out[order[j]];
    if (o.groups > 0) r = std::floor(r * static_cast<double>(o.groups) / static_cast<double>(total));
    else if (o.percent) r = (r + 1) / static_cast<double>(total);
  }
}

ConstantPtr rankRows(const std::string& name, const ConstantPtr& x, const RankOptions& o) {
  RowSource source(name, {x});
  INDEX total = 0;
  for (INDEX r = 0; r < source.rows(); ++r) total += source.width(r);
  std::vector<double> ranks(static_cast<size_t>(total));
  INDEX at = 0;
  source.forEachRow([&](INDEX, const double* values, INDEX count) {
    rankRow(values, count, o, ranks.data() + at);
    at += count;
  });
  bool fractional = o.percent || (!o.dense && o.groups == 0 && o.ties == Ties::AVERAGE);
  VectorPtr flat = newVector(fractional ? DT_DOUBLE : DT_INT, total);
  if (fractional) {
    std::copy(ranks.begin(), ranks.end(), dataOf<double>(flat));
  } else {
    int* dst = dataOf<int>(flat);
    for (INDEX i = 0; i < total; ++i) dst[i] = isNullValue(ranks[i]) ? INT_NULL : static_cast<int>(ranks[i]);
  }
  return source.shapeLike(flat);
}

bool optionalBool(const std::string& name, const std::string& param, const std::vector<ConstantPtr>& a, size_t i, bool dflt) {
  ConstantPtr v = optionalArg(a, i);
  return v ? boolParam(name, param, v) : dflt;
}

}  // namespace row_shape_detail

using row_shape_detail::optionalBool;
using row_shape_detail::RankOptions;
using row_shape_detail::Ties;

// rowRank(X, [ascending=true], [groupNum], [ignoreNA=true], [tiesMethod="min"], [percent=false])
ConstantPtr rowRankFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string name = "rowRank";
  RankOptions o;
  o.ascending = optionalBool(name, "ascending", a, 1, true);
  if (ConstantPtr g = optionalArg(a, 2)) {
    o.groups = integerParam(name, "groupNum", g);
    if (o.groups < 1) throwArgument(name, "rowRank: groupNum must be a positive integer.");
  }
  o.ignoreNull = optionalBool(name, "ignoreNA", a, 3, true);
  if (ConstantPtr t = optionalArg(a, 4)) {
    std::string ties = stringParam(name, "tiesMethod", t);
    if (ties == "min") o.ties = Ties::MIN;
    else if (ties == "max") o.ties = Ties::MAX;
    else if (ties == "first") o.ties = Ties::FIRST;
    else if (ties == "average") o.ties = Ties::AVERAGE;
    else throwArgument(name, "rowRank: tiesMethod must be \"min\", \"max\", \"first\" or \"average\".");
  }
  o.percent = optionalBool(name, "percent", a, 5, false);
  return row_shape_detail::rankRows(name, a[0], o);
}

// rowDenseRank(X, [ascending=true], [ignoreNA=true], [percent=false])
ConstantPtr rowDenseRankFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string name = "rowDenseRank";
  RankOptions o;
  o.dense = true;
  o.ascending = optionalBool(name, "ascending", a, 1, true);
  o.ignoreNull = optionalBool(name, "ignoreNA", a, 2, true);
  o.percent = optionalBool(name, "percent", a, 3, false);
  return row_shape_detail::rankRows(name, a[0], o);
}

namespace row_shape_detail {

// The flat positions of the true values of each row of a BOOL matrix or array vector.
template <class Visit>
void forEachTrue(const std::string& name, const ConstantPtr& mask, INDEX rows, Visit visit) {
  if (mask->getType() != DT_BOOL && mask->getType() != DT_BOOL + DT_ARRAY_BASE)
    throwArgument(name, name + ": the mask must be a BOOL matrix or array vector.");
  row_source::RowGrid grid(name, mask);
  if (grid.rows != rows) throwArgument(name, name + ": the mask must have a row for every row of X.");
  TypedArray<char> flags(grid.flat);
  for (INDEX r = 0; r < rows; ++r)
    for (INDEX k = 0; k < grid.width(r); ++k)
      if (flags.data()[grid.position(r, k)] == 1) visit(r, k);
}

}  // namespace row_shape_detail

// rowAt(X): the positions of the true values of each row of a BOOL matrix or array
// vector (an INT array vector). rowAt(X, Y): with Y an integral vector, the value at
// position Y[i] of row i (null outside the row); with Y an integral array vector, the
// values at the positions of row i of Y; with Y a BOOL matrix or array vector, the
// values where row i of Y is true.
ConstantPtr rowAtFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string name = "rowAt";
  using row_source::RowGrid;
  const ConstantPtr& x = a[0];
  if (a.size() == 1) {
    row_source::RowGrid grid(name, x);
    std::vector<int> positions;
    std::vector<INDEX> lengths(static_cast<size_t>(grid.rows));
    row_shape_detail::forEachTrue(name, x, grid.rows, [&](INDEX r, INDEX k) {
      positions.push_back(static_cast<int>(k));
      ++lengths[r];
    });
    VectorPtr values = newVector(DT_INT, static_cast<INDEX>(positions.size()));
    std::copy(positions.begin(), positions.end(), dataOf<int>(values));
    return row_source::arrayVectorOf(values, lengths);
  }
  row_source::RowGrid grid(name, x);
  const ConstantPtr& y = a[1];
  std::vector<INDEX> positions;
  int yElement = elementType(y->getType());
  if (yElement == DT_BOOL && (y->isMatrix() || isArrayType(y->getType()))) {
    std::vector<INDEX> lengths(static_cast<size_t>(grid.rows));
    row_shape_detail::forEachTrue(name, y, grid.rows, [&](INDEX r, INDEX k) {
      positions.push_back(k < grid.width(r) ? grid.position(r, k) : -1);
      ++lengths[r];
    });
    return row_source::arrayVectorOf(grid.flat->getByIndices(positions.data(), static_cast<INDEX>(positions.size())), lengths);
  }
  if (!ops::isIntegralType(yElement)) throwArgument(name, "rowAt: Y must hold integral positions or be a BOOL mask.");
  auto pick = [&](INDEX r, long long k) { return k >= 0 && k < grid.width(r) ? grid.position(r, static_cast<INDEX>(k)) : -1; };
  if (isArrayType(y->getType())) {
    row_source::RowGrid picks(name, y);
    if (picks.rows != grid.rows) throwArgument(name, "rowAt: Y must have a row for every row of X.");
    TypedArray<long long> k(picks.flat);
    std::vector<INDEX> lengths(static_cast<size_t>(grid.rows));
    for (INDEX r = 0; r < grid.rows; ++r) {
      lengths[r] = picks.width(r);
      for (INDEX j = 0; j < lengths[r]; ++j) positions.push_back(pick(r, k.data()[picks.position(r, j)]));
    }
    return row_source::arrayVectorOf(grid.flat->getByIndices(positions.data(), static_cast<INDEX>(positions.size())), lengths);
  }
  if (!y->isVector() || y->isMatrix() || y->size() != grid.rows)
    throwArgument(name, "rowAt: Y must be a vector with a position for every row of X.");
  TypedArray<long long> k(y);
  for (INDEX r = 0; r < grid.rows; ++r) positions.push_back(pick(r, k.data()[r]));
  return grid.flat->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

const FunctionRegistrar registrars[] = {
    {"rowMove", rowMoveFn, 2, 2, {"X", "steps"}},
    {"rowPrev", rowPrevFn, 1, 1, {"X"}},
    {"rowNext", rowNextFn, 1, 1, {"X"}},
    {"rowRank", rowRankFn, 1, 6, {"X", "ascending", "groupNum", "ignoreNA", "tiesMethod", "percent"}},
    {"rowDenseRank", rowDenseRankFn, 1, 4, {"X", "ascending", "ignoreNA", "percent"}},
    {"rowAt", rowAtFn, 1, 2, {"X", "Y"}},
};

}  // namespace vlm::row_shape_functions
