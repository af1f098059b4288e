// The per-group aggregates taken in one shared sweep of the rows' groups (see
// group_sweep.h), and the sweep itself.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "engine/functions/support/compensated_sum.h"
#include "engine/functions/support/exact_sums.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/support/kernel_support.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/group_sweep.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql::group_sweep {

namespace {

using fnargs::Storage;

// Partial states of the blocks in flight and the totals: `slots` arrays of k entries
// each and one more for the totals (the last), every one a vector of S.
// The storage is working storage of the step, given back at once; many states are set
// on every core (their fresh pages taken there too).
template <class S>
class BlockStates {
  static_assert(std::is_trivially_copyable_v<S>);

 public:
  void start(INDEX slots, INDEX k, S empty) {
    k_ = k;
    empty_ = empty;
    const INDEX size = (slots + 1) * k;
    data_.reset(static_cast<S*>(memory_budget::allocate(static_cast<size_t>(std::max<INDEX>(size, 1)) * sizeof(S))));
    S* data = data_.get();
    parallel::forRange(size, [&](INDEX begin, INDEX end) { std::fill(data + begin, data + end, empty); });
    slots_ = slots;
  }
  // A slot's array reset to the empty state.
  S* reset(INDEX slot) {
    S* s = at(slot);
    std::fill(s, s + k_, empty_);
    return s;
  }
  S* at(INDEX slot) noexcept { return data_.get() + static_cast<size_t>(slot) * static_cast<size_t>(k_); }
  S* totals() noexcept { return at(slots_); }

 private:
  struct Release {
    void operator()(S* p) const noexcept { memory_budget::releaseUnkept(p); }
  };
  std::unique_ptr<S, Release> data_;
  INDEX k_ = 0, slots_ = 0;
  S empty_{};
};

// Row validity of a slice of x: flags[i] is 1 for a value that is not null.
void validFlags(const Vector& x, INDEX first, INDEX rows, unsigned char* flags) {
  for (INDEX at = 0; at < rows; at += Util::BUF_SIZE) {
    const int len = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, rows - at));
    char* f = reinterpret_cast<char*>(flags + at);
    if (!x.isNull(first + at, len, f))
      for (int j = 0; j < len; ++j) f[j] = x.isNull(first + at + j);
    for (int j = 0; j < len; ++j) f[j] = !f[j];
  }
}

// An INT vector of values[0 .. k).
ConstantPtr intVector(const int* values, INDEX k) {
  VectorPtr out = fnargs::newVector(DT_INT, k);
  int* o = fnargs::dataOf<int>(out);
  parallel::forRange(k, [&](INDEX begin, INDEX end) { std::copy(values + begin, values + end, o + begin); });
  return out;
}

// count(x) (non-null values) or, without x or for a column without null, the rows of
// each group (count(*), size): INT.
class CountReducer final : public GroupReducer {
 public:
  CountReducer(const ConstantPtr& x, INDEX k) : k_(k) {
    if (x && holdsNull(x)) x_ = x;
  }
  long long blockBytes() const override { return static_cast<long long>(k_) * sizeof(int); }
  void startBlocks(INDEX slots) override { states_.start(slots, k_, 0); }
  void addBlock(INDEX slot, INDEX begin, INDEX end, const int* group) override {
    add(states_.reset(slot), begin, end - begin, group);
  }
  void foldBlock(INDEX slot, INDEX from, INDEX to) override {
    const int* p = states_.at(slot);
    int* t = states_.totals();
    for (INDEX g = from; g < to; ++g) t[g] += p[g];
  }
  void startSweep(INDEX spares) override { states_.start(0, k_ + spares, 0); }
  void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) override {
    if (!parts) {
      add(states_.totals(), first, rows, group);
      return;
    }
    int* counts = states_.totals();
    const int* groupAt = parts->groupOut.data();
    if (!x_) {
      parts->forParts([&](INDEX begin, INDEX end) {
        for (INDEX j = begin; j < end; ++j) ++counts[groupAt[j]];
      });
      return;
    }
    unsigned char* flags = parts->values<unsigned char>();
    validFlags(static_cast<const Vector&>(*x_), first, rows, flags + rows);  // past the places taken below
    parts->scatter(flags + rows, group, rows, flags);
    parts->forParts([&](INDEX begin, INDEX end) {
      for (INDEX j = begin; j < end; ++j) counts[groupAt[j]] += flags[j];
    });
  }
  bool countsRows() const override { return !x_; }
  const INDEX* rowCounts() override { return x_ ? nullptr : states_.totals(); }
  ConstantPtr finish() override { return intVector(states_.totals(), k_); }

 private:
  void add(int* counts, INDEX first, INDEX rows, const int* group) const {
    if (!x_) {
      for (INDEX i = 0; i < rows; ++i) ++counts[group[i]];
      return;
    }
    unsigned char flags[Util::BUF_SIZE];
    for (INDEX at = 0; at < rows; at += Util::BUF_SIZE) {
      const INDEX len = std::min<INDEX>(Util::BUF_SIZE, rows - at);
      validFlags(static_cast<const Vector&>(*x_), first + at, len, flags);
      for (INDEX i = 0; i < len; ++i) counts[group[at + i]] += flags[i];
    }
  }

  ConstantPtr x_;  // null: every row counts
  INDEX k_;
  BlockStates<int> states_;
};

// The first row of each group: a block's own first rows (each block's rows taken last
// to first, the earliest written last), the earliest block's kept.
class FirstRowReducer final : public GroupReducer {
 public:
  explicit FirstRowReducer(INDEX k) : k_(k) {}
  long long blockBytes() const override { return static_cast<long long>(k_) * sizeof(int); }
  void startBlocks(INDEX slots) override { states_.start(slots, k_, INT_MAX); }
  void addBlock(INDEX slot, INDEX begin, INDEX end, const int* group) override {
    int* first = states_.reset(slot);
    for (INDEX i = end - begin - 1; i >= 0; --i) first[group[i]] = static_cast<int>(begin + i);
  }
  void foldBlock(INDEX slot, INDEX from, INDEX to) override {
    const int* p = states_.at(slot);
    int* t = states_.totals();
    for (INDEX g = from; g < to; ++g) t[g] = std::min(t[g], p[g]);
  }
  void startSweep(INDEX spares) override { states_.start(0, k_ + spares, INT_MAX); }
  void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts*) override {
    int* t = states_.totals();
    for (INDEX i = rows - 1; i >= 0; --i) t[group[i]] = std::min(t[group[i]], static_cast<int>(first + i));
  }
  ConstantPtr finish() override { return intVector(states_.totals(), k_); }

 private:
  INDEX k_;
  BlockStates<int> states_;
};

// A reducer of one typed column whose per-group state S takes the column's values one
// at a time in row order: Derived::add(states, x, n, group) takes n values, and
// Derived::join(total, part) joins a later block's state into the one before it.
template <class T, class S, class Derived>
class ColumnReducer : public GroupReducer {
 public:
  ColumnReducer(const ConstantPtr& x, INDEX k, S empty) : k_(k), in_(x), empty_(empty) {}
  long long blockBytes() const override { return static_cast<long long>(k_) * static_cast<long long>(sizeof(S)); }
  void startBlocks(INDEX slots) override {
    states_.start(slots, k_, empty_);
    shared_ = false;
  }
  void addBlock(INDEX slot, INDEX begin, INDEX end, const int* group) override {
    self().add(states_.reset(slot), in_.data() + begin, end - begin, group);
  }
  void foldBlock(INDEX slot, INDEX from, INDEX to) override {
    const S* p = states_.at(slot);
    S* t = states_.totals();
    for (INDEX g = from; g < to; ++g) self().join(t[g], p[g]);
  }
  void startSweep(INDEX spares) override {
    states_.start(0, k_ + spares, empty_);
    // Only the sweep on several threads has spare groups: its calls share the states.
    shared_ = spares > 0;
  }
  void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) override {
    S* states = states_.totals();
    if (!parts) {
      self().add(states, in_.data() + first, rows, group);
      return;
    }
    T* values = parts->values<T>();
    parts->scatter(in_.data() + first, group, rows, values);
    parts->forParts([&](INDEX begin, INDEX end) {
      self().add(states, values + begin, end - begin, parts->groupOut.data() + begin);
    });
  }

 protected:
  const S* totals() noexcept { return states_.totals(); }
  INDEX k_;
  // Whether add may run on several threads at once over disjoint groups of the states
  // (and must then touch no other group's state).
  bool shared_ = false;

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  fnargs::TypedArray<T> in_;
  S empty_;
  BlockStates<S> states_;
};

#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
// The largest (or smallest) of x[0 .. n), nulls and NaN read as `none`, taken in lanes
// of 16-byte vectors (four of them side by side, so that no lane waits on its own
// previous compare); which of two equal values it gives is not defined (0.0 or -0.0).
// Written with vector types: the compiler leaves the same loop over plain elements
// scalar, with a branch per value, for floating values.
template <class T>
T extremeInLanes(const T* x, INDEX n, bool largest, T none) {
  typedef T Lanes __attribute__((vector_size(16)));
  constexpr INDEX kPer = 16 / sizeof(T), kVectors = 4, kStep = kPer * kVectors;
  constexpr T kNull = nullValueOf<T>();
  const Lanes noneLanes = Lanes{} + none, nullLanes = Lanes{} + kNull;
  // A value, or `none` where it is null or NaN; compares joined without a branch.
  auto read = [&](Lanes v) {
    if constexpr (std::is_floating_point_v<T>) return (v == v) & (v != nullLanes) ? v : noneLanes;
    else return v != nullLanes ? v : noneLanes;
  };
  Lanes lane[kVectors];
  for (Lanes& l : lane) l = noneLanes;
  const INDEX whole = n - n % kStep;
  auto sweep = [&](auto better) {
    for (INDEX i = 0; i < whole; i += kStep)
      for (INDEX a = 0; a < kVectors; ++a) {
        Lanes v;
        std::memcpy(&v, x + i + a * kPer, sizeof v);
        lane[a] = better(read(v), lane[a]);
      }
  };
  if (largest) sweep([](Lanes v, Lanes l) { return v > l ? v : l; });
  else sweep([](Lanes v, Lanes l) { return v < l ? v : l; });
  auto better = [largest](T a, T b) { return largest ? (b > a ? b : a) : (b < a ? b : a); };
  auto readOne = [none](T v) {
    if constexpr (std::is_floating_point_v<T>) return v == v && v != kNull ? v : none;
    else return v != kNull ? v : none;
  };
  T found = none;
  for (INDEX i = whole; i < n; ++i) found = better(found, readOne(x[i]));
  for (const Lanes& l : lane)
    for (INDEX j = 0; j < kPer; ++j) found = better(found, l[j]);
  return found;
}
#pragma GCC pop_options

// min or max: the input's type, temporal types included; null for a group without a
// value. The first of equal values is kept (0.0 before -0.0 stays 0.0), in blocks as in
// one sweep.
template <class T>
class ExtremeReducer final : public ColumnReducer<T, T, ExtremeReducer<T>> {
 public:
  ExtremeReducer(const ConstantPtr& x, bool largest, INDEX k)
      : ColumnReducer<T, T, ExtremeReducer<T>>(x, k, nullValueOf<T>()), type_(x->getType()), largest_(largest) {}
  ConstantPtr finish() override {
    VectorPtr out = fnargs::newVector(type_, this->k_);
    const T* t = this->totals();
    T* o = fnargs::dataOf<T>(out);
    parallel::forRange(this->k_, [&](INDEX begin, INDEX end) { std::copy(t + begin, t + end, o + begin); });
    out->setNullFlag(true);
    return out;
  }
  void join(T& best, T v) const {
    if (isNullValue(v)) return;
    if (isNullValue(best) || (largest_ ? v > best : v < best)) best = v;
  }
  void add(T* best, const T* x, INDEX n, const int* group) const {
    if (groupsInRuns(group, n)) {
      forGroupRuns(group, n, [&](int g, INDEX begin, INDEX end) {
        T b = best[g];
        if (!joinRun(b, x + begin, end - begin))
          for (INDEX i = begin; i < end; ++i) join(b, x[i]);
        best[g] = b;
      });
    } else if (largest_) {
      addLargest(best, x, n, group);
    } else {
      addSmallest(best, x, n, group);
    }
  }

 private:
  static constexpr bool kFloating = std::is_floating_point_v<T>;

  // The extreme of a run of one group's values joined into b, in lanes that vectorise:
  // nulls (and NaN) are read as the value no other beats (-inf for the largest, +inf
  // for the smallest; the least integer, the null, for the largest and the greatest for
  // the smallest). False, b untouched, where the lanes can't tell the answer apart: a
  // result equal to that value (only nulls, or a real -inf/+inf/greatest integer) or a
  // floating zero (the first of 0.0 and -0.0 must be kept, and lanes lose the order).
  // The caller then takes the run by the rule.
  bool joinRun(T& b, const T* x, INDEX n) const {
    if (n < 32) return false;
    constexpr T low = [] {
      if constexpr (kFloating) return -std::numeric_limits<T>::infinity();
      else return nullValueOf<T>();
    }();
    constexpr T high = [] {
      if constexpr (kFloating) return std::numeric_limits<T>::infinity();
      else return static_cast<T>(~nullValueOf<T>());
    }();
    const T none = largest_ ? low : high;
    const T found = extremeInLanes(x, n, largest_, none);
    if (found == none) return false;
    if constexpr (kFloating)
      if (found == 0) return false;
    join(b, found);
    return true;
  }

  // One branch per value: the rule as written.
  void addExactly(T* best, const T* x, INDEX n, const int* group) const {
    for (INDEX i = 0; i < n; ++i) {
      const T v = x[i];
      T& b = best[group[i]];
      if (!isNullValue(v) && (isNullValue(b) || (largest_ ? v > b : v < b))) b = v;
    }
  }

  // The null is the least integer of its type, and a NaN is greater than nothing: a
  // plain select never takes either (a floating null is read as NaN, since -inf lies
  // below it). A group that holds nothing but -inf can't take it by the select: where
  // one occurs the rows are taken again by the rule (taking rows twice changes nothing).
  void addLargest(T* best, const T* x, INDEX n, const int* group) const {
    bool lowest = false;
    for (INDEX i = 0; i < n; ++i) {
      T v = x[i];
      T& b = best[group[i]];
      if constexpr (kFloating) {
        lowest |= v == -std::numeric_limits<T>::infinity();
        v = v == nullValueOf<T>() ? std::numeric_limits<T>::quiet_NaN() : v;
      }
      b = v > b ? v : b;
    }
    if (lowest) addExactly(best, x, n, group);
  }

  // For a select the groups without a value hold the greatest value of the type
  // meanwhile (a null would be taken as the least), and null and NaN values are read as
  // it. Where a group held that value before or a row holds it, the rows are taken again
  // by the rule.
  void addSmallest(T* best, const T* x, INDEX n, const int* group) const {
    constexpr T top = [] {
      if constexpr (kFloating) return std::numeric_limits<T>::infinity();
      else return static_cast<T>(~nullValueOf<T>());  // the null is the least value: this the greatest
    }();
    // The passes over every group pay off only for a block of many rows per group.
    const INDEX k = this->k_;
    if (n < 8 * k || this->shared_) return addExactly(best, x, n, group);
    bool held = false;
    for (INDEX g = 0; g < k && !held; ++g) held = best[g] == top;
    if (held) return addExactly(best, x, n, group);
    for (INDEX g = 0; g < k; ++g)
      if (isNullValue(best[g])) best[g] = top;
    bool seen = false;
    for (INDEX i = 0; i < n; ++i) {
      const T v = x[i];
      T& b = best[group[i]];
      seen |= v == top;
      const T w = isNullValue(v) ? top : v;
      b = w < b ? w : b;
    }
    for (INDEX g = 0; g < k; ++g)
      if (best[g] == top) best[g] = nullValueOf<T>();
    if (seen) addExactly(best, x, n, group);
  }

 private:
  int type_;
  bool largest_;
};

// last(x): the value of each group's last row.
class LastReducer final : public GroupReducer {
 public:
  LastReducer(const ConstantPtr& x, INDEX k) : x_(x), k_(k) {}
  long long blockBytes() const override { return static_cast<long long>(k_) * sizeof(INDEX); }
  void startBlocks(INDEX slots) override { states_.start(slots, k_, -1); }
  void addBlock(INDEX slot, INDEX begin, INDEX end, const int* group) override {
    INDEX* last = states_.reset(slot);
    for (INDEX i = begin; i < end; ++i) last[group[i - begin]] = i;
  }
  void foldBlock(INDEX slot, INDEX from, INDEX to) override {
    const INDEX* p = states_.at(slot);
    INDEX* t = states_.totals();
    for (INDEX g = from; g < to; ++g)
      if (p[g] >= 0) t[g] = p[g];
  }
  void startSweep(INDEX spares) override { states_.start(0, k_ + spares, -1); }
  void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) override {
    INDEX* last = states_.totals();
    if (!parts) {
      for (INDEX i = 0; i < rows; ++i) last[group[i]] = first + i;
      return;
    }
    const int* row = parts->rowsInPlace();
    const int* groupAt = parts->groupOut.data();
    parts->forParts([&](INDEX begin, INDEX end) {
      for (INDEX j = begin; j < end; ++j) last[groupAt[j]] = first + row[j];
    });
  }
  ConstantPtr finish() override { return x_.as<Vector>()->getByIndices(states_.totals(), k_); }

 private:
  ConstantPtr x_;
  INDEX k_;
  BlockStates<INDEX> states_;
};

// A group's count, mean and sum of squared deviations (Welford's update in row order;
// blocks joined by the pairwise formula, in block order).
struct Moments {
  INDEX n = 0;
  double mean = 0, squares = 0;

  void add(double v) {
    const double delta = v - mean;
    mean += delta / static_cast<double>(++n);
    squares += delta * (v - mean);
  }
  void join(const Moments& b) {
    if (b.n == 0) return;
    if (n == 0) {
      *this = b;
      return;
    }
    const double na = static_cast<double>(n), nb = static_cast<double>(b.n), total = na + nb;
    const double delta = b.mean - mean;
    mean += delta * nb / total;
    squares += b.squares + delta * delta * na * nb / total;
    n += b.n;
  }
};

// std, stdp, var, varp: DOUBLE.
template <class T>
class MomentsReducer final : public ColumnReducer<T, Moments, MomentsReducer<T>> {
 public:
  MomentsReducer(const ConstantPtr& x, bool sample, bool root, INDEX k)
      : ColumnReducer<T, Moments, MomentsReducer<T>>(x, k, Moments{}), sample_(sample), root_(root) {}
  ConstantPtr finish() override {
    VectorPtr out = fnargs::newVector(DT_DOUBLE, this->k_);
    double* o = fnargs::dataOf<double>(out);
    const Moments* t = this->totals();
    parallel::forRange(this->k_, [&](INDEX begin, INDEX end) {
      for (INDEX g = begin; g < end; ++g) {
        if (t[g].n < (sample_ ? 2 : 1)) {
          o[g] = DOUBLE_NULL;
          continue;
        }
        // A spread that overflows is null, as the plain spreads give it.
        const double v = t[g].squares / static_cast<double>(sample_ ? t[g].n - 1 : t[g].n);
        o[g] = kernels::finiteOrNull(root_ ? std::sqrt(v) : v);
      }
    });
    out->setNullFlag(true);
    return out;
  }
  void join(Moments& total, const Moments& part) const { total.join(part); }
  void add(Moments* m, const T* x, INDEX n, const int* group) const {
    for (INDEX i = 0; i < n; ++i)
      if (!isNullValue(x[i])) m[group[i]].add(static_cast<double>(x[i]));
  }

 private:
  bool sample_, root_;
};

// Sums over the rows where every input is a value: of x * w and of w (wsum, wavg), or of
// x * x (sum2), read as V: in doubles, or, for wsum and wavg of two integral columns
// (V = long long), exactly (the products in 192 bits, the weights in 128) and rounded
// once at the end. With Compensated (an average's weights read from a floating or LONG
// column), the doubles' sum of the weights is compensated, so that weights that cancel
// (a huge one and its correction) leave the others' sum exact, as wavg's is; weights
// of 32 bits add up exactly in doubles.
template <class V, bool Compensated = false>
struct WeightedSums {
  double products = 0;
  kernels::CompensatedSum weights;
  INDEX valid = 0;

  void take(double x, double w) {
    products += x * w;
    if constexpr (Compensated) weights.add(w);
    else weights.sum += w;
    ++valid;
  }
  void join(const WeightedSums& b) {
    products += b.products;
    weights.add(b.weights.sum);
    weights.add(b.weights.lost);
    valid += b.valid;
  }
  double sum() const { return products; }
  double average() const {
    const double total = weights.value();
    return total != 0 ? products / total : DOUBLE_NULL;
  }
};

template <>
struct WeightedSums<long long, false> {
  kernels::WideSum products;
  __int128 weights = 0;
  INDEX valid = 0;

  void take(long long x, long long w) {
    products.add(static_cast<__int128>(x) * w);
    weights += w;
    ++valid;
  }
  void join(const WeightedSums& b) {
    products.add(b.products);
    weights += b.weights;
    valid += b.valid;
  }
  double sum() const { return kernels::toDouble(products); }
  double average() const { return weights != 0 ? kernels::roundedQuotient(products, weights) : DOUBLE_NULL; }
};

enum class Weighting { Sum, Average, Squares };

template <class V, bool Compensated = false>
class WeightedReducer final : public GroupReducer {
  using Sums = WeightedSums<V, Compensated>;

 public:
  // w is null for sum2 (x weighs itself).
  WeightedReducer(const ConstantPtr& x, const ConstantPtr& w, Weighting kind, INDEX k)
      : x_(x), w_(w), kind_(kind), k_(k) {}
  long long blockBytes() const override { return static_cast<long long>(k_) * sizeof(Sums); }
  void startBlocks(INDEX slots) override { states_.start(slots, k_, Sums{}); }
  void addBlock(INDEX slot, INDEX begin, INDEX end, const int* group) override {
    addRows(states_.reset(slot), begin, end, group);
  }
  void foldBlock(INDEX slot, INDEX from, INDEX to) override {
    const Sums* p = states_.at(slot);
    Sums* t = states_.totals();
    for (INDEX g = from; g < to; ++g) t[g].join(p[g]);
  }
  void startSweep(INDEX spares) override { states_.start(0, k_ + spares, Sums{}); }
  void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) override {
    Sums* s = states_.totals();
    if (!parts) {
      addRows(s, first, first + rows, group);
      return;
    }
    // The slice's values as V (in place where the column holds them).
    xs_.resize(static_cast<size_t>(rows));
    const V* x = read(x_, first, static_cast<int>(rows), xs_.data());
    const V* w = x;
    if (w_) {
      ws_.resize(static_cast<size_t>(rows));
      w = read(w_, first, static_cast<int>(rows), ws_.data());
    }
    const int* row = parts->rowsInPlace();
    parts->forParts([&](INDEX begin, INDEX end) {
      addAt(s, x, w, row + begin, end - begin, parts->groupOut.data() + begin);
    });
  }
  ConstantPtr finish() override {
    VectorPtr out = fnargs::newVector(DT_DOUBLE, k_);
    double* o = fnargs::dataOf<double>(out);
    const Sums* t = states_.totals();
    parallel::forRange(k_, [&](INDEX begin, INDEX end) {
      for (INDEX g = begin; g < end; ++g) {
        if (!t[g].valid) o[g] = DOUBLE_NULL;
        else o[g] = kernels::finiteOrNull(kind_ == Weighting::Average ? t[g].average() : t[g].sum());
      }
    });
    out->setNullFlag(true);
    return out;
  }

 private:
  static const V* read(const ConstantPtr& column, INDEX start, int len, V* buffer) {
    if constexpr (std::is_same_v<V, long long>) return column->getLongConst(start, len, buffer);
    else return column->getDoubleConst(start, len, buffer);
  }
  static void take(Sums& s, V x, V w) {
    if (isNullValue(x) || isNullValue(w)) return;
    s.take(x, w);
  }
  static void add(Sums* s, const V* x, const V* w, INDEX n, const int* group) {
    for (INDEX i = 0; i < n; ++i) take(s[group[i]], x[i], w[i]);
  }
  // Rows [begin, end), group[i] the group of row begin + i, their values read as V a
  // buffer at a time (no scratch of the reducer's own: safe on several threads).
  void addRows(Sums* s, INDEX begin, INDEX end, const int* group) const {
    V xb[Util::BUF_SIZE], wb[Util::BUF_SIZE];
    for (INDEX at = begin; at < end; at += Util::BUF_SIZE) {
      const int len = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, end - at));
      const V* x = read(x_, at, len, xb);
      const V* w = w_ ? read(w_, at, len, wb) : x;
      add(s, x, w, len, group + (at - begin));
    }
  }
  static void addAt(Sums* s, const V* x, const V* w, const int* row, INDEX n, const int* group) {
    for (INDEX j = 0; j < n; ++j) take(s[group[j]], x[row[j]], w[row[j]]);
  }

  ConstantPtr x_, w_;
  Weighting kind_;
  INDEX k_;
  BlockStates<Sums> states_;
  std::vector<V> xs_, ws_;
};

bool perRowColumn(const ConstantPtr& x, INDEX rows) {
  return x && x->isVector() && x->getForm() == DF_VECTOR && x->size() == rows;
}

// A numeric column (not temporal) of one value per row, held in typed storage.
bool numericColumn(const ConstantPtr& x, INDEX rows) {
  return perRowColumn(x, rows) && fnargs::isNumericType(x->getType()) && fnargs::storageOf(x->getType()) != Storage::NONE;
}

}  // namespace

std::unique_ptr<GroupReducer> makeReducer(const std::string& name, const std::vector<ConstantPtr>& args,
                                          const GroupIndex& groups) {
  return makeReducer(name, args, groups.rows(), groups.groupCount());
}

std::unique_ptr<GroupReducer> makeReducer(const std::string& name, const std::vector<ConstantPtr>& args, INDEX rows,
                                          INDEX k) {
  if (name == "size" && args.empty()) return std::make_unique<CountReducer>(ConstantPtr(), k);
  if (args.size() == 2 && (name == "wsum" || name == "wavg")) {
    if (!numericColumn(args[0], rows) || !numericColumn(args[1], rows)) return nullptr;
    const Weighting kind = name == "wsum" ? Weighting::Sum : Weighting::Average;
    if (fnargs::integralType(args[0]->getType()) && fnargs::integralType(args[1]->getType()))
      return std::make_unique<WeightedReducer<long long>>(args[0], args[1], kind, k);
    const int weightType = args[1]->getType();
    if (kind == Weighting::Average && !(fnargs::integralType(weightType) && fnargs::storageOf(weightType) != Storage::LONG))
      return std::make_unique<WeightedReducer<double, true>>(args[0], args[1], kind, k);
    return std::make_unique<WeightedReducer<double>>(args[0], args[1], kind, k);
  }
  if (args.size() != 1 || !perRowColumn(args[0], rows)) return nullptr;
  const ConstantPtr& x = args[0];
  if (name == "count") return std::make_unique<CountReducer>(x, k);
  if (name == "size") return std::make_unique<CountReducer>(ConstantPtr(), k);
  if (name == "last") return std::make_unique<LastReducer>(x, k);
  const int type = x->getType();
  if (name == "min" || name == "max") {
    if (!(fnargs::isNumericType(type) || isTemporalType(type)) || fnargs::storageOf(type) == Storage::NONE) return nullptr;
    return fnargs::withStorage(type, name, [&](auto tag) -> std::unique_ptr<GroupReducer> {
      return std::make_unique<ExtremeReducer<decltype(tag)>>(x, name == "max", k);
    });
  }
  if (!numericColumn(x, rows)) return nullptr;
  if (name == "sum" || name == "avg" || name == "mean") return makeSumReducer(x, name != "sum", k);
  if (name == "sum2") return std::make_unique<WeightedReducer<double>>(x, ConstantPtr(), Weighting::Squares, k);
  if (name == "std" || name == "stdp" || name == "var" || name == "varp") {
    const bool sample = name == "std" || name == "var", root = name == "std" || name == "stdp";
    return fnargs::withStorage(type, name, [&](auto tag) -> std::unique_ptr<GroupReducer> {
      return std::make_unique<MomentsReducer<decltype(tag)>>(x, sample, root, k);
    });
  }
  return nullptr;
}

bool holdsNull(const ConstantPtr& x) {
  auto* v = static_cast<Vector*>(x.get());
  const INDEX n = v->size();
  if (n < parallel::kMinParallel || !v->getDataArray() || !v->getNullFlag()) return v->hasNull();
  const int found = parallel::reduce(
      n, 0, [v](INDEX begin, INDEX end) { return static_cast<int>(v->hasNull(begin, end - begin)); },
      [](int a, int b) { return a | b; });
  if (!found) v->setNullFlag(false);
  return found != 0;
}

std::unique_ptr<GroupReducer> makeRowCountReducer(INDEX k) { return std::make_unique<CountReducer>(ConstantPtr(), k); }

std::unique_ptr<GroupReducer> makeFirstRowReducer(INDEX k) { return std::make_unique<FirstRowReducer>(k); }

namespace {

// Many groups on every core, where the groups' rows lie close together (rows in order of
// a time bucket): groups are numbered by their first rows, so a stretch of rows holds
// the groups first seen in it and few rows of others. The rows are taken a slice of
// stretches at a time, each stretch on a core of its own: its rows of the groups first
// seen in it straight from the columns, the others (of groups seen before) sent to a
// spare group of the stretch. Those rows are then taken in one sweep, stretch after
// stretch, over the span of each stretch that holds them, every other row of the span
// sent to a spare group. Where a sample of the slice's rows finds many of earlier groups
// (groups that don't cluster), the slice is taken by parts instead (see SliceParts), and
// so are those rows when they prove many after all. Either way every group's rows are
// taken in row order: the bits of one sweep.
class StretchSweep {
 public:
  static constexpr INDEX kStretch = kPartedSlice, kStretches = 8;
  // The spare groups of the reducers' states: one per stretch of a slice.
  static constexpr INDEX kSpares = kStretches;

  StretchSweep(const std::vector<GroupReducer*>& reducers, const GroupIndex& groups)
      : reducers_(reducers), groups_(groups), n_(groups.rows()), k_(groups.groupCount()),
        slice_(std::min(n_, kStretch * kStretches)), lookedUp_(groups.looksUpGroups()),
        stored_(lookedUp_ ? nullptr : groups.groupOfRow().data()),
        work_(static_cast<size_t>(slice_)) {}

  void run() {
    for (INDEX first = 0; first < n_; first += slice_) takeSlice(first, std::min(slice_, n_ - first));
  }

 private:
  // The rows left to the second sweep are few enough when they are at most this share.
  static bool fewLeft(INDEX left, INDEX rows) { return left * 8 <= rows; }
  // Every how many rows one is looked at to tell whether few are left.
  static constexpr INDEX kSampleStep = 64;

  void takeSlice(INDEX first, INDEX rows) {
    // The slice's groups: looked up into the working numbers, or read where stored.
    int* work = work_.data();
    const int* group = lookedUp_ ? work : stored_ + first;
    const INDEX stretches = parallel::chunkCount(rows, kStretch);
    int highest[kStretches];
    parallel::forChunks(rows, kStretch, [&](INDEX b, INDEX begin, INDEX end) {
      if (lookedUp_) groups_.groupsOf(first + begin, first + end, work + begin);
      int h = -1;
      for (INDEX i = begin; i < end; ++i) h = std::max(h, group[i]);
      highest[b] = h;
    });
    // The groups of stretch b from lowest[b] on are first seen in it.
    int lowest[kStretches];
    for (INDEX b = 0; b < stretches; ++b) {
      lowest[b] = seen_ + 1;
      seen_ = std::max(seen_, highest[b]);
    }
    // Groups that don't cluster (a sample of the rows finds many of earlier groups): by
    // parts.
    INDEX sampled = 0, earlier = 0;
    for (INDEX i = 0; i < rows; i += kSampleStep, ++sampled) earlier += group[i] < lowest[i / kStretch];
    if (!fewLeft(earlier, sampled)) {
      byParts(first, rows, group);
      return;
    }
    // Rows [begin, end) of stretch b into the working numbers with only the earlier
    // groups kept, every other row sent to the stretch's spare group (the groups looked
    // up again where the numbers held them).
    auto keepEarlier = [&](INDEX b, INDEX begin, INDEX end) {
      if (lookedUp_) groups_.groupsOf(first + begin, first + end, work + begin);
      const int low = lowest[b], spare = static_cast<int>(k_ + b);
      for (INDEX i = begin; i < end; ++i) work[i] = group[i] < low ? group[i] : spare;
    };
    INDEX spanBegin[kStretches], spanEnd[kStretches];
    parallel::forChunks(rows, kStretch, [&](INDEX b, INDEX begin, INDEX end) {
      const int low = lowest[b], spare = static_cast<int>(k_ + b);
      INDEX from = end, to = end;
      for (INDEX i = begin; i < end; ++i) {
        const int g = group[i];
        if (g < low) {
          if (from == end) from = i;
          to = i + 1;
        }
        work[i] = g >= low ? g : spare;
      }
      for (GroupReducer* r : reducers_) r->addSlice(first + begin, end - begin, work + begin, nullptr);
      keepEarlier(b, from, to);
      spanBegin[b] = from;
      spanEnd[b] = to;
    }, 1);
    INDEX left = 0;
    for (INDEX b = 0; b < stretches; ++b) left += spanEnd[b] - spanBegin[b];
    if (fewLeft(left, rows)) {
      for (INDEX b = 0; b < stretches; ++b)
        if (spanBegin[b] < spanEnd[b])
          for (GroupReducer* r : reducers_)
            r->addSlice(first + spanBegin[b], spanEnd[b] - spanBegin[b], work + spanBegin[b], nullptr);
      return;
    }
    // Too many after all: the slice's rows of earlier groups by parts.
    parallel::forChunks(rows, kStretch, [&](INDEX b, INDEX begin, INDEX end) { keepEarlier(b, begin, end); });
    byParts(first, rows, work);
  }

  // Rows [first, first + rows) by parts, group[i] the group of row first + i: a part
  // slice at a time, which keeps the scattered copies in cache.
  void byParts(INDEX first, INDEX rows, const int* group) {
    if (!parts_) parts_ = std::make_unique<SliceParts>(std::min(slice_, kPartedSlice));
    for (INDEX at = 0; at < rows; at += kPartedSlice) {
      const INDEX len = std::min(kPartedSlice, rows - at);
      parts_->layOut(group + at, len, [](INDEX, INDEX) {});
      for (GroupReducer* r : reducers_) r->addSlice(first + at, len, group + at, parts_.get());
    }
  }

  const std::vector<GroupReducer*>& reducers_;
  const GroupIndex& groups_;
  INDEX n_, k_, slice_;
  bool lookedUp_;
  const int* stored_;    // the rows' groups, where they are stored
  WorkingNumbers work_;  // the slice's groups as each pass takes them
  int seen_ = -1;        // the highest group of the rows before the slice
  std::unique_ptr<SliceParts> parts_;  // made for the first slice taken by parts
};

}  // namespace

void sweepGroups(const std::vector<GroupReducer*>& reducers, const GroupIndex& groups) {
  if (reducers.empty()) return;
  const INDEX n = groups.rows(), k = groups.groupCount();
  if (sumsInOneSweep(n, k)) {
    if (!partedSums(n)) {
      for (GroupReducer* r : reducers) r->startSweep(0);
      forGroupSlices(groups, n, parallel::kMorsel, false, [&](INDEX first, INDEX rows, const int* group) {
        for (GroupReducer* r : reducers) r->addSlice(first, rows, group, nullptr);
      });
      return;
    }
    for (GroupReducer* r : reducers) r->startSweep(StretchSweep::kSpares);
    StretchSweep(reducers, groups).run();
    return;
  }
  // Few groups: fixed blocks, each block's groups looked up into a buffer or read where stored.
  const bool lookedUp = groups.looksUpGroups();
  const int* stored = lookedUp ? nullptr : groups.groupOfRow().data();  // stored before the threads read it
  sweepBlocks(reducers, n, k, [&](INDEX begin, INDEX end, int* buffer) -> const int* {
    if (!lookedUp) return stored + begin;
    groups.groupsOf(begin, end, buffer);
    return buffer;
  });
}

}  // namespace vlm::sql::group_sweep
