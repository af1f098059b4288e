// Building MetaCode (code as a value) from values: the builders behind parseExpr,
// expr, binaryExpr, makeCall, sqlCol, sqlColAlias, eval, the case-when expression and
// the table joiner. Each takes engine values and gives a MetaCode; a MetaCode operand
// nests its code, a function stands for its name, any other value is a constant.
#pragma once

#include <string>
#include <vector>

#include "engine/script/expressions.h"
#include "engine/values/constant.h"

namespace vlm::script {

class MetaBuilders {
 public:
  // The code an operand stands for in a built expression.
  static ExprPtr operandNode(const ConstantPtr& value);
  static ConstantPtr metaCode(const NodePtr& code);
  // A value as code: a MetaCode stays itself, any other value becomes a constant.
  static ConstantPtr fromValue(const ConstantPtr& value);

  // parseExpr(text): the expression the text holds (a vector of texts gives an ANY
  // vector of codes).
  static ConstantPtr parseExpr(const ConstantPtr& text);
  // expr(x1, op1, x2, op2, x3 ...) or expr(op, x): operators are function values
  // ("+_2" ... or any function, called with the operands); binds by precedence.
  static ConstantPtr expr(const std::vector<ConstantPtr>& items);
  // binaryExpr(x, y, op): x op y.
  static ConstantPtr binaryExpr(const ConstantPtr& x, const ConstantPtr& y, const ConstantPtr& op);
  // makeCall(f, args...): the call f(args...).
  static ConstantPtr makeCall(const ConstantPtr& function, const std::vector<ConstantPtr>& args);
  // sqlCol(name, [func], [alias], [qualifier]): a column (qualifier.name), optionally
  // under a function and an alias; a vector of names gives an ANY vector of codes.
  static ConstantPtr sqlCol(const std::vector<ConstantPtr>& args);
  // sqlColAlias(code or column name, alias); vectors of columns and aliases give an ANY
  // vector of aliased columns.
  static ConstantPtr sqlColAlias(const ConstantPtr& column, const ConstantPtr& alias);
  // case when c1 then v1 ... else d end
  static ConstantPtr caseWhen(const std::vector<ConstantPtr>& conditions, const std::vector<ConstantPtr>& values,
                              const ConstantPtr& otherwise);
  // A join of tables by the join function `name` (ej, lj, fj, aj, ...): the call
  // name(args...) as code.
  static ConstantPtr tableJoiner(const std::string& name, const std::vector<ConstantPtr>& args);
  // Evaluates MetaCode on the heap (other values are returned as they are).
  static ConstantPtr eval(Heap* heap, const ConstantPtr& code);
};

}  // namespace vlm::script
