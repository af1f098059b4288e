// One sweep of the rows' groups that many per-group aggregates share (sql internals).
//
// Few groups: the rows are taken in fixed blocks on every core, each block into a
// partial state per aggregate, the partial states folded in block order, so one thread
// and many give the same bits. Many groups: every group's rows are taken in row order
// (the bits of one sweep), on every core when the rows are many: by stretches of rows
// where the groups cluster (each stretch holding the groups first seen in it), else in
// parts (see SliceParts). The groups of the rows are found once per block or slice for
// every aggregate: read where the index stores them, else looked up.
#pragma once

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/parallel/parallel.h"
#include "engine/sql/group_index.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql::group_sweep {

// Whether the aggregates over `k` groups of n rows take the one-sweep bits (many groups)
// rather than the fixed blocks folded in order (few groups).
inline bool sumsInOneSweep(INDEX n, INDEX k) {
  return parallel::chunkCount(n, parallel::kMorsel) <= 1 || k > parallel::kMorsel / 16;
}

// The run helpers below are built at O3 so that their loops vectorise (the build's O2
// leaves loops of unknown length scalar); no trapping math, as the kernels are built.
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")

// Whether the groups of n rows come in long runs (keys sorted or clustered, as the time
// buckets of rows in time order): a reducer then takes each run in a register, where one
// state read and written per row would wait on its own previous write.
inline bool groupsInRuns(const int* group, INDEX n) {
  if (n < 256) return false;
  // Counted a stretch at a time (each stretch's loop vectorised), given up as soon as
  // the changes are too many: scattered groups are told after a stretch or two.
  constexpr INDEX kStretch = 1024;
  INDEX changes = 0;
  for (INDEX from = 1; from < n; from += kStretch) {
    const INDEX to = std::min(n, from + kStretch);
    for (INDEX i = from; i < to; ++i) changes += group[i] != group[i - 1];
    if (changes * 16 >= n) return false;
  }
  return true;
}

// The end of the run of group[begin]'s rows that starts at begin (at most n): compared
// a lane's width at a time while the whole width holds that group.
inline INDEX runEnd(const int* group, INDEX begin, INDEX n) {
  constexpr INDEX kWidth = 16;
  const int g = group[begin];
  INDEX j = begin + 1;
  for (; j + kWidth <= n; j += kWidth) {
    int differ = 0;
    for (INDEX l = 0; l < kWidth; ++l) differ |= group[j + l] ^ g;
    if (differ) break;
  }
  while (j < n && group[j] == g) ++j;
  return j;
}

// Calls f(g, begin, end) for each run [begin, end) of rows of one group g, in row order.
template <class F>
void forGroupRuns(const int* group, INDEX n, F&& f) {
  for (INDEX i = 0; i < n;) {
    const INDEX j = runEnd(group, i, n);
    f(group[i], i, j);
    i = j;
  }
}

#pragma GCC pop_options

// Slices of a quarter million rows keep the scattered copies to a few megabytes.
constexpr INDEX kPartedSlice = 1 << 17;

inline bool partedSums(INDEX n) { return n >= parallel::kMinParallel && parallel::concurrency() > 1; }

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

// Many groups on every core: the rows are taken a slice at a time, each slice's rows are
// scattered, stably, into parts that each hold every 64-group stretch of one residue (so
// that the groups a slice touches spread over all parts and no two parts write one cache
// line), and each part is taken on its own core. Every group's rows are still taken in
// row order: the bits of one sweep, on any number of threads. The layout of a slice
// (where each block's rows of each part go, and the groups in that order) serves every
// aggregate taken over it.
struct SliceParts {
  static constexpr INDEX kBlock = 1 << 14;
  static constexpr int kStretchBits = 6, kParts = 64;
  static int partOf(int g) { return (g >> kStretchBits) & (kParts - 1); }

  explicit SliceParts(INDEX sliceRows)
      : groupOut(static_cast<size_t>(sliceRows)), valueOut(static_cast<size_t>(sliceRows) * 8) {}

  // The scattered values of the column taken last: one buffer that every column's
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
    group_ = group;
    rows_ = rows;
    rowsLaidOut_ = false;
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

  // The row (within the slice) at each place of the layout, made on first use per slice.
  const int* rowsInPlace() const {
    if (!rowsLaidOut_) {
      rowOut.resize(static_cast<size_t>(rows_));
      parallel::forChunks(rows_, kBlock, [&](INDEX b, INDEX begin, INDEX end) {
        INDEX to[kParts];
        std::copy(starts.begin() + static_cast<size_t>(b) * kParts, starts.begin() + static_cast<size_t>(b + 1) * kParts, to);
        for (INDEX i = begin; i < end; ++i) rowOut[static_cast<size_t>(to[partOf(group_[i])]++)] = static_cast<int>(i);
      });
      rowsLaidOut_ = true;
    }
    return rowOut.data();
  }

  // Calls f(begin, end) for each part's places [begin, end), each on a core of its own.
  template <class F>
  void forParts(F&& f) const {
    parallel::forChunks(kParts, 1, [&](INDEX p, INDEX, INDEX) { f(partStart[p], partStart[p + 1]); }, 2);
  }

  std::vector<INDEX> starts;
  std::vector<INDEX> partStart;
  // Given back to the system at once, not kept resident beside the result.
  WorkingNumbers groupOut;
  mutable std::vector<unsigned char, memory_budget::UnsetAllocator<unsigned char, false>> valueOut;

 private:
  const int* group_ = nullptr;
  INDEX rows_ = 0;
  mutable WorkingNumbers rowOut;
  mutable bool rowsLaidOut_ = false;
};

// One aggregate's values per group, taken in a sweep shared with others.
class GroupReducer {
 public:
  virtual ~GroupReducer() = default;

  // ---- few groups: fixed blocks folded in block order -----------------------------
  // Bytes of partial state one block takes (the wave of blocks in flight is sized by it).
  virtual long long blockBytes() const = 0;
  // Room for the partial states of `slots` blocks in flight, and the totals.
  virtual void startBlocks(INDEX slots) = 0;
  // Rows [begin, end) into the partial state `slot` (reset first), group[i] the group of
  // row begin + i. Runs no parallel loop: the steps of the sweep wait on one another,
  // each on the thread that took it.
  virtual void addBlock(INDEX slot, INDEX begin, INDEX end, const int* group) = 0;
  // Groups [from, to) of the partial state `slot` folded into their totals; called in
  // block order for each group. Calls for disjoint ranges of groups may run on several
  // threads at once, beside calls of addBlock for other slots.
  virtual void foldBlock(INDEX slot, INDEX from, INDEX to) = 0;

  // ---- many groups: every group's rows in row order --------------------------------
  // Room for the states of the k groups and of `spares` groups more (numbered k, k + 1,
  // ...), whose rows are taken and never read: rows sent there are left out.
  virtual void startSweep(INDEX spares) = 0;
  // Rows [first, first + rows), group[i] the group of row first + i: in one sweep, or
  // by the parts of `parts` (the slice laid out) on every core. Without parts, calls for
  // rows of disjoint sets of groups may run on several threads at once.
  virtual void addSlice(INDEX first, INDEX rows, const int* group, const SliceParts* parts) = 0;

  virtual ConstantPtr finish() = 0;
  // ---- shared row counts -----------------------------------------------------------
  // Whether this reducer counts every row of each group (count(*), size, count of a
  // column without null): rowCounts() holds the counts once the rows are taken.
  virtual bool countsRows() const { return false; }
  virtual const INDEX* rowCounts() { return nullptr; }
  // Given, before the rows are taken, a reducer whose rowCounts() will hold each group's
  // row count: one that would count the same rows itself (the mean of a column without
  // null) reads them there instead.
  virtual void shareRowCounts(GroupReducer*) {}
};

// Takes every reducer over the rows of `groups` in one sweep of the rows' groups.
void sweepGroups(const std::vector<GroupReducer*>& reducers, const GroupIndex& groups);

// Takes every reducer over n rows in k groups in fixed blocks folded in block order (the
// few-groups form of sweepGroups): groupsOfBlock(begin, end, buffer) gives the groups of
// rows [begin, end), read in place or written into buffer (room for a block's rows),
// with no parallel loop of its own.
void sweepBlocks(const std::vector<GroupReducer*>& reducers, INDEX n, INDEX k,
                 parallel::FunctionRef<const int*(INDEX, INDEX, int*)> groupsOfBlock);

// Whether the vector x holds a null (hasNull), a long vector of fixed-width values
// looked through on every core; one found to hold none notes it, as hasNull does.
bool holdsNull(const ConstantPtr& x);

// The rows of each of k groups (an INT vector; rowCounts() holds them too).
std::unique_ptr<GroupReducer> makeRowCountReducer(INDEX k);
// The first row of each of k groups, INT_MAX for a group no row has (an INT vector).
std::unique_ptr<GroupReducer> makeFirstRowReducer(INDEX k);

// The reducer of the aggregate `name` of `args` over `groups` (count, size, min, max,
// last, sum, avg, mean, sum2, std, stdp, var, varp, wsum, wavg), or null where none
// serves these arguments.
std::unique_ptr<GroupReducer> makeReducer(const std::string& name, const std::vector<ConstantPtr>& args,
                                          const GroupIndex& groups);
// The same over `rows` rows in k groups (or key slots) of no index.
std::unique_ptr<GroupReducer> makeReducer(const std::string& name, const std::vector<ConstantPtr>& args, INDEX rows,
                                          INDEX k);
// The sum (or, with `mean`, the mean) of the numeric column x over k groups.
std::unique_ptr<GroupReducer> makeSumReducer(const ConstantPtr& x, bool mean, INDEX k);

}  // namespace vlm::sql::group_sweep
