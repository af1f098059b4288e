// Engine columns from JSON values: texts cast to an engine type, and the columns of a
// table of JSON objects (parseJsonTable), filled one row at a time.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/functions/json/json_value.h"
#include "engine/values/constant.h"

namespace vlm::json_table {

// Texts cast to `type` (STRING stays): the vector form of every typed read.
ConstantPtr castTexts(std::vector<std::string>& texts, int type, int scale);

// The columns of a table of JSON objects, one row per object: each member goes to the
// column of its name (the first such member of an object counts, names compared with
// or without case); columns come from a schema or appear in order of first
// appearance.
class JsonColumns {
 public:
  explicit JsonColumns(bool caseSensitive) : caseSensitive_(caseSensitive) {}

  // Room for this many rows in each column (a hint).
  void expectRows(size_t rows) { expected_ = rows; }
  // A column of the schema, read as `type`.
  void addColumn(const std::string& name, int type = DT_VOID);
  // One row; with `open`, a member of a new name makes a new column. May move texts
  // out of `row`.
  void addRow(json::Value& row, bool open);
  // The table: with `typed`, each column cast to its schema type; otherwise each of
  // the type that holds its values (BOOL, INT, LONG, DOUBLE or STRING).
  ConstantPtr table(bool typed);

 private:
  // One cell: the scalar a row holds (null when it lacks the member); its text (a
  // string, a number as written, a nested value's JSON text) lies in the column's
  // arena.
  struct Cell {
    json::Value::Kind kind = json::Value::NUL;
    size_t offset = 0, length = 0;
    union {
      bool boolean;
      long long integer = 0;
      double number;
    };
  };
  struct Column {
    std::string name;
    int type;
    std::vector<Cell> cells;
    std::string arena;
    void add(json::Value& v);
    std::string text(const Cell& c) const { return arena.substr(c.offset, c.length); }
    std::string castText(const Cell& c) const;
    int inferredType() const;
    ConstantPtr inferred() const;
    ConstantPtr cast() const;
  };
  static constexpr size_t NO_COLUMN = static_cast<size_t>(-1);

  bool caseSensitive_;
  std::vector<Column> columns_;
  std::unordered_map<std::string, size_t> byKey_;
  std::vector<size_t> lastRow_;  // the column of each member of the last row
  size_t rows_ = 0;
  size_t expected_ = 0;

  // The column of a member name, created when `open`; NO_COLUMN when there is none.
  size_t find(const std::string& name, bool open);
  std::string key(const std::string& name) const;
};

}  // namespace vlm::json_table
