// The join builtins over tables:
//   ej(left, right, matchingCols, [rightMatchingCols])   rows whose keys are in both
//   lj(...)                                              every left row, matched or not
//   fj(...)                                              every row of both sides
//   sej(...)                                             as ej, the rows sorted by the
//                                                        matching columns
//   lsj(...)                                             every left row once, with its
//                                                        first match (nulls when none)
//   aj(left, right, matchingCols, [rightMatchingCols])   as-of: the last right row at or
//                                                        before the left row's time (the
//                                                        last matching column)
//   cj(left, right)                                      every pair of rows
//   unionAll(tableA, tableB, [byColName=false]), unionAll(tables, [byColName])
#include <algorithm>
#include <memory>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/column_copy.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/join_support.h"
#include "engine/sql/joins.h"
#include "engine/sql/row_order.h"
#include "engine/tables/shared_table_reads.h"
#include "engine/util/util.h"

namespace vlm::sql {

std::vector<std::string> textList(const std::string& function, const std::string& param, const ConstantPtr& value) {
  if (!value || value->getCategory() != LITERAL || !(value->isScalar() || value->isVector()))
    fnargs::throwArgument(function, function + ": " + param + " must be a STRING or SYMBOL scalar or vector.");
  std::vector<std::string> out;
  if (value->isScalar()) {
    out.push_back(value->getString());
  } else {
    for (INDEX i = 0; i < value->size(); ++i) out.push_back(value->getString(i));
  }
  if (out.empty()) fnargs::throwArgument(function, function + ": " + param + " must name at least one column.");
  return out;
}

TablePtr tableArg(const std::string& function, const std::string& param, const ConstantPtr& value) {
  if (!value || !value->isTable()) fnargs::throwArgument(function, function + ": " + param + " must be a table.");
  return value.as<Table>();
}

JoinKeys joinKeys(const std::string& function, const TablePtr& left, const TablePtr& right,
                  const ConstantPtr& matchingCols, const ConstantPtr& rightMatchingCols) {
  JoinKeys keys;
  std::vector<std::string> leftNames = textList(function, "matchingCols", matchingCols);
  std::vector<std::string> rightNames =
      rightMatchingCols ? textList(function, "rightMatchingCols", rightMatchingCols) : leftNames;
  if (rightNames.size() != leftNames.size())
    fnargs::throwArgument(function, function + ": matchingCols and rightMatchingCols must name as many columns.");
  keys.left = columnPositions(*left, leftNames, function);
  keys.right = columnPositions(*right, rightNames, function);
  return keys;
}

namespace join_functions_detail {

// The tables, keys and row pairs of an equi-join call. With `firstMatchOnly` every left
// row is paired once, with its first match in right table order or with none.
struct EquiJoined {
  TablePtr left, right;
  JoinKeys keys;
  RowPairs pairs;
};

EquiJoined equiJoinRows(const std::string& function, std::vector<ConstantPtr>& args, JoinType type,
                        bool firstMatchOnly = false) {
  EquiJoined j;
  j.left = tableArg(function, "leftTable", args[0]);
  j.right = tableArg(function, "rightTable", args[1]);
  j.keys = joinKeys(function, j.left, j.right, args[2], fnargs::optionalArg(args, 3));
  KeyMatcher matcher(columnsOf(*j.left, j.keys.left), columnsOf(*j.right, j.keys.right), j.left->size(),
                     j.right->size());
  if (!firstMatchOnly) {
    j.pairs = equiJoinRows(matcher, j.left->size(), j.right->size(), type);
    return j;
  }
  j.pairs.leftInOrder = true;
  j.pairs.right.resize(j.left->size());
  parallel::forRange(j.left->size(), [&](INDEX begin, INDEX end) {
    for (INDEX l = begin; l < end; ++l) {
      INDEX b = matcher.begin(l);
      j.pairs.right[l] = b == matcher.end(l) ? -1 : matcher.rightRows()[b];
    }
  });
  return j;
}

ConstantPtr equiJoin(const std::string& function, JoinType type, std::vector<ConstantPtr>& args) {
  EquiJoined j = equiJoinRows(function, args, type);
  JoinLayout layout;
  layout.skipRight = j.keys.right;
  if (type == JoinType::Full)
    for (size_t k = 0; k < j.keys.left.size(); ++k) layout.mergedKeys.emplace_back(j.keys.left[k], j.keys.right[k]);
  return buildJoined(j.left, j.right, j.pairs, layout).table;
}

// ej whose rows are ordered by the matching columns (ascending, stable: rows of equal
// keys keep the equi-join's order).
ConstantPtr sejFn(Heap*, std::vector<ConstantPtr>& args) {
  EquiJoined j = equiJoinRows("sej", args, JoinType::Inner);
  j.pairs.expandLeft();
  std::vector<ConstantPtr> sortKeys;
  for (const ConstantPtr& k : columnsOf(*j.left, j.keys.left)) sortKeys.push_back(gatherRows(k, j.pairs.left));
  INDEX rows = static_cast<INDEX>(j.pairs.left.size());
  RowPairs sorted;
  for (INDEX i : RowOrder(sortKeys, std::vector<bool>(sortKeys.size(), true), rows).sorted()) {
    sorted.left.push_back(j.pairs.left[i]);
    sorted.right.push_back(j.pairs.right[i]);
  }
  JoinLayout layout;
  layout.skipRight = j.keys.right;
  return buildJoined(j.left, j.right, sorted, layout).table;
}

// Every left row exactly once, paired with the first right row (in table order) of
// equal keys; a row without a match has nulls on the right.
ConstantPtr lsjFn(Heap*, std::vector<ConstantPtr>& args) {
  EquiJoined j = equiJoinRows("lsj", args, JoinType::Left, true);
  JoinLayout layout;
  layout.skipRight = j.keys.right;
  return buildJoined(j.left, j.right, j.pairs, layout).table;
}

ConstantPtr ejFn(Heap*, std::vector<ConstantPtr>& args) { return equiJoin("ej", JoinType::Inner, args); }
ConstantPtr ljFn(Heap*, std::vector<ConstantPtr>& args) { return equiJoin("lj", JoinType::Left, args); }
ConstantPtr fjFn(Heap*, std::vector<ConstantPtr>& args) { return equiJoin("fj", JoinType::Full, args); }

ConstantPtr cjFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr left = tableArg("cj", "leftTable", args[0]);
  TablePtr right = tableArg("cj", "rightTable", args[1]);
  return buildJoined(left, right, crossJoinRows(left->size(), right->size()), JoinLayout()).table;
}

// The right columns of an as-of join (those `layout` keeps), gathered block by block as
// the matches are found; empty when a column is of a kind gathered otherwise (then
// every left row's match is found first).
std::vector<ConstantPtr> asofColumns(const TimeMatcher& matcher, const Table& right, const JoinLayout& layout,
                                     INDEX leftRows) {
  std::vector<std::unique_ptr<RowGather>> gathers;
  for (INDEX c = 0; c < right.columns(); ++c) {
    if (std::find(layout.skipRight.begin(), layout.skipRight.end(), c) != layout.skipRight.end()) continue;
    gathers.push_back(RowGather::from(right.getColumn(c), leftRows));
    if (!gathers.back()) return {};
  }
  matcher.asofBlocks([&](INDEX begin, INDEX count, const int* rows) {
    for (const auto& g : gathers) g->gather(begin, rows, count);
  });
  std::vector<ConstantPtr> out;
  for (const auto& g : gathers) out.push_back(g->result());
  return out;
}

ConstantPtr ajFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr left = tableArg("aj", "leftTable", args[0]);
  TablePtr right = tableArg("aj", "rightTable", args[1]);
  JoinKeys keys = joinKeys("aj", left, right, args[2], fnargs::optionalArg(args, 3));
  JoinLayout layout;
  // The right time column stays, so that each row shows which right row it took.
  layout.skipRight.assign(keys.right.begin(), keys.right.end() - 1);
  RowPairs pairs;
  pairs.leftInOrder = true;
  std::vector<ConstantPtr> rightColumns;
  {
    // The matcher lets go of the left columns before the result takes them.
    TimeMatcher matcher = timeMatcher(*left, *right, keys, LeftGroups::OnDemand);
    rightColumns = asofColumns(matcher, *right, layout, left->size());
    if (rightColumns.empty()) pairs.right = matcher.asofRows();
  }
  return buildJoined(left, right, pairs, layout, std::move(rightColumns)).table;
}

ConstantPtr unionAllFn(Heap*, std::vector<ConstantPtr>& args) {
  std::vector<TablePtr> tables;
  size_t flagAt = 1;
  if (args[0]->isTable()) {
    if (args.size() < 2 || !args[1]->isTable())
      fnargs::throwArgument("unionAll", "unionAll expects two tables, or a vector of tables.");
    tables = {args[0].as<Table>(), args[1].as<Table>()};
    flagAt = 2;
  } else if (args[0]->isVector() && args[0]->getType() == DT_ANY) {
    // The call holds the locks of its arguments only: a shared table among the elements
    // is read as one consistent view.
    for (INDEX i = 0; i < args[0]->size(); ++i)
      tables.push_back(tableArg("unionAll", "each element of tables", consistentRead(args[0]->get(i))));
  } else {
    fnargs::throwArgument("unionAll", "unionAll expects two tables, or a vector of tables.");
  }
  if (args.size() > flagAt + 1) fnargs::throwArgument("unionAll", "unionAll was given too many arguments.");
  ConstantPtr flag = fnargs::optionalArg(args, flagAt);
  bool byName = flag ? fnargs::boolParam("unionAll", "byColName", flag) : false;
  return unionTables(tables, byName);
}

const FunctionRegistrar registrars[] = {
    {"aj", ajFn, 3, 4, {"leftTable", "rightTable", "matchingCols", "rightMatchingCols"}},
    {"cj", cjFn, 2, 2, {"leftTable", "rightTable"}},
    {"ej", ejFn, 3, 4, {"leftTable", "rightTable", "matchingCols", "rightMatchingCols"}},
    {"fj", fjFn, 3, 4, {"leftTable", "rightTable", "matchingCols", "rightMatchingCols"}},
    {"lj", ljFn, 3, 4, {"leftTable", "rightTable", "matchingCols", "rightMatchingCols"}},
    {"lsj", lsjFn, 3, 4, {"leftTable", "rightTable", "matchingCols", "rightMatchingCols"}},
    {"sej", sejFn, 3, 4, {"leftTable", "rightTable", "matchingCols", "rightMatchingCols"}},
    {"unionAll", unionAllFn, 1, 3, {"tableA", "tableB", "byColName"}},
};

}  // namespace join_functions_detail

TimeMatcher timeMatcher(const Table& left, const Table& right, const JoinKeys& keys, LeftGroups leftGroups) {
  std::vector<INDEX> leftExact(keys.left.begin(), keys.left.end() - 1);
  std::vector<INDEX> rightExact(keys.right.begin(), keys.right.end() - 1);
  return TimeMatcher(columnsOf(left, leftExact), columnsOf(right, rightExact), left.getColumn(keys.left.back()),
                     right.getColumn(keys.right.back()), left.size(), right.size(), leftGroups);
}

}  // namespace vlm::sql
