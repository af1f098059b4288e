// Builtins that place values into bins or among sorted values: bucket and bucketCount
// (equal-width buckets over a range), cutPoints (bins of equal counts), digitize
// (numpy's digitize), lowerBound (numpy's searchsorted) and searchK (the k-th smallest).
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "engine/functions/support/element_keys.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/values/vector.h"

namespace vlm::binning_functions {

using namespace fnargs;

// Whether values of `type` are compared as doubles: floating values and decimals (read
// as DOUBLE), and the untyped null. Integral, logical and temporal values are compared
// as LONG: exact, where a double holds no more than 53 bits of a nanosecond time.
bool comparedAsDouble(int type) {
  return type == DT_FLOAT || type == DT_DOUBLE || type == DT_VOID || (type >= DT_DECIMAL32 && type <= DT_DECIMAL128);
}

// f(K()) with K the type the values of the given types are compared in together: double
// where any of them is compared as a double, long long otherwise.
template <class F>
decltype(auto) withComparedType(std::initializer_list<int> types, F f) {
  for (int type : types)
    if (comparedAsDouble(type)) return f(double());
  return f(0LL);
}

// The range low:high of bucket and bucketCount (a pair or a two-element vector): its type.
int rangeType(const char* name, const ConstantPtr& range) {
  if (!range || !(range->isPair() || range->isVector()) || range->size() != 2)
    throwArgument(name, std::string(name) + ": dataRange must be a pair low:high.");
  return numericInput(name, range, true);
}

int bucketCountArg(const char* name, const ConstantPtr& v) {
  long long n = integerParam(name, "bucketNum", v);
  if (n < 1 || n > 100000000) throwArgument(name, std::string(name) + ": bucketNum must be a positive integer.");
  return static_cast<int>(n);
}

// The bucket of v among `buckets` equal-width right-open buckets over [low, high): -1
// below the range, `buckets` at or above its end. Integers are placed exactly.
template <class K>
int bucketOf(K v, K low, K high, int buckets) {
  if (v < low) return -1;
  if (v >= high) return buckets;
  if constexpr (std::is_floating_point_v<K>) {
    int b = static_cast<int>(std::floor((v - low) / (high - low) * buckets));
    return std::min(b, buckets - 1);
  } else {
    // (v - low) * buckets / (high - low), each difference below 2^64 and buckets below 2^27.
    using Wide = unsigned __int128;
    const Wide offset = static_cast<unsigned long long>(v) - static_cast<unsigned long long>(low);
    const Wide width = static_cast<unsigned long long>(high) - static_cast<unsigned long long>(low);
    return static_cast<int>(offset * static_cast<Wide>(buckets) / width);
  }
}

template <class K>
struct BucketArgs {
  K low, high;
  int buckets;
  bool outbound;
};

template <class K>
BucketArgs<K> bucketArgs(const char* name, std::vector<ConstantPtr>& a) {
  BucketArgs<K> b;
  TypedArray<K> bounds(a[1]);
  b.low = bounds.data()[0];
  b.high = bounds.data()[1];
  if (isNullValue(b.low) || isNullValue(b.high) || !(b.low < b.high))
    throwArgument(name, std::string(name) + ": dataRange must have low < high.");
  b.buckets = bucketCountArg(name, a[2]);
  ConstantPtr outArg = optionalArg(a, 3);
  b.outbound = outArg ? boolParam(name, "includeOutbound", outArg) : false;
  return b;
}

// bucket(X, dataRange, bucketNum, [includeOutbound=false]): the bucket (0-based INT)
// of each value among bucketNum equal-width buckets over low:high, each bucket holding
// its left edge; values outside give null, or with includeOutbound bucket 0 below the
// range, 1 .. bucketNum inside and bucketNum + 1 at or above high.
ConstantPtr bucketFn(Heap*, std::vector<ConstantPtr>& a) {
  const int range = rangeType("bucket", a[1]);
  return withComparedType({range, a[0]->getType()}, [&](auto tag) {
    using K = decltype(tag);
    BucketArgs<K> b = bucketArgs<K>("bucket", a);
    numericInput("bucket", a[0], true);
    TypedArray<K> x(a[0]);
    return transformColumns<int>(a[0], x, DT_INT, [&](const K* src, INDEX n, int* dst) {
      for (INDEX i = 0; i < n; ++i) {
        if (isNullValue(src[i])) {
          dst[i] = INT_NULL;
          continue;
        }
        int k = bucketOf(src[i], b.low, b.high, b.buckets);
        if (b.outbound) dst[i] = k + 1;
        else dst[i] = k < 0 || k >= b.buckets ? INT_NULL : k;
      }
    });
  });
}

// bucketCount(X, dataRange, bucketNum, [includeOutbound=false]): how many values fall in
// each bucket (INT, bucketNum entries; with includeOutbound a first entry counting the
// values below the range and a last one counting those at or above its end).
ConstantPtr bucketCountFn(Heap*, std::vector<ConstantPtr>& a) {
  const int range = rangeType("bucketCount", a[1]);
  return withComparedType({range, a[0]->getType()}, [&](auto tag) -> ConstantPtr {
    using K = decltype(tag);
    BucketArgs<K> b = bucketArgs<K>("bucketCount", a);
    numericInput("bucketCount", a[0], true);
    TypedArray<K> x(a[0]);
    std::vector<int> counts(b.buckets + 2, 0);
    for (INDEX i = 0; i < x.size(); ++i)
      if (!isNullValue(x.data()[i])) ++counts[bucketOf(x.data()[i], b.low, b.high, b.buckets) + 1];
    VectorPtr out = newVector(DT_INT, b.outbound ? b.buckets + 2 : b.buckets);
    std::copy(counts.begin() + (b.outbound ? 0 : 1), counts.begin() + (b.outbound ? b.buckets + 2 : b.buckets + 1),
              dataOf<int>(out));
    out->setNullFlag(false);
    return out;
  });
}

// cutPoints(X, binNum, [freq]): binNum + 1 bin edges that split X's non-null values
// into binNum bins of (about) equal counts: the smallest value, the value at each
// count boundary in sorted order, and the largest value. `freq` gives each value's
// count (a non-negative weight) when X lists distinct values.
ConstantPtr cutPointsFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!x->isVector()) throwArgument("cutPoints", "cutPoints expects a vector.");
  int type = numericInput("cutPoints", x, true);
  long long bins = integerParam("cutPoints", "binNum", a[1]);
  ConstantPtr freqArg = optionalArg(a, 2);
  if (freqArg && (!freqArg->isVector() || freqArg->size() != x->size()))
    throwArgument("cutPoints", "cutPoints: freq must be a vector as long as X.");
  // Each non-null value's position in X, in sorted order of the values, with its weight.
  std::vector<INDEX> positions;
  std::vector<double> weights;
  TypedArray<double> freq(freqArg ? freqArg : x);
  withComparedType({x->getType()}, [&](auto tag) {
    using K = decltype(tag);
    TypedArray<K> values(x);
    for (INDEX i = 0; i < values.size(); ++i) {
      double w = freqArg ? freq.data()[i] : 1.0;
      if (isNullValue(values.data()[i]) || isNullValue(w)) continue;
      if (w < 0) throwArgument("cutPoints", "cutPoints: freq must not be negative.");
      positions.push_back(i);
    }
    std::stable_sort(positions.begin(), positions.end(),
                     [&](INDEX p, INDEX q) { return values.data()[p] < values.data()[q]; });
    for (INDEX p : positions) weights.push_back(freqArg ? freq.data()[p] : 1.0);
  });
  if (bins < 1 || bins > static_cast<long long>(positions.size()))
    throwArgument("cutPoints", "cutPoints: binNum must be between 1 and the number of non-null values.");
  double total = 0;
  for (double w : weights) total += w;
  std::vector<INDEX> edges{positions.front()};
  double running = 0;
  size_t at = 0;
  for (long long k = 1; k < bins; ++k) {
    double target = total * static_cast<double>(k) / static_cast<double>(bins);
    while (at < positions.size() && running + weights[at] <= target) running += weights[at++];
    edges.push_back(positions[std::min(at, positions.size() - 1)]);
  }
  edges.push_back(positions.back());
  ConstantPtr out = static_cast<Vector*>(x.get())->getByIndices(edges.data(), static_cast<INDEX>(edges.size()));
  return out->getType() == type ? out : OperatorImp::cast(out, Util::createInt(type));
}

// digitize(X, bins, [right=false]): numpy's digitize: for ascending bins the i with
// bins[i-1] <= x < bins[i] (bins[i-1] < x <= bins[i] when right), for descending bins
// the i with bins[i-1] > x >= bins[i] (>= and > when right); 0 .. size(bins). Null
// gives null.
ConstantPtr digitizeFn(Heap*, std::vector<ConstantPtr>& a) {
  numericInput("digitize", a[0], true);
  numericInput("digitize", a[1], true);
  if (!a[1]->isVector() || a[1]->size() == 0) throwArgument("digitize", "digitize: bins must be a non-empty vector.");
  ConstantPtr rightArg = optionalArg(a, 2);
  bool right = rightArg ? boolParam("digitize", "right", rightArg) : false;
  return withComparedType({a[0]->getType(), a[1]->getType()}, [&](auto tag) {
    using K = decltype(tag);
    TypedArray<K> bins(a[1]);
    std::vector<K> edges(bins.data(), bins.data() + bins.size());
    for (K e : edges)
      if (isNullValue(e)) throwArgument("digitize", "digitize: bins must not hold nulls.");
    bool ascending = std::is_sorted(edges.begin(), edges.end());
    bool descending = std::is_sorted(edges.begin(), edges.end(), std::greater<K>());
    if (!ascending && !descending) throwArgument("digitize", "digitize: bins must be monotonic.");
    if (!ascending) std::reverse(edges.begin(), edges.end());
    INDEX m = static_cast<INDEX>(edges.size());
    TypedArray<K> x(a[0]);
    return transformColumns<int>(a[0], x, DT_INT, [&](const K* src, INDEX n, int* dst) {
      for (INDEX i = 0; i < n; ++i) {
        K v = src[i];
        if (isNullValue(v)) {
          dst[i] = INT_NULL;
          continue;
        }
        // How many edges lie at or below v (below it when right).
        INDEX below = static_cast<INDEX>((right ? std::lower_bound(edges.begin(), edges.end(), v)
                                                : std::upper_bound(edges.begin(), edges.end(), v)) -
                                         edges.begin());
        // Positions counted in the descending bins: how many edges lie above v (or at v when right).
        dst[i] = ascending ? static_cast<int>(below) : static_cast<int>(m - below);
      }
    });
  });
}

// lowerBound(X, Y): for the ascending X, the first position whose element is not less
// than each Y (numpy's searchsorted): 0 .. size(X) (INT); nulls are the smallest values.
ConstantPtr lowerBoundFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &y = a[1];
  if (!x->isVector()) throwArgument("lowerBound", "lowerBound expects an ascending vector first.");
  if (!(y->isScalar() || y->isVector())) throwArgument("lowerBound", "lowerBound: Y must be a scalar or a vector.");
  bool textX = x->getCategory() == LITERAL, textY = y->getCategory() == LITERAL;
  if (textX != textY) throw IncompatibleTypeException("lowerBound: X and Y must both be texts or both be numbers.");
  VectorPtr out = newVector(DT_INT, y->size());
  int* dst = dataOf<int>(out);
  if (textX) {
    withKeys("lowerBound", x, [&](const auto* keys, INDEX n) {
      using K = std::decay_t<decltype(*keys)>;
      if constexpr (std::is_same_v<K, std::string_view>) {
        for (INDEX i = 0; i < y->size(); ++i) {
          std::string target = y->isScalar() ? y->getString() : y->getString(i);
          dst[i] = static_cast<int>(std::lower_bound(keys, keys + n, std::string_view(target)) - keys);
        }
      }
      return 0;
    });
  } else {
    numericInput("lowerBound", x, true);
    numericInput("lowerBound", y, true);
    withComparedType({x->getType(), y->getType()}, [&](auto tag) {
      using K = decltype(tag);
      TypedArray<K> xs(x), ys(y);
      auto less = [](K p, K q) { return isNullValue(p) ? !isNullValue(q) : !isNullValue(q) && p < q; };
      for (INDEX i = 0; i < ys.size(); ++i)
        dst[i] = static_cast<int>(std::lower_bound(xs.data(), xs.data() + xs.size(), ys.data()[i], less) - xs.data());
    });
  }
  out->setNullFlag(false);
  return y->isScalar() ? out->get(0) : ConstantPtr(out);
}

// searchK(X, k): the k-th smallest non-null value of X (k from 1).
ConstantPtr searchKFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!x->isVector()) throwArgument("searchK", "searchK expects a vector.");
  long long k = integerParam("searchK", "k", a[1]);
  return withKeys("searchK", x, [&](const auto* keys, INDEX n) -> ConstantPtr {
    std::vector<INDEX> valid;
    for (INDEX i = 0; i < n; ++i)
      if (!isNullKey(keys[i])) valid.push_back(i);
    if (k < 1 || k > static_cast<long long>(valid.size()))
      throwArgument("searchK", "searchK: k must be between 1 and the number of non-null values.");
    std::nth_element(valid.begin(), valid.begin() + (k - 1), valid.end(), [keys](INDEX p, INDEX q) { return keyLess(keys[p], keys[q]); });
    return x->get(valid[k - 1]);
  });
}

const FunctionRegistrar registrars[] = {
    {"bucket", bucketFn, 3, 4, {"vector", "dataRange", "bucketNum", "includeOutbound"}},
    {"bucketCount", bucketCountFn, 3, 4, {"input", "dataRange", "bucketNum", "includeOutbound"}},
    {"cutPoints", cutPointsFn, 2, 3, {"X", "binNum", "freq"}, FunctionFlags::sequentialFn()},
    {"digitize", digitizeFn, 2, 3, {"X", "bins", "right"}},
    {"lowerBound", lowerBoundFn, 2, 2, {"X", "Y"}},
    {"searchK", searchKFn, 2, 2, {"X", "k"}, FunctionFlags::aggregateFn(2)},
};

}  // namespace vlm::binning_functions
