// Table builtins:
//   table(X, [X1], ...), table(capacity:size, colNames, colTypes)
//   keyedTable(keyColumns, ...), indexedTable(keyColumns, ...)   the same, with unique keys
//   tableInsert(table, args...)        appends rows; the number of rows added
//   addColumn(table, colNames, colTypes), dropColumns!(table, colNames),
//   rename!(table, [oldNames], newNames), reorderColumns!(table, colNames)
//   upsert!(table, newData, [ignoreNull=false], [keyColNames])
//   columnNames(table), schema(table), ungroup(table)
//   pivot(func, funcArgs, rowAlignCol, colAlignCol), unpivot(table, keyColNames, valueColNames, [func])
#include <algorithm>
#include <mutex>
#include <numeric>
#include <unordered_set>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/script/value_convert.h"
#include "engine/sql/column_concat.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/join_support.h"
#include "engine/sql/table_building.h"
#include "engine/sql/table_upsert.h"
#include "engine/tables/basic_table.h"
#include "engine/tables/column_names.h"
#include "engine/tables/column_values.h"
#include "engine/tables/keyed_table.h"
#include "engine/tables/row_sort.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"

namespace vlm::sql::table_functions {

using fnargs::throwArgument;

// Holds a shared table's lock for the length of a call.
std::unique_lock<std::recursive_mutex> lockTable(const TablePtr& table) {
  std::recursive_mutex* m = table->getTableLock();
  // Without a mutex the result owns nothing, so callers hold it the same way for both kinds of
  // table. The mutex is recursive: the thread holding it may lock it again inside a table method.
  return m ? std::unique_lock<std::recursive_mutex>(*m) : std::unique_lock<std::recursive_mutex>();
}

// The entry check shared by the functions that change a table's columns: the argument must be a
// table, and one whose schema may be edited. It takes no lock; the callers do so once their other
// arguments are checked.
TablePtr editableTable(const std::string& function, const ConstantPtr& value) {
  TablePtr t = tableArg(function, "the first argument", value);
  if (!t->isSchemaEditable()) throwArgument(function, function + ": the columns of this table can't be changed.");
  return t;
}

// No names are passed, so a vector column is called by its own name, or by its position when it
// has none.
ConstantPtr tableFn(Heap*, std::vector<ConstantPtr>& args) { return tableFromArguments(args, {}); }

// The plain table that keyedTable and its kin build over: from the columns or tables
// given, or from (capacity:size, colNames, colTypes).
TablePtr keyedTableSource(const char* name, std::vector<ConstantPtr> rest, std::vector<ConstantPtr>& columns,
                          std::vector<std::string>& names) {
  // The same test as in tableFromArguments, but typedTable gets the caller's name, so that its
  // errors speak of keyedTable or its kin and not of table.
  TablePtr plain = rest.size() == 3 && rest[0]->isPair() ? typedTable(rest[0], rest[1], rest[2], name)
                                                         : buildTable(rest, {});
  // The keyed tables are constructed from separate lists of columns and names, so the plain table
  // is taken apart into the two.
  for (INDEX c = 0; c < plain->columns(); ++c) {
    columns.push_back(plain->getColumn(c));
    names.push_back(plain->getColumnName(c));
  }
  return plain;
}

template <bool Indexed>
ConstantPtr keyedTableFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Indexed ? "indexedTable" : "keyedTable";
  std::vector<std::string> keys = textList(name, "keyColumns", args[0]);
  std::vector<ConstantPtr> columns;
  std::vector<std::string> names;
  // All arguments after the key names describe the table, either as columns and tables or as the
  // typed triple. Registration asks for at least two arguments, so there is at least one here.
  keyedTableSource(name, std::vector<ConstantPtr>(args.begin() + 1, args.end()), columns, names);
  if (Indexed) return new IndexedTable(columns, names, keys);
  return new KeyedTable(columns, names, keys);
}

// latestKeyedTable(keyColumns, timeColumn, X, ...): a keyed table that keeps, per key,
// the row of the latest time.
template <bool Indexed>
ConstantPtr latestKeyedTableFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Indexed ? "latestIndexedTable" : "latestKeyedTable";
  std::vector<std::string> keys = textList(name, "keyColumns", args[0]);
  std::vector<std::string> time = textList(name, "timeColumn", args[1]);
  // textList may give several names, but the order of rows within a key is decided by a single
  // column.
  if (time.size() != 1) throwArgument(name, std::string(name) + ": timeColumn must name one column.");
  std::vector<ConstantPtr> columns;
  std::vector<std::string> names;
  keyedTableSource(name, std::vector<ConstantPtr>(args.begin() + 2, args.end()), columns, names);
  try {
    return KeyedTable::latest(columns, names, keys, time[0], Indexed ? INDEXEDTBL : KEYEDTBL);
  } catch (const RuntimeException& e) {
    // The error of KeyedTable::latest is raised again with the builtin's name in front, as a
    // script knows the function only by that name.
    throwArgument(name, std::string(name) + ": " + e.what());
  }
}

ConstantPtr tableInsertFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = tableArg("tableInsert", "the first argument", args[0]);
  // Whatever follows the table goes on unchanged, so appendRows tells a table, a dictionary and
  // one value per column apart. Its count of added rows is the result.
  return Util::createInt(appendRows(t, std::vector<ConstantPtr>(args.begin() + 1, args.end()), "tableInsert"));
}

ConstantPtr addColumnFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = editableTable("addColumn", args[0]);
  // The new columns are attached with BasicTable's join, so a table of another class is refused
  // even if its schema is editable.
  auto* basic = dynamic_cast<BasicTable*>(t.get());
  if (!basic) throwArgument("addColumn", "addColumn: columns can't be added to this table.");
  std::vector<std::string> names = textList("addColumn", "colNames", args[1]);
  const ConstantPtr& types = args[2];
  if (types->size() != static_cast<INDEX>(names.size()))
    throwArgument("addColumn", "addColumn: colTypes must give one type per column name.");
  column_names::checkIdentifiers(names);
  // Taken before the row count is read and held past the join, so that on a shared table no other
  // holder of the lock adds rows while the new columns are filled to that count.
  auto lock = lockTable(t);
  std::vector<ConstantPtr> columns;
  for (INDEX i = 0; i < types->size(); ++i) {
    int scale = 0;
    int type = parseColumnType(types->isScalar() ? types : types->get(i), scale, "addColumn");
    // Created with no elements but room for the table's rows; the steps below fill it.
    VectorPtr column = column_values::createColumn(type, scale, 0, t->size());
    ConstantPtr null = Util::createNullConstant(type >= DT_ARRAY_BASE ? type - DT_ARRAY_BASE : type, scale);
    // A plain column is filled with one null per existing row. An array column is not appended to
    // here and gets its rows from the resize below.
    if (type < DT_ARRAY_BASE && null && !column->appendRepeat(null, t->size()))
      throwArgument("addColumn", "addColumn: can't fill the column " + names[i] + " with nulls.");
    // Every column must reach the table's row count before the join, an array column included,
    // which is still empty at this point.
    if (column->size() != t->size()) column->resize(t->size());
    columns.push_back(column);
  }
  basic->join(columns, names);
  return t;
}

ConstantPtr dropColumnsFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = editableTable("dropColumns!", args[0]);
  std::vector<INDEX> positions = columnPositions(*t, textList("dropColumns!", "colNames", args[1]), "dropColumns!");
  std::vector<int> drop(positions.begin(), positions.end());
  auto lock = lockTable(t);
  if (!t->drop(drop)) throwArgument("dropColumns!", "dropColumns!: the columns can't be dropped from this table.");
  return t;
}

ConstantPtr renameFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = editableTable("rename!", args[0]);
  // The new names come last in both forms: rename!(table, newNames) and rename!(table, oldNames,
  // newNames).
  std::vector<std::string> newNames = textList("rename!", "newNames", args.back());
  std::vector<INDEX> positions;
  if (args.size() == 3) {
    positions = columnPositions(*t, textList("rename!", "oldNames", args[1]), "rename!");
  } else {
    // Without old names the new ones apply from the first column on. The loop stops at the last
    // column, so 4 names for a table of 3 columns give 3 positions, and the size check below
    // refuses the call.
    for (INDEX c = 0; c < static_cast<INDEX>(newNames.size()) && c < t->columns(); ++c) positions.push_back(c);
  }
  if (positions.size() != newNames.size())
    throwArgument("rename!", "rename!: " + std::to_string(newNames.size()) + " new names for " +
                                 std::to_string(positions.size()) + " columns.");
  // The check runs on the whole list of names as it would stand after the change, untouched
  // columns included, and before any column is renamed. A refused name therefore leaves the table
  // as it was.
  std::vector<std::string> all;
  for (INDEX c = 0; c < t->columns(); ++c) all.push_back(t->getColumnName(c));
  for (size_t i = 0; i < positions.size(); ++i) all[positions[i]] = newNames[i];
  column_names::checkIdentifiers(all);
  auto lock = lockTable(t);
  for (size_t i = 0; i < positions.size(); ++i) t->setColumnName(positions[i], newNames[i]);
  return t;
}

ConstantPtr reorderColumnsFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = editableTable("reorderColumns!", args[0]);
  std::vector<INDEX> first = columnPositions(*t, textList("reorderColumns!", "reorderColNames", args[1]), "reorderColumns!");
  // The named columns come first and the others follow in their present order: for columns a, b,
  // c, d, naming c and a gives 2, 0, 1, 3.
  std::vector<int> order(first.begin(), first.end());
  // A set smaller than the list shows that a position occurs twice. Without this check the
  // completed order could hold a column more than once and not be a permutation.
  std::unordered_set<int> placed(order.begin(), order.end());
  if (placed.size() != order.size()) throwArgument("reorderColumns!", "reorderColumns!: a column is named twice.");
  for (INDEX c = 0; c < t->columns(); ++c)
    if (!placed.count(c)) order.push_back(c);
  auto lock = lockTable(t);
  if (!t->reorderColumns(order)) throwArgument("reorderColumns!", "reorderColumns!: the columns of this table can't be reordered.");
  return t;
}

ConstantPtr columnNamesFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = tableArg("columnNames", "the argument", args[0]);
  VectorPtr out = Util::createVector(DT_STRING, 0, t->columns());
  for (INDEX c = 0; c < t->columns(); ++c) out->append(Util::createString(t->getColumnName(c)));
  return out;
}

// Gathers one entry per column in five parallel vectors, which become the colDefs table inside the
// returned dictionary. The keyColumns entry is there only when the table has key columns.
ConstantPtr schemaFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = tableArg("schema", "the argument", args[0]);
  INDEX n = t->columns();
  VectorPtr names = Util::createVector(DT_STRING, 0, n), typeNames = Util::createVector(DT_STRING, 0, n);
  VectorPtr codes = Util::createVector(DT_INT, 0, n), extras = Util::createVector(DT_INT, 0, n);
  VectorPtr comments = Util::createVector(DT_STRING, 0, n);
  for (INDEX c = 0; c < n; ++c) {
    int type = t->getColumnType(c), scale = t->getColumnScale(c);
    names->append(Util::createString(t->getColumnName(c)));
    typeNames->append(Util::createString(column_values::typeText(type, scale)));
    codes->append(Util::createInt(type));
    // Only decimal types have a scale to report; other types show a null, which keeps them apart
    // from a decimal of scale 0.
    extras->append(isDecimalType(type) ? Util::createInt(scale) : Util::createNullConstant(DT_INT));
    comments->append(Util::createString(t->getColumnComment(c)));
  }
  DictionaryPtr out = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  out->set(Util::createString("colDefs"),
           Util::createTable({"name", "typeString", "typeInt", "extra", "comment"}, {names, typeNames, codes, extras, comments}));
  if (t->getKeyColumnCount() > 0) {
    VectorPtr keys = Util::createVector(DT_STRING, 0, t->getKeyColumnCount());
    for (int k = 0; k < t->getKeyColumnCount(); ++k)
      keys->append(Util::createString(t->getColumnName(t->getKeyColumnIndex(k))));
    out->set(Util::createString("keyColumns"), keys);
  }
  return out;
}

// Rows of the columns holding a vector per row (ANY or array columns) spread over as
// many rows as each vector has elements; the other columns repeat.
ConstantPtr ungroupFn(Heap*, std::vector<ConstantPtr>& args) {
  TablePtr t = tableArg("ungroup", "the argument", args[0]);
  INDEX rows = t->size();
  std::vector<bool> nested(t->columns());
  std::vector<INDEX> lengths;
  bool any = false;
  for (INDEX c = 0; c < t->columns(); ++c) {
    int type = t->getColumnType(c);
    nested[c] = type == DT_ANY || isArrayType(type);
    if (!nested[c]) continue;
    ConstantPtr column = t->getColumn(c);
    for (INDEX r = 0; r < rows; ++r) {
      INDEX len = column->get(r)->isScalar() ? 1 : column->get(r)->size();
      // `any` stays false through the whole first nested column, which records a length for each
      // row; it is set only after that loop. Each later nested column must agree with those
      // lengths row by row, or the spread columns would not line up.
      if (!any) lengths.push_back(len);
      else if (lengths[r] != len)
        throwArgument("ungroup", "ungroup: row " + std::to_string(r) + " holds vectors of different lengths.");
    }
    any = true;
  }
  // Without a nested column there is nothing to spread, and `lengths` is empty, so the loop below
  // must not index it.
  if (!any) return t->getValue();
  std::vector<INDEX> repeat;
  // Each row number is repeated by its length: lengths 2, 0, 1 give 0, 0, 2. A row holding an
  // empty vector thus disappears from the result.
  for (INDEX r = 0; r < rows; ++r) repeat.insert(repeat.end(), lengths[r], r);
  std::vector<ConstantPtr> columns;
  std::vector<std::string> names;
  for (INDEX c = 0; c < t->columns(); ++c) {
    names.push_back(t->getColumnName(c));
    if (!nested[c]) {
      columns.push_back(gatherRows(t->getColumn(c), repeat));
      continue;
    }
    ConstantPtr column = t->getColumn(c);
    std::vector<ConstantPtr> parts;
    for (INDEX r = 0; r < rows; ++r) {
      ConstantPtr cell = column->get(r);
      // A scalar cell was counted as one element above, so it goes in as a vector of one to match
      // that length.
      parts.push_back(cell->isScalar() ? ConstantPtr(Util::createRepeatingVector(cell, 1)) : cell);
    }
    // A table without rows gives no parts to concatenate, so the column becomes an empty DOUBLE
    // vector.
    columns.push_back(parts.empty() ? ConstantPtr(Util::createVector(DT_DOUBLE, 0)) : ConstantPtr(concatColumns(parts, names.back())));
  }
  return Util::createTable(names, columns);
}

// The positions of the distinct values of `keys`' first rows in ascending order.
std::vector<INDEX> sortedOrder(const ConstantPtr& values) {
  // Element i of the result is the position in `values` of the i-th smallest value: 30, 10, 20
  // give 1, 2, 0.
  RowSort sort(values->size());
  sort.addColumn(values, true, "label");
  return sort.sorted();
}

// Groups the input rows by both align columns, calls func once per group, and places each result
// in a matrix by the sorted rank of its row and column label. Pairs of labels that no input row
// has stay null.
ConstantPtr pivotFn(Heap* heap, std::vector<ConstantPtr>& args) {
  const char* name = "pivot";
  if (args[0]->getType() != DT_FUNCTIONDEF) throwArgument(name, "pivot: func must be a function.");
  const FunctionDef& fn = *static_cast<const FunctionDef*>(args[0].get());
  std::vector<ConstantPtr> fnArgs;
  // An ANY vector is a list of arguments for func; any other value, a numeric vector for instance,
  // is passed whole as the only argument.
  if (args[1]->isVector() && args[1]->getType() == DT_ANY)
    for (INDEX i = 0; i < args[1]->size(); ++i) fnArgs.push_back(args[1]->get(i));
  else
    fnArgs.push_back(args[1]);
  const ConstantPtr &rowAlign = args[2], &colAlign = args[3];
  INDEX n = rowAlign->size();
  if (!rowAlign->isVector() || !colAlign->isVector() || colAlign->size() != n)
    throwArgument(name, "pivot: rowAlignCol and colAlignCol must be vectors of one length.");
  GroupIndex cells = GroupIndex::build({rowAlign, colAlign}, n);
  std::vector<ConstantPtr> results = callEachGroup(heap, fn, fnArgs, cells);
  // The row and column groups are numbered apart from the cells, so a cell finds its two groups
  // through its first input row, which carries both keys.
  GroupIndex rowGroups = GroupIndex::build({rowAlign}, n), colGroups = GroupIndex::build({colAlign}, n);
  VectorPtr rowLabels = gatherRows(rowAlign, rowGroups.firstRows()).as<Vector>();
  VectorPtr colLabels = gatherRows(colAlign, colGroups.firstRows()).as<Vector>();
  std::vector<INDEX> rowOrder = sortedOrder(rowLabels), colOrder = sortedOrder(colLabels);
  // The ranks invert the sorted orders, from a group's number to its place in the result: order 1,
  // 2, 0 gives rank 2, 0, 1.
  std::vector<INDEX> rowRank(rowOrder.size()), colRank(colOrder.size());
  for (size_t i = 0; i < rowOrder.size(); ++i) rowRank[rowOrder[i]] = static_cast<INDEX>(i);
  for (size_t i = 0; i < colOrder.size(); ++i) colRank[colOrder[i]] = static_cast<INDEX>(i);
  INDEX rowCount = static_cast<INDEX>(rowOrder.size()), colCount = static_cast<INDEX>(colOrder.size());
  for (const ConstantPtr& r : results)
    if (!r->isScalar()) throwArgument(name, "pivot: func must give one value per cell.");
  // This vector is made only to learn the type and scale of the results together, so that empty
  // cells get a null of the same type. Results that come out as ANY get a void null.
  ConstantPtr typed = script::makeVector(results);
  ConstantPtr null = Util::createNullConstant(typed->getType() == DT_ANY ? DT_VOID : typed->getType(), typed->getScale());
  std::vector<ConstantPtr> grid(static_cast<size_t>(rowCount) * colCount, null);
  for (INDEX g = 0; g < cells.groupCount(); ++g) {
    INDEX first = cells.firstRows()[g];
    INDEX r = rowRank[rowGroups.groupOfRow()[first]], c = colRank[colGroups.groupOfRow()[first]];
    // The grid is column-major: with 4 rows, the cell at column 1 and row 2 goes to 1 * 4 + 2 = 6.
    grid[static_cast<size_t>(c) * rowCount + r] = results[g];
  }
  VectorPtr matrix = script::makeVector(grid).as<Vector>();
  // reshape is given the columns first, and the flat vector already lies column after column, so
  // no element has to move.
  matrix->reshape(colCount, rowCount);
  // The labels are still in group order here; picking them by the sorted order puts them in step
  // with the ranks used to fill the grid.
  matrix->setRowLabel(rowLabels->getByIndices(rowOrder.data(), rowCount));
  matrix->setColumnLabel(colLabels->getByIndices(colOrder.data(), colCount));
  return matrix;
}

ConstantPtr unpivotFn(Heap* heap, std::vector<ConstantPtr>& args) {
  TablePtr t = tableArg("unpivot", "obj", args[0]);
  std::vector<INDEX> keys = columnPositions(*t, textList("unpivot", "keyColNames", args[1]), "unpivot");
  std::vector<std::string> valueNames = textList("unpivot", "valueColNames", args[2]);
  std::vector<INDEX> values = columnPositions(*t, valueNames, "unpivot");
  INDEX n = t->size(), m = static_cast<INDEX>(values.size());
  // Each input row gives m output rows in succession. The value columns are later joined end to
  // end, so row r of column j lies at j * n + r: for n = 2 and m = 2, rowOf is 0, 0, 1, 1 and
  // valueAt is 0, 2, 1, 3.
  std::vector<INDEX> rowOf, valueAt;
  for (INDEX r = 0; r < n; ++r)
    for (INDEX j = 0; j < m; ++j) {
      rowOf.push_back(r);
      valueAt.push_back(j * n + r);
    }
  std::vector<ConstantPtr> columns;
  std::vector<std::string> names;
  for (INDEX k : keys) {
    columns.push_back(gatherRows(t->getColumn(k), rowOf));
    names.push_back(t->getColumnName(k));
  }
  VectorPtr typeNames = Util::createVector(DT_SYMBOL, 0, m);
  for (const std::string& v : valueNames) typeNames->append(Util::createString(v));
  ConstantPtr labels = typeNames;
  if (ConstantPtr f = fnargs::optionalArg(args, 3)) {
    if (f->getType() != DT_FUNCTIONDEF) throwArgument("unpivot", "unpivot: func must be a function.");
    // func gets all the column names as one vector in a single call, so it has to return a vector
    // with one label per value column.
    std::vector<ConstantPtr> callArgs{typeNames};
    labels = static_cast<const FunctionDef*>(f.get())->call(heap, callArgs);
    if (!labels->isVector() || labels->size() != m)
      throwArgument("unpivot", "unpivot: func must give one value per value column.");
  }
  // The labels run from 0 to m - 1 again for every input row, in the same order as rowOf and
  // valueAt, so each label stands beside the value of its column.
  std::vector<INDEX> labelAt;
  for (INDEX r = 0; r < n; ++r)
    for (INDEX j = 0; j < m; ++j) labelAt.push_back(j);
  columns.push_back(gatherRows(labels, labelAt));
  names.push_back("valueType");
  // Concatenation gives the values column by column, and valueAt then reorders them row by row to
  // match the key and label columns.
  columns.push_back(concatColumns(columnsOf(*t, values), "the value columns")->getByIndices(valueAt.data(), n * m));
  names.push_back("value");
  return Util::createTable(names, columns);
}

}  // namespace vlm::sql::table_functions

namespace vlm::sql::table_functions {

ConstantPtr upsertFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = "upsert!";
  TablePtr t = tableArg(name, "obj", args[0]);
  TablePtr data = tableArg(name, "newData", args[1]);
  ConstantPtr ignoreArg = fnargs::optionalArg(args, 2), keyArg = fnargs::optionalArg(args, 3);
  bool ignoreNull = ignoreArg ? fnargs::boolParam(name, "ignoreNull", ignoreArg) : false;
  auto lock = lockTable(t);
  // A table with keys of its own does the upsert itself, unless the call names key columns; then
  // even a keyed table goes on to upsertByKeys at the end.
  if (t->getKeyColumnCount() > 0 && !keyArg) {
    // The new data goes in as one value, the whole table, and not as one value per column.
    std::vector<ConstantPtr> values{data};
    INDEX inserted = 0, updated = 0;
    std::string error;
    if (!t->upsert(values, ignoreNull, inserted, updated, error)) throwArgument(name, "upsert!: " + error);
    return t;
  }
  // A keyed stream table keeps its keys to itself: upsert! takes the key columns named.
  if (!keyArg && t->getTableType() == REALTIMETBL) throwArgument(name, "upsert!: a stream table, keyed or not, needs keyColNames.");
  if (!keyArg) throwArgument(name, "upsert!: a table without key columns needs keyColNames.");
  upsertByKeys(t, data, textList(name, "keyColNames", keyArg), ignoreNull);
  return t;
}

// Shared by the builtins below that change the table given as their first argument.
const FunctionFlags FIRST_CHANGES = FunctionFlags::mutatingFn({0});

// The two numbers after each function are its fewest and most arguments, INT32_MAX leaving the end
// open. The functions index args up to the fewest without testing the size themselves, so a lower
// minimum here needs a check there.
const FunctionRegistrar registrars[] = {
    {"addColumn", addColumnFn, 3, 3, {"table", "colNames", "colTypes"}, FIRST_CHANGES},
    {"columnNames", columnNamesFn, 1, 1, {"table"}},
    {"dropColumns!", dropColumnsFn, 2, 2, {"table", "colNames"}, FIRST_CHANGES},
    {"indexedTable", keyedTableFn<true>, 2, INT32_MAX, {"keyColumns", "X"}},
    {"keyedTable", keyedTableFn<false>, 2, INT32_MAX, {"keyColumns", "X"}},
    {"latestIndexedTable", latestKeyedTableFn<true>, 3, INT32_MAX, {"keyColumns", "timeColumn", "X"}},
    {"latestKeyedTable", latestKeyedTableFn<false>, 3, INT32_MAX, {"keyColumns", "timeColumn", "X"}},
    {"pivot", pivotFn, 4, 4, {"func", "funcArgs", "rowAlignCol", "colAlignCol"}},
    {"rename!", renameFn, 2, 3, {"table", "oldNames", "newNames"}, FIRST_CHANGES},
    {"reorderColumns!", reorderColumnsFn, 2, 2, {"table", "reorderColNames"}, FIRST_CHANGES},
    {"schema", schemaFn, 1, 1, {"table"}},
    {"table", tableFn, 1, INT32_MAX, {"X"}},
    {"tableInsert", tableInsertFn, 2, INT32_MAX, {"table", "args"}, FIRST_CHANGES},
    {"ungroup", ungroupFn, 1, 1, {"table"}},
    {"unpivot", unpivotFn, 3, 4, {"obj", "keyColNames", "valueColNames", "func"}},
    {"upsert!", upsertFn, 2, 4, {"obj", "newData", "ignoreNull", "keyColNames"}, FIRST_CHANGES},
};

}  // namespace vlm::sql::table_functions
