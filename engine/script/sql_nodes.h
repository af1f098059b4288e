// SQL nodes of the syntax tree. They are expressions: a query is a value (a table,
// or a vector for exec), and update, delete and insert give the changed table.
#pragma once

#include <string>
#include <vector>

#include "engine/script/expressions.h"

namespace vlm::script {

enum class GroupingKind { None, GroupBy, ContextBy, PivotBy };

struct OrderItem {
  ExprPtr expr;
  bool ascending = true;
};

// select / exec [top n] columns from table [where ...] [group by|context by|pivot by ...]
// [csort ... asc|desc (after context by)] [having ...] [order by ... asc|desc]
// [limit [offset,] count]
class SelectNode : public ExprNode {
 public:
  SelectNode(SourcePosition pos, bool isExec, ExprPtr top, std::vector<ExprPtr> columns, ExprPtr from,
             std::vector<ExprPtr> where, GroupingKind grouping, std::vector<ExprPtr> groupBy,
             std::vector<ExprPtr> having, std::vector<OrderItem> orderBy, ExprPtr limitOffset, ExprPtr limit,
             std::vector<OrderItem> csort = {});
  int precedence() const override { return PREC_SQL; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  bool isExec;
  ExprPtr top;                  // may be null
  std::vector<ExprPtr> columns;  // expressions, aliases (AliasNode) or the name "*"
  ExprPtr from;
  std::vector<ExprPtr> where;  // conditions that must all hold
  GroupingKind grouping;
  std::vector<ExprPtr> groupBy;
  std::vector<OrderItem> csort;  // order within each group of context by
  std::vector<ExprPtr> having;
  std::vector<OrderItem> orderBy;
  ExprPtr limitOffset;  // may be null
  ExprPtr limit;        // may be null
};

enum class JoinKind { Inner, Left, Full, Cross };

// a inner join b on cond, a left join b on cond, a full join b on cond, a cross join b
// (joins by function, lj(a, b, `id) and the like, are calls).
class JoinNode : public ExprNode {
 public:
  JoinNode(SourcePosition pos, JoinKind joinKind, ExprPtr left, ExprPtr right, ExprPtr on);
  int precedence() const override { return PREC_SQL; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;
  static const char* joinWords(JoinKind kind);

  JoinKind joinKind;
  ExprPtr left;
  ExprPtr right;
  ExprPtr on;  // null for a cross join
};

// update t set col = expr, ... [where ...]
class UpdateNode : public ExprNode {
 public:
  UpdateNode(SourcePosition pos, ExprPtr table, std::vector<std::string> columns, std::vector<ExprPtr> values,
             std::vector<ExprPtr> where, ExprPtr from = ExprPtr(), std::vector<ExprPtr> contextBy = {});
  int precedence() const override { return PREC_SQL; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr table;
  std::vector<std::string> columns;
  std::vector<ExprPtr> values;
  std::vector<ExprPtr> where;
  ExprPtr from;                    // none: the values read the table itself
  std::vector<ExprPtr> contextBy;  // none: the values see every kept row at once
};

// delete from t [where ...]
class DeleteNode : public ExprNode {
 public:
  DeleteNode(SourcePosition pos, ExprPtr table, std::vector<ExprPtr> where);
  int precedence() const override { return PREC_SQL; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr table;
  std::vector<ExprPtr> where;
};

// insert into t [(col, ...)] values (v, ...), ...
class InsertNode : public ExprNode {
 public:
  InsertNode(SourcePosition pos, ExprPtr table, std::vector<std::string> columns,
             std::vector<std::vector<ExprPtr>> rows);
  int precedence() const override { return PREC_SQL; }
  void write(ScriptWriter& out) const override;
  std::string dump() const override;

  ExprPtr table;
  std::vector<std::string> columns;  // empty: all columns in order
  std::vector<std::vector<ExprPtr>> rows;
};

}  // namespace vlm::script
