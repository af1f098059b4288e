// update, delete and insert: they change a table in place (holding a shared table's
// lock from the where clause to the last change) and give the table.
#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/script/code_nodes.h"
#include "engine/script/compiler_scope.h"
#include "engine/script/sql_context.h"
#include "engine/script/sql_select.h"
#include "engine/script/sql_statements.h"
#include "engine/sql/column_concat.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/group_index.h"
#include "engine/sql/table_building.h"
#include "engine/tables/basic_table.h"
#include "engine/tables/scan_request.h"
#include "engine/util/util.h"
#include "engine/values/removed_elements.h"

namespace vlm::script::sql_compile_detail {

namespace sql_modify_detail {

TablePtr tableOf(const ConstantPtr& v, const char* statement, const SourcePosition& pos) {
  if (!v->isTable())
    throwAt(pos, std::string(statement) + " needs a table, not a " + getDataTypeName(v->getType()) + " " +
                     getDataFormName(v->getForm()));
  TablePtr t = v.as<Table>();
  t->refreshView();  // a live view reads the version current when the statement starts
  return t;
}

// The table an update or delete changes: database tables refuse both.
TablePtr changedTable(const ConstantPtr& v, const char* statement, const SourcePosition& pos) {
  TablePtr t = tableOf(v, statement, pos);
  if (t->isDatabase()) throw RuntimeException(kDatabaseUpdateRefused);
  return t;
}

std::unique_lock<std::recursive_mutex> lockTable(const TablePtr& t) {
  std::recursive_mutex* m = t->getTableLock();
  return m ? std::unique_lock<std::recursive_mutex>(*m) : std::unique_lock<std::recursive_mutex>();
}

VectorPtr indexVector(const std::vector<INDEX>& positions) {
  VectorPtr v = Util::createVector(DT_INT, 0, static_cast<INDEX>(positions.size()));
  if (!positions.empty()) v->appendInt(positions.data(), static_cast<int>(positions.size()));
  return v;
}

// A function's parameter that is not mutable can't be changed in place.
void checkWritable(const ExprNode& table, Scope& scope, const char* statement) {
  if (table.kind() != NodeKind::Name || scope.isTop()) return;
  const std::string& name = static_cast<const NameNode&>(table).name;
  int slot = scope.find(name);
  if (slot >= 0 && scope.isReadOnly(slot))
    failAt(table, "the parameter [" + name + "] is read-only: declare it mutable to let " + statement + " change it");
}

// The new values of an update computed per context-by group: each value expression
// runs on one group's rows at a time and its results are put back in the order of the
// visible rows.
class ContextByValues {
 public:
  ContextByValues(Frame& frame, QueryContext& ctx, const std::vector<ExprCode>& keys, const SourcePosition& pos)
      : frame_(frame), ctx_(ctx), pos_(pos) {
    INDEX rows = ctx.rowCount();
    std::vector<ConstantPtr> keyValues;
    for (const ExprCode& k : keys) {
      ConstantPtr v = k->eval(frame);
      if (!v->isScalar() && (!v->isVector() || v->size() != rows))
        throwAt(pos, "update: a context by key gives " + std::to_string(v->size()) + " values for " +
                         std::to_string(rows) + " rows");
      keyValues.push_back(v->isScalar() ? ConstantPtr(Util::createRepeatingVector(v, rows)) : v);
    }
    groups_ = sql::GroupIndex::build(keyValues, rows);
    const std::vector<INDEX>& order = groups_.order();
    inverse_.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) inverse_[order[i]] = static_cast<INDEX>(i);
  }

  ConstantPtr eval(const Expr& value) {
    INDEX count = groups_.groupCount();
    if (count == 0) return value.eval(frame_);
    std::vector<ConstantPtr> parts;
    ctx_.setGroups(&groups_);
    try {
      for (INDEX g = 0; g < count; ++g) {
        ctx_.enterGroup(g);
        ConstantPtr r = value.eval(frame_);
        INDEX size = groups_.groupSize(g);
        if (r->isScalar()) {
          r = Util::createRepeatingVector(r, size);
        } else if (!r->isVector() || r->size() != size) {
          throwAt(pos_, "update: a new value gives " + std::to_string(r->size()) + " values for a group of " +
                            std::to_string(size) + " rows");
        }
        parts.push_back(r);
      }
    } catch (...) {
      ctx_.leaveGroup();
      ctx_.setGroups(nullptr);
      throw;
    }
    ctx_.leaveGroup();
    ctx_.setGroups(nullptr);
    return sql::gatherRows(sql::concatColumns(parts, "a context by value"), inverse_);
  }

 private:
  Frame& frame_;
  QueryContext& ctx_;
  SourcePosition pos_;
  sql::GroupIndex groups_;
  std::vector<INDEX> inverse_;  // per visible row, its place in group order
};

class UpdateCode : public Expr {
 public:
  UpdateCode(SourcePosition pos, ExprCode table, std::vector<std::string> columns, std::vector<ExprCode> values,
             std::vector<ExprCode> where, FromPtr from, std::vector<ExprCode> contextBy)
      : Expr(pos), table_(std::move(table)), columns_(std::move(columns)), values_(std::move(values)),
        where_(std::move(where)), from_(std::move(from)), contextBy_(std::move(contextBy)) {}

  ConstantPtr eval(Frame& frame) const override {
    TablePtr t = changedTable(table_->eval(frame), "update", position());
    auto lock = lockTable(t);
    // With a from clause the values and conditions read its table, whose row i stands
    // for row i of the updated table (a join that keeps every left row once).
    QuerySource source;
    if (from_) {
      source = from_->open(frame);
      if (source.table->size() != t->size())
        throwAt(position(), "update: the from clause gives " + std::to_string(source.table->size()) +
                                " rows for the " + std::to_string(t->size()) +
                                " rows of the table; it must give one row per row of the table, in order (as "
                                "lsj, aj or lj on unique right keys do)");
    } else {
      source.table = t;
    }
    QueryContext ctx(source.table);
    for (const std::string& q : source.qualifiers) ctx.addQualifier(q);
    for (const auto& q : source.qualified) ctx.addQualified(q.qualifier, q.name, q.column);
    std::vector<ConstantPtr> values;
    {
      QueryScope scope(frame, &ctx);
      applyWhere(frame, ctx, where_);
      std::unique_ptr<ContextByValues> perGroup;
      if (!contextBy_.empty()) perGroup = std::make_unique<ContextByValues>(frame, ctx, contextBy_, position());
      // Every new value is computed before the first change, and a column of the table
      // the update writes is copied: set a = b, b = a swaps. (That table is the one the
      // where clause read, which may be the rows an index found: reading every column of
      // the whole table here would cost a full read per keyed update of a store table.)
      const TablePtr& written = from_ ? t : ctx.table();
      for (const ExprCode& v : values_) {
        ConstantPtr value = perGroup ? perGroup->eval(*v) : v->eval(frame);
        for (INDEX c = 0; c < written->columns() && value->isVector(); ++c)
          if (written->getColumnRef(c).get() == value.get()) value = value->getValue();
        values.push_back(value);
      }
    }
    ConstantPtr indexes = ctx.allRows() ? ConstantPtr() : ConstantPtr(indexVector(ctx.rowPositions()));
    // The where clause may have read the rows through an index: positions are in that table.
    TablePtr target = from_ ? t : ctx.table();
    std::vector<ConstantPtr> newColumns;
    std::vector<std::string> newNames;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (t->getColumnIndex(columns_[i]) >= 0) continue;
      // A new column: nulls where the where clause kept no row.
      const ConstantPtr& v = values[i];
      if (!v->isScalar() && !v->isVector()) throwAt(position(), "update: the new column " + columns_[i] + " needs a vector or a scalar");
      ConstantPtr null = Util::createNullConstant(v->getType() == DT_VOID ? DT_DOUBLE : v->getType(), v->getScale());
      VectorPtr column = null ? Util::createRepeatingVector(null, t->size()) : VectorPtr();
      if (!column) throwAt(position(), "update: a " + getDataTypeName(v->getType()) + " value can't make a new column");
      newColumns.push_back(column);
      newNames.push_back(columns_[i]);
    }
    if (!newColumns.empty()) {
      auto* basic = dynamic_cast<BasicTable*>(t.get());
      if (!basic) throwAt(position(), "update: columns can't be added to this table");
      basic->join(newColumns, newNames);
    }
    std::vector<std::string> names(columns_);
    std::string error;
    bool updated = false;
    try {
      updated = target->update(values, indexes, names, error);
    } catch (...) {
      dropAdded(*t, newNames);  // a refusal of the memory limit
      throw;
    }
    if (!updated) {
      dropAdded(*t, newNames);
      throwAt(position(), "update: " + error);
    }
    return t;
  }

 private:
  // A refused update changes nothing: the columns it added go again.
  static void dropAdded(Table& t, const std::vector<std::string>& names) {
    std::vector<int> added;
    for (const std::string& n : names) added.push_back(t.getColumnIndex(n));
    if (!added.empty()) t.drop(added);
  }

  ExprCode table_;
  std::vector<std::string> columns_;
  std::vector<ExprCode> values_;
  std::vector<ExprCode> where_;
  FromPtr from_;
  std::vector<ExprCode> contextBy_;
};

class DeleteCode : public Expr {
 public:
  DeleteCode(SourcePosition pos, ExprCode table, std::vector<ExprCode> where)
      : Expr(pos), table_(std::move(table)), where_(std::move(where)) {}

  ConstantPtr eval(Frame& frame) const override {
    TablePtr t = changedTable(table_->eval(frame), "delete", position());
    auto lock = lockTable(t);
    QueryContext ctx(t);
    {
      QueryScope scope(frame, &ctx);
      applyWhere(frame, ctx, where_);
    }
    // The where clause may have read the rows through an index: positions are in that table.
    const TablePtr& target = ctx.table();
    if (ctx.rowCount() == 0) return t;
    // The rows go as ranges (all of them as one), needing no room for a list of them.
    RemovedElements rows = ctx.allRows() ? RemovedElements::range(0, target->size()) : RemovedElements(ctx.rowPositions());
    std::string error;
    if (!target->remove(rows, error)) throwAt(position(), "delete: " + error);
    return t;
  }

 private:
  ExprCode table_;
  std::vector<ExprCode> where_;
};

class InsertCode : public Expr {
 public:
  InsertCode(SourcePosition pos, ExprCode table, std::vector<std::string> columns, std::vector<std::vector<ExprCode>> rows)
      : Expr(pos), table_(std::move(table)), columns_(std::move(columns)), rows_(std::move(rows)) {}

  ConstantPtr eval(Frame& frame) const override {
    TablePtr t = tableOf(table_->eval(frame), "insert", position());
    INDEX width = t->columns();
    // The target column of each value of a row.
    std::vector<INDEX> target;
    if (columns_.empty()) {
      for (INDEX c = 0; c < width; ++c) target.push_back(c);
    } else {
      for (const std::string& name : columns_) {
        INDEX c = t->getColumnIndex(name);
        if (c < 0) throwAt(position(), "insert: the table has no column [" + name + "]");
        // A column named twice would take both values, one below the other, as rows.
        if (std::find(target.begin(), target.end(), c) != target.end())
          throwAt(position(), "insert: the column [" + name + "] is named twice");
        target.push_back(c);
      }
    }
    std::vector<std::vector<ConstantPtr>> parts(width);
    for (const auto& row : rows_) {
      if (row.size() != target.size())
        throwAt(position(), "insert: a row has " + std::to_string(row.size()) + " values for " +
                                std::to_string(target.size()) + " columns");
      for (size_t i = 0; i < row.size(); ++i) {
        ConstantPtr v = row[i]->eval(frame);
        if (v->isScalar()) v = Util::createRepeatingVector(v, 1);
        if (!v || !v->isVector()) throwAt(row[i]->position(), "insert: a value must be a scalar or a vector");
        parts[target[i]].push_back(v);
      }
    }
    std::vector<ConstantPtr> values(width);
    INDEX rows = 0;
    for (INDEX c = 0; c < width; ++c) {
      if (parts[c].empty()) continue;
      values[c] = parts[c].size() == 1 ? parts[c][0] : sql::concatColumns(parts[c], "the column " + t->getColumnName(c));
      rows = values[c]->size();
    }
    // Columns the statement does not name get nulls.
    for (INDEX c = 0; c < width; ++c)
      if (!values[c]) {
        ConstantPtr null = Util::createNullConstant(t->getColumnType(c), t->getColumnScale(c));
        values[c] = null ? ConstantPtr(Util::createRepeatingVector(null, rows)) : Util::nullConstant();
      }
    try {
      sql::appendRows(t, values, "insert");
    } catch (const RuntimeException& e) {
      throwAt(position(), e.what());
    }
    return t;
  }

 private:
  ExprCode table_;
  std::vector<std::string> columns_;
  std::vector<std::vector<ExprCode>> rows_;
};

}  // namespace sql_modify_detail

using namespace sql_modify_detail;

ExprCode compileUpdate(const UpdateNode& node, Scope& scope, ExprCompiler& compiler) {
  checkWritable(*node.table, scope, "update");
  std::vector<ExprCode> values, where;
  for (const ExprPtr& v : node.values) values.push_back(compiler.compileExpr(*v, scope, true));
  for (const ExprPtr& w : node.where) where.push_back(compiler.compileExpr(*w, scope, true));
  std::vector<ExprCode> contextBy;
  for (const ExprPtr& k : node.contextBy) contextBy.push_back(compiler.compileExpr(*k, scope, true));
  FromPtr from = node.from ? compileFrom(*node.from, scope, compiler) : FromPtr();
  return new UpdateCode(node.position(), compiler.compileExpr(*node.table, scope, false), node.columns,
                        std::move(values), std::move(where), std::move(from), std::move(contextBy));
}

ExprCode compileDelete(const DeleteNode& node, Scope& scope, ExprCompiler& compiler) {
  checkWritable(*node.table, scope, "delete");
  std::vector<ExprCode> where;
  for (const ExprPtr& w : node.where) where.push_back(compiler.compileExpr(*w, scope, true));
  return new DeleteCode(node.position(), compiler.compileExpr(*node.table, scope, false), std::move(where));
}

ExprCode compileInsert(const InsertNode& node, Scope& scope, ExprCompiler& compiler) {
  checkWritable(*node.table, scope, "insert");
  std::vector<std::vector<ExprCode>> rows;
  for (const auto& row : node.rows) {
    std::vector<ExprCode> values;
    for (const ExprPtr& v : row) values.push_back(compiler.compileExpr(*v, scope, false));
    rows.push_back(std::move(values));
  }
  return new InsertCode(node.position(), compiler.compileExpr(*node.table, scope, false), node.columns, std::move(rows));
}

}  // namespace vlm::script::sql_compile_detail
