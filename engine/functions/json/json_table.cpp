/*
 * Gathers parsed JSON objects into columns of compact cells, then turns each whole column into an
 * engine vector. Schema columns are added first, then rows one at a time, and building the table
 * comes last because it empties the columns. Between rows every column holds exactly rows_ cells,
 * with null cells where a row lacks the member. The final type is either the schema's, reached by
 * casting texts, or inferred from the kinds of the cells.
 */
#include "engine/functions/json/json_table.h"

#include "engine/functions/support/function_args.h"
#include "engine/functions/text/text_support.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::json_table {

using json::Value;
using namespace fnargs;

ConstantPtr castTexts(std::vector<std::string>& texts, int type, int scale) {
  ConstantPtr strings = text_support::textValue(DT_STRING, false, texts);
  if (type == DT_STRING) return strings;
  return OperatorImp::cast(strings, Util::createInt(packTypeAndScale(type, scale)));
}

// Offsets rather than pointers mark the text, since the arena may move as it grows. Arrays and
// objects are written out as JSON at once, so the row need not outlive the call.
void JsonColumns::Column::add(Value& v) {
  Cell c;
  c.kind = v.kind;
  if (v.kind == Value::BOOL) c.boolean = v.boolean;
  else if (v.kind == Value::INTEGER) c.integer = v.integer;
  else if (v.kind == Value::NUMBER) c.number = v.number;
  c.offset = arena.size();
  if (v.kind == Value::ARRAY || v.kind == Value::OBJECT) arena += json::write(v);
  else arena += v.text;
  c.length = arena.size() - c.offset;
  cells.push_back(c);
}

// Reads only the union member that matches the kind; the others are passed as 0 or false.
std::string JsonColumns::Column::castText(const Cell& c) const {
  if (c.kind == Value::ARRAY || c.kind == Value::OBJECT) return text(c);
  return json::scalarText(c.kind, c.kind == Value::BOOL && c.boolean, c.kind == Value::INTEGER ? c.integer : 0,
                          c.kind == Value::NUMBER ? c.number : 0, text(c));
}

int JsonColumns::Column::inferredType() const {
  int type = DT_VOID;
  for (const Cell& c : cells) {
    if (c.kind == Value::NUL) continue;
    // INT_MIN itself is outside the INT range here, so -2147483648 makes the column LONG.
    int t = c.kind == Value::BOOL      ? DT_BOOL
            : c.kind == Value::INTEGER ? (c.integer >= INT_MIN + 1LL && c.integer <= INT_MAX ? DT_INT : DT_LONG)
            : c.kind == Value::NUMBER  ? DT_DOUBLE
                                       : DT_STRING;
    // Numbers widen: 1 and 5000000000 give LONG, and a 2.5 after them gives DOUBLE. Other mixes,
    // such as true and 1, give STRING, which no later cell can undo.
    if (type == DT_VOID || type == t) type = t;
    else if ((type == DT_INT || type == DT_LONG || type == DT_DOUBLE) && (t == DT_INT || t == DT_LONG || t == DT_DOUBLE))
      type = type == DT_DOUBLE || t == DT_DOUBLE ? DT_DOUBLE : DT_LONG;
    else type = DT_STRING;
  }
  // A column with no cells, or only null ones, becomes STRING.
  return type == DT_VOID ? DT_STRING : type;
}

ConstantPtr JsonColumns::Column::inferred() const {
  int type = inferredType();
  const auto n = static_cast<INDEX>(cells.size());
  if (type == DT_STRING) {
    std::vector<std::string> texts(cells.size());
    for (size_t r = 0; r < cells.size(); ++r) texts[r] = castText(cells[r]);
    return text_support::textValue(DT_STRING, false, texts);
  }
  VectorPtr out = newVector(type, n);
  for (INDEX r = 0; r < n; ++r) {
    const Cell& c = cells[static_cast<size_t>(r)];
    bool null = c.kind == Value::NUL;
    if (type == DT_BOOL) dataOf<char>(out)[r] = null ? CHAR_NULL : static_cast<char>(c.boolean ? 1 : 0);
    else if (type == DT_INT) dataOf<int>(out)[r] = null ? INT_NULL : static_cast<int>(c.integer);
    else if (type == DT_LONG) dataOf<long long>(out)[r] = null ? LONG_NULL : c.integer;
    else dataOf<double>(out)[r] = null ? DOUBLE_NULL : c.kind == Value::INTEGER ? static_cast<double>(c.integer) : c.number;
  }
  return out;
}

ConstantPtr JsonColumns::Column::cast() const {
  std::vector<std::string> texts(cells.size());
  for (size_t r = 0; r < cells.size(); ++r) {
    // An array or object has no scalar reading, so unless the type is STRING or SYMBOL its text
    // stays empty.
    bool nested = cells[r].kind == Value::ARRAY || cells[r].kind == Value::OBJECT;
    if (!nested || type == DT_STRING || type == DT_SYMBOL) texts[r] = castText(cells[r]);
  }
  return castTexts(texts, type, 0);
}

void JsonColumns::addColumn(const std::string& name, int type) {
  // The index is taken before the push, so it is that of the new column. If two names share a key,
  // emplace keeps the first.
  byKey_.emplace(key(name), columns_.size());
  columns_.push_back(Column{name, type, {}, {}});
  columns_.back().cells.reserve(expected_);
}

void JsonColumns::addRow(Value& row, bool open) {
  if (lastRow_.size() < row.members.size()) lastRow_.resize(row.members.size(), NO_COLUMN);
  for (size_t m = 0; m < row.members.size(); ++m) {
    auto& [name, value] = row.members[m];
    // Rows mostly list their members in the same order: try the column the member at
    // this place of the last row went to.
    size_t c = lastRow_[m];
    // The guess is checked by exact name, so a name differing only in case goes through find,
    // which applies the case rule.
    if (c == NO_COLUMN || columns_[c].name != name) c = find(name, open);
    lastRow_[m] = c;
    // A column with rows_ cells has nothing for this row yet. After the first add it has one more,
    // so a repeated member is ignored.
    if (c != NO_COLUMN && columns_[c].cells.size() == rows_) columns_[c].add(value);
  }
  ++rows_;
  for (Column& column : columns_)
    if (column.cells.size() < rows_) column.cells.emplace_back();
}

ConstantPtr JsonColumns::table(bool typed) {
  std::vector<std::string> names;
  std::vector<ConstantPtr> vectors;
  for (Column& column : columns_) {
    names.push_back(column.name);
    vectors.push_back(typed ? column.cast() : column.inferred());
    // Swapping with an empty vector gives the memory back before the next column is built, which
    // clear() need not do.
    std::vector<Cell>().swap(column.cells);
    std::string().swap(column.arena);
  }
  return Util::createTable(names, vectors);
}

size_t JsonColumns::find(const std::string& name, bool open) {
  auto found = byKey_.find(key(name));
  if (found != byKey_.end()) return found->second;
  if (!open) return NO_COLUMN;
  addColumn(name);
  // Earlier rows get null cells: a name first seen in the third row starts with two, which lets
  // addRow append the third.
  columns_.back().cells.resize(rows_);
  return columns_.size() - 1;
}

std::string JsonColumns::key(const std::string& name) const { return caseSensitive_ ? name : Util::lower(name); }

}  // namespace vlm::json_table
