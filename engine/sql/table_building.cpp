/*
 * Turns script values into tables and appends script values to existing ones. Arguments led by a
 * capacity:size pair take the typed path, where each column type is parsed into a code and scale;
 * other values are flattened into one list of columns, checked for names and equal lengths, and
 * handed to Util::createTable. Appending first brings a dictionary into column order, then takes
 * the table's lock, if it has one, and lets the table do the insert.
 */
#include "engine/sql/table_building.h"

#include <cstdint>
#include <mutex>

#include "engine/functions/support/function_args.h"
#include "engine/runtime/blocking_region.h"
#include "engine/tables/column_names.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"

namespace vlm::sql {

namespace table_building_detail {

// A column value the new table may keep: a temporary vector is nobody else's, any
// other vector is copied so that the table and the variable stay apart.
ConstantPtr ownColumn(const ConstantPtr& value) {
  if (value->isVector() && (!value->isTemporary() || value->isStatic())) return value->getValue();
  return value;
}

}  // namespace table_building_detail

TablePtr buildTable(const std::vector<ConstantPtr>& values, const std::vector<std::string>& names) {
  using namespace table_building_detail;
  std::vector<ConstantPtr> columns;
  std::vector<std::string> columnNames;
  auto add = [&](const ConstantPtr& column, std::string name) {
    // The count is read before the push, so the default name carries the zero-based position in
    // the result, not in the arguments: a two-column matrix after one vector gives col1 and col2.
    if (name.empty()) name = "col" + std::to_string(columns.size());
    columns.push_back(column);
    columnNames.push_back(name);
  };
  for (size_t i = 0; i < values.size(); ++i) {
    const ConstantPtr& v = values[i];
    std::string name = i < names.size() ? names[i] : std::string();
    if (v->isTable()) {
      // Columns of a table keep their own names, so names[i] is not used here.
      for (INDEX c = 0; c < v->columns(); ++c)
        add(v->getColumn(c)->getValue(), static_cast<const Table*>(v.get())->getColumnName(c));
    } else if (v->isMatrix()) {
      for (INDEX c = 0; c < v->columns(); ++c) add(v->getColumn(c), "");
    } else if (v->isVector() || v->isScalar()) {
      if (name.empty() && v->isVector()) name = static_cast<const Vector*>(v.get())->getName();
      add(ownColumn(v), name);
    } else {
      throw RuntimeException("table: a " + getDataFormName(v->getForm()) + " can't be a column.");
    }
  }
  if (columns.empty()) throw RuntimeException("table: a table needs at least one column.");
  column_names::checkIdentifiers(columnNames);
  // The first vector sets the row count and later vectors must match it; -1 means that none has
  // been seen, since 0 is a valid length. Scalars have no length of their own and are skipped.
  INDEX rows = -1;
  bool allScalars = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i]->isVector()) continue;
    allScalars = false;
    if (rows >= 0 && columns[i]->size() != rows)
      throw RuntimeException("table: the column '" + columnNames[i] + "' has " + std::to_string(columns[i]->size()) +
                             " values but the column '" + columnNames[0] + "' has " + std::to_string(rows) + ".");
    if (rows < 0) rows = columns[i]->size();
  }
  (void)allScalars;
  // The table holds these columns from now on. With the temporary mark cleared, ownColumn copies
  // such a vector if it is later used to build another table, so the two tables do not share it.
  for (ConstantPtr& c : columns) c->setTemporary(false);
  return Util::createTable(columnNames, columns);
}

TablePtr tableFromArguments(const std::vector<ConstantPtr>& values, const std::vector<std::string>& names) {
  // Only exactly three arguments starting with a pair are typed; `names` plays no part then, as
  // colNames gives the names.
  if (values.size() == 3 && values[0]->isPair()) return typedTable(values[0], values[1], values[2], "table");
  return buildTable(values, names);
}

int parseColumnType(const ConstantPtr& value, int& scale, const std::string& function) {
  scale = 0;
  if (value->isScalar() && value->getCategory() == INTEGRAL) {
    long long packed = value->getLong();
    // A negative value that fits 32 bits is a packed decimal code, which sets `scale` as well; the
    // plain type codes checked below leave it 0.
    if (packed < 0 && packed >= INT32_MIN) return fnargs::decimalTypeOfCode(packed, scale, function);
    int code = value->getInt();
    if (code <= DT_VOID || code > 127) fnargs::throwArgument(function, function + ": " + value->getString() + " is not a type code.");
    return code;
  }
  if (!value->isScalar() || value->getCategory() != LITERAL)
    fnargs::throwArgument(function, function + ": a column type must be a type name or a type code.");
  // For " decimal64(2)[]" the text becomes DECIMAL64(2)[], the array suffix goes, the parenthesis
  // is found at 9 of 12 characters, substr(10, 1) gives scale 2, and DECIMAL64 remains to be
  // looked up.
  std::string text = Util::upper(Util::trim(value->getString()));
  bool array = text.size() > 2 && text.compare(text.size() - 2, 2, "[]") == 0;
  if (array) text.resize(text.size() - 2);
  size_t paren = text.find('(');
  if (paren != std::string::npos) {
    if (text.back() != ')') fnargs::throwArgument(function, function + ": the column type " + value->getString() + " is malformed.");
    try {
      // std::stoi throws both for text that is not a number and for one too large for an int;
      // either ends as the bad scale message.
      scale = std::stoi(text.substr(paren + 1, text.size() - paren - 2));
    } catch (const std::exception&) {
      fnargs::throwArgument(function, function + ": the column type " + value->getString() + " has a bad scale.");
    }
    text.resize(paren);
  }
  int code = getDataTypeCode(text);
  // The code's own name must spell the same text, so a name that the lookup resolves to a
  // differently named type is refused. ANY has no array form.
  if (code <= DT_VOID || getDataTypeName(code) != text || (code == DT_ANY && array))
    fnargs::throwArgument(function, function + ": " + value->getString() + " is not a column type.");
  return array ? code + DT_ARRAY_BASE : code;
}

TablePtr typedTable(const ConstantPtr& sizes, const ConstantPtr& colNames, const ConstantPtr& colTypes,
                    const std::string& function) {
  if (!sizes->isPair() || sizes->getCategory() != INTEGRAL)
    fnargs::throwArgument(function, function + ": the first argument must be capacity:size.");
  // Both numbers are read as 64-bit values, so that one beyond the 32-bit range is refused here
  // instead of being cut by the casts below.
  long long capacity = sizes->getLong(0), size = sizes->getLong(1);
  if (capacity < 0 || size < 0 || capacity > INT32_MAX || size > INT32_MAX)
    fnargs::throwArgument(function, function + ": capacity and size must be between 0 and 2^31-1.");
  if (colNames->getCategory() != LITERAL || !(colNames->isVector() || colNames->isScalar()))
    fnargs::throwArgument(function, function + ": colNames must be STRING or SYMBOL values.");
  std::vector<std::string> names;
  for (INDEX i = 0; i < colNames->size(); ++i) names.push_back(colNames->isScalar() ? colNames->getString() : colNames->getString(i));
  if (colTypes->size() != static_cast<INDEX>(names.size()))
    fnargs::throwArgument(function, function + ": colTypes must give one type per column name.");
  column_names::checkIdentifiers(names);
  std::vector<int> types, scales;
  for (INDEX i = 0; i < colTypes->size(); ++i) {
    int scale = 0;
    types.push_back(parseColumnType(colTypes->isScalar() ? colTypes : colTypes->get(i), scale, function));
    scales.push_back(scale);
  }
  return Util::createTable(names, types, static_cast<INDEX>(size), static_cast<INDEX>(capacity), scales);
}

INDEX appendRows(const TablePtr& table, std::vector<ConstantPtr> values, const std::string& function) {
  if (values.size() == 1 && values[0]->isDictionary()) {
    // A row by column names.
    const ConstantPtr& row = values[0];
    std::vector<ConstantPtr> byColumn;
    // Walking the table's columns, not the dictionary's keys, puts the values in column order; a
    // key that names no column is ignored.
    for (INDEX c = 0; c < table->columns(); ++c) {
      ConstantPtr v = row->getMember(Util::createString(table->getColumnName(c)));
      byColumn.push_back(v && !(v->getType() == DT_VOID && v->isNothing()) ? v : Util::nullConstant());
    }
    // `row` refers to values[0], so the list is replaced only after the loop has read everything
    // from it.
    values.swap(byColumn);
  }
  // A shared table's lock may be held long by a reader: waiting for it lets the
  // interpreter lock go (the append may come from a Python thread that holds it).
  std::unique_lock<std::recursive_mutex> lock;
  // Without a mutex the lock stays empty; otherwise it is held through the append until the
  // function returns.
  if (std::recursive_mutex* m = table->getTableLock()) lock = lockBlocking(*m);
  // A table that refuses all use (a database or store table of a stopped runtime)
  // raises that refusal from its append itself, unprefixed, before any rows go.
  INDEX inserted = 0;
  std::string error;
  if (!table->append(values, inserted, error)) throw RuntimeException(function + ": " + error);
  // The table's own count: a size difference misses rows that an append purges from a
  // stream table's memory (they were appended all the same).
  return inserted;
}

}  // namespace vlm::sql
