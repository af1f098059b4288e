#include "engine/sql/group_aggregates.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_ids.h"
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

// Calls f(first, rows, group) for the rows in slices of at most `slice`, group[i] the
// group of row first + i: read where the index stores the groups, else looked up into a
// buffer (on every core for large slices when `parallel`).
template <class F>
void forGroupSlices(const GroupIndex& groups, INDEX n, INDEX slice, bool parallel, F&& f) {
  if (!groups.looksUpGroups()) {
    const int* of = groups.groupOfRow().data();
    for (INDEX first = 0; first < n; first += slice) f(first, std::min(slice, n - first), of + first);
    return;
  }
  WorkingNumbers buffer(static_cast<size_t>(std::min(n, slice)));
  for (INDEX first = 0; first < n; first += slice) {
    const INDEX rows = std::min(slice, n - first);
    if (parallel)
      parallel::forRange(rows, [&](INDEX begin, INDEX end) { groups.groupsOf(first + begin, first + end, buffer.data() + begin); });
    else
      groups.groupsOf(first, first + rows, buffer.data());
    f(first, rows, buffer.data());
  }
}

// Sums and non-null counts per group when there are many groups, on every core: the
// rows are taken a slice at a time, each slice's rows are scattered, stably, into parts
// that each hold every 64-group stretch of one residue (so that the groups a slice
// touches spread over all parts and no two parts write one cache line), and each part
// is summed on its own core. Every group's values are still added in row order: the
// bits of one sweep, on any number of threads. The layout of a slice (where each
// block's rows of each part go, and the groups in that order) serves every column
// summed over it.
struct SliceParts {
  static constexpr INDEX kBlock = 1 << 14;
  static constexpr int kStretchBits = 6, kParts = 64;
  static int partOf(int g) { return (g >> kStretchBits) & (kParts - 1); }

  explicit SliceParts(INDEX sliceRows)
      : groupOut(static_cast<size_t>(sliceRows)), valueOut(static_cast<size_t>(sliceRows) * 8) {}

  // The scattered values of the column summed last: one buffer that every column's
  // values take in turn.
  template <class T>
  T* values() const {
    static_assert(sizeof(T) <= 8);
    return reinterpret_cast<T*>(valueOut.data());
  }

  // Lays out the rows of a slice whose groups are group[0 .. rows), each block's groups
  // first filled by fill(begin, end) in the same pass.
  template <class Fill>
  void layOut(const int* group, INDEX rows, const Fill& fill) {
    const INDEX blocks = parallel::chunkCount(rows, kBlock);
    // Rows per block and part, then where each block's rows of each part go.
    starts.assign(static_cast<size_t>(blocks) * kParts, 0);
    parallel::forChunks(rows, kBlock, [&](INDEX b, INDEX begin, INDEX end) {
      fill(begin, end);
      INDEX* c = starts.data() + static_cast<size_t>(b) * kParts;
      for (INDEX i = begin; i < end; ++i) ++c[partOf(group[i])];
    });
    partStart.assign(kParts + 1, 0);
    parallel::partitionOffsets(starts.data(), blocks, kParts, partStart.data());
    scatter(group, group, rows, groupOut.data());
  }

  // out[place of row i] = in[i] for the rows of the slice, on every core.
  template <class T>
  void scatter(const T* in, const int* group, INDEX rows, T* out) const {
    parallel::forChunks(rows, kBlock, [&](INDEX b, INDEX begin, INDEX end) {
      INDEX to[kParts];
      std::copy(starts.begin() + static_cast<size_t>(b) * kParts, starts.begin() + static_cast<size_t>(b + 1) * kParts, to);
      for (INDEX i = begin; i < end; ++i) out[to[partOf(group[i])]++] = in[i];
    });
  }

  std::vector<INDEX> starts;
  std::vector<INDEX> partStart;
  // Given back to the system at once, not kept resident beside the result.
  WorkingNumbers groupOut;
  mutable std::vector<unsigned char, memory_budget::UnsetAllocator<unsigned char, false>> valueOut;
};

// One column's sums and non-null counts per group, added a slice of rows at a time.
class GroupSum {
 public:
  virtual ~GroupSum() = default;
  // Adds rows [first, first + rows), group[i] the group of row first + i: in one sweep,
  // or by the parts of `parts` (the slice laid out) on every core.
  virtual void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) = 0;
};

template <class T>
class TypedGroupSum final : public GroupSum {
 public:
  // Without `counts`, x holds no null: the values are only added.
  TypedGroupSum(const T* x, kernels::SumType<T>* sums, INDEX* counts) : x_(x), sums_(sums), counts_(counts) {}

  void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) override {
    if (!parts) {
      add(x_ + first, group, rows);
      return;
    }
    T* values = parts->values<T>();
    parts->scatter(x_ + first, group, rows, values);
    parallel::forChunks(SliceParts::kParts, 1, [&](INDEX p, INDEX, INDEX) {
      const INDEX begin = parts->partStart[p];
      add(values + begin, parts->groupOut.data() + begin, parts->partStart[p + 1] - begin);
    }, 2);
  }

 private:
  void add(const T* x, const int* group, INDEX n) {
    if (counts_) {
      kernels::groupSumAdd(x, group, n, sums_, counts_);
      return;
    }
    kernels::SumType<T>* sums = sums_;
    for (INDEX i = 0; i < n; ++i) sums[group[i]] = kernels::addWrapping(sums[group[i]], x[i]);
  }

  const T* x_;
  kernels::SumType<T>* sums_;
  INDEX* counts_;
};

// Whether the sums over `k` groups of n rows take the one-sweep bits (many groups) rather
// than the fixed blocks folded in order (few groups).
bool sumsInOneSweep(INDEX n, INDEX k) { return parallel::chunkCount(n, parallel::kMorsel) <= 1 || k > parallel::kMorsel / 16; }

// Slices of a quarter million rows keep the scattered copies to a few megabytes.
constexpr INDEX kPartedSlice = 1 << 17;

bool partedSums(INDEX n) { return n >= parallel::kMinParallel && parallel::concurrency() > 1; }

// The sums of every column (each zeroed first by its owner), sweeping the rows' groups
// once for all of them: an index that looks its groups up finds each row's once.
void sumTogether(const std::vector<GroupSum*>& columns, const GroupIndex& groups, INDEX n) {
  if (!partedSums(n)) {
    forGroupSlices(groups, n, parallel::kMorsel, false, [&](INDEX first, INDEX rows, const int* group) {
      for (GroupSum* c : columns) c->addSlice(first, rows, group, nullptr);
    });
    return;
  }
  const INDEX slice = std::min(n, kPartedSlice);
  SliceParts parts(slice);
  // Groups looked up into a buffer by the pass that counts them, or read where stored.
  const bool lookedUp = groups.looksUpGroups();
  WorkingNumbers buffer(static_cast<size_t>(lookedUp ? slice : 0));
  const int* stored = lookedUp ? nullptr : groups.groupOfRow().data();
  for (INDEX first = 0; first < n; first += slice) {
    const INDEX rows = std::min(slice, n - first);
    const int* group = lookedUp ? buffer.data() : stored + first;
    parts.layOut(group, rows, [&](INDEX begin, INDEX end) {
      if (lookedUp) groups.groupsOf(first + begin, first + end, buffer.data() + begin);
    });
    for (GroupSum* c : columns) c->addSlice(first, rows, group, &parts);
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
  if (sumsInOneSweep(n, k)) {
    parallel::forRange(k, [&](INDEX begin, INDEX end) {
      std::fill(sums + begin, sums + end, Sum(0));
      std::fill(counts + begin, counts + end, 0);
    });
    TypedGroupSum<T> column(x, sums, counts);
    sumTogether({&column}, groups, n);
    return;
  }
  // The blocks are summed a wave at a time (a few per core, or as many as half a megabyte of
  // block sums holds), and each wave's block sums are folded into the sums in block
  // order before the next wave: the bits of folding every block at the end, with the
  // partial sums of one wave only.
  const INDEX blocks = parallel::chunkCount(n, kBlock);
  constexpr long long kWaveBytes = 1 << 19;
  const long long perBlock = static_cast<long long>(k) * static_cast<long long>(sizeof(Sum) + sizeof(INDEX));
  const INDEX wave = static_cast<INDEX>(std::min<long long>(
      blocks, std::max<long long>(4LL * parallel::concurrency(), kWaveBytes / std::max(1LL, perBlock))));
  std::vector<Sum> blockSums(static_cast<size_t>(wave) * k);
  std::vector<INDEX> blockCounts(static_cast<size_t>(wave) * k);
  GroupIndex::KeyLookup byKey;
  const GroupIndex::KeyLookup* lookup = groups.keyLookup(byKey) ? &byKey : nullptr;
  const bool lookedUp = groups.looksUpGroups();
  if (!lookedUp) groups.groupOfRow();  // stored before the threads read it
  std::fill(sums, sums + k, Sum(0));
  std::fill(counts, counts + k, 0);
  for (INDEX first = 0; first < blocks; first += wave) {
    const INDEX waveBlocks = std::min(wave, blocks - first);
    const INDEX waveStart = first * kBlock;
    const INDEX waveRows = static_cast<INDEX>(std::min<long long>(n, static_cast<long long>(first + waveBlocks) * kBlock) - waveStart);
    parallel::forChunks(waveRows, kBlock, [&](INDEX b, INDEX from, INDEX to) {
      const size_t at = static_cast<size_t>(b) * k;
      const INDEX begin = waveStart + from, end = waveStart + to;
      Sum* partSums = blockSums.data() + at;
      INDEX* partCounts = blockCounts.data() + at;
      std::fill(partSums, partSums + k, Sum(0));
      std::fill(partCounts, partCounts + k, 0);
      // Each row's group looked up by its key value, or read.
      if (lookup) {
        kernels::groupSumAddByKey(x + begin, lookup->keys + begin, lookup->groupOfKey, lookup->offset, lookup->last,
                                  end - begin, partSums, partCounts);
      } else if (lookedUp) {
        std::vector<int> group(static_cast<size_t>(end - begin));
        groups.groupsOf(begin, end, group.data());
        kernels::groupSumAdd(x + begin, group.data(), end - begin, partSums, partCounts);
      } else {
        kernels::groupSumAdd(x + begin, groups.groupOfRow().data() + begin, end - begin, partSums, partCounts);
      }
    });
    for (INDEX b = 0; b < waveBlocks; ++b) {
      const Sum* partSums = blockSums.data() + static_cast<size_t>(b) * k;
      const INDEX* partCounts = blockCounts.data() + static_cast<size_t>(b) * k;
      for (INDEX g = 0; g < k; ++g) {
        sums[g] = kernels::addWrapping<Sum>(sums[g], partSums[g]);
        counts[g] += partCounts[g];
      }
    }
  }
}

// The sums or means of one column per group: the sums are kept in the result's own
// storage where it has their type (sums of any numbers, means of floating values), so
// that no second vector of one value per group is made.
template <class T>
class SumOrMean {
 public:
  using Sum = kernels::SumType<T>;
  static constexpr bool kFloating = std::is_floating_point_v<T>;

  // With `sharedCounts`, the counts of another column over the same rows, none of
  // them null in either (each group's row count).
  SumOrMean(bool mean, INDEX k, const INDEX* sharedCounts = nullptr)
      : mean_(mean), k_(k), counts_(sharedCounts ? 0 : static_cast<size_t>(k)), shared_(sharedCounts) {
    const bool inPlace = kFloating || !mean;
    out_ = fnargs::newVector(inPlace && !kFloating ? DT_LONG : DT_DOUBLE, k);
    if (inPlace) {
      sums_ = fnargs::dataOf<Sum>(out_);
    } else {
      own_.resize(static_cast<size_t>(k));
      sums_ = own_.data();
    }
  }
  Sum* sums() noexcept { return sums_; }
  // This column's own counts (null when they are shared).
  INDEX* counts() noexcept { return shared_ ? nullptr : counts_.data(); }

  ConstantPtr finish() {
    const INDEX* counts = shared_ ? shared_ : counts_.data();
    if (own_.empty()) {
      Sum* out = sums_;
      for (INDEX g = 0; g < k_; ++g) {
        if (!counts[g]) {
          if constexpr (kFloating) out[g] = DOUBLE_NULL;
          else out[g] = LONG_NULL;
        } else if (mean_) {
          out[g] = static_cast<Sum>(out[g] / counts[g]);  // floating sums only
        }
      }
    } else {
      double* out = fnargs::dataOf<double>(out_);
      for (INDEX g = 0; g < k_; ++g) out[g] = counts[g] ? static_cast<double>(sums_[g]) / counts[g] : DOUBLE_NULL;
    }
    out_->setNullFlag(true);
    return out_;
  }

 private:
  bool mean_;
  INDEX k_;
  WorkingNumbers counts_;  // every entry written before it is read
  const INDEX* shared_ = nullptr;
  VectorPtr out_;
  std::vector<Sum> own_;
  Sum* sums_ = nullptr;
};

bool isSumOrMean(const std::string& name) { return name == "sum" || name == "avg" || name == "mean"; }

// A column that sums and means take (numbers, not temporal values), one per row.
bool summable(const ConstantPtr& x, INDEX rows) {
  const int type = x->getType();
  return x->isVector() && x->size() == rows && !x->isMatrix() && fnargs::isNumericType(type) &&
         fnargs::storageOf(type) != Storage::NONE;
}
bool summable(const ConstantPtr& x, const GroupIndex& groups) { return summable(x, groups.rows()); }

// One column's sum or mean over many groups, summed with others in one sweep.
class SummedColumn {
 public:
  virtual ~SummedColumn() = default;
  virtual GroupSum& column() = 0;
  virtual ConstantPtr finish() = 0;
  // Its own counts of values per group (null when it shares another's).
  virtual const INDEX* counts() = 0;
};

template <class T>
class TypedSummedColumn final : public SummedColumn {
 public:
  TypedSummedColumn(fnargs::TypedArray<T>&& in, bool mean, INDEX k, const INDEX* sharedCounts)
      : in_(std::move(in)), result_(mean, k, sharedCounts), column_(in_.data(), result_.sums(), result_.counts()) {
    auto* sums = result_.sums();
    auto* counts = result_.counts();
    parallel::forRange(k, [&](INDEX begin, INDEX end) {
      std::fill(sums + begin, sums + end, kernels::SumType<T>(0));
      if (counts) std::fill(counts + begin, counts + end, 0);
    });
  }
  GroupSum& column() override { return column_; }
  ConstantPtr finish() override { return result_.finish(); }
  const INDEX* counts() { return result_.counts(); }

 private:
  fnargs::TypedArray<T> in_;
  SumOrMean<T> result_;
  TypedGroupSum<T> column_;
};

// Sums, means, spreads: numeric input (not temporal), as the plain functions accept.
ConstantPtr numericReduction(const std::string& name, const ConstantPtr& x, const GroupIndex& groups) {
  int type = x->getType();
  if (!fnargs::isNumericType(type) || fnargs::storageOf(type) == Storage::NONE) return ConstantPtr();
  INDEX k = groups.groupCount();
  return fnargs::withStorage(type, name, [&](auto tag) -> ConstantPtr {
    using T = decltype(tag);
    fnargs::TypedArray<T> in(x);
    if (isSumOrMean(name)) {
      SumOrMean<T> result(name != "sum", k);
      groupSumInBlocks(in.data(), groups, in.size(), k, result.sums(), result.counts());
      return result.finish();
    }
    std::vector<INDEX> counts(k);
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
        out[g] = kernels::finiteOrNull(root ? std::sqrt(v) : v);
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

// One column's sums and counts carried beside a hashed key (see CarriedSums): each
// part's sums by the part's own numbers, then handed over into the result under the
// groups' numbers.
class CarriedColumn {
 public:
  virtual ~CarriedColumn() = default;
  virtual void addPart(INDEX part, const INDEX* rows, const int* numbers, INDEX count, INDEX keys) = 0;
  // The result for `groups` groups, its counts shared with another column's when given.
  virtual void start(INDEX groups, const INDEX* sharedCounts) = 0;
  // The result's own counts (null when shared).
  virtual const INDEX* counts() = 0;
  // Whether its counts are each group's row count (no null in the column).
  virtual bool countsRows() const = 0;
  virtual void handOver(INDEX part, const INDEX* numbers, INDEX from, INDEX to) = 0;
  virtual ConstantPtr finish() = 0;
};

template <class T>
class TypedCarriedColumn final : public CarriedColumn {
 public:
  using Sum = kernels::SumType<T>;
  // Without `counting`, x holds no null and another column counts the rows.
  TypedCarriedColumn(fnargs::TypedArray<T>&& in, bool mean, bool counting, bool noNull)
      : in_(std::move(in)), mean_(mean), counting_(counting), noNull_(noNull) {}

  void addPart(INDEX part, const INDEX* rows, const int* numbers, INDEX count, INDEX keys) override {
    Part& p = parts_[static_cast<size_t>(part)];
    p.sums.assign(static_cast<size_t>(keys), Sum(0));
    if (counting_) p.counts.assign(static_cast<size_t>(keys), 0);
    kernels::groupSumAddAt(in_.data(), rows, numbers, count, p.sums.data(), counting_ ? p.counts.data() : nullptr);
  }
  void start(INDEX groups, const INDEX* sharedCounts) override {
    result_ = std::make_unique<SumOrMean<T>>(mean_, groups, counting_ ? nullptr : sharedCounts);
  }
  const INDEX* counts() override { return result_->counts(); }
  bool countsRows() const override { return counting_ && noNull_; }
  void handOver(INDEX part, const INDEX* numbers, INDEX from, INDEX to) override {
    const Part& p = parts_[static_cast<size_t>(part)];
    Sum* sums = result_->sums();
    INDEX* counts = result_->counts();
    for (INDEX j = from; j < to; ++j) sums[numbers[j]] = p.sums[static_cast<size_t>(j)];
    if (counts)
      for (INDEX j = from; j < to; ++j) counts[numbers[j]] = p.counts[static_cast<size_t>(j)];
  }
  ConstantPtr finish() override { return result_->finish(); }

 private:
  struct Part {
    std::vector<Sum> sums;
    std::vector<INDEX> counts;
  };
  fnargs::TypedArray<T> in_;
  bool mean_, counting_, noNull_;
  std::vector<Part> parts_ = std::vector<Part>(kernels::CarriedValues::kParts);
  std::unique_ptr<SumOrMean<T>> result_;
};

// The sums and means of several columns carried beside a hashed key: they are taken
// over when the groups are many (the bits of one sweep, as sumsTogether then gives).
class CarriedSums final : public kernels::CarriedValues {
 public:
  explicit CarriedSums(INDEX rows) : rows_(rows) {}
  void add(std::unique_ptr<CarriedColumn> column) { columns_.push_back(std::move(column)); }
  bool taken() const noexcept { return taken_; }

  void addPart(INDEX part, const INDEX* rows, const int* numbers, INDEX count, INDEX keys) override {
    for (auto& c : columns_) c->addPart(part, rows, numbers, count, keys);
  }
  bool start(INDEX count) override {
    if (!sumsInOneSweep(rows_, count)) return false;
    const INDEX* rowCounts = nullptr;
    for (auto& c : columns_) {
      c->start(count, rowCounts);
      if (c->countsRows()) rowCounts = c->counts();
    }
    taken_ = true;
    return true;
  }
  void handOver(INDEX part, const INDEX* numbers, INDEX from, INDEX to) override {
    for (auto& c : columns_) c->handOver(part, numbers, from, to);
  }
  std::vector<ConstantPtr> finish() {
    std::vector<ConstantPtr> out;
    for (auto& c : columns_) out.push_back(c->finish());
    return out;
  }

 private:
  INDEX rows_;
  std::vector<std::unique_ptr<CarriedColumn>> columns_;
  bool taken_ = false;
};

}  // namespace group_aggregates_detail

GroupIndex groupAndSum(const ConstantPtr& key, INDEX rows, const std::vector<std::pair<std::string, ConstantPtr>>& calls,
                       std::vector<ConstantPtr>& out) {
  using namespace group_aggregates_detail;
  out.clear();
  // Columns read in place (contiguous, of their own storage): nothing is copied for a
  // pass that may decline.
  auto served = [rows](const std::pair<std::string, ConstantPtr>& call) {
    const ConstantPtr& x = call.second;
    return isSumOrMean(call.first) && x && summable(x, rows) && static_cast<Vector*>(x.get())->getDataArray();
  };
  // On one thread the sums after the numbering are faster: they read the columns in
  // order, where each part would fetch its rows' values from all over them.
  if (parallel::concurrency() <= 1 || calls.empty() || !std::all_of(calls.begin(), calls.end(), served))
    return GroupIndex::build({key}, rows);
  CarriedSums carried(rows);
  // Columns without a null count each group's rows alike: the first of them counts for all.
  bool counted = false;
  for (const auto& [name, x] : calls) {
    const bool noNull = !static_cast<Vector*>(x.get())->hasNull();
    const bool counting = !noNull || !counted;
    counted |= noNull;
    carried.add(fnargs::withStorage(x->getType(), name, [&](auto tag) -> std::unique_ptr<CarriedColumn> {
      using T = decltype(tag);
      return std::make_unique<TypedCarriedColumn<T>>(fnargs::TypedArray<T>(x), name != "sum", counting, noNull);
    }));
  }
  GroupIndex index = GroupIndex::buildCarrying(key, rows, carried);
  if (carried.taken()) {
    out = carried.finish();
    index.forgetRowGroups();
  }
  return index;
}

std::vector<ConstantPtr> sumsTogether(const std::vector<std::pair<std::string, ConstantPtr>>& calls,
                                      const GroupIndex& groups) {
  using namespace group_aggregates_detail;
  std::vector<ConstantPtr> out(calls.size());
  const INDEX n = groups.rows(), k = groups.groupCount();
  if (!sumsInOneSweep(n, k)) return out;
  std::vector<size_t> taken;
  for (size_t i = 0; i < calls.size(); ++i)
    if (isSumOrMean(calls[i].first) && calls[i].second && summable(calls[i].second, groups)) taken.push_back(i);
  if (taken.size() < 2) return out;
  std::vector<std::unique_ptr<SummedColumn>> columns;
  std::vector<GroupSum*> sums;
  // Columns without a null count each group's rows alike: the first of them counts for
  // all of them.
  const INDEX* rowCounts = nullptr;
  for (size_t i : taken) {
    const auto& [name, x] = calls[i];
    const bool noNull = !static_cast<Vector*>(x.get())->hasNull();
    columns.push_back(fnargs::withStorage(x->getType(), name, [&](auto tag) -> std::unique_ptr<SummedColumn> {
      using T = decltype(tag);
      fnargs::TypedArray<T> in(x);
      return std::make_unique<TypedSummedColumn<T>>(std::move(in), name != "sum", k, noNull ? rowCounts : nullptr);
    }));
    if (noNull && !rowCounts) rowCounts = columns.back()->counts();
    sums.push_back(&columns.back()->column());
  }
  sumTogether(sums, groups, n);
  for (size_t c = 0; c < taken.size(); ++c) out[taken[c]] = columns[c]->finish();
  return out;
}

// Counted in one pass over the rows' groups: reading the sizes off starts() would sort
// every row by group first, which costs many times more than the count itself.
ConstantPtr groupSizes(const GroupIndex& groups) {
  const INDEX k = groups.groupCount(), n = groups.rows();
  return group_aggregates_detail::perGroupVector<int>(DT_INT, k, [&](int* out) {
    GroupIndex::KeyLookup lookup;
    const bool byKey = groups.keyLookup(lookup);
    if (!byKey && groups.looksUpGroups()) {
      // Groups looked up by a pair of keys, a slice at a time on every core; counted in one sweep.
      using group_aggregates_detail::forGroupSlices, group_aggregates_detail::kPartedSlice;
      std::fill(out, out + k, 0);
      forGroupSlices(groups, n, kPartedSlice, true, [&](INDEX, INDEX rows, const int* group) {
        for (INDEX i = 0; i < rows; ++i) ++out[group[i]];
      });
      return;
    }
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
