#include "engine/sql/group_aggregates.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/functions/support/exact_sums.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_ids.h"
#include "engine/functions/support/group_kernels.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/column_copy.h"
#include "engine/sql/group_sweep.h"
#include "engine/script/value_convert.h"
#include "engine/util/util.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql {

namespace group_aggregates_detail {

using fnargs::Storage;
using namespace group_sweep;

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

#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
// sum plus the n values of x: integers in wrapping 64-bit lanes (any order gives the
// same sum), floating values one after another (the bits of the row order).
template <class T>
kernels::SumType<T> addRun(kernels::SumType<T> sum, const T* x, INDEX n) {
  if constexpr (std::is_floating_point_v<T>) {
    for (INDEX i = 0; i < n; ++i) sum += x[i];
    return sum;
  } else {
    using Wrapping = kernels::WrappingSum<T>;
    Wrapping s = static_cast<Wrapping>(sum);
    for (INDEX i = 0; i < n; ++i) s += static_cast<Wrapping>(x[i]);
    return static_cast<kernels::SumType<T>>(s);
  }
}
#pragma GCC pop_options

// Whether the sums of x[0, n) keep count of their wraps (kernels::addCarrying): the
// sums and means of 64-bit integers are of the exact sums (a sum beyond the LONG range
// is null). A mean's sums hold them as they are where the values are too small to wrap
// any sum (told by a pass over them); a sum's always count them, which costs less than
// that pass. Narrower integers never wrap 64 bits.
template <class T>
bool carriesFor(bool mean, const T* x, INDEX n) {
  if constexpr (std::is_same_v<T, long long>) return !mean || !kernels::longSumsFit(x, n);
  else return false;
}

// sums[group[i]] += x[i] for a column without null, in row order (a run of one group's
// rows summed in a register: the same additions in the same order); with `carries`, the
// sums' wraps are counted there (a run's exact sum added at once).
template <class T>
void addUncounted(const T* x, const int* group, INDEX n, kernels::SumType<T>* sums, int* carries) {
  if (groupsInRuns(group, n)) {
    forGroupRuns(group, n, [&](int g, INDEX begin, INDEX end) {
      if constexpr (std::is_same_v<T, long long>) {
        if (carries) {
          INDEX valid = 0;
          kernels::addExactly(sums[g], carries[g], kernels::sumLongsExactly(x + begin, end - begin, valid));
          return;
        }
      }
      sums[g] = addRun(sums[g], x + begin, end - begin);
    });
    return;
  }
  if (carries) {
    for (INDEX i = 0; i < n; ++i) kernels::addToGroupSum<true>(sums, carries, group[i], x[i]);
  } else {
    for (INDEX i = 0; i < n; ++i) kernels::addToGroupSum<false>(sums, carries, group[i], x[i]);
  }
}

// The exact sums per group of the 64-bit integers x[0, n) of a block whose plain sums
// may wrap, in 128 bits (with `counts`, of the non-null values, counted there; without,
// x holds no null). Sums of few groups stay in the cache, where 128 bits cost less than
// the branches that count the wraps as they come.
void addLongsWide(const long long* x, const int* group, INDEX n, __int128* sums, INDEX* counts) {
  if (!counts && groupsInRuns(group, n)) {
    forGroupRuns(group, n, [&](int g, INDEX begin, INDEX end) {
      INDEX valid = 0;
      sums[g] += kernels::sumLongsExactly(x + begin, end - begin, valid);
    });
    return;
  }
  if (counts) {
    for (INDEX i = 0; i < n; ++i) {
      const long long v = x[i];
      const bool ok = !isNullValue(v);
      sums[group[i]] += ok ? v : 0;
      counts[group[i]] += ok;
    }
  } else {
    for (INDEX i = 0; i < n; ++i) sums[group[i]] += x[i];
  }
}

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
  // Without `counts`, x holds no null: the values are only added. With `carries`, the
  // sums count their wraps there.
  TypedGroupSum(const T* x, kernels::SumType<T>* sums, INDEX* counts, int* carries)
      : x_(x), sums_(sums), counts_(counts), carries_(carries) {}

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
      kernels::groupSumAdd(x, group, n, sums_, counts_, carries_);
      return;
    }
    addUncounted(x, group, n, sums_, carries_);
  }

  const T* x_;
  kernels::SumType<T>* sums_;
  INDEX* counts_;
  int* carries_;
};

// The sums or means of one column per group: the sums are kept in the result's own
// storage where it has their type (sums of any numbers, means of floating values), so
// that no second vector of one value per group is made. The sums and means of 64-bit
// integers are of the exact sums: their sums count their wraps (carries()), and a sum
// beyond the LONG range is null.
template <class T>
class SumOrMean {
 public:
  using Sum = kernels::SumType<T>;
  static constexpr bool kFloating = std::is_floating_point_v<T>;

  // With `carrying` (64-bit integers, see carriesFor), the sums count their
  // wraps. With `sharedCounts`, the counts of another column over the same rows, none
  // of them null in either (each group's row count). With `uncounted` (sums of a column
  // without null), every group has a value and nothing is counted.
  // A mean made `uncounted` takes each group's row count at finish instead. With
  // `spares`, the sums and counts have room for that many groups past the k (see
  // GroupReducer::startSweep).
  SumOrMean(bool mean, bool carrying, INDEX k, const INDEX* sharedCounts = nullptr, bool uncounted = false,
            INDEX spares = 0)
      : mean_(mean), k_(k), counts_(sharedCounts || uncounted ? 0 : static_cast<size_t>(k + spares)),
        carries_(carrying ? static_cast<size_t>(k + spares) : 0), shared_(sharedCounts), uncounted_(uncounted) {
    const bool inPlace = kFloating || !mean;
    const int type = inPlace && !kFloating ? DT_LONG : DT_DOUBLE;
    out_ = spares ? Util::createVector(type, k, k + spares, true, 0, nullptr, nullptr, 0, true) : fnargs::newVector(type, k);
    if (!out_) throw RuntimeException("Failed to create a vector of " + std::to_string(k) + " sums.");
    if (inPlace) {
      sums_ = fnargs::dataOf<Sum>(out_);
    } else {
      own_.resize(static_cast<size_t>(k + spares));
      sums_ = own_.data();
    }
  }
  Sum* sums() noexcept { return sums_; }
  // This column's own counts (null when they are shared or not counted).
  INDEX* counts() noexcept { return shared_ || uncounted_ ? nullptr : counts_.data(); }
  // The wraps of the sums (see kernels::addCarrying), or null where they wrap freely.
  int* carries() noexcept { return carries_.empty() ? nullptr : carries_.data(); }

  ConstantPtr finish(const INDEX* rowCounts = nullptr) {
    // A floating sum or mean that is not finite (an infinity among the values, or beyond
    // the DOUBLE range) is null; so is an integral sum beyond the LONG range.
    const int* carries = this->carries();
    if (uncounted_ && !mean_ && !kFloating && !carries) {
      out_->setNullFlag(false);
      return out_;
    }
    const INDEX* counts = uncounted_ ? rowCounts : shared_ ? shared_ : counts_.data();
    if (own_.empty()) {
      Sum* out = sums_;
      parallel::forRange(k_, [&](INDEX begin, INDEX end) {
        for (INDEX g = begin; g < end; ++g) {
          if (counts && !counts[g]) {
            if constexpr (kFloating) out[g] = DOUBLE_NULL;
            else out[g] = LONG_NULL;
          } else if constexpr (kFloating) {
            out[g] = kernels::finiteOrNull(mean_ ? out[g] / counts[g] : out[g]);
          } else if (carries) {
            out[g] = kernels::longOrNull(out[g], carries[g]);
          }
        }
      });
    } else {
      // The means of integers: each exact sum over its count, rounded once.
      double* out = fnargs::dataOf<double>(out_);
      parallel::forRange(k_, [&](INDEX begin, INDEX end) {
        for (INDEX g = begin; g < end; ++g) {
          if constexpr (!kFloating) {
            const __int128 sum = carries ? kernels::exactSum(sums_[g], carries[g]) : sums_[g];
            out[g] = counts[g] ? kernels::roundedQuotient(sum, counts[g]) : DOUBLE_NULL;
          }
        }
      });
    }
    out_->setNullFlag(true);
    return out_;
  }

 private:
  bool mean_;
  INDEX k_;
  WorkingNumbers counts_;  // every entry written before it is read
  WorkingNumbers carries_;  // likewise
  const INDEX* shared_ = nullptr;
  bool uncounted_ = false;
  VectorPtr out_;
  std::vector<Sum, memory_budget::UnsetAllocator<Sum, false>> own_;  // set by the sums' owner before use
  Sum* sums_ = nullptr;
};

bool isSumOrMean(const std::string& name) { return name == "sum" || name == "avg" || name == "mean"; }

// A column that sums and means take (numbers, not temporal values), one per row.
bool summable(const ConstantPtr& x, INDEX rows) {
  const int type = x->getType();
  return x->isVector() && x->size() == rows && !x->isMatrix() && fnargs::isNumericType(type) &&
         fnargs::storageOf(type) != Storage::NONE;
}

// The sums or means of one column as a reducer of the shared sweep: few groups in
// fixed blocks folded in block order (a floating sum may differ in the last bits from
// one sweep, as the plain reductions do), many groups in one sweep. The sums and means
// of 64-bit integers are of the exact sums: in the sweep their sums count their wraps
// where the column's may wrap (see carriesFor); a block of a mean whose sums may wrap
// sums in 128 bits, a block of a sum counts its sums' wraps, and the totals the blocks
// fold into count their wraps.
template <class T>
class SumReducer final : public group_sweep::GroupReducer {
 public:
  using Sum = kernels::SumType<T>;
  // The sums of a column without null count nothing: every group has a value. Its
  // means count nothing either where another reducer counts the groups' rows.
  SumReducer(const ConstantPtr& x, bool mean, INDEX k)
      : in_(x), mean_(mean), exact_(std::is_same_v<T, long long>), k_(k), noNull_(!holdsNull(x)),
        uncounted_(!mean && noNull_) {}

  void shareRowCounts(GroupReducer* counter) override {
    if (mean_ && noNull_) {
      rowCounter_ = counter;
      uncounted_ = true;
    }
  }

  long long blockBytes() const override {
    const size_t bytes = sizeof(Sum) + sizeof(INDEX) + (exact_ ? sizeof(__int128) + sizeof(int) : 0);
    return static_cast<long long>(k_) * static_cast<long long>(bytes);
  }
  void startBlocks(INDEX slots) override {
    start(exact_);
    const size_t size = static_cast<size_t>(slots) * static_cast<size_t>(k_);
    blockSums_.assign(size, Sum(0));
    if (!uncounted_) blockCounts_.assign(size, 0);
    if (exact_ && mean_) {
      blockWide_.assign(size, 0);
      wideSlots_.assign(static_cast<size_t>(slots), 0);
    }
    if (exact_ && !mean_) blockCarries_.assign(size, 0);
  }
  void addBlock(INDEX slot, INDEX begin, INDEX end, const int* group) override {
    const size_t at = static_cast<size_t>(slot) * static_cast<size_t>(k_);
    const T* x = in_.data() + begin;
    const INDEX n = end - begin;
    Sum* sums = blockSums_.data() + at;
    INDEX* counts = uncounted_ ? nullptr : blockCounts_.data() + at;
    if constexpr (std::is_same_v<T, long long>) {
      if (exact_ && !mean_) {
        int* carries = blockCarries_.data() + at;
        std::fill(carries, carries + k_, 0);
        addToBlock(x, group, n, sums, counts, carries);
        return;
      }
      if (exact_) {
        // A mean's block is added as the plain sums are where its values (read again
        // from the cache) show that no sum can have wrapped, and otherwise in 128 bits.
        // Once one block's may have, the later ones go to 128 bits at once.
        char& wide = wideSlots_[static_cast<size_t>(slot)];
        wide = mayWrap_.load(std::memory_order_relaxed);
        if (!wide) {
          addToBlock(x, group, n, sums, counts);
          if (kernels::longSumsFit(x, n)) return;
          mayWrap_.store(true, std::memory_order_relaxed);
          wide = 1;
        }
        __int128* wideSums = blockWide_.data() + at;
        std::fill(wideSums, wideSums + k_, 0);
        if (counts) std::fill(counts, counts + k_, 0);
        addLongsWide(x, group, n, wideSums, counts);
        return;
      }
    }
    addToBlock(x, group, n, sums, counts);
  }
  void foldBlock(INDEX slot, INDEX from, INDEX to) override {
    const size_t at = static_cast<size_t>(slot) * static_cast<size_t>(k_);
    const Sum* part = blockSums_.data() + at;
    Sum* sums = result_->sums();
    if (int* carries = result_->carries()) {
      if constexpr (std::is_same_v<T, long long>) {
        const __int128* wide = mean_ && wideSlots_[static_cast<size_t>(slot)] ? blockWide_.data() + at : nullptr;
        const int* partCarries = mean_ ? nullptr : blockCarries_.data() + at;
        for (INDEX g = from; g < to; ++g) {
          if (wide) kernels::addExactly(sums[g], carries[g], wide[g]);
          else if (partCarries) kernels::addExactly(sums[g], carries[g], kernels::exactSum(part[g], partCarries[g]));
          else kernels::addCarrying(sums[g], carries[g], part[g]);
        }
      }
    } else {
      for (INDEX g = from; g < to; ++g) sums[g] = kernels::addWrapping<Sum>(sums[g], part[g]);
    }
    if (uncounted_) return;
    const INDEX* partCounts = blockCounts_.data() + at;
    INDEX* counts = result_->counts();
    for (INDEX g = from; g < to; ++g) counts[g] += partCounts[g];
  }
  void startSweep(INDEX spares) override {
    start(carriesFor(mean_, in_.data(), in_.size()), spares);
    column_ = std::make_unique<TypedGroupSum<T>>(in_.data(), result_->sums(), result_->counts(), result_->carries());
  }
  void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) override {
    column_->addSlice(first, rows, group, parts);
  }
  ConstantPtr finish() override { return result_->finish(rowCounter_ ? rowCounter_->rowCounts() : nullptr); }

 private:
  // A block's rows [0, n) into its sums and counts (null where the rows are not
  // counted), cleared first; with `carries` (cleared), the sums count their wraps there.
  void addToBlock(const T* x, const int* group, INDEX n, Sum* sums, INDEX* counts, int* carries = nullptr) const {
    std::fill(sums, sums + k_, Sum(0));
    if (counts) std::fill(counts, counts + k_, 0);
    if (counts) kernels::groupSumAdd(x, group, n, sums, counts, carries);
    else addUncounted(x, group, n, sums, carries);
  }

  void start(bool carrying, INDEX spares = 0) {
    result_ = std::make_unique<SumOrMean<T>>(mean_, carrying, k_, nullptr, uncounted_, spares);
    Sum* sums = result_->sums();
    INDEX* counts = result_->counts();
    int* carries = result_->carries();
    parallel::forRange(k_ + spares, [&](INDEX begin, INDEX end) {
      std::fill(sums + begin, sums + end, Sum(0));
      if (counts) std::fill(counts + begin, counts + end, 0);
      if (carries) std::fill(carries + begin, carries + end, 0);
    });
  }

  fnargs::TypedArray<T> in_;
  bool mean_;
  bool exact_;  // 64-bit integers: of the exact sums
  std::atomic<bool> mayWrap_ = false;  // a block's plain sums could wrap (blocks run on every core)
  INDEX k_;
  bool noNull_;
  bool uncounted_;
  GroupReducer* rowCounter_ = nullptr;  // counts the groups' rows for a mean that does not
  std::unique_ptr<SumOrMean<T>> result_;
  std::unique_ptr<TypedGroupSum<T>> column_;
  // Partial sums and counts of the blocks in flight, the 128-bit sums of a mean's and
  // whether each slot's block took them; given back at once.
  std::vector<Sum, memory_budget::UnsetAllocator<Sum, false>> blockSums_;
  std::vector<INDEX, memory_budget::UnsetAllocator<INDEX, false>> blockCounts_;
  std::vector<__int128, memory_budget::UnsetAllocator<__int128, false>> blockWide_;
  std::vector<int, memory_budget::UnsetAllocator<int, false>> blockCarries_;  // a sum's blocks' wraps
  std::vector<char> wideSlots_;
};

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
      : in_(std::move(in)), mean_(mean), carrying_(carriesFor(mean, in_.data(), in_.size())), counting_(counting),
        noNull_(noNull) {}

  void addPart(INDEX part, const INDEX* rows, const int* numbers, INDEX count, INDEX keys) override {
    Part& p = parts_[static_cast<size_t>(part)];
    p.sums.assign(static_cast<size_t>(keys), Sum(0));
    if (counting_) p.counts.assign(static_cast<size_t>(keys), 0);
    if (carrying_) p.carries.assign(static_cast<size_t>(keys), 0);
    kernels::groupSumAddAt(in_.data(), rows, numbers, count, p.sums.data(), counting_ ? p.counts.data() : nullptr,
                           p.carries.empty() ? nullptr : p.carries.data());
  }
  void start(INDEX groups, const INDEX* sharedCounts) override {
    result_ = std::make_unique<SumOrMean<T>>(mean_, carrying_, groups, counting_ ? nullptr : sharedCounts);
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
    if (int* carries = result_->carries())
      for (INDEX j = from; j < to; ++j) carries[numbers[j]] = p.carries[static_cast<size_t>(j)];
  }
  ConstantPtr finish() override { return result_->finish(); }

 private:
  struct Part {
    std::vector<Sum> sums;
    std::vector<INDEX> counts;
    std::vector<int> carries;
  };
  fnargs::TypedArray<T> in_;
  bool mean_, carrying_, counting_, noNull_;
  std::vector<Part> parts_ = std::vector<Part>(kernels::CarriedValues::kParts);
  std::unique_ptr<SumOrMean<T>> result_;
};

// The sums and means of several columns carried beside a hashed key: they are taken
// over when the groups are many (the bits of one sweep, as aggregatesTogether then gives).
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

// first(x): the value of each group's first row, for a column of one value per row;
// empty for any other argument.
ConstantPtr firstValues(const AggregateCall& call, const GroupIndex& groups) {
  if (call.args.size() != 1 || !isPerRow(call.args[0], groups) || call.args[0]->isMatrix()) return ConstantPtr();
  return call.args[0].as<Vector>()->getByIndices(groups.firstRows().data(), groups.groupCount());
}

// One reducer that counts every group's rows (count(*), count of a column without null)
// serves the others that would count them too (the means of columns without null).
void shareRowCounts(std::vector<std::unique_ptr<group_sweep::GroupReducer>>& reducers) {
  for (auto& counter : reducers)
    if (counter->countsRows()) {
      for (auto& r : reducers)
        if (r != counter) r->shareRowCounts(counter.get());
      return;
    }
}

// Aggregates over one key of few key slots (symbol ids, integers of a narrow range): the
// rows are taken by slot in fixed blocks before any group is numbered, the same pass
// finding each slot's first row (the groups' order) where the first rows of the key did
// not show every slot it can take, and the values are put in group order once at the end. A block's partial state of a slot is that of its group and a
// slot no row has is left out: the steps of the sweep over the groups, in its order.
class SlotAggregates final : public GroupIndex::SlotSweep {
 public:
  // Few enough slots for every group count they can give to take the fixed blocks (see
  // sumsInOneSweep), as the sweep over the groups then does.
  static constexpr long long kMaxSlots = parallel::kMorsel / 16;

  SlotAggregates(INDEX rows, parallel::FunctionRef<std::vector<AggregateCall>()> makeCalls)
      : rows_(rows), makeCalls_(makeCalls) {}

  void sweep(const GroupIndex::KeyLookup& slots, int* firstRow, bool firstRowsFound) override {
    calls_ = makeCalls_();
    const INDEX count = static_cast<INDEX>(slots.last) + 1;
    std::vector<std::unique_ptr<group_sweep::GroupReducer>> reducers;
    if (!firstRowsFound) reducers.push_back(group_sweep::makeFirstRowReducer(count));
    const size_t firstTaken = reducers.size();
    bool counter = false, meanCounts = false;
    for (const AggregateCall& call : calls_) {
      auto reducer = call.name == "first" ? nullptr : group_sweep::makeReducer(call.name, call.args, rows_, count);
      taken_.push_back(reducer != nullptr);
      if (!reducer) continue;
      counter |= reducer->countsRows();
      meanCounts |= (call.name == "avg" || call.name == "mean") && !holdsNull(call.args[0]);
      reducers.push_back(std::move(reducer));
    }
    const size_t takenEnd = reducers.size();
    // Means of columns without null take each slot's row count from one counter: one of
    // the calls' own (count(*)) or one added, which counts in a pass of its own instead
    // of in each mean's.
    if (meanCounts && !counter) reducers.push_back(group_sweep::makeRowCountReducer(count));
    shareRowCounts(reducers);
    std::vector<group_sweep::GroupReducer*> swept;
    for (auto& r : reducers) swept.push_back(r.get());
    group_sweep::sweepBlocks(swept, rows_, count, [&slots](INDEX begin, INDEX end, int* buffer) -> const int* {
      slots.slotsOf(begin, end, buffer);
      return buffer;
    });
    if (!firstRowsFound) {
      const ConstantPtr firsts = reducers[0]->finish();
      std::copy_n(static_cast<const int*>(firsts.as<Vector>()->getDataArray()), count, firstRow);
    }
    for (size_t i = firstTaken; i < takenEnd; ++i) bySlot_.push_back(reducers[i]->finish());
  }

  // The calls' values for the groups of `index` (made from this sweep), in group order;
  // empty where no kernel serves the call.
  std::vector<ConstantPtr> inGroupOrder(const GroupIndex& index) const {
    GroupIndex::KeyLookup lookup;
    index.keyLookup(lookup);
    std::vector<INDEX> slotOfGroup(static_cast<size_t>(index.groupCount()));
    for (unsigned s = 0; s <= lookup.last; ++s)
      if (lookup.groupOfKey[s] >= 0) slotOfGroup[static_cast<size_t>(lookup.groupOfKey[s])] = static_cast<INDEX>(s);
    std::vector<ConstantPtr> out(calls_.size());
    size_t next = 0;
    for (size_t i = 0; i < calls_.size(); ++i) {
      if (!taken_[i]) {
        if (calls_[i].name == "first") out[i] = firstValues(calls_[i], index);
        continue;
      }
      const ConstantPtr& values = bySlot_[next++];
      VectorPtr v = values.as<Vector>()->getByIndices(slotOfGroup.data(), index.groupCount());
      v->setNullFlag(values->getNullFlag());
      out[i] = v;
    }
    return out;
  }

 private:
  INDEX rows_;
  parallel::FunctionRef<std::vector<AggregateCall>()> makeCalls_;
  std::vector<AggregateCall> calls_;
  std::vector<bool> taken_;
  std::vector<ConstantPtr> bySlot_;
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
  if (calls.empty() || !std::all_of(calls.begin(), calls.end(), served)) return GroupIndex::build({key}, rows);
  // On one thread the sums after the numbering are faster: they read the columns in
  // order, where each part would fetch its rows' values from all over them.
  if (parallel::concurrency() <= 1) return GroupIndex::build({key}, rows);
  CarriedSums carried(rows);
  // Columns without a null count each group's rows alike: the first of them counts for all.
  bool counted = false;
  for (const auto& [name, x] : calls) {
    const bool noNull = !holdsNull(x);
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

bool groupBySlots(const ConstantPtr& key, INDEX rows, parallel::FunctionRef<std::vector<AggregateCall>()> calls,
                  GroupIndex& index, std::vector<ConstantPtr>& out) {
  using namespace group_aggregates_detail;
  SlotAggregates aggregates(rows, calls);
  if (!GroupIndex::buildBySlots(key, rows, SlotAggregates::kMaxSlots, aggregates, index)) return false;
  out = aggregates.inGroupOrder(index);
  return true;
}

namespace group_sweep {

std::unique_ptr<GroupReducer> makeSumReducer(const ConstantPtr& x, bool mean, INDEX k) {
  return fnargs::withStorage(x->getType(), mean ? "avg" : "sum", [&](auto tag) -> std::unique_ptr<GroupReducer> {
    return std::make_unique<group_aggregates_detail::SumReducer<decltype(tag)>>(x, mean, k);
  });
}

}  // namespace group_sweep

std::vector<ConstantPtr> aggregatesTogether(const std::vector<AggregateCall>& calls, const GroupIndex& groups) {
  using namespace group_aggregates_detail;
  std::vector<ConstantPtr> out(calls.size());
  std::vector<std::unique_ptr<group_sweep::GroupReducer>> reducers;
  std::vector<size_t> taken;
  for (size_t i = 0; i < calls.size(); ++i) {
    const AggregateCall& call = calls[i];
    if (call.name == "first") {
      out[i] = firstValues(call, groups);
      continue;
    }
    if (auto reducer = group_sweep::makeReducer(call.name, call.args, groups)) {
      reducers.push_back(std::move(reducer));
      taken.push_back(i);
    }
  }
  std::vector<group_sweep::GroupReducer*> swept;
  for (auto& r : reducers) swept.push_back(r.get());
  shareRowCounts(reducers);
  group_sweep::sweepGroups(swept, groups);
  for (size_t j = 0; j < taken.size(); ++j) out[taken[j]] = reducers[j]->finish();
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
    // A run of one group's rows counted in a register: adding one to the same count
    // row after row would wait on its own previous write.
    auto countRuns = [](INDEX begin, INDEX end, int* counts, auto groupOf) {
      int current = -1, run = 0;
      for (INDEX i = begin; i < end; ++i) {
        const int g = groupOf(i);
        if (g != current) {
          if (current >= 0) counts[current] += run;
          current = g;
          run = 0;
        }
        ++run;
      }
      if (current >= 0) counts[current] += run;
    };
    auto countRows = [&](INDEX begin, INDEX end, int* counts) {
      if (byKey) countRuns(begin, end, counts, [&lookup](INDEX i) { return lookup.groupOf(i); });
      else countRuns(begin, end, counts, [of](INDEX i) { return of[i]; });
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
  if (name == "size" && args.size() == 1 && group_aggregates_detail::isPerRow(args[0], groups)) return groupSizes(groups);
  return aggregatesTogether({{name, args}}, groups)[0];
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
