// What the names inside a running SQL statement stand for. A query's expressions are
// compiled with their names as ColumnRef nodes; while the statement runs, its
// QueryContext (in the frame) answers them: the table's columns restricted to the rows
// the where clause kept, the slice of one group during per-group evaluation, or a value
// bound by the statement (group keys, per-group aggregates, result columns).
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/script/code.h"
#include "engine/sql/group_aggregates.h"
#include "engine/tables/table.h"

namespace vlm::script {

class QueryContext {
 public:
  explicit QueryContext(TablePtr table);

  const TablePtr& table() const noexcept { return table_; }
  // Reads `rows` instead of the table: a table of the same kind holding a superset of
  // the rows the where conditions keep (found through an index). Only before any
  // condition was applied.
  void narrowTo(TablePtr rows);
  // Makes `qualifier.name` name column `column` of the table (table aliases and joins).
  void addQualified(const std::string& qualifier, const std::string& name, INDEX column);
  void addQualifier(const std::string& qualifier);  // every column under this qualifier

  // ---- rows --------------------------------------------------------------------------
  // Rows visible now (all rows, or those kept by the where conditions so far).
  INDEX rowCount() const;
  bool allRows() const noexcept { return !filtered_; }
  // The positions of the visible rows in the table.
  std::vector<INDEX> rowPositions() const;
  // Makes the rows at `positions` (in that order) the visible rows.
  void showRows(std::vector<INDEX> positions);
  // The same for `positions` that are some of the visible rows in their order (a
  // filter's result); keeping all of them changes nothing.
  void keepVisible(std::vector<INDEX> positions);
  // The positions of the visible rows in the table, or null when all rows are visible.
  const INDEX* visibleRows() const noexcept { return filtered_ ? rows_.data() : nullptr; }
  // Keeps the visible rows where `condition` (a BOOL vector of rowCount() values, or a
  // scalar) is true. `where` names the condition in errors.
  void keepRows(const ConstantPtr& condition, const SourcePosition& where);

  // ---- names -------------------------------------------------------------------------
  // The value of a column name, or empty when the name is no column (nor bound). The
  // name kRowCount gives the number of visible rows (of the group, per group).
  static constexpr const char* kRowCount = "@rows";
  ConstantPtr column(const std::string& name);
  ConstantPtr qualified(const std::string& qualifier, const std::string& name);
  bool hasColumn(const std::string& name) const;
  // A name bound for the statement; bound names come before the table's columns.
  void bind(const std::string& name, const ConstantPtr& value) { bound_[name] = Bound{value, false}; }
  // A bound name with one value per visible row: per-group evaluation sees the group's.
  void bindRows(const std::string& name, const ConstantPtr& value);
  void unbind(const std::string& name);

  // ---- groups --------------------------------------------------------------------------
  // Per-group evaluation over the visible rows: while a group is entered, a column name
  // gives that group's rows only.
  void setGroups(const sql::GroupIndex* groups);
  void enterGroup(INDEX group) { group_ = group; }
  void leaveGroup() { group_ = -1; }
  // While a range is entered, names give the visible rows [begin, end) only (the
  // windows of window joins).
  void enterRange(INDEX begin, INDEX end) {
    rangeBegin_ = begin;
    rangeEnd_ = end;
  }
  void leaveRange() { rangeBegin_ = rangeEnd_ = -1; }

 private:
  struct Bound {
    ConstantPtr value;
    bool perRow;
  };
  ConstantPtr columnAt(INDEX index);
  // `rows` (one value per visible row) as the current group sees it.
  ConstantPtr inGroup(const std::string& key, const ConstantPtr& rows);

  TablePtr table_;
  bool filtered_ = false;
  std::vector<INDEX> rows_;  // visible rows when filtered
  std::unordered_map<INDEX, ConstantPtr> rowColumns_;
  std::map<std::pair<std::string, std::string>, INDEX> qualified_;
  std::unordered_map<std::string, bool> qualifiers_;  // true: all columns
  std::unordered_map<std::string, Bound> bound_;
  const sql::GroupIndex* groups_ = nullptr;
  std::unordered_map<std::string, sql::GroupedValues> grouped_;  // by column position or bound name
  INDEX group_ = -1;
  INDEX rangeBegin_ = -1, rangeEnd_ = -1;
};

// Sets a frame's query for the length of a scope and puts back the one before.
class QueryScope {
 public:
  QueryScope(Frame& frame, QueryContext* query) : frame_(frame), previous_(frame.query) { frame.query = query; }
  ~QueryScope() { frame_.query = previous_; }
  QueryScope(const QueryScope&) = delete;
  QueryScope& operator=(const QueryScope&) = delete;

 private:
  Frame& frame_;
  QueryContext* previous_;
};

// A name inside a query: the column of that name when the running query has one,
// else what the name means outside the query (`fallback`). With `preferVariable` (the
// right side of a comparison) a variable of that name comes first: a local of the
// running function, a variable bound for the run, or, at the top level of a script, a
// session variable (inside a function a session variable does not hide a column).
class ColumnRef : public Expr {
 public:
  ColumnRef(SourcePosition pos, std::string name, ExprCode fallback, bool preferVariable, bool topLevel);
  ConstantPtr eval(Frame& frame) const override;
  bool heldElsewhere() const override { return true; }
  bool readsOnly() const override { return fallback_ && fallback_->readsOnly(); }
  const std::string& name() const noexcept { return name_; }
  // The name is an argument of a call, where a function is a value like any other
  // (each(abs, x)); elsewhere a builtin function in place of a column is refused.
  void takeFunctions() noexcept { takesFunctions_ = true; }
  // True when a variable of the name, if any, wins over the column.
  bool prefersVariable() const noexcept { return preferVariable_; }

 private:
  bool variableExists(Frame& frame) const;
  // "[date] is not a column of the table (columns: a, b); date is also a builtin function"
  [[noreturn]] void refuseBuiltinFunction(Frame& frame) const;
  std::string name_;
  ExprCode fallback_;
  bool preferVariable_;
  bool topLevel_;
  bool takesFunctions_ = false;
};

// Applies where conditions one after another: each keeps rows of those kept before.
// A comparison of a column with a scalar over many rows is applied block by block,
// so that no BOOL vector of every row is made and read again.
void applyWhere(Frame& frame, QueryContext& query, const std::vector<ExprCode>& conditions);

// alias.column inside a query; otherwise member access.
class QualifiedColumnRef : public Expr {
 public:
  QualifiedColumnRef(SourcePosition pos, std::string qualifier, std::string name, ExprCode fallback)
      : Expr(pos), qualifier_(std::move(qualifier)), name_(std::move(name)), fallback_(std::move(fallback)) {}
  ConstantPtr eval(Frame& frame) const override;
  bool heldElsewhere() const override { return true; }

 private:
  std::string qualifier_, name_;
  ExprCode fallback_;
};

}  // namespace vlm::script
