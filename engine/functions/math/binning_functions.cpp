// Builtins that place values into bins or among sorted values: bucket and bucketCount
// (equal-width buckets over a range), cutPoints (bins of equal counts), digitize
// (numpy's digitize), lowerBound (numpy's searchsorted) and searchK (the k-th smallest).
#include <algorithm>
#include <cmath>

#include "engine/functions/support/element_keys.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/values/vector.h"

namespace vlm::binning_functions {

using namespace fnargs;

// The range low:high of bucket and bucketCount (a pair or a two-element vector).
void rangeArg(const char* name, const ConstantPtr& range, double& low, double& high) {
  if (!range || !(range->isPair() || range->isVector()) || range->size() != 2)
    throwArgument(name, std::string(name) + ": dataRange must be a pair low:high.");
  numericInput(name, range, true);
  TypedArray<double> bounds(range);
  low = bounds.data()[0];
  high = bounds.data()[1];
  if (isNullValue(low) || isNullValue(high) || !(low < high)) throwArgument(name, std::string(name) + ": dataRange must have low < high.");
}

int bucketCountArg(const char* name, const ConstantPtr& v) {
  long long n = integerParam(name, "bucketNum", v);
  if (n < 1 || n > 100000000) throwArgument(name, std::string(name) + ": bucketNum must be a positive integer.");
  return static_cast<int>(n);
}

// The bucket of v among `buckets` equal-width right-open buckets over [low, high): -1
// below the range, `buckets` at or above its end.
int bucketOf(double v, double low, double high, int buckets) {
  if (v < low) return -1;
  if (v >= high) return buckets;
  int b = static_cast<int>(std::floor((v - low) / (high - low) * buckets));
  return std::min(b, buckets - 1);
}

struct BucketArgs {
  double low, high;
  int buckets;
  bool outbound;
};

BucketArgs bucketArgs(const char* name, std::vector<ConstantPtr>& a) {
  BucketArgs b;
  rangeArg(name, a[1], b.low, b.high);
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
  BucketArgs b = bucketArgs("bucket", a);
  numericInput("bucket", a[0], true);
  TypedArray<double> x(a[0]);
  return transformColumns<int>(a[0], x, DT_INT, [&](const double* src, INDEX n, int* dst) {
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
}

// bucketCount(X, dataRange, bucketNum, [includeOutbound=false]): how many values fall in
// each bucket (INT, bucketNum entries; with includeOutbound a first entry counting the
// values below the range and a last one counting those at or above its end).
ConstantPtr bucketCountFn(Heap*, std::vector<ConstantPtr>& a) {
  BucketArgs b = bucketArgs("bucketCount", a);
  numericInput("bucketCount", a[0], true);
  TypedArray<double> x(a[0]);
  std::vector<int> counts(b.buckets + 2, 0);
  for (INDEX i = 0; i < x.size(); ++i)
    if (!isNullValue(x.data()[i])) ++counts[bucketOf(x.data()[i], b.low, b.high, b.buckets) + 1];
  VectorPtr out = newVector(DT_INT, b.outbound ? b.buckets + 2 : b.buckets);
  std::copy(counts.begin() + (b.outbound ? 0 : 1), counts.begin() + (b.outbound ? b.buckets + 2 : b.buckets + 1), dataOf<int>(out));
  out->setNullFlag(false);
  return out;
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
  TypedArray<double> values(x);
  std::vector<std::pair<double, double>> items;  // value, weight
  std::vector<INDEX> positions;
  TypedArray<double> weights(freqArg ? freqArg : x);
  if (freqArg && (!freqArg->isVector() || freqArg->size() != x->size()))
    throwArgument("cutPoints", "cutPoints: freq must be a vector as long as X.");
  for (INDEX i = 0; i < values.size(); ++i) {
    double w = freqArg ? weights.data()[i] : 1.0;
    if (isNullValue(values.data()[i]) || isNullValue(w)) continue;
    if (w < 0) throwArgument("cutPoints", "cutPoints: freq must not be negative.");
    items.emplace_back(values.data()[i], w);
    positions.push_back(i);
  }
  if (bins < 1 || bins > static_cast<long long>(items.size()))
    throwArgument("cutPoints", "cutPoints: binNum must be between 1 and the number of non-null values.");
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return items[p].first < items[q].first; });
  double total = 0;
  for (const auto& it : items) total += it.second;
  std::vector<INDEX> edges{positions[order.front()]};
  double running = 0;
  size_t at = 0;
  for (long long k = 1; k < bins; ++k) {
    double target = total * static_cast<double>(k) / static_cast<double>(bins);
    while (at < order.size() && running + items[order[at]].second <= target) running += items[order[at++]].second;
    edges.push_back(positions[order[std::min(at, order.size() - 1)]]);
  }
  edges.push_back(positions[order.back()]);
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
  TypedArray<double> bins(a[1]);
  std::vector<double> edges(bins.data(), bins.data() + bins.size());
  for (double e : edges)
    if (isNullValue(e)) throwArgument("digitize", "digitize: bins must not hold nulls.");
  bool ascending = std::is_sorted(edges.begin(), edges.end());
  bool descending = std::is_sorted(edges.begin(), edges.end(), std::greater<double>());
  if (!ascending && !descending) throwArgument("digitize", "digitize: bins must be monotonic.");
  if (!ascending) std::reverse(edges.begin(), edges.end());
  INDEX m = static_cast<INDEX>(edges.size());
  TypedArray<double> x(a[0]);
  return transformColumns<int>(a[0], x, DT_INT, [&](const double* src, INDEX n, int* dst) {
    for (INDEX i = 0; i < n; ++i) {
      double v = src[i];
      if (isNullValue(v)) {
        dst[i] = INT_NULL;
        continue;
      }
      if (ascending) {
        dst[i] = static_cast<int>((right ? std::lower_bound(edges.begin(), edges.end(), v) : std::upper_bound(edges.begin(), edges.end(), v)) - edges.begin());
      } else {  // positions counted in the descending bins: how many edges lie above v (or at v when right)
        INDEX below = static_cast<INDEX>((right ? std::lower_bound(edges.begin(), edges.end(), v) : std::upper_bound(edges.begin(), edges.end(), v)) - edges.begin());
        dst[i] = m - below;
      }
    }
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
    TypedArray<double> xs(x), ys(y);
    auto less = [](double p, double q) { return isNullValue(p) ? !isNullValue(q) : !isNullValue(q) && p < q; };
    for (INDEX i = 0; i < ys.size(); ++i)
      dst[i] = static_cast<int>(std::lower_bound(xs.data(), xs.data() + xs.size(), ys.data()[i], less) - xs.data());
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
