// The executable form of select and exec (see sql_compile.cpp for how it is built).
//
// A query runs in this order: the from clause gives a table; the where conditions keep
// rows, one after another; the grouping splits the kept rows; the columns are
// computed (per group for group by and pivot by, for every row but group by group for
// context by); having keeps groups (or rows); context by sorts each group by csort and
// keeps its first rows by top or limit; order by sorts; top and limit keep rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/script/code.h"
#include "engine/script/sql_nodes.h"
#include "engine/values/function_def.h"

namespace vlm::script {

class QueryContext;

// An aggregate call whose arguments hold no aggregate: computed for every group at once.
struct AggregateLeaf {
  std::string function;  // the builtin's name
  FunctionDefPtr fn;
  std::vector<ExprCode> args;  // compiled as query expressions
  bool countRows = false;      // count(*)
  std::string binding;         // the name its per-group values are bound to
};

// An expression of a query and the forms it can be evaluated in.
struct QueryExpr {
  ExprCode perRow;  // for the visible rows, or for one group's rows
  // Operators over group keys, constants and aggregate leaves: evaluated once over
  // vectors of one value per group. Empty when the expression has another shape.
  ExprCode lifted;
  std::vector<AggregateLeaf> leaves;
  std::vector<std::string> liftedNames;  // names the lifted form reads besides the leaves
  bool rowWise = false;       // names, constants and operators only: element by element
  bool hasAggregate = false;  // calls an aggregate somewhere
  SourcePosition position;
};

struct SelectColumn {
  bool star = false;  // *: every column of the table
  std::string name;   // the output name
  QueryExpr expr;
  // A grouping key that is a builtin conversion of one value to a temporal type
  // (minute(time)): that value and the type, so that the grouping may convert it a
  // block at a time instead of whole.
  ExprCode convertedFrom;
  int convertedType = 0;
};

struct SortKey {
  QueryExpr expr;
  bool ascending = true;
};

// The table a query reads and the qualified names of its columns.
struct QuerySource {
  TablePtr table;
  std::vector<std::string> qualifiers;  // qualifier.column names any column
  struct Qualified {
    std::string qualifier, name;
    INDEX column;
  };
  std::vector<Qualified> qualified;  // qualifier.name names that column (joins)
  // The table was made by the query itself (a join, or a scan of a database table): no
  // holder outside the query sees its columns, so the result may take them as they are
  // instead of copying them.
  bool madeByQuery = false;
  // The table holds only rows that meet the where clause (a scan that tested all of it
  // on every row): the query need not apply it again.
  bool whereApplied = false;
};

// What a query needs of its table (see sql_scan.h).
struct ScanHints;

// The from clause: an expression giving a table, or tables joined with join ... on.
class FromCode : public Object {
 public:
  explicit FromCode(SourcePosition pos) : position_(pos) {}
  virtual QuerySource open(Frame& frame) const = 0;
  const SourcePosition& position() const noexcept { return position_; }
  // Set by the query on a single table: a table that scans reads only what it needs.
  virtual void setScanHints(std::shared_ptr<const ScanHints> hints) {}

 private:
  SourcePosition position_;
};
using FromPtr = ObjectPtr<FromCode>;

class SelectCode : public Expr {
 public:
  explicit SelectCode(SourcePosition pos) : Expr(pos) {}
  ConstantPtr eval(Frame& frame) const override;

  bool isExec = false;
  FromPtr from;
  std::vector<ExprCode> where;
  GroupingKind grouping = GroupingKind::None;
  std::vector<SelectColumn> keys;  // group by / context by / pivot by keys
  // group by interval(time, step, fill): the key's position and its step and fill
  int intervalKey = -1;
  ExprCode intervalStep, intervalFill;
  std::vector<SortKey> csort;
  std::vector<SelectColumn> columns;
  std::vector<QueryExpr> having;
  std::vector<SortKey> orderBy;
  ExprCode top, limitOffset, limit;

 private:
  friend class SelectRun;
};

}  // namespace vlm::script
