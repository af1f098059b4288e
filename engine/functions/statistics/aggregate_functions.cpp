// Builtin aggregate and statistics functions. Each reduces a scalar or vector to a
// scalar, and a matrix column by column to a vector. Nulls are skipped; a
// reduction of no non-null value is null (count gives 0).
#include <cmath>

#include "engine/functions/sequential/window_accumulators.h"
#include "engine/functions/support/decimal_reductions.h"
#include "engine/functions/support/element_keys.h"
#include "engine/functions/support/exact_sums.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_ids.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/statistics/plain_sums.h"

namespace vlm::aggregate_functions {

using namespace fnargs;

// Applies reduce(columnValue) -> scalar to X, or to each column of a matrix X.
template <class Reduce>
ConstantPtr perColumn(const ConstantPtr& x, Reduce reduce) {
  // A value that is not a matrix goes to `reduce` whole, so scalars and vectors give a scalar and
  // the collecting below runs for matrices alone.
  if (!x->isMatrix()) return reduce(x);
  auto* matrix = static_cast<Vector*>(x.get());
  INDEX cols = x->columns(), rows = x->rows();
  std::vector<ConstantPtr> results;
  results.reserve(cols);
  // A matrix stores its columns one after another, so column c begins at element c * rows: with 4
  // rows, column 2 covers elements 8 to 11.
  for (INDEX c = 0; c < cols; ++c) results.push_back(reduce(matrix->getSubVector(c * rows, rows)));
  // The first column's result sets the type and scale of the whole output. A `reduce` must
  // therefore return one type whatever the column holds, which means a null result needs the same
  // type as a computed one. A matrix without columns falls back to an empty DOUBLE vector.
  int type = results.empty() ? DT_DOUBLE : results.front()->getType();
  int scale = results.empty() ? 0 : results.front()->getScale();
  VectorPtr out = Util::createVectorFrom(type, results, scale);
  if (!out) throw RuntimeException("Failed to collect the column results of a matrix.");
  return out;
}

// Runs statistic(const T*, n) -> double over a numeric X.
template <class Stat>
ConstantPtr doubleStatistic(const char* name, const ConstantPtr& x, Stat statistic) {
  // The input is checked once on the whole of X, before any split into columns, and the type found
  // here picks the same storage for each column.
  int type = numericInput(name, x);
  return perColumn(x, [&](const ConstantPtr& col) {
    // `withStorage` turns the runtime type into a C++ type and passes it on as the type of `tag`.
    // The tag's value is not used. `statistic` is a generic lambda for this reason: it is
    // instantiated for each storage type.
    return withStorage(type, name, [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(col);
      return doubleScalar(statistic(in.data(), in.size()));
    });
  });
}

// Decides whether `sumOfRange` may read the value's own array. That takes a plain vector (not a
// scalar or matrix) of INT, LONG or DOUBLE that is not a view and exposes its data array. The
// three types listed here must stay in step with the switch in `sumOfRange`.
bool summedInPlace(const Constant& x) {
  const int type = x.getType();
  if (x.getForm() != DF_VECTOR || (type != DT_INT && type != DT_LONG && type != DT_DOUBLE)) return false;
  const auto& v = static_cast<const Vector&>(x);
  return !v.isView() && v.getDataArray();
}

// Sums `count` elements starting at `from` straight from the array, without a `TypedArray`. The
// caller must have had true from `summedInPlace` and must keep from + count within the vector, as
// neither is checked here. `valid` comes back as the number of non-null elements: the ints 1,
// null, 3 give valid 2 and a LONG of 4.
ConstantPtr sumOfRange(const Constant& x, INDEX from, INDEX count) {
  const void* data = static_cast<const Vector&>(x).getDataArray();
  INDEX valid = 0;
  switch (x.getType()) {
    case DT_INT: {
      auto total = kernels::sumValid(static_cast<const int*>(data) + from, count, valid);
      // INT input also answers in LONG, null or not, so the result type does not depend on the
      // data.
      return valid == 0 ? Util::createNullValue(DT_LONG) : longScalar(total);
    }
    case DT_LONG: {
      auto total = kernels::sumValid(static_cast<const long long*>(data) + from, count, valid);
      return valid == 0 ? Util::createNullValue(DT_LONG) : longScalar(total);
    }
    // DOUBLE is what remains after the two cases above, given the test in `summedInPlace`. A type
    // added there without a case here would have its bytes read as doubles.
    default: {
      double total = kernels::sumValid(static_cast<const double*>(data) + from, count, valid);
      return valid == 0 ? Util::createNullValue(DT_DOUBLE) : doubleScalar(kernels::finiteOrNull(total));
    }
  }
}

// Tries three routes in order: a plain vector is summed in its own array, decimals go to
// `decimalSum`, and the rest is read through `TypedArray` in its storage type, a matrix column by
// column.
ConstantPtr sumFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  if (summedInPlace(*x)) return sumOfRange(*x, 0, x->size());
  if (isDecimalValue(x)) return perColumn(x, [](const ConstantPtr& col) { return decimalSum(col); });
  int type = numericInput("sum", x);
  return perColumn(x, [&](const ConstantPtr& col) {
    return withStorage(type, "sum", [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(col);
      INDEX valid = 0;
      auto total = kernels::sumValid(in.data(), in.size(), valid);
      // The null has the type a real total would have, DOUBLE for floating storage and LONG
      // otherwise. `perColumn` relies on this: if the first column of an integer matrix is all
      // null, the output vector is still LONG.
      if (valid == 0) return Util::createNullValue(std::is_floating_point_v<T> ? DT_DOUBLE : DT_LONG);
      if constexpr (std::is_floating_point_v<T>) return doubleScalar(kernels::finiteOrNull(total));
      else return longScalar(total);
    });
  });
}

// One template serves sum2, sum3 and sum4. Each instantiation has its own static `name`, so the
// pointer from `c_str()` stays valid throughout the call; Power 3 makes "sum3".
template <int Power>
ConstantPtr sumPowerFn(Heap*, std::vector<ConstantPtr>& args) {
  static const std::string name = "sum" + std::to_string(Power);
  return doubleStatistic(name.c_str(), args[0], [](const auto* x, INDEX n) { return kernels::sumOfPowersOrNull(x, n, Power); });
}

// Registered as both avg and mean, so a call to mean also passes "avg" as its name to the input
// check.
ConstantPtr avgFn(Heap*, std::vector<ConstantPtr>& args) {
  return doubleStatistic("avg", args[0], [](const auto* x, INDEX n) { return kernels::meanOf(x, n); });
}

ConstantPtr medFn(Heap*, std::vector<ConstantPtr>& args) {
  return doubleStatistic("med", args[0], [](const auto* x, INDEX n) { return kernels::medianOf(x, n); });
}

// Covers four functions by two switches: `Sample` selects the sample or the population variance,
// and `Root` adds the square root. For example, std is <true, true> and varp is <false, false>.
template <bool Sample, bool Root>
ConstantPtr spreadFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Sample ? (Root ? "std" : "var") : (Root ? "stdp" : "varp");
  return doubleStatistic(name, args[0], [](const auto* x, INDEX n) {
    double v = kernels::varianceOf(x, n, Sample);
    // The null test comes before the root because a null double is a marker value, not a number to
    // compute with. A null variance is passed on as it is; a variance of 4 gives 2 when `Root` is
    // set.
    return Root && !isNullValue(v) ? std::sqrt(v) : v;
  });
}

template <bool Kurtosis>
ConstantPtr shapeFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Kurtosis ? "kurtosis" : "skew";
  ConstantPtr biasedArg = optionalArg(args, 1);
  // Without the second argument the biased form is used. The flag is read once, before the data,
  // and holds for every column of a matrix.
  bool biased = biasedArg ? boolParam(name, "biased", biasedArg) : true;
  return doubleStatistic(name, args[0], [biased](const auto* x, INDEX n) {
    return Kurtosis ? kernels::kurtosisOf(x, n, biased) : kernels::skewnessOf(x, n, biased);
  });
}

ConstantPtr prodFn(Heap*, std::vector<ConstantPtr>& args) {
  return doubleStatistic("prod", args[0], [](const auto* x, INDEX n) { return kernels::productOrNull(x, n); });
}

ConstantPtr madFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr useMedianArg = optionalArg(args, 1);
  // Deviations are taken with useMedian = false unless the caller passes the flag.
  bool useMedian = useMedianArg ? boolParam("mad", "useMedian", useMedianArg) : false;
  return doubleStatistic("mad", args[0], [useMedian](const auto* x, INDEX n) {
    return kernels::absoluteDeviationOf(x, n, useMedian);
  });
}

// Shared by percentile and quantile, which both take the method as their third argument (index 2).
// A missing argument means LINEAR.
kernels::Interpolation interpolationArg(const char* name, const std::vector<ConstantPtr>& args, size_t index) {
  ConstantPtr arg = optionalArg(args, index);
  return arg ? kernels::parseInterpolation(stringParam(name, "interpolation", arg)) : kernels::Interpolation::LINEAR;
}

ConstantPtr percentileFn(Heap*, std::vector<ConstantPtr>& args) {
  double percent = doubleParam("percentile", "percent", args[1]);
  // Written as a negated range test so that NaN is refused too: comparisons with NaN are false, so
  // `percent < 0 || percent > 100` would let it through.
  if (!(percent >= 0 && percent <= 100)) throwArgument("percentile", "percent must be between 0 and 100.");
  kernels::Interpolation method = interpolationArg("percentile", args, 2);
  return doubleStatistic("percentile", args[0], [&](const auto* x, INDEX n) {
    // The percentage becomes the fraction that `quantileOf` takes, so percentile(X, 25) and
    // quantile(X, 0.25) make the same kernel call.
    return kernels::quantileOf(x, n, percent / 100, method);
  });
}

ConstantPtr quantileFn(Heap*, std::vector<ConstantPtr>& args) {
  double q = doubleParam("quantile", "q", args[1]);
  // The same negated form as in `percentileFn`, again refusing NaN along with values outside 0 to
  // 1.
  if (!(q >= 0 && q <= 1)) throwArgument("quantile", "q must be between 0 and 1.");
  kernels::Interpolation method = interpolationArg("quantile", args, 2);
  return doubleStatistic("quantile", args[0], [&](const auto* x, INDEX n) { return kernels::quantileOf(x, n, q, method); });
}

// Runs pick(const T*, n) -> T over X and keeps X's type (temporal types included).
template <class Pick>
ConstantPtr typedStatistic(const char* name, const ConstantPtr& x, Pick pick) {
  // The third argument widens the check to the temporal types, which `doubleStatistic` does not
  // ask for.
  int type = numericInput(name, x, true);
  return perColumn(x, [&](const ConstantPtr& col) {
    return withStorage(type, name, [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(col);
      // Different types can share one storage type T, so the scalar is built from the runtime
      // `type` as well. From T alone a date could not be told from an integer.
      return scalarOf<T>(type, pick(in.data(), in.size()));
    });
  });
}

bool isTextType(int type) { return type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB; }

// min, max and mode of texts (compared byte by byte) and of decimals (compared
// exactly, by their unscaled values); nulls are skipped.
enum class KeyPick { MIN, MAX, MODE };
// Works on row positions instead of copied values: `at` is the row of the best key so far, or -1
// while no non-null key has been met. The element is fetched from X at the end, so the result
// keeps X's own type.
ConstantPtr pickByKey(const ConstantPtr& x, KeyPick pick) {
  return withKeys("text", x, [&](const auto* keys, INDEX n) -> ConstantPtr {
    using K = std::decay_t<decltype(*keys)>;
    // The lambda is instantiated for each key type `withKeys` can supply. Keys other than texts
    // and 128-bit decimals compile to the throw below, and `pickedByKey` keeps such inputs from
    // getting here.
    if constexpr (std::is_same_v<K, std::string_view> || std::is_same_v<K, int128>) {
      INDEX at = -1;
      if (pick == KeyPick::MODE) {
        std::vector<int> ids(n);
        std::vector<INDEX> firsts;
        // `numberDistinct` fills `ids` with the group number of each row and `firsts` with a row
        // of each group, and its return value sizes `counts`.
        std::vector<INDEX> counts(kernels::numberDistinct(keys, n, ids.data(), &firsts), 0);
        for (INDEX i = 0; i < n; ++i) ++counts[ids[i]];
        // The most frequent value; a tie goes to the smaller value.
        for (size_t g = 0; g < counts.size(); ++g) {
          const K& key = keys[firsts[g]];
          // Nulls form a group like any other value, so they are passed over here even when they
          // are the most frequent.
          if (isNullKey(key)) continue;
          // `at` is a row and `counts` is indexed by group, hence the step through `ids[at]`. For
          // b, a, b, a, c the counts are b 2, a 2, c 1: b and a tie, a is the smaller key, and the
          // result is a whichever of them is looked at first.
          if (at < 0 || counts[g] > counts[ids[at]] || (counts[g] == counts[ids[at]] && keyLess(key, keys[at])))
            at = firsts[g];
        }
      } else {
        // The comparison is strict in both directions, so among equal keys the earliest row is
        // kept.
        for (INDEX i = 0; i < n; ++i)
          if (!isNullKey(keys[i]) &&
              (at < 0 || (pick == KeyPick::MIN ? keyLess(keys[i], keys[at]) : keyLess(keys[at], keys[i]))))
            at = i;
      }
      // No non-null key was found, or X is empty. The null carries the scale too, so a decimal
      // column yields a null of its own decimal type.
      if (at < 0) return Util::createNullValue(x->getType(), x->getScale());
      return x->isScalar() ? x->getValue() : x->get(at);
    } else {
      throw RuntimeException("Only texts and decimals are picked by their keys.");
    }
  });
}

// Texts and decimals, whose values the typed kernels do not compare exactly.
bool pickedByKey(const ConstantPtr& x) { return isTextType(x->getType()) || isDecimalValue(x); }

// Texts and decimals must branch off before `typedStatistic`, which would put them through the
// numeric input check. `maxFn` and `modeFn` follow the same pattern.
ConstantPtr minFn(Heap*, std::vector<ConstantPtr>& args) {
  if (pickedByKey(args[0])) return perColumn(args[0], [](const ConstantPtr& col) { return pickByKey(col, KeyPick::MIN); });
  return typedStatistic("min", args[0], [](const auto* x, INDEX n) { return kernels::minValid(x, n); });
}

ConstantPtr maxFn(Heap*, std::vector<ConstantPtr>& args) {
  if (pickedByKey(args[0])) return perColumn(args[0], [](const ConstantPtr& col) { return pickByKey(col, KeyPick::MAX); });
  return typedStatistic("max", args[0], [](const auto* x, INDEX n) { return kernels::maxValid(x, n); });
}

ConstantPtr modeFn(Heap*, std::vector<ConstantPtr>& args) {
  if (pickedByKey(args[0])) return perColumn(args[0], [](const ConstantPtr& col) { return pickByKey(col, KeyPick::MODE); });
  return typedStatistic("mode", args[0], [](const auto* x, INDEX n) { return kernels::modeOf(x, n); });
}

// Position of the extreme of X: the first one, or the last one when `Last`.
template <bool Max, bool Last>
INDEX extremePosition(const char* name, const ConstantPtr& x) {
  // Callers read a negative result as "no non-null value" and must test for it before using it as
  // an index.
  int type = numericInput(name, x, true);
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    TypedArray<T> in(x);
    // `Last` matters just for ties: in 3, 5, 5 the maximum is at 1, or at 2 with `Last`.
    return Max ? kernels::indexOfMax(in.data(), in.size(), Last) : kernels::indexOfMin(in.data(), in.size(), Last);
  });
}

// Positions count from 0 within the column at hand, so a matrix gives one row number per column.
template <bool Max, bool Last>
ConstantPtr extremeIndexFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Max ? (Last ? "imaxLast" : "imax") : (Last ? "iminLast" : "imin");
  return perColumn(args[0], [&](const ConstantPtr& col) {
    INDEX at = extremePosition<Max, Last>(name, col);
    // The kernel's negative marker becomes an INT null here, so that it does not reach the caller
    // as a position.
    return intScalar(at < 0 ? INT_NULL : at);
  });
}

// The element of `value` at the position of the extreme of `location`.
template <bool Max>
ConstantPtr atExtremeFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Max ? "atImax" : "atImin";
  const ConstantPtr &location = args[0], &value = args[1];
  // A scalar `value` fits a location of any length, since it is the answer wherever the extreme
  // lies.
  if (!value->isScalar() && value->size() != location->size())
    throwArgument(name, "The arguments of " + std::string(name) + " must have the same length.");
  INDEX at = extremePosition<Max, false>(name, location);
  // Without a non-null location there is no position to read. This test also keeps the negative
  // marker from reaching `get`.
  if (at < 0) return Util::createNullValue(value->getType());
  // For location 2, 9, 4 and value 10, 20, 30 the maximum is at 1 and atImax gives 20. When the
  // maximum occurs more than once, its first position decides.
  return value->isScalar() ? value->getValue() : value->get(at);
}

ConstantPtr countFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  if (x->isScalar()) return intScalar(x->isNull() ? 0 : 1);
  // These containers are measured by size alone, and nulls inside them are not looked at.
  if (x->isDictionary() || x->isSet() || x->isTable()) return intScalar(x->size());
  // Any vector: count the elements that are not null, a block at a time.
  INDEX n = x->size(), valid = 0;
  char flags[Util::BUF_SIZE];
  // The counter is a long long so that the last `start += BUF_SIZE` cannot overflow when n is
  // close to the largest INDEX. The final block is cut to what is left: 2500 elements in blocks of
  // 1024 would be read as 1024, 1024 and 452.
  for (long long start = 0; start < n; start += Util::BUF_SIZE) {
    int len = std::min<INDEX>(Util::BUF_SIZE, n - start);
    // When the block call returns false the flags are not used. The elements are then asked one by
    // one, and `continue` keeps the block from being counted twice.
    if (!x->isNull(start, len, flags)) {
      for (int k = 0; k < len; ++k) valid += !x->isNull(start + k);
      continue;
    }
    for (int k = 0; k < len; ++k) valid += !flags[k];
  }
  return intScalar(valid);
}

// Counts nulls as well, unlike `countFn`: for 1, null, 3 size gives 3 and count gives 2.
ConstantPtr sizeFn(Heap*, std::vector<ConstantPtr>& args) { return intScalar(args[0]->size()); }

// Takes the element at the very end, null or not: first of null, 2 is null. `endNotFn` is the
// variant that looks past nulls.
template <bool First>
ConstantPtr endElementFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  if (x->isScalar()) return x->getValue();
  return perColumn(x, [&](const ConstantPtr& col) {
    INDEX n = col->size();
    // An empty column has no end element, and for last the index n - 1 would be -1.
    if (n == 0) return Util::createNullValue(col->getType());
    return col->get(First ? 0 : n - 1);
  });
}

// firstNot / lastNot(X, [k]): the first / last element that is neither null nor k.
template <bool First>
ConstantPtr endNotFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = First ? "firstNot" : "lastNot";
  const ConstantPtr& x = args[0];
  ConstantPtr k = optionalArg(args, 1);
  int type = numericInput(name, x, true);
  return perColumn(x, [&](const ConstantPtr& col) {
    return withStorage(type, name, [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(col);
      // Starting from null makes the second test in the loop harmless when k is absent, as nulls
      // are already refused by the first.
      T skip = nullValueOf<T>();
      if (k) {
        // k is read in X's storage type, so the comparison below is between two values of type T.
        TypedArray<T> kv(k);
        if (!k->isScalar() || kv.size() != 1) throwArgument(name, std::string("The value to skip of ") + name + " must be a scalar.");
        skip = kv.data()[0];
      }
      INDEX n = in.size();
      for (INDEX step = 0; step < n; ++step) {
        // The walk starts at the wanted end: for lastNot with n = 4 the steps visit 3, 2, 1, 0,
        // and it stops at the first match.
        T v = in.data()[First ? step : n - 1 - step];
        // firstNot of null, 0, 5 with k = 0 passes over the null and the 0 and returns 5.
        if (!isNullValue(v) && v != skip) return scalarOf<T>(type, v);
      }
      return Util::createNullValue(type);
    });
  });
}

// sem(X): the standard error of the mean, std(X) / sqrt(count(X)).
ConstantPtr semFn(Heap*, std::vector<ConstantPtr>& args) {
  return doubleStatistic("sem", args[0], [](const auto* x, INDEX n) {
    double var = kernels::varianceOf(x, n, true);
    // Dividing the sample variance by the count before the root equals std / sqrt(count) with a
    // single root. For 2, 4, 6 the variance is 4 and the count 3, giving sqrt(4 / 3), about 1.155.
    // A null variance is answered before the division.
    return isNullValue(var) ? DOUBLE_NULL : std::sqrt(var / kernels::countValid(x, n));
  });
}

ConstantPtr nuniqueFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr ignoreArg = optionalArg(args, 1);
  // By default null counts as one distinct value; ignoreNull = true leaves it out.
  bool ignoreNull = ignoreArg ? boolParam("nunique", "ignoreNull", ignoreArg) : false;
  const ConstantPtr& x = args[0];
  if (isTextType(x->getType()) || isDecimalValue(x)) {
    return withKeys("nunique", x, [&](const auto* keys, INDEX n) {
      std::vector<int> ids(n);
      std::vector<INDEX> firsts;
      INDEX distinct = kernels::numberDistinct(keys, n, ids.data(), &firsts);
      bool anyNull = false;
      // Looking at one row per group is enough to find a null, since the rows of a group have
      // equal keys.
      for (INDEX f : firsts) anyNull = anyNull || isNullKey(keys[f]);
      // Nulls share one group, so at most 1 is taken off: a, null, a, b has 3 groups, which gives
      // 2 with ignoreNull and 3 without.
      return intScalar(distinct - (ignoreNull && anyNull ? 1 : 0));
    });
  }
  int type = numericInput("nunique", x, true);
  return withStorage(type, "nunique", [&](auto tag) {
    using T = decltype(tag);
    TypedArray<T> in(x);
    return intScalar(kernels::countDistinct(in.data(), in.size(), ignoreNull));
  });
}

// Two numeric arguments of one length as V; a scalar is repeated.
template <class V>
struct TypedPair {
  // Both vectors have the same length once `typedPair` has filled them, and the callers rely on it
  // by passing the size of `x` for both.
  std::vector<V> x, y;
};

template <class V = double>
TypedPair<V> typedPair(const char* name, const ConstantPtr& a, const ConstantPtr& b) {
  TypedArray<V> x(a), y(b);
  INDEX n = std::max(x.size(), y.size());
  // Repetition is for scalars alone: a vector of length 1 beside one of length 3 is refused. So is
  // a scalar beside an empty vector, because the scalar makes n = 1 while the vector has 0
  // elements. Two empty vectors pass with n = 0.
  if ((!a->isScalar() && x.size() != n) || (!b->isScalar() && y.size() != n))
    throwArgument(name, "The arguments of " + std::string(name) + " must have the same length.");
  TypedPair<V> p;
  // Fills with the first value, which is the final content for a scalar; a vector is overwritten
  // below. X = 1, 2, 3 with W = 2 gives y = 2, 2, 2. The size test avoids reading element 0 of an
  // empty array.
  p.x.assign(n, x.size() ? x.data()[0] : nullValueOf<V>());
  p.y.assign(n, y.size() ? y.data()[0] : nullValueOf<V>());
  if (!a->isScalar()) p.x.assign(x.data(), x.data() + n);
  if (!b->isScalar()) p.y.assign(y.data(), y.data() + n);
  return p;
}

template <class Stat>
ConstantPtr pairStatistic(const char* name, std::vector<ConstantPtr>& args, Stat statistic) {
  // Both arguments are checked before `typedPair` converts them to double.
  numericInput(name, args[0]);
  numericInput(name, args[1]);
  TypedPair<double> p = typedPair(name, args[0], args[1]);
  return doubleScalar(statistic(p.x.data(), p.y.data(), static_cast<INDEX>(p.x.size())));
}

// wsum / wavg: exact over two integral arguments, rounded once.
template <bool Average>
ConstantPtr weightedFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Average ? "wavg" : "wsum";
  // The second check is skipped when the first argument is not integral, but `pairStatistic` on
  // the fallback path checks both again.
  if (integralType(numericInput(name, args[0])) && integralType(numericInput(name, args[1]))) {
    // The pairs stay in 64-bit integers because a double cannot hold every one of them:
    // 9007199254740993 (2^53 + 1) would already become 9007199254740992.
    TypedPair<long long> p = typedPair<long long>(name, args[0], args[1]);
    return doubleScalar(kernels::exactWeighted(p.x.data(), p.y.data(), static_cast<INDEX>(p.x.size()), Average));
  }
  return pairStatistic(name, args, Average ? kernels::weightedAverage : kernels::weightedSum);
}

// corr, covar, beta(Y, X): over two integral arguments exact (the window statistics'
// accumulator over all the pairs), over others in doubles.
template <sequential::PairStatistic Statistic>
ConstantPtr pairMomentFn(const char* name, std::vector<ConstantPtr>& args, double (*floating)(const double*, const double*, INDEX)) {
  // One non-integral argument is enough to send both through doubles. `floating` receives them in
  // call order, so `betaOf` gets Y first, unlike the accumulator below.
  if (!integralType(numericInput(name, args[0])) || !integralType(numericInput(name, args[1])))
    return pairStatistic(name, args, floating);
  TypedPair<long long> p = typedPair<long long>(name, args[0], args[1]);
  // beta(Y, X) is the slope of Y on X: the accumulator takes X first.
  const std::vector<long long>& x = Statistic == sequential::PairStatistic::BETA ? p.y : p.x;
  const std::vector<long long>& y = Statistic == sequential::PairStatistic::BETA ? p.x : p.y;
  sequential::PairStatAccOf<long long> acc;
  // The statistic is chosen on the accumulator before any pair is added.
  acc.stat = Statistic;
  INDEX valid = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      // A pair counts when both sides are present: 1, null, 3 against 4, 5, null adds just (1, 4).
      // `valid` is counted here because `result` needs the number of pairs added.
      acc.add(x[i], y[i]);
      ++valid;
    }
  return doubleScalar(kernels::finiteOrNull(acc.result(valid)));
}

// Gives `covarianceOf` the plain three-parameter form that the `floating` function pointer of
// `pairMomentFn` requires.
double sampleCovariance(const double* x, const double* y, INDEX n) { return kernels::covarianceOf(x, y, n); }

ConstantPtr corrFn(Heap*, std::vector<ConstantPtr>& args) {
  return pairMomentFn<sequential::PairStatistic::CORRELATION>("corr", args, kernels::correlationOf);
}
// The arguments arrive as (Y, X), the order in which beta is registered.
ConstantPtr betaFn(Heap*, std::vector<ConstantPtr>& args) {
  return pairMomentFn<sequential::PairStatistic::BETA>("beta", args, kernels::betaOf);
}
ConstantPtr covarFn(Heap*, std::vector<ConstantPtr>& args) {
  return pairMomentFn<sequential::PairStatistic::COVARIANCE>("covar", args, sampleCovariance);
}

// (X - avg(X)) / std(X), element-wise; all null when X has no spread.
ConstantPtr zscoreFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  numericInput("zscore", x);
  TypedArray<double> in(x);
  double mean = kernels::meanOf(in.data(), in.size());
  double var = kernels::varianceOf(in.data(), in.size(), true);
  // A null variance is folded into sd = 0, so one test below covers both "too few values" and "no
  // spread" and also prevents a division by zero.
  double sd = isNullValue(var) ? 0 : std::sqrt(var);
  return transformColumns<double>(x, in, DT_DOUBLE, [mean, sd](const double* src, INDEX n, double* dst) {
    // For 2, 4, 6 the mean is 4 and sd is 2, giving -1, 0, 1. A null element stays null without
    // affecting the others.
    for (INDEX i = 0; i < n; ++i) dst[i] = isNullValue(src[i]) || sd == 0 ? DOUBLE_NULL : (src[i] - mean) / sd;
  });
}

// Defined ahead of `registrars` because objects at namespace scope in one source file are
// initialised in order of definition, and the table copies these flags.
const FunctionFlags AGG = FunctionFlags::aggregateFn();

// The two numbers are the least and the most arguments accepted. The functions depend on them:
// `args[1]` is read directly where the minimum is 2, and through `optionalArg` where it may be
// missing. The template switches must agree with the name in the same row, as iminLast does with
// <false, true>. zscore has sequential flags because it returns one value per element instead of a
// reduction.
const FunctionRegistrar registrars[] = {
    {"atImax", atExtremeFn<true>, 2, 2, {"location", "value"}, AGG},
    {"atImin", atExtremeFn<false>, 2, 2, {"location", "value"}, AGG},
    {"avg", avgFn, 1, 1, {"X"}, AGG},
    {"beta", betaFn, 2, 2, {"Y", "X"}, AGG},
    {"corr", corrFn, 2, 2, {"X", "Y"}, AGG},
    {"count", countFn, 1, 1, {"X"}, AGG},
    {"covar", covarFn, 2, 2, {"X", "Y"}, AGG},
    {"first", endElementFn<true>, 1, 1, {"X"}, AGG},
    {"firstNot", endNotFn<true>, 1, 2, {"X", "k"}, AGG},
    {"imax", extremeIndexFn<true, false>, 1, 1, {"X"}, AGG},
    {"imaxLast", extremeIndexFn<true, true>, 1, 1, {"X"}, AGG},
    {"imin", extremeIndexFn<false, false>, 1, 1, {"X"}, AGG},
    {"iminLast", extremeIndexFn<false, true>, 1, 1, {"X"}, AGG},
    {"kurtosis", shapeFn<true>, 1, 2, {"X", "biased"}, AGG},
    {"last", endElementFn<false>, 1, 1, {"X"}, AGG},
    {"lastNot", endNotFn<false>, 1, 2, {"X", "k"}, AGG},
    {"mad", madFn, 1, 2, {"X", "useMedian"}, AGG},
    {"max", maxFn, 1, 1, {"X"}, AGG},
    {"mean", avgFn, 1, 1, {"X"}, AGG},
    {"med", medFn, 1, 1, {"X"}, AGG},
    {"min", minFn, 1, 1, {"X"}, AGG},
    {"mode", modeFn, 1, 1, {"X"}, AGG},
    {"nunique", nuniqueFn, 1, 2, {"X", "ignoreNull"}, AGG},
    {"percentile", percentileFn, 2, 3, {"X", "percent", "interpolation"}, AGG},
    {"prod", prodFn, 1, 1, {"X"}, AGG},
    {"quantile", quantileFn, 2, 3, {"X", "q", "interpolation"}, AGG},
    {"sem", semFn, 1, 1, {"X"}, AGG},
    {"size", sizeFn, 1, 1, {"X"}, AGG},
    {"skew", shapeFn<false>, 1, 2, {"X", "biased"}, AGG},
    {"std", spreadFn<true, true>, 1, 1, {"X"}, AGG},
    {"stdp", spreadFn<false, true>, 1, 1, {"X"}, AGG},
    {"sum", sumFn, 1, 1, {"X"}, AGG},
    {"sum2", sumPowerFn<2>, 1, 1, {"X"}, AGG},
    {"sum3", sumPowerFn<3>, 1, 1, {"X"}, AGG},
    {"sum4", sumPowerFn<4>, 1, 1, {"X"}, AGG},
    {"var", spreadFn<true, false>, 1, 1, {"X"}, AGG},
    {"varp", spreadFn<false, false>, 1, 1, {"X"}, AGG},
    {"wavg", weightedFn<true>, 2, 2, {"X", "W"}, AGG},
    {"wsum", weightedFn<false>, 2, 2, {"X", "W"}, AGG},
    {"zscore", zscoreFn, 1, 1, {"X"}, FunctionFlags::sequentialFn()},
};

}  // namespace vlm::aggregate_functions
