#include "engine/sql/joins.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/functions/support/function_args.h"
#include "engine/sql/column_concat.h"
#include "engine/sql/group_aggregates.h"
#include "engine/util/util.h"

namespace vlm::sql {

RowPairs equiJoinRows(const KeyMatcher& matcher, INDEX leftRows, INDEX rightRows, JoinType type) {
  RowPairs out;
  const std::vector<INDEX>& rights = matcher.rightRows();
  for (INDEX l = 0; l < leftRows; ++l) {
    INDEX b = matcher.begin(l), e = matcher.end(l);
    if (b == e) {
      if (type != JoinType::Inner) {
        out.left.push_back(l);
        out.right.push_back(-1);
      }
      continue;
    }
    for (INDEX i = b; i < e; ++i) {
      out.left.push_back(l);
      out.right.push_back(rights[i]);
    }
  }
  if (type == JoinType::Full)
    for (INDEX r = 0; r < rightRows; ++r)
      if (!matcher.rightMatched(r)) {
        out.left.push_back(-1);
        out.right.push_back(r);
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
      out.left.push_back(l);
      out.right.push_back(r);
    }
  return out;
}

namespace joins_detail {

// Values of `column` at `rows` (-1 gives null).
ConstantPtr pick(const ConstantPtr& column, const std::vector<INDEX>& rows) { return gatherRows(column, rows); }

// A left key column where rows without a left row take the right key.
ConstantPtr mergedKey(const ConstantPtr& leftKey, const ConstantPtr& rightKey, const RowPairs& pairs, INDEX leftRows,
                      const std::string& name) {
  VectorPtr both = concatColumns({leftKey, rightKey}, "the matching column " + name);
  std::vector<INDEX> at(pairs.left.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = pairs.left[i] >= 0 ? pairs.left[i] : leftRows + pairs.right[i];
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

JoinedTable buildJoined(const TablePtr& left, const TablePtr& right, const RowPairs& pairs, const JoinLayout& layout) {
  using namespace joins_detail;
  JoinedTable out;
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  std::unordered_set<std::string> used;
  INDEX leftRows = left->size();
  for (INDEX c = 0; c < left->columns(); ++c) {
    const std::string& name = left->getColumnName(c);
    ConstantPtr column;
    for (const auto& [lk, rk] : layout.mergedKeys)
      if (lk == c) column = mergedKey(left->getColumn(c), right->getColumn(rk), pairs, leftRows, name);
    if (!column) column = pick(left->getColumn(c), pairs.left);
    names.push_back(uniqueName(name, used, ""));
    columns.push_back(column);
    out.origin.emplace_back(0, c);
  }
  for (INDEX c = 0; c < right->columns(); ++c) {
    if (std::find(layout.skipRight.begin(), layout.skipRight.end(), c) != layout.skipRight.end()) continue;
    names.push_back(uniqueName(right->getColumnName(c), used, layout.rightPrefix));
    columns.push_back(pick(right->getColumn(c), pairs.right));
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

TimeMatcher::TimeMatcher(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys,
                         const ConstantPtr& leftTime, const ConstantPtr& rightTime, INDEX leftRows, INDEX rightRows)
    : keys_(joins_detail::orConstantKey(leftKeys), joins_detail::orConstantKey(rightKeys), leftRows, rightRows) {
  int lt = leftTime->getType(), rt = rightTime->getType();
  bool lInt = joins_detail::integralTime(lt), rInt = joins_detail::integralTime(rt);
  bool lNum = lInt || lt == DT_FLOAT || lt == DT_DOUBLE, rNum = rInt || rt == DT_FLOAT || rt == DT_DOUBLE;
  if (!lNum || !rNum || ((isTemporalType(lt) || isTemporalType(rt)) && lt != rt))
    throw IncompatibleTypeException("The time columns of an as-of or window join must have one temporal type or be "
                                    "numbers, not " + getDataTypeName(lt) + " and " + getDataTypeName(rt) + ".");
  floating_ = !(lInt && rInt);
  std::vector<char> rightNull = nullKeyRows({rightTime}, rightRows);
  leftNull_ = nullKeyRows({leftTime}, leftRows);
  if (floating_) {
    leftFloats_.resize(leftRows);
    rightFloats_.resize(rightRows);
    if (leftRows) leftTime->getDouble(0, leftRows, leftFloats_.data());
    if (rightRows) rightTime->getDouble(0, rightRows, rightFloats_.data());
  } else {
    leftInts_.resize(leftRows);
    rightInts_.resize(rightRows);
    if (leftRows) leftTime->getLong(0, leftRows, leftInts_.data());
    if (rightRows) rightTime->getLong(0, rightRows, rightInts_.data());
  }
  const std::vector<INDEX>& starts = keys_.starts();
  const std::vector<INDEX>& rights = keys_.rightRows();
  INDEX groups = starts.empty() ? 0 : static_cast<INDEX>(starts.size()) - 1;
  groupStart_.assign(static_cast<size_t>(groups) + 1, 0);
  for (INDEX g = 0; g < groups; ++g) {
    groupStart_[g] = static_cast<INDEX>(sorted_.size());
    for (INDEX i = starts[g]; i < starts[g + 1]; ++i)
      if (!rightNull[rights[i]]) sorted_.push_back(rights[i]);
    auto first = sorted_.begin() + groupStart_[g];
    if (floating_)
      std::stable_sort(first, sorted_.end(), [&](INDEX a, INDEX b) { return rightFloats_[a] < rightFloats_[b]; });
    else
      std::stable_sort(first, sorted_.end(), [&](INDEX a, INDEX b) { return rightInts_[a] < rightInts_[b]; });
  }
  groupStart_[groups] = static_cast<INDEX>(sorted_.size());
}

long double TimeMatcher::timeAt(INDEX pos) const {
  INDEX r = sorted_[pos];
  return floating_ ? static_cast<long double>(rightFloats_[r]) : static_cast<long double>(rightInts_[r]);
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
  if (g < 0 || leftNull_[l]) return false;
  begin = groupStart_[g];
  end = groupStart_[g + 1];
  return begin < end;
}

INDEX TimeMatcher::asof(INDEX l) const {
  INDEX begin = 0, end = 0;
  if (!groupRange(l, begin, end)) return -1;
  long double t = floating_ ? static_cast<long double>(leftFloats_[l]) : static_cast<long double>(leftInts_[l]);
  INDEX pos = bound<true>(begin, end, t);
  return pos > begin ? pos - 1 : -1;
}

void TimeMatcher::window(INDEX l, long double start, long double stop, bool prevailing, INDEX& lo, INDEX& hi) const {
  lo = hi = 0;
  INDEX begin = 0, end = 0;
  if (!groupRange(l, begin, end)) return;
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
