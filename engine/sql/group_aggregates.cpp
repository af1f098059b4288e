#include "engine/sql/group_aggregates.h"

#include <algorithm>
#include <unordered_set>

#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_kernels.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/column_copy.h"
#include "engine/script/value_convert.h"
#include "engine/util/util.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql {

namespace group_aggregates_detail {

using fnargs::Storage;

bool isPerRow(const ConstantPtr& value, const GroupIndex& groups) {
  return value && value->isVector() && value->size() == groups.rows();
}

// A vector of `type` holding one value per group, filled by fill(T* out).
template <class T, class Fill>
ConstantPtr perGroupVector(int type, INDEX groups, Fill fill) {
  VectorPtr out = fnargs::newVector(type, groups);
  fill(fnargs::dataOf<T>(out));
  out->setNullFlag(true);
  return out;
}

// The last row of each group.
std::vector<INDEX> lastRows(const GroupIndex& groups) {
  std::vector<INDEX> last(groups.groupCount(), -1);
  const RowNumbers& of = groups.groupOfRow();
  for (INDEX i = 0; i < groups.rows(); ++i) last[of[i]] = i;
  return last;
}

ConstantPtr countValid(const ConstantPtr& x, const GroupIndex& groups) {
  INDEX n = groups.rows();
  std::vector<int> counts(groups.groupCount(), 0);
  const RowNumbers& of = groups.groupOfRow();
  char flags[Util::BUF_SIZE];
  for (long long start = 0; start < n; start += Util::BUF_SIZE) {
    int len = std::min<INDEX>(Util::BUF_SIZE, n - start);
    if (!x->isNull(start, len, flags))
      for (int k = 0; k < len; ++k) flags[k] = x->isNull(start + k);
    for (int k = 0; k < len; ++k) counts[of[start + k]] += !flags[k];
  }
  return perGroupVector<int>(DT_INT, groups.groupCount(), [&](int* out) { std::copy(counts.begin(), counts.end(), out); });
}

// Sums and non-null counts per group when there are many groups: the rows are taken a
// slice at a time, each slice's (group, value) pairs are scattered, stably, into parts
// that each hold every 64-group stretch of one residue (so that the groups a slice
// touches spread over all parts and no two parts write one cache line), and each part
// is summed on its own core. Every group's values are still added in row order: the
// bits of one sweep, on any number of threads.
template <class T>
void groupSumByParts(const T* x, const int* of, INDEX n, INDEX k, kernels::SumType<T>* sums, INDEX* counts) {
  // Slices of a quarter million rows keep the scattered copy to a few megabytes.
  constexpr INDEX kSlice = 1 << 18, kBlock = 1 << 14;
  constexpr int kStretchBits = 6, kParts = 64;
  parallel::forRange(k, [&](INDEX begin, INDEX end) {
    std::fill(sums + begin, sums + end, kernels::SumType<T>(0));
    std::fill(counts + begin, counts + end, 0);
  });
  const INDEX sliceRows = std::min(n, kSlice);
  memory_budget::ScratchArray<int> groupOut(static_cast<size_t>(sliceRows));
  memory_budget::ScratchArray<T> valueOut(static_cast<size_t>(sliceRows));
  auto partOf = [](int g) { return (g >> kStretchBits) & (kParts - 1); };
  for (INDEX first = 0; first < n; first += sliceRows) {
    const INDEX rows = std::min(sliceRows, n - first);
    const T* in = x + first;
    const int* group = of + first;
    const INDEX blocks = parallel::chunkCount(rows, kBlock);
    // Rows per block and part, then where each block's rows of each part go.
    std::vector<INDEX> next(static_cast<size_t>(blocks) * kParts, 0);
    parallel::forChunks(rows, kBlock, [&](INDEX b, INDEX begin, INDEX end) {
      INDEX* c = next.data() + static_cast<size_t>(b) * kParts;
      for (INDEX i = begin; i < end; ++i) ++c[partOf(group[i])];
    });
    std::vector<INDEX> partStart(kParts + 1, 0);
    parallel::partitionOffsets(next.data(), blocks, kParts, partStart.data());
    parallel::forChunks(rows, kBlock, [&](INDEX b, INDEX begin, INDEX end) {
      INDEX* to = next.data() + static_cast<size_t>(b) * kParts;
      for (INDEX i = begin; i < end; ++i) {
        const INDEX pos = to[partOf(group[i])]++;
        groupOut[pos] = group[i];
        valueOut[pos] = in[i];
      }
    });
    parallel::forChunks(kParts, 1, [&](INDEX p, INDEX, INDEX) {
      const INDEX begin = partStart[p];
      kernels::groupSumAdd(valueOut.data() + begin, groupOut.data() + begin, partStart[p + 1] - begin, sums, counts);
    }, 2);
  }
}

// Sums and non-null counts per group. Few groups (up to a sixteenth of a block): the
// rows are summed in fixed blocks on every core and the block sums folded in block
// order, so one thread and many give the same bits (a floating sum may differ in the
// last bits from one sweep, as the plain reductions do). Many groups: the bits of one
// sweep, in parts on every core when the rows are many. The groups of the rows are
// read block by block (looked up when the index does not store them).
template <class T>
void groupSumInBlocks(const T* x, const GroupIndex& groups, INDEX n, INDEX k, kernels::SumType<T>* sums, INDEX* counts) {
  using Sum = kernels::SumType<T>;
  constexpr INDEX kBlock = parallel::kMorsel;
  const INDEX blocks = parallel::chunkCount(n, kBlock);
  if (blocks <= 1 || k > kBlock / 16) {
    const int* of = groups.groupOfRow().data();
    if (n >= parallel::kMinParallel && parallel::concurrency() > 1)
      groupSumByParts(x, of, n, k, sums, counts);
    else
      kernels::groupSum(x, of, n, k, sums, counts);
    return;
  }
  std::vector<Sum> blockSums(static_cast<size_t>(blocks) * k);
  std::vector<INDEX> blockCounts(static_cast<size_t>(blocks) * k);
  GroupIndex::KeyLookup byKey;
  const GroupIndex::KeyLookup* lookup = groups.keyLookup(byKey) ? &byKey : nullptr;
  if (!lookup) groups.groupOfRow();  // stored before the threads read it
  parallel::forChunks(n, kBlock, [&](INDEX b, INDEX begin, INDEX end) {
    const size_t at = static_cast<size_t>(b) * k;
    // Each row's group looked up by its key value, or read (the sums start at zero).
    if (lookup)
      kernels::groupSumAddByKey(x + begin, lookup->keys + begin, lookup->groupOfKey, lookup->offset, lookup->last,
                                end - begin,
                                blockSums.data() + at, blockCounts.data() + at);
    else
      kernels::groupSumAdd(x + begin, groups.groupOfRow().data() + begin, end - begin, blockSums.data() + at,
                           blockCounts.data() + at);
  });
  std::fill(sums, sums + k, Sum(0));
  std::fill(counts, counts + k, 0);
  for (INDEX b = 0; b < blocks; ++b) {
    const Sum* partSums = blockSums.data() + static_cast<size_t>(b) * k;
    const INDEX* partCounts = blockCounts.data() + static_cast<size_t>(b) * k;
    for (INDEX g = 0; g < k; ++g) {
      sums[g] = kernels::addWrapping<Sum>(sums[g], partSums[g]);
      counts[g] += partCounts[g];
    }
  }
}

// Sums, means, spreads: numeric input (not temporal), as the plain functions accept.
ConstantPtr numericReduction(const std::string& name, const ConstantPtr& x, const GroupIndex& groups) {
  int type = x->getType();
  if (!fnargs::isNumericType(type) || fnargs::storageOf(type) == Storage::NONE) return ConstantPtr();
  INDEX k = groups.groupCount();
  return fnargs::withStorage(type, name, [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    fnargs::TypedArray<T> in(x);
    std::vector<INDEX> counts(k);
    if (name == "sum" || name == "avg" || name == "mean") {
      std::vector<kernels::SumType<T>> sums(k);
      groupSumInBlocks(in.data(), groups, in.size(), k, sums.data(), counts.data());
      if (name != "sum" || std::is_floating_point_v<T>) {
        bool mean = name != "sum";
        return perGroupVector<double>(DT_DOUBLE, k, [&](double* out) {
          for (INDEX g = 0; g < k; ++g)
            out[g] = counts[g] ? static_cast<double>(sums[g]) / (mean ? counts[g] : 1) : DOUBLE_NULL;
        });
      }
      return perGroupVector<long long>(DT_LONG, k, [&](long long* out) {
        for (INDEX g = 0; g < k; ++g) out[g] = counts[g] ? static_cast<long long>(sums[g]) : LONG_NULL;
      });
    }
    if (name == "sum2") {
      std::vector<double> sums(k);
      kernels::groupSumOfSquares(in.data(), groups.groupOfRow().data(), in.size(), k, sums.data(), counts.data());
      return perGroupVector<double>(DT_DOUBLE, k, [&](double* out) {
        for (INDEX g = 0; g < k; ++g) out[g] = counts[g] ? sums[g] : DOUBLE_NULL;
      });
    }
    // std, stdp, var, varp
    bool sample = name == "std" || name == "var";
    bool root = name == "std" || name == "stdp";
    std::vector<double> means(k), squares(k);
    kernels::groupMoments(in.data(), groups.groupOfRow().data(), in.size(), k, means.data(), squares.data(), counts.data());
    return perGroupVector<double>(DT_DOUBLE, k, [&](double* out) {
      for (INDEX g = 0; g < k; ++g) {
        INDEX c = counts[g];
        if (c < (sample ? 2 : 1)) {
          out[g] = DOUBLE_NULL;
          continue;
        }
        double v = squares[g] / (sample ? c - 1 : c);
        out[g] = root ? std::sqrt(v) : v;
      }
    });
  });
}

// min and max keep the input's type, temporal types included.
ConstantPtr extreme(bool largest, const ConstantPtr& x, const GroupIndex& groups) {
  int type = x->getType();
  if (!(fnargs::isNumericType(type) || isTemporalType(type)) || fnargs::storageOf(type) == Storage::NONE)
    return ConstantPtr();
  INDEX k = groups.groupCount();
  return fnargs::withStorage(type, largest ? "max" : "min", [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    fnargs::TypedArray<T> in(x);
    return perGroupVector<T>(type, k, [&](T* out) {
      kernels::groupExtreme(in.data(), groups.groupOfRow().data(), in.size(), k, largest, out);
    });
  });
}

}  // namespace group_aggregates_detail

// Counted in one pass over the rows' groups: reading the sizes off starts() would sort
// every row by group first, which costs many times more than the count itself.
ConstantPtr groupSizes(const GroupIndex& groups) {
  const INDEX k = groups.groupCount(), n = groups.rows();
  return group_aggregates_detail::perGroupVector<int>(DT_INT, k, [&](int* out) {
    GroupIndex::KeyLookup lookup;
    const bool byKey = groups.keyLookup(lookup);
    const int* of = byKey ? nullptr : groups.groupOfRow().data();
    auto countRows = [&](INDEX begin, INDEX end, int* counts) {
      if (byKey) {
        for (INDEX i = begin; i < end; ++i) ++counts[lookup.groupOf(i)];
      } else {
        for (INDEX i = begin; i < end; ++i) ++counts[of[i]];
      }
    };
    std::fill(out, out + k, 0);
    // Few groups: each block of rows counted on its own core, the counts added after.
    const INDEX blocks = parallel::chunkCount(n, parallel::kMorsel);
    if (n < parallel::kMinParallel || parallel::concurrency() <= 1 || k > parallel::kMorsel / 16) {
      countRows(0, n, out);
      return;
    }
    std::vector<int> blockCounts(static_cast<size_t>(blocks) * k, 0);
    parallel::forChunks(n, parallel::kMorsel, [&](INDEX b, INDEX begin, INDEX end) {
      countRows(begin, end, blockCounts.data() + static_cast<size_t>(b) * k);
    });
    for (INDEX b = 0; b < blocks; ++b)
      for (INDEX g = 0; g < k; ++g) out[g] += blockCounts[static_cast<size_t>(b) * k + g];
  });
}

ConstantPtr aggregateByKernel(const std::string& name, const std::vector<ConstantPtr>& args, const GroupIndex& groups) {
  using namespace group_aggregates_detail;
  if (args.size() != 1 || !isPerRow(args[0], groups) || args[0]->isMatrix()) return ConstantPtr();
  const ConstantPtr& x = args[0];
  if (name == "count") return countValid(x, groups);
  if (name == "size") return groupSizes(groups);
  if (name == "first") return x.as<Vector>()->getByIndices(groups.firstRows().data(), groups.groupCount());
  if (name == "last") {
    std::vector<INDEX> last = lastRows(groups);
    return x.as<Vector>()->getByIndices(last.data(), groups.groupCount());
  }
  if (name == "min" || name == "max") return extreme(name == "max", x, groups);
  static const std::unordered_set<std::string> numeric{"sum", "avg", "mean", "sum2", "std", "stdp", "var", "varp"};
  if (numeric.count(name)) return numericReduction(name, x, groups);
  return ConstantPtr();
}

ConstantPtr inGroupOrder(const ConstantPtr& value, const GroupIndex& groups) {
  if (!value->isVector()) return value;
  if (value->size() == groups.rows())
    if (VectorPtr out = scatterColumn(value, groups.positions().data())) return out;
  return gatherRows(value, groups.order());
}

GroupedValues::GroupedValues(const ConstantPtr& value, const GroupIndex& groups) : groups_(groups), whole_(value) {
  if (group_aggregates_detail::isPerRow(value, groups) && !value->isMatrix()) ordered_ = inGroupOrder(value, groups).as<Vector>();
}

ConstantPtr GroupedValues::slice(INDEX g) const {
  if (!ordered_) return whole_;
  const std::vector<INDEX>& starts = groups_.starts();
  return new SubVector(ordered_, starts[g], starts[g + 1] - starts[g]);
}

std::vector<ConstantPtr> callEachGroup(Heap* heap, const FunctionDef& fn, const std::vector<ConstantPtr>& args,
                                       const GroupIndex& groups) {
  std::vector<GroupedValues> grouped;
  grouped.reserve(args.size());
  for (const ConstantPtr& a : args) grouped.emplace_back(a, groups);
  std::vector<ConstantPtr> results;
  results.reserve(groups.groupCount());
  std::vector<ConstantPtr> callArgs(args.size());
  for (INDEX g = 0; g < groups.groupCount(); ++g) {
    for (size_t i = 0; i < args.size(); ++i) callArgs[i] = grouped[i].slice(g);
    std::vector<ConstantPtr> call(callArgs);
    results.push_back(fn.call(heap, call));
  }
  return results;
}

ConstantPtr callPerGroup(Heap* heap, const FunctionDef& fn, const std::vector<ConstantPtr>& args,
                         const GroupIndex& groups) {
  std::vector<ConstantPtr> results = callEachGroup(heap, fn, args, groups);
  if (results.empty()) {
    // No group: the type of the function's value on no rows.
    std::vector<ConstantPtr> empty;
    for (const ConstantPtr& a : args)
      empty.push_back(group_aggregates_detail::isPerRow(a, groups) ? ConstantPtr(a.as<Vector>()->getSubVector(0, 0)) : a);
    ConstantPtr probe = fn.call(heap, empty);
    VectorPtr out = probe->isScalar() ? Util::createVector(probe->getType(), 0, 0, true, probe->getScale()) : VectorPtr();
    return out ? ConstantPtr(out) : script::makeVector(results);
  }
  for (const ConstantPtr& r : results)
    if (!r->isScalar())
      throw RuntimeException("The function [" + fn.getName() + "] gives a " + getDataFormName(r->getForm()) +
                             " for a group, where one value per group is expected.");
  return script::makeVector(results);
}

namespace group_aggregates_detail {

ConstantPtr gatherRows(const ConstantPtr& value, const INDEX* positions, size_t count) {
  if (!value->isVector()) return value;
  return value.as<Vector>()->getByIndices(positions, static_cast<INDEX>(count));
}

}  // namespace group_aggregates_detail

ConstantPtr gatherRows(const ConstantPtr& value, const std::vector<INDEX>& positions) {
  return group_aggregates_detail::gatherRows(value, positions.data(), positions.size());
}

ConstantPtr gatherRows(const ConstantPtr& value, const RowNumbers& positions) {
  return group_aggregates_detail::gatherRows(value, positions.data(), positions.size());
}

}  // namespace vlm::sql
