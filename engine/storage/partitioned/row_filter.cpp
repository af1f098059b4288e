#include "engine/storage/partitioned/row_filter.h"

#include <cstring>

#include "engine/ops/kernel_clones.h"
#include "engine/values/vector.h"

namespace vlm::storage {

namespace row_filter_detail {

using Op = ScanCondition::Op;

bool integral(int type) { return type >= DT_CHAR && type <= DT_LONG; }

// The constants of a condition (Between: low and high), or nothing when one is not a
// non-null scalar.
std::vector<ConstantPtr> scalars(const ScanCondition& c) {
  std::vector<ConstantPtr> out;
  const ConstantPtr& v = c.value;
  if (!v) return out;
  if (c.op == Op::Between) {
    if (!(v->isVector() || v->isPair()) || v->size() != 2) return out;
    out = {v->get(0), v->get(1)};
  } else {
    out = {v};
  }
  for (const ConstantPtr& x : out)
    if (!x->isScalar() || x->isNull()) return {};
  return out;
}

// The loops below are compiled to vectorise (for AVX2 as well as the baseline, which
// has no vectors for comparing doubles into flags of one byte): at a higher
// optimisation level and without floating-point trap semantics (the engine never
// relies on FP exceptions; with them the compiler keeps a branch around every
// floating comparison).
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")

// Sets keep[i] to 0 where values[i] fails the test [lo, hi] of `op` (lo alone but for
// Between); a null (`null`) or NaN value is kept.
template <class T, class C, class Meets>
VLM_KERNEL_CLONES void narrowBy(const T* __restrict values, size_t n, bool nulls, T null, char* __restrict keep, Meets meets) {
  if (!nulls) {
    for (size_t i = 0; i < n; ++i) keep[i] &= static_cast<char>(meets(static_cast<C>(values[i])));
    return;
  }
  for (size_t i = 0; i < n; ++i) keep[i] &= static_cast<char>(values[i] == null || meets(static_cast<C>(values[i])));
}

template <class T, class C>
void narrowAs(const T* values, size_t n, Op op, const C lo, const C hi, bool nulls, T null, char* keep) {
  // NaN compares false to everything: `!(v >= lo)` keeps it for <, `!(v <= lo)` for >.
  switch (op) {
    case Op::Eq: narrowBy<T, C>(values, n, nulls, null, keep, [lo](C v) { return v == lo || v != v; }); return;
    case Op::Lt: narrowBy<T, C>(values, n, nulls, null, keep, [lo](C v) { return !(v >= lo); }); return;
    case Op::Le: narrowBy<T, C>(values, n, nulls, null, keep, [lo](C v) { return !(v > lo); }); return;
    case Op::Gt: narrowBy<T, C>(values, n, nulls, null, keep, [lo](C v) { return !(v <= lo); }); return;
    case Op::Ge: narrowBy<T, C>(values, n, nulls, null, keep, [lo](C v) { return !(v < lo); }); return;
    case Op::Between:
      narrowBy<T, C>(values, n, nulls, null, keep, [lo, hi](C v) { return !(v < lo) && !(v > hi); });
      return;
    case Op::In: return;
  }
}

VLM_KERNEL_CLONES bool anyNaN(const double* values, size_t n) {
  long long nans = 0;  // a count, which vectorises where or-ing flags does not
  for (size_t i = 0; i < n; ++i) nans += values[i] != values[i];
  return nans > 0;
}

#pragma GCC pop_options

template <class T>
T nullOf(const Vector& values) {
  // The null value of the vector's type, as its storage holds it.
  VectorPtr one = Util::createVector(values.getType(), 0, 1);
  one->append(Util::createNullConstant(values.getType()));
  T null;
  std::memcpy(&null, one->getDataArray(), sizeof(T));
  return null;
}

}  // namespace row_filter_detail

using namespace row_filter_detail;

RowFilter::RowFilter(const TableMeta& meta, const std::vector<int>& positions, const std::vector<ScanCondition>& conditions) {
  for (const ScanCondition& c : conditions) {
    size_t before = tests_.size();
    addTest(meta, positions, c);
    testsEvery_ = testsEvery_ && tests_.size() > before;
  }
}

void RowFilter::addTest(const TableMeta& meta, const std::vector<int>& positions, const ScanCondition& c) {
  if (!c.function.empty() || c.op == Op::In) return;
  size_t column = 0;
  while (column < positions.size() && meta.columns[positions[column]].name != c.column) ++column;
  if (column == positions.size()) return;
  std::vector<ConstantPtr> values = scalars(c);
  if (values.empty()) return;
  int type = meta.columns[positions[column]].type;
  Test t{column, type, Domain::Integer, c.op};
  bool ok = true;
  for (const ConstantPtr& v : values) {
    int vt = v->getType();
    if (integral(type) && integral(vt)) continue;
    if (isTemporalType(type) && vt == type) continue;
    if ((type == DT_DOUBLE || (integral(type) && type != DT_LONG)) && (integral(vt) || vt == DT_DOUBLE || vt == DT_FLOAT)) {
      t.domain = Domain::Floating;
      continue;
    }
    ok = false;
  }
  if (type == DT_DOUBLE) t.domain = Domain::Floating;
  if (!ok || !(integral(type) || isTemporalType(type) || type == DT_DOUBLE)) return;
  if (t.domain == Domain::Floating) {
    t.dlo = values[0]->getDouble();
    t.dhi = values.back()->getDouble();
    if (t.dlo != t.dlo || t.dhi != t.dhi || (c.op == Op::Between && t.dlo > t.dhi)) return;
  } else {
    t.lo = values[0]->getLong();
    t.hi = values.back()->getLong();
    if (c.op == Op::Between && t.lo > t.hi) return;  // left to the where clause
  }
  tests_.push_back(t);
}

bool RowFilter::tests(size_t column) const {
  for (const Test& t : tests_)
    if (t.column == column) return true;
  return false;
}

bool RowFilter::narrow(size_t column, const Vector& values, std::vector<char>& keep) const {
  size_t n = static_cast<size_t>(values.size());
  const void* data = values.getDataArray();
  if (!data || keep.size() != n) return false;  // not read as one block: every row stays
  bool nulls = values.getNullFlag();
  for (const Test& t : tests_) {
    if (t.column != column) continue;
    auto as = [&](auto sample) {
      using T = decltype(sample);
      const T* v = static_cast<const T*>(data);
      T null = nulls ? nullOf<T>(values) : T();
      if (t.domain == Domain::Floating) narrowAs<T, double>(v, n, t.op, t.dlo, t.dhi, nulls, null, keep.data());
      else narrowAs<T, long long>(v, n, t.op, t.lo, t.hi, nulls, null, keep.data());
    };
    switch (getTypeWidth(values.getType())) {
      case 1: as(char()); break;
      case 2: as(short()); break;
      case 4: as(int()); break;
      case 8:
        if (values.getType() == DT_DOUBLE) as(double());
        else as(static_cast<long long>(0));
        break;
      default: break;
    }
  }
  // The where clause treats NaN as null: a NaN kept leaves the outcome to it.
  return !nulls && !(values.getType() == DT_DOUBLE && anyNaN(static_cast<const double*>(data), n));
}

}  // namespace vlm::storage
