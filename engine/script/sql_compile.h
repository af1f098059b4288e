// Compiling SQL statements: the compiler hands select, exec, update, delete and insert
// nodes here, and compiles the names inside a query as column references.
#pragma once

#include <string>
#include <vector>

#include "engine/script/code.h"
#include "engine/script/expressions.h"

namespace vlm::script {

class Scope;

// The compiler as the SQL code uses it: an expression, with its names compiled as
// column references when `inQuery`.
class ExprCompiler {
 public:
  virtual ExprCode compileExpr(const ExprNode& node, Scope& scope, bool inQuery) = 0;

 protected:
  ~ExprCompiler() = default;
};

// A select, exec, update, delete, insert or a join in the from clause standing alone.
ExprCode compileSqlStatement(const ExprNode& node, Scope& scope, ExprCompiler& compiler);

// A name inside a query (`fallback` is what it compiles to outside one); with
// `preferVariable` a variable of that name comes before the column (see ColumnRef).
ExprCode columnReference(const NameNode& node, ExprCode fallback, bool preferVariable, bool topLevel = false);
// qualifier.name inside a query.
ExprCode qualifiedColumnReference(const MemberNode& node, ExprCode fallback);
// The column references among the compiled arguments `codes` of a call (compiled from
// `nodes`) that are plain names may stand for functions (each(abs, x)): every one, or,
// for a call of the builtin `callee`, those at the parameters that take a function
// (func, f, function ...), so that bar(date, 5) still refuses date in place of a column.
void letNamesTakeFunctions(const std::vector<ExprPtr>& nodes, const std::vector<ExprCode>& codes,
                           const FunctionDef* callee = nullptr);
// Whether `op` compares (==, <, in, like, between ...): its right side prefers variables.
bool isComparisonOperator(const std::string& op);

// table(...) called by name: arguments written as names or aliases name their columns.
ExprCode tableCall(const CallNode& node, std::vector<ExprCode> args);

// The column name a select list gives an expression: the alias, the column's name, or
// for a call the function's name followed by "_" and the name of its first argument
// (sum(qty) is sum_qty, count(*) is count); empty for other expressions.
std::string derivedColumnName(const ExprNode& node);

}  // namespace vlm::script
