#include "engine/sql/joins.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "engine/functions/support/function_args.h"
#include "engine/sql/column_concat.h"
#include "engine/sql/column_copy.h"
#include "engine/sql/group_aggregates.h"
#include "engine/parallel/parallel.h"
#include "engine/tables/basic_table.h"
#include "engine/tables/radix_sort.h"
#include "engine/util/util.h"
#include "engine_support/cancellation.h"

namespace vlm::sql {

void RowPairs::expandLeft() {
  if (!leftInOrder) return;
  left.resize(right.size());
  std::iota(left.begin(), left.end(), 0);
  leftInOrder = false;
}

RowPairs equiJoinRows(const KeyMatcher& matcher, INDEX leftRows, INDEX rightRows, JoinType type) {
  RowPairs out;
  const WorkingNumbers& rights = matcher.rightRows();
  const bool keepUnmatched = type != JoinType::Inner;
  if (matcher.rightKeysUnique() && keepUnmatched) {
    // Every left row once with its only match or none.
    out.leftInOrder = true;
    out.right.resize(leftRows);
    parallel::forRange(leftRows, [&](INDEX begin, INDEX end) {
      for (INDEX l = begin; l < end; ++l) out.right[l] = matcher.begin(l) == matcher.end(l) ? -1 : rights[matcher.begin(l)];
    });
  } else {
    long long total = 0;
    bool eachOnce = true;  // every left row in exactly one pair
    for (INDEX l = 0; l < leftRows; ++l) {
      INDEX matches = matcher.end(l) - matcher.begin(l);
      INDEX taken = matches > 0 ? matches : (keepUnmatched ? 1 : 0);
      total += taken;
      eachOnce &= taken == 1;
    }
    if (total > INT32_MAX)
      throw RuntimeException("A join of " + std::to_string(leftRows) + " and " + std::to_string(rightRows) +
                             " rows would give " + std::to_string(total) + " rows, more than the largest table.");
    out.left.resize(static_cast<size_t>(total));
    out.right.resize(static_cast<size_t>(total));
    INDEX at = 0;
    for (INDEX l = 0; l < leftRows; ++l) {
      cancellation::checkEveryBlock(l);
      INDEX b = matcher.begin(l), e = matcher.end(l);
      if (b == e && keepUnmatched) {
        out.left[at] = l;
        out.right[at++] = -1;
      }
      for (INDEX i = b; i < e; ++i) {
        cancellation::checkEveryBlock(i - b + 1);  // a left row of many matches
        out.left[at] = l;
        out.right[at++] = rights[i];
      }
    }
    if (eachOnce) {
      // Each left row once (an inner join whose every left row matches once): in order.
      out.left.clear();
      out.leftInOrder = true;
    }
  }
  if (type == JoinType::Full) {
    bool expanded = false;
    for (INDEX r = 0; r < rightRows; ++r)
      if (!matcher.rightMatched(r)) {
        if (!expanded) out.expandLeft(), expanded = true;
        out.left.push_back(-1);
        out.right.push_back(r);
      }
  }
  return out;
}

RowPairs crossJoinRows(INDEX leftRows, INDEX rightRows) {
  long long total = static_cast<long long>(leftRows) * rightRows;
  if (total > INT32_MAX) throw RuntimeException("A cross join of " + std::to_string(leftRows) + " and " +
                                                std::to_string(rightRows) + " rows exceeds the largest table.");
  RowPairs out;
  out.left.reserve(total);
  out.right.reserve(total);
  for (INDEX l = 0; l < leftRows; ++l)
    for (INDEX r = 0; r < rightRows; ++r) {
      cancellation::checkEveryBlock(r);
      out.left.push_back(l);
      out.right.push_back(r);
    }
  return out;
}

namespace joins_detail {

// Values of `column` at `rows` (-1 gives null).
ConstantPtr pick(const ConstantPtr& column, const RowNumbers& rows) { return gatherRows(column, rows); }

// A left key column where rows without a left row take the right key.
ConstantPtr mergedKey(const ConstantPtr& leftKey, const ConstantPtr& rightKey, const RowPairs& pairs, INDEX leftRows,
                      const std::string& name) {
  VectorPtr both = concatColumns({leftKey, rightKey}, "the matching column " + name);
  std::vector<INDEX> at(pairs.right.size());
  for (size_t i = 0; i < at.size(); ++i) {
    INDEX l = pairs.leftInOrder ? static_cast<INDEX>(i) : pairs.left[i];
    at[i] = l >= 0 ? l : leftRows + pairs.right[i];
  }
  return both->getByIndices(at.data(), static_cast<INDEX>(at.size()));
}

std::string uniqueName(std::string name, std::unordered_set<std::string>& used, const std::string& prefix) {
  if (used.count(name)) name = prefix + name;
  std::string base = name;
  for (int n = 1; used.count(name); ++n) name = base + "_" + std::to_string(n);
  used.insert(name);
  return name;
}

}  // namespace joins_detail

JoinedTable buildJoined(const TablePtr& left, const TablePtr& right, const RowPairs& pairs, const JoinLayout& layout,
                        std::vector<ConstantPtr> rightColumns) {
  using namespace joins_detail;
  JoinedTable out;
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  std::unordered_set<std::string> used;
  INDEX leftRows = left->size();
  const auto* basicLeft = dynamic_cast<const BasicTable*>(left.get());
  for (INDEX c = 0; c < left->columns(); ++c) {
    const std::string& name = left->getColumnName(c);
    ConstantPtr column;
    for (const auto& [lk, rk] : layout.mergedKeys)
      if (lk == c) column = mergedKey(left->getColumn(c), right->getColumn(rk), pairs, leftRows, name);
    // Left rows in order: the left column itself, shared by both tables (each copies it
    // before changing it), or else a copy of its own.
    if (!column && pairs.leftInOrder) {
      if (basicLeft) column = basicLeft->shareColumn(c);
      if (!column) column = copyColumn(left->getColumn(c));
      if (!column) column = left->getColumn(c)->getValue();
    }
    if (!column) column = pick(left->getColumn(c), pairs.left);
    names.push_back(uniqueName(name, used, ""));
    columns.push_back(column);
    out.origin.emplace_back(0, c);
  }
  size_t gathered = 0;
  for (INDEX c = 0; c < right->columns(); ++c) {
    if (std::find(layout.skipRight.begin(), layout.skipRight.end(), c) != layout.skipRight.end()) continue;
    names.push_back(uniqueName(right->getColumnName(c), used, layout.rightPrefix));
    columns.push_back(rightColumns.empty() ? pick(right->getColumn(c), pairs.right) : std::move(rightColumns.at(gathered++)));
    out.origin.emplace_back(1, c);
  }
  out.table = Util::createTable(names, columns);
  return out;
}

// ---- as-of and window matching ----------------------------------------------------------

namespace joins_detail {

bool integralTime(int type) {
  fnargs::Storage s = fnargs::storageOf(type);
  return s == fnargs::Storage::CHAR || s == fnargs::Storage::SHORT || s == fnargs::Storage::INT ||
         s == fnargs::Storage::LONG;
}

std::vector<ConstantPtr> orConstantKey(const std::vector<ConstantPtr>& keys) {
  return keys.empty() ? std::vector<ConstantPtr>{Util::createInt(0)} : keys;
}

}  // namespace joins_detail

namespace joins_detail {

// Times in order as unsigned numbers (the null, the smallest, first).
uint64_t orderedTime(long long t) { return static_cast<uint64_t>(t) ^ (uint64_t(1) << 63); }

// Sorts the rows [first, last) of one key group by their times (in `times`, indexed by
// right row), stably; rows already in order (the common case of data in time order)
// cost one pass.
// Whether rows[i] == i for every i < rows.size() and there are `count` of them.
bool eachInPlace(const std::vector<INDEX>& rows, INDEX count) {
  if (static_cast<INDEX>(rows.size()) != count) return false;
  for (INDEX i = 0; i < count; ++i)
    if (rows[i] != i) return false;
  return true;
}

template <class Times>
void sortByTime(INDEX* first, INDEX* last, const Times& times) {
  using T = typename Times::value_type;
  bool ordered = true;
  for (INDEX* p = first + 1; p < last && ordered; ++p) ordered = !(times[*p] < times[*(p - 1)]);
  if (ordered) return;
  if constexpr (std::is_same_v<T, long long>) {
    std::vector<uint64_t> keys(static_cast<size_t>(last - first));
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = orderedTime(times[first[i]]);
    radix::sortPairs(keys.data(), first, static_cast<INDEX>(keys.size()), 64);
  } else {
    std::stable_sort(first, last, [&](INDEX a, INDEX b) { return times[a] < times[b]; });
  }
}

}  // namespace joins_detail

TimeMatcher::TimeMatcher(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys,
                         const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows, INDEX rightRows,
                         LeftGroups leftGroups)
    : walk_(walksInTimeOrder(leftTime, rightTime, leftRows, rightRows, leftGroups)),
      keys_(joins_detail::orConstantKey(leftKeys), joins_detail::orConstantKey(rightKeys), leftRows, rightRows,
            leftGroups, walk_ ? RightGroups::OnDemand : RightGroups::Indexed) {
  int lt = leftTime->getType(), rt = rightTime->getType();
  bool lInt = joins_detail::integralTime(lt), rInt = joins_detail::integralTime(rt);
  bool lNum = lInt || lt == DT_FLOAT || lt == DT_DOUBLE, rNum = rInt || rt == DT_FLOAT || rt == DT_DOUBLE;
  if (!lNum || !rNum || ((isTemporalType(lt) || isTemporalType(rt)) && lt != rt))
    throw IncompatibleTypeException("The time columns of an as-of or window join must have one temporal type or be "
                                    "numbers, not " + getDataTypeName(lt) + " and " + getDataTypeName(rt) + ".");
  floating_ = !(lInt && rInt);
  if (walk_) {
    prepareWalk(leftTime, rightTime, leftRows, rightRows);
    return;
  }
  // Copies for the sorting only, given back at once.
  std::vector<long long, memory_budget::UnsetAllocator<long long, false>> rightInts;
  std::vector<double, memory_budget::UnsetAllocator<double, false>> rightFloats;
  auto read = [](const ConstantPtr& column, INDEX rows, auto& out) {
    out.resize(rows);
    if (rows == 0) return;
    if constexpr (std::is_same_v<std::decay_t<decltype(out[0])>, double>) column->getDouble(0, rows, out.data());
    else column->getLong(0, rows, out.data());
  };
  // The left times are read where they lie when the column stores them as integers of
  // 32 or 64 bits or as doubles, else copied once.
  using fnargs::Storage;
  const Storage leftStorage = leftTime->getForm() == DF_VECTOR ? fnargs::storageOf(lt) : Storage::NONE;
  const void* leftData = leftRows > 0 && leftTime->isVector() ? static_cast<const Vector*>(leftTime.get())->getDataArray() : nullptr;
  leftTime_ = leftTime;
  if (floating_) {
    if (leftData && leftStorage == Storage::DOUBLE) leftFloatData_ = static_cast<const double*>(leftData);
    else read(leftTime, leftRows, leftFloats_), leftFloatData_ = leftFloats_.data();
    read(rightTime, rightRows, rightFloats);
  } else {
    if (leftData && leftStorage == Storage::LONG) leftIntData_ = static_cast<const long long*>(leftData);
    else if (leftData && leftStorage == Storage::INT) leftInt32Data_ = static_cast<const int*>(leftData);
    else read(leftTime, leftRows, leftInts_), leftIntData_ = leftInts_.data();
    read(rightTime, rightRows, rightInts);
  }
  leftRows_ = leftRows;
  auto rightNull = [&](INDEX r) { return floating_ ? isNullValue(rightFloats[r]) : rightInts[r] == LONG_NULL; };
  const std::vector<INDEX>& starts = keys_.starts();
  const WorkingNumbers& rights = keys_.rightRows();
  INDEX groups = keys_.groupCount();
  groupStart_.assign(static_cast<size_t>(groups) + 1, 0);
  sorted_.reserve(rights.size());
  for (INDEX g = 0; g < groups; ++g) {
    groupStart_[g] = static_cast<INDEX>(sorted_.size());
    for (INDEX i = starts[g]; i < starts[g + 1]; ++i)
      if (!rightNull(rights[i])) sorted_.push_back(rights[i]);
    INDEX* first = sorted_.data() + groupStart_[g];
    INDEX* last = sorted_.data() + sorted_.size();
    if (floating_) joins_detail::sortByTime(first, last, rightFloats);
    else joins_detail::sortByTime(first, last, rightInts);
  }
  groupStart_[groups] = static_cast<INDEX>(sorted_.size());
  keys_.dropRightRows();  // sorted_ holds them in the order the matching reads
  // A right table already in order of key and, within a key, of time (no null key or
  // time: every row in place) is read where it lies by the as-of matching when the
  // column stores its times as 32 or 64-bit integers or as doubles (as compared): no
  // rows nor times apart. (Other right tables keep the copy in sorted order: reading
  // the column through sorted_ would make each step of a cursor a miss of the cache.)
  const Storage rightStorage = rightTime->getForm() == DF_VECTOR ? fnargs::storageOf(rt) : Storage::NONE;
  const void* rightData = rightRows > 0 && rightTime->isVector() ? static_cast<const Vector*>(rightTime.get())->getDataArray() : nullptr;
  if (leftGroups == LeftGroups::OnDemand && rightData &&
      (floating_ ? rightStorage == Storage::DOUBLE : rightStorage == Storage::LONG || rightStorage == Storage::INT) &&
      joins_detail::eachInPlace(sorted_, rightRows)) {
    inPlace_ = true;
    rightTime_ = rightTime;
    rightOwnTimes_ = rightData;
    rightOwnInts32_ = rightStorage == Storage::INT;
    std::vector<INDEX>().swap(sorted_);
    return;
  }
  if (floating_) {
    sortedFloats_.resize(sorted_.size());
    for (size_t i = 0; i < sorted_.size(); ++i) sortedFloats_[i] = rightFloats[sorted_[i]];
  } else {
    sortedInts_.resize(sorted_.size());
    for (size_t i = 0; i < sorted_.size(); ++i) sortedInts_[i] = rightInts[sorted_[i]];
  }
}

long double TimeMatcher::timeAt(INDEX pos) const {
  return floating_ ? static_cast<long double>(sortedFloats_[pos]) : static_cast<long double>(sortedInts_[pos]);
}

bool TimeMatcher::leftTime(INDEX l, long double& t) const {
  if (floating_) {
    if (isNullValue(leftFloatData_[l])) return false;
    t = leftFloatData_[l];
  } else {
    const long long v = leftInt32Data_ ? (leftInt32Data_[l] == INT_NULL ? LONG_NULL : leftInt32Data_[l]) : leftIntData_[l];
    if (v == LONG_NULL) return false;
    t = static_cast<long double>(v);
  }
  return true;
}

template <bool Upper>
INDEX TimeMatcher::bound(INDEX begin, INDEX end, long double t) const {
  while (begin < end) {
    INDEX mid = begin + (end - begin) / 2;
    long double v = timeAt(mid);
    if (Upper ? v <= t : v < t) begin = mid + 1;
    else end = mid;
  }
  return begin;
}

bool TimeMatcher::groupRange(INDEX l, INDEX& begin, INDEX& end) const {
  int g = keys_.groupOfLeft(l);
  if (g < 0) return false;
  begin = groupStart_[g];
  end = groupStart_[g + 1];
  return begin < end;
}

namespace joins_detail {

// The right times in the order of TimeMatcher::sorted_ (the copy in that order, or the
// column of rows in place), stored as S and compared as T.
template <class S, class T>
struct SortedTimes {
  const S* times;
  T operator[](INDEX p) const { return static_cast<T>(times[p]); }
};

// The last position in [begin, end) whose time is at or before t, or begin - 1.
template <class Times, class T>
INDEX lastAtOrBefore(const Times& times, INDEX begin, INDEX end, T t) {
  while (begin < end) {
    const INDEX mid = begin + (end - begin) / 2;
    if (times[mid] <= t) begin = mid + 1;
    else end = mid;
  }
  return begin - 1;
}

// Left rows looked up and merged at a time by asofBlocks.
constexpr INDEX kAsofBlock = 8192;
// Right rows whose groups the walk looks up at a time.
constexpr INDEX kRightBlock = 4096;

// The values of a plain vector of integers stored as T (int: INT storage, long long:
// LONG storage), or null.
template <class T>
const T* integerValues(const ConstantPtr& column, INDEX rows) {
  const fnargs::Storage storage = std::is_same_v<T, int> ? fnargs::Storage::INT : fnargs::Storage::LONG;
  if (rows <= 0 || !column->isVector() || column->getForm() != DF_VECTOR || fnargs::storageOf(column->getType()) != storage ||
      column->size() < rows)
    return nullptr;
  return static_cast<const T*>(static_cast<const Vector*>(column.get())->getDataArray());
}

// Whether v[0 .. n) never falls (nulls, the smallest values, can only lead).
template <class T>
bool nonDecreasing(const T* v, INDEX n) {
  std::atomic<bool> falls{false};
  parallel::forRange(n, [&](INDEX begin, INDEX end) {
    if (falls.load(std::memory_order_relaxed)) return;
    bool fell = false;
    for (INDEX i = std::max<INDEX>(begin, 1); i < end; ++i) fell |= v[i] < v[i - 1];
    if (fell) falls.store(true, std::memory_order_relaxed);
  });
  return !falls.load();
}

// Whether both time columns are integers stored as T, each in time order.
template <class T>
bool bothInTimeOrder(const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows, INDEX rightRows) {
  const T* left = integerValues<T>(leftTime, leftRows);
  const T* right = integerValues<T>(rightTime, rightRows);
  return left && right && nonDecreasing(right, rightRows) && nonDecreasing(left, leftRows);
}

// Morsels of left rows for `groups` key groups: large enough that the per-group state
// each one sets up costs little next to its rows.
INDEX asofMorsel(INDEX groups) {
  return std::max<INDEX>(parallel::kMorsel, static_cast<INDEX>(std::min<long long>(4LL * groups, INT32_MAX / 2)));
}

}  // namespace joins_detail

bool TimeMatcher::walksInTimeOrder(const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows,
                                   INDEX rightRows, LeftGroups leftGroups) {
  using namespace joins_detail;
  if (leftGroups != LeftGroups::OnDemand || leftTime->getType() != rightTime->getType()) return false;
  return bothInTimeOrder<long long>(leftTime, rightTime, leftRows, rightRows) ||
         bothInTimeOrder<int>(leftTime, rightTime, leftRows, rightRows);
}

void TimeMatcher::prepareWalk(const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows,
                              INDEX rightRows) {
  using namespace joins_detail;
  leftTime_ = leftTime;
  rightTime_ = rightTime;
  leftRows_ = leftRows;
  rightRows_ = rightRows;
  walkInts_ = integerValues<int>(rightTime, rightRows) != nullptr;
  auto setTimes = [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    const T* right = integerValues<T>(rightTime, rightRows);
    leftWalkTimes_ = integerValues<T>(leftTime, leftRows);
    rightWalkTimes_ = right;
    timedFrom_ = static_cast<INDEX>(std::upper_bound(right, right + rightRows, nullValueOf<T>()) - right);
  };
  if (walkInts_) setTimes(static_cast<int*>(nullptr));
  else setTimes(static_cast<long long*>(nullptr));
  // Chunks of at least 8 rows per group keep the chunks' last rows at most an eighth
  // of the right rows; a morsel of left rows starts from the chunk it falls in.
  const INDEX groups = keys_.groupCount();
  chunkRows_ = static_cast<INDEX>(std::clamp<long long>(8LL * groups, 1024, INT32_MAX / 2));
  const INDEX chunks = parallel::chunkCount(rightRows, chunkRows_);
  if (chunks <= 1 || groups == 0) return;
  chunkLast_.assign(static_cast<size_t>(chunks - 1) * groups, -1);
  parallel::forChunks((chunks - 1) * chunkRows_, chunkRows_, [&](INDEX chunk, INDEX begin, INDEX end) {
    int* last = chunkLast_.data() + static_cast<size_t>(chunk) * groups;
    int codes[kRightBlock];
    for (INDEX at = std::max(begin, timedFrom_); at < end; at += kRightBlock) {
      const INDEX count = std::min(kRightBlock, end - at);
      keys_.rightGroups(at, count, codes);
      for (INDEX i = 0; i < count; ++i)
        if (codes[i] >= 0) last[codes[i]] = at + i;
    }
  });
  // Each chunk's last rows so far: a group absent from a chunk keeps the row before it.
  for (INDEX c = 1; c + 1 < chunks; ++c) {
    const int* before = chunkLast_.data() + static_cast<size_t>(c - 1) * groups;
    int* last = chunkLast_.data() + static_cast<size_t>(c) * groups;
    for (INDEX g = 0; g < groups; ++g)
      if (last[g] < 0) last[g] = before[g];
  }
}

template <class T>
void TimeMatcher::walkAsof(parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const {
  using namespace joins_detail;
  const INDEX groups = keys_.groupCount();
  const T* leftTimes = static_cast<const T*>(leftWalkTimes_);
  const T* rightTimes = static_cast<const T*>(rightWalkTimes_);
  // Each morsel of left rows walks on its own: from the start of the chunk of right rows
  // its first time falls in, with the last row of every group before that chunk, it
  // takes in the right rows up to each left time in turn; a left row's match is then the
  // last row taken in of its group. Rows of equal time are taken in table order, so the
  // last of them wins.
  parallel::forRange(leftRows_, [&](INDEX first, INDEX stop) {
    const INDEX after = static_cast<INDEX>(
        std::upper_bound(rightTimes + timedFrom_, rightTimes + rightRows_, leftTimes[first]) - rightTimes);
    // Rows are saved up to the start of the last chunk: a time at or after every right
    // time (after == rightRows_, a whole number of chunks) starts the walk there.
    const INDEX chunk = std::min(after / chunkRows_, std::max<INDEX>(parallel::chunkCount(rightRows_, chunkRows_) - 1, 0));
    std::vector<int> last(static_cast<size_t>(groups), -1);
    if (chunk > 0) {
      const int* saved = chunkLast_.data() + static_cast<size_t>(chunk - 1) * groups;
      std::copy(saved, saved + groups, last.begin());
    }
    INDEX r = std::max(chunk * chunkRows_, timedFrom_);
    int codes[kRightBlock];
    INDEX codesFrom = r, codesEnd = r;  // right rows whose groups `codes` holds
    std::vector<int> rows(static_cast<size_t>(std::min(stop - first, kAsofBlock)));
    for (INDEX start = first; start < stop; start += kAsofBlock) {
      const INDEX count = std::min(kAsofBlock, stop - start);
      // Each row's key group, then in its place the right row found.
      keys_.leftGroups(start, count, rows.data());
      for (INDEX k = 0; k < count; ++k) {
        const T t = leftTimes[start + k];
        const int g = rows[k];
        rows[k] = -1;
        if (t == nullValueOf<T>()) continue;
        while (r < rightRows_ && rightTimes[r] <= t) {
          if (r == codesEnd) {
            codesFrom = r;
            codesEnd = r + std::min(kRightBlock, rightRows_ - r);
            keys_.rightGroups(codesFrom, codesEnd - codesFrom, codes);
          }
          const int c = codes[r - codesFrom];
          if (c >= 0) last[c] = r;
          ++r;
        }
        if (g >= 0) rows[k] = last[g];
      }
      f(start, count, rows.data());
    }
  }, asofMorsel(groups));
}

template <class L, class Times>
void TimeMatcher::mergeAsof(const L* leftTimes, Times sortedTimes,
                            parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const {
  using T = decltype(sortedTimes[0]);
  const INDEX groups = keys_.groupCount();
  // Ranges of left rows on several threads, each with its own cursors: per group, the
  // position of the last right row taken and the left time it was taken for; a later
  // left time moves on from there, an earlier one (or the group's first in the range)
  // searches. The rows found do not depend on how the rows are split.
  parallel::forRange(leftRows_, [&](INDEX first, INDEX stop) {
    std::vector<INDEX> cursor(static_cast<size_t>(groups));
    std::vector<T> last(static_cast<size_t>(groups), std::numeric_limits<T>::max());
    std::vector<int> rows(static_cast<size_t>(std::min(stop - first, joins_detail::kAsofBlock)));
    for (INDEX start = first; start < stop; start += joins_detail::kAsofBlock) {
      const INDEX count = std::min(joins_detail::kAsofBlock, stop - start);
      // Each row's key group, then in its place the right row found.
      keys_.leftGroups(start, count, rows.data());
      for (INDEX k = 0; k < count; ++k) {
        const int g = rows[k];
        rows[k] = -1;
        const L leftTime = leftTimes[start + k];
        if (g < 0 || isNullValue(leftTime)) continue;
        const T t = static_cast<T>(leftTime);
        const INDEX begin = groupStart_[g], end = groupStart_[g + 1];
        INDEX pos;
        if (t >= last[g] && last[g] != std::numeric_limits<T>::max()) {
          pos = cursor[g];
          while (pos + 1 < end && !(t < sortedTimes[pos + 1])) ++pos;
        } else {
          pos = joins_detail::lastAtOrBefore(sortedTimes, begin, end, t);
        }
        cursor[g] = pos;
        last[g] = t;
        if (pos >= begin) rows[k] = inPlace_ ? pos : sorted_[pos];
      }
      f(start, count, rows.data());
    }
  }, joins_detail::asofMorsel(groups));
}

void TimeMatcher::asofBlocks(parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const {
  if (walk_ && walkInts_) walkAsof<int>(f);
  else if (walk_) walkAsof<long long>(f);
  else if (floating_ && rightOwnTimes_) mergeAsof(leftFloatData_, rightOwn<double, double>(), f);
  else if (floating_) mergeAsof(leftFloatData_, joins_detail::SortedTimes<double, double>{sortedFloats_.data()}, f);
  else if (rightOwnTimes_ && rightOwnInts32_) mergeAsofOfInts(rightOwn<int, long long>(), f);
  else if (rightOwnTimes_) mergeAsofOfInts(rightOwn<long long, long long>(), f);
  else mergeAsofOfInts(joins_detail::SortedTimes<long long, long long>{sortedInts_.data()}, f);
}

template <class S, class T>
joins_detail::SortedTimes<S, T> TimeMatcher::rightOwn() const {
  return {static_cast<const S*>(rightOwnTimes_)};
}

template <class Times>
void TimeMatcher::mergeAsofOfInts(Times sortedTimes, parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const {
  if (leftInt32Data_) mergeAsof(leftInt32Data_, sortedTimes, f);
  else mergeAsof(leftIntData_, sortedTimes, f);
}

RowNumbers TimeMatcher::asofRows() const {
  RowNumbers rows(static_cast<size_t>(leftRows_));
  asofBlocks([&](INDEX begin, INDEX count, const int* found) { std::copy(found, found + count, rows.data() + begin); });
  return rows;
}

void TimeMatcher::window(INDEX l, long double start, long double stop, bool prevailing, INDEX& lo, INDEX& hi) const {
  lo = hi = 0;
  INDEX begin = 0, end = 0;
  long double t = 0;
  if (!groupRange(l, begin, end) || !leftTime(l, t)) return;
  lo = bound<false>(begin, end, start);
  hi = bound<true>(lo, end, stop);
  if (hi < lo) hi = lo;
  if (prevailing && lo > begin && (lo == end || timeAt(lo) != start)) --lo;
}

// ---- columns and unions ------------------------------------------------------------------

std::vector<INDEX> columnPositions(const Table& table, const std::vector<std::string>& names,
                                   const std::string& function) {
  std::vector<INDEX> out;
  for (const std::string& n : names) {
    INDEX i = table.getColumnIndex(n);
    if (i < 0) throw RuntimeException(function + ": the table has no column [" + n + "].");
    out.push_back(i);
  }
  return out;
}

std::vector<ConstantPtr> columnsOf(const Table& table, const std::vector<INDEX>& positions) {
  std::vector<ConstantPtr> out;
  for (INDEX p : positions) out.push_back(table.getColumn(p));
  return out;
}

TablePtr unionTables(const std::vector<TablePtr>& tables, bool byName) {
  if (tables.empty()) throw RuntimeException("unionAll needs at least one table.");
  const TablePtr& first = tables[0];
  std::vector<std::string> names;
  if (byName) {
    std::unordered_set<std::string> seen;
    for (const TablePtr& t : tables)
      for (INDEX c = 0; c < t->columns(); ++c)
        if (seen.insert(t->getColumnName(c)).second) names.push_back(t->getColumnName(c));
  } else {
    for (INDEX c = 0; c < first->columns(); ++c) names.push_back(first->getColumnName(c));
    for (const TablePtr& t : tables)
      if (t->columns() != first->columns())
        throw RuntimeException("unionAll: the tables have different numbers of columns (" +
                               std::to_string(first->columns()) + " and " + std::to_string(t->columns()) + ").");
  }
  std::vector<ConstantPtr> columns;
  for (size_t c = 0; c < names.size(); ++c) {
    std::vector<ConstantPtr> parts;
    for (const TablePtr& t : tables) {
      INDEX at = byName ? t->getColumnIndex(names[c]) : static_cast<INDEX>(c);
      parts.push_back(at >= 0 ? t->getColumn(at) : ConstantPtr());
    }
    // A table without the column adds nulls of the column's type.
    std::vector<ConstantPtr> typed;
    for (const ConstantPtr& p : parts)
      if (p) typed.push_back(p);
    int scale = 0;
    int type = commonColumnType(typed, scale, "the column " + names[c]);
    for (size_t i = 0; i < parts.size(); ++i)
      if (!parts[i]) {
        ConstantPtr null = Util::createNullConstant(type == DT_VOID ? DT_DOUBLE : type, scale);
        parts[i] = Util::createRepeatingVector(null, tables[i]->size());
      }
    columns.push_back(concatColumns(parts, "the column " + names[c]));
  }
  return Util::createTable(names, columns);
}

}  // namespace vlm::sql
