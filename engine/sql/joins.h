// Joins of two tables: which rows pair up (equal keys, as-of times, time windows, every
// pair) and the joined table built from those pairs.
//
// Row order: the left table's rows in order, each followed by its matches in the
// right table's order; a full join then adds the right rows nothing matched.
#pragma once

#include <string>
#include <vector>

#include "engine/parallel/parallel.h"
#include "engine/sql/key_matcher.h"
#include "engine/tables/table.h"

namespace vlm::sql {

namespace joins_detail {
template <class S, class T>
struct SortedTimes;
}  // namespace joins_detail

enum class JoinType { Inner, Left, Full, Cross };

// Row pairs of a join: left[i] pairs with right[i]; -1 stands for no row (its values
// are null). When leftInOrder is set, `left` stays empty and pair i holds left row i
// (every left row once, in table order): the left columns are taken as they are.
struct RowPairs {
  RowNumbers left;
  RowNumbers right;
  bool leftInOrder = false;

  INDEX size() const noexcept { return static_cast<INDEX>(right.size()); }
  // Fills `left` with the positions leftInOrder stands for.
  void expandLeft();
};

RowPairs equiJoinRows(const KeyMatcher& matcher, INDEX leftRows, INDEX rightRows, JoinType type);
RowPairs crossJoinRows(INDEX leftRows, INDEX rightRows);

// How the columns of a joined table are chosen and named.
struct JoinLayout {
  // Right columns left out (the right matching columns of the join functions).
  std::vector<INDEX> skipRight;
  // Left and right matching columns: in a full join a row that only the right side
  // gives takes its key from the right column.
  std::vector<std::pair<INDEX, INDEX>> mergedKeys;
  // A right column whose name the result already has is renamed to prefix + name.
  std::string rightPrefix = "right_";
};

struct JoinedTable {
  TablePtr table;
  // Per column of the table: 0 when it comes from the left table, 1 from the right,
  // and its position there.
  std::vector<std::pair<int, INDEX>> origin;
};

// When the left rows stay in order, the result shares the columns of a plain left table
// (BasicTable::shareColumn) that nothing else holds: callers let go of their own
// references to the left columns (key vectors of a matcher) before.
// `rightColumns`, when not empty, are the right columns already gathered (one per right
// column the layout keeps, in table order) and pairs.right is not read.
JoinedTable buildJoined(const TablePtr& left, const TablePtr& right, const RowPairs& pairs, const JoinLayout& layout,
                        std::vector<ConstantPtr> rightColumns = {});

// Times of two tables compared per key group: as-of and window matches.
class TimeMatcher {
 public:
  // Exact keys (possibly none) and one time column on each side. With the left key
  // groups on demand, the matcher answers as-of matches only (asofBlocks, asofRows);
  // then, when both time columns are integers of one type (32 or 64 bits) already in
  // time order (the null leading), the matches are found by walking both tables together in time order,
  // with no right rows sorted by key group nor any copy of the times.
  TimeMatcher(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys,
              const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows, INDEX rightRows,
              LeftGroups leftGroups = LeftGroups::Stored);

  // The right rows with non-null times, by key group and, within a group, by time
  // (rows of equal time in table order); with the left groups stored.
  const std::vector<INDEX>& sortedRight() const noexcept { return sorted_; }
  // For every left row, the last right row (a row of the right table) with its keys
  // and a time at or before its time, or -1: a merge of both sides' times per key group,
  // which reads each side once when the left times rise within each group (and
  // searches where they fall back). asofBlocks calls f(begin, count, rows) for blocks
  // of left rows on every core, rows[i] the match of left row begin + i (each block is
  // looked up, merged and handed over alone: nothing per left row is stored);
  // asofRows gives every row's match. The matches do not depend on the blocks.
  void asofBlocks(parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const;
  RowNumbers asofRows() const;
  // The positions [lo, hi) in sortedRight of the right rows with the keys of left row
  // `l` whose times lie in [start, stop]. With `prevailing`, when no right row has
  // exactly the time `start`, the last row before it is taken in too.
  void window(INDEX l, long double start, long double stop, bool prevailing, INDEX& lo, INDEX& hi) const;
  bool floatingTimes() const noexcept { return floating_; }
  // Whether the as-of matches are found by walking both tables in time order.
  bool walks() const noexcept { return walk_; }
  // Whether the right rows are read in place (already in order of key and time).
  bool rightInPlace() const noexcept { return inPlace_; }

 private:
  // The range of sorted positions of left row l's key group; false when it has none.
  bool groupRange(INDEX l, INDEX& begin, INDEX& end) const;
  // First position in [begin, end) whose time is > t (Upper) or >= t.
  template <bool Upper>
  INDEX bound(INDEX begin, INDEX end, long double t) const;
  long double timeAt(INDEX sortedPos) const;
  // The left time of row l, false when it is null.
  bool leftTime(INDEX l, long double& t) const;
  // The merge of asofBlocks over the left times as they are stored and the right times
  // in the order of sorted_ (joins_detail::SortedTimes).
  template <class L, class Times>
  void mergeAsof(const L* leftTimes, Times sortedTimes, parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const;
  template <class Times>
  void mergeAsofOfInts(Times sortedTimes, parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const;
  // The right time column's own values, of rows in place.
  template <class S, class T>
  joins_detail::SortedTimes<S, T> rightOwn() const;
  // Whether the matches can be found by walking both tables in time order.
  static bool walksInTimeOrder(const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows,
                               INDEX rightRows, LeftGroups leftGroups);
  // Sets up the walk: the right times where they lie, the last rows of every group
  // before each chunk of right rows.
  void prepareWalk(const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows, INDEX rightRows);
  template <class T>
  void walkAsof(parallel::FunctionRef<void(INDEX, INDEX, const int*)> f) const;

  bool walk_ = false;  // set before keys_, which then numbers the right groups only
  KeyMatcher keys_;
  bool floating_ = false;
  INDEX leftRows_ = 0;
  // The left times: the left time column's own storage (64 or 32-bit integers, doubles),
  // or a copy in leftInts_ / leftFloats_; and the right times in the order of sorted_
  // (null times left out).
  ConstantPtr leftTime_;
  const long long* leftIntData_ = nullptr;
  const int* leftInt32Data_ = nullptr;
  const double* leftFloatData_ = nullptr;
  std::vector<long long> leftInts_, sortedInts_;
  std::vector<double> leftFloats_, sortedFloats_;
  // With the left groups on demand, when sorted_ would hold every right row in table
  // order (inPlace_): sorted_ stays empty, position i stands for right row i, and the
  // right time column's own values (32-bit integers when rightOwnInts32_) stand for
  // sortedInts_ / sortedFloats_.
  const void* rightOwnTimes_ = nullptr;
  bool rightOwnInts32_ = false;
  bool inPlace_ = false;
  std::vector<INDEX> sorted_;
  std::vector<INDEX> groupStart_;  // per key group, its first position in sorted_
  // The right time column (read in place or walked), and for the walk: both time
  // columns' own values (int when walkInts_, else long long), the first right row of a
  // non-null time, and per chunk c of chunkRows_ right rows (but the last), the last
  // right row of each group before the chunk's end: chunkLast_[c * groups + g], -1 for
  // none.
  ConstantPtr rightTime_;
  const void* leftWalkTimes_ = nullptr;
  const void* rightWalkTimes_ = nullptr;
  bool walkInts_ = false;
  INDEX rightRows_ = 0, timedFrom_ = 0, chunkRows_ = 0;
  WorkingNumbers chunkLast_;
};

// The positions of named columns; throws naming `function` when a name is no column.
std::vector<INDEX> columnPositions(const Table& table, const std::vector<std::string>& names, const std::string& function);
// The named columns of a table.
std::vector<ConstantPtr> columnsOf(const Table& table, const std::vector<INDEX>& positions);

// Rows of tables one after another (columns by position, or by name when `byName`,
// where a column a table lacks is null); column types meet as in concatColumns.
TablePtr unionTables(const std::vector<TablePtr>& tables, bool byName);

}  // namespace vlm::sql
