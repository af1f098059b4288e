/*
 * Turns engine values into unevaluated syntax trees wrapped in MetaCode, and runs such trees on
 * request. Script calls arrive through the OperatorImp functions at the end or through two
 * adapters that first unpack vector arguments. Operand values pass through operandNode, which
 * chooses between nested code, a callee and a constant; apply then joins them under an operator
 * node or a call. metaCode wraps the result, so it can be an operand of the next build. No built
 * code runs until eval hands it to the interpreter with a heap.
 */
#include "engine/script/meta_builders.h"

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/script/interpreter.h"
#include "engine/script/meta_code.h"
#include "engine/script/operators.h"
#include "engine/script/parser.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "engine/values/vector.h"

namespace vlm::script {

namespace meta_builders_detail {

const SourcePosition kBuilt{};

// Gives a borrowed pointer, valid only while the function value is alive. A null pointer, a value
// of another type or a non-scalar gives nullptr, which callers use as the test for a usable
// operator or callee.
const FunctionDef* functionOf(const ConstantPtr& v) {
  if (!v || v->getType() != DT_FUNCTIONDEF || !v->isScalar()) return nullptr;
  return static_cast<const FunctionDef*>(v.get());
}

std::string textArg(const char* fn, const ConstantPtr& v, const char* what) {
  if (!v->isScalar() || v->getCategory() != LITERAL)
    fnargs::throwArgument(fn, std::string(fn) + ": " + what + " must be a STRING or SYMBOL scalar.");
  return v->getString();
}

// The callee of a built call: a builtin by its name; any other function (a script
// function, a partial application, a Python callable) as the function itself, which
// the code prints by its name when it has one. Looking such a function up by name
// when the code runs could find another function, or none.
ExprPtr calleeNode(const FunctionDef* f, const ConstantPtr& value) {
  // Comparing pointers, not names, makes sure that the name leads back to this very function; when
  // another object is registered under it, the value itself is embedded.
  if (f->getFunctionKind() <= OPERATORFUNC && FunctionRegistry::instance().find(f->getFullName()).get() == f)
    return new NameNode(kBuilt, f->getFullName());
  return new ValueNode(kBuilt, value);
}

// An operator function: its script operator ("+" for "+_2") and arity; false for a
// function that is called instead.
bool operatorOf(const FunctionDef* f, std::string& op, int& arity) {
  return operatorOfFunctionName(f->getName(), op, arity);
}

// Operator syntax is used only when the operand count matches the operator's arity: +_2 with two
// operands gives x + y, but with one operand it becomes a call. opValue must already have passed
// functionOf, since f is used without a null test.
ExprPtr apply(const ConstantPtr& opValue, std::vector<ExprPtr> operands) {
  const FunctionDef* f = functionOf(opValue);
  std::string op;
  int arity = 0;
  if (operatorOf(f, op, arity) && arity == static_cast<int>(operands.size())) {
    if (arity == 1) return new UnaryNode(kBuilt, op, operands[0]);
    return new BinaryNode(kBuilt, op, operands[0], operands[1]);
  }
  return new CallNode(kBuilt, calleeNode(f, opValue), std::move(operands));
}

// These numbers order the reductions in expr: *_2 gives 11, +_2 gives 10, and -_1, which has arity
// 1, gives 13 because apply would make it a call when used between two operands. As in apply, the
// value must be a function.
int precedenceOf(const ConstantPtr& opValue) {
  std::string op;
  int arity = 0;
  if (operatorOf(functionOf(opValue), op, arity) && arity == 2) return binaryPrecedence(op);
  return PREC_POSTFIX;  // a function call binds tighter than any operator
}

}  // namespace meta_builders_detail

// MetaCode is tested first so that code nests as a tree and not as a constant holding code. The
// node is shared with the operand, not copied, so code must not be changed once it is built.
ExprPtr MetaBuilders::operandNode(const ConstantPtr& value) {
  using namespace meta_builders_detail;
  if (auto* code = dynamic_cast<const MetaCode*>(value.get())) {
    if (!code->getCode()) return new LiteralNode(kBuilt, DT_VOID, "NULL", true);
    // This check is what makes the static_cast below valid, since a MetaCode may also hold a
    // statement.
    if (!code->getCode()->isExpression()) throw RuntimeException("A statement can't be an operand of an expression.");
    return ExprPtr(static_cast<ExprNode*>(code->getCode().get()));
  }
  if (const FunctionDef* f = functionOf(value)) return calleeNode(f, value);
  return new ValueNode(kBuilt, value);
}

ConstantPtr MetaBuilders::metaCode(const NodePtr& code) { return ConstantPtr(new MetaCode(code)); }

ConstantPtr MetaBuilders::fromValue(const ConstantPtr& value) {
  if (value->getType() == DT_CODE) return value;
  return metaCode(new ValueNode(meta_builders_detail::kBuilt, value));
}

ConstantPtr MetaBuilders::parseExpr(const ConstantPtr& text) {
  if (text->isVector() && text->getCategory() == LITERAL) {
    VectorPtr out = Util::createVector(DT_ANY, 0, text->size());
    for (INDEX i = 0; i < text->size(); ++i) out->append(parseExpr(text->get(i)));
    return out;
  }
  std::string source = meta_builders_detail::textArg("parseExpr", text, "the expression text");
  return metaCode(Parser::parseExpressionText(source));
}

// Two items are read as operator and operand, so there the operator comes first. Longer lists hold
// operands at even and operators at odd positions, which makes their count odd; they are reduced
// with one stack of operands and one of operators.
ConstantPtr MetaBuilders::expr(const std::vector<ConstantPtr>& items) {
  using namespace meta_builders_detail;
  if (items.size() == 2 && functionOf(items[0]))
    return metaCode(apply(items[0], {operandNode(items[1])}));
  if (items.size() < 3 || items.size() % 2 == 0)
    fnargs::throwArgument("expr", "expr expects an operator and an operand, or operands separated by operators.");
  // Every operator is checked before anything is built, because precedenceOf and apply use the
  // function without a null test. Positions count from 0, so in expr(a, f, b) the operator is at
  // position 1.
  for (size_t i = 1; i < items.size(); i += 2)
    if (!functionOf(items[i])) fnargs::throwArgument("expr", "expr expects an operator (a function) at position " + std::to_string(i) + ".");
  // Operator precedence: reduce while the operator on the stack binds at least as tightly.
  std::vector<ExprPtr> operands{operandNode(items[0])};
  // For a + b * c, 10 >= 11 fails, so * is pushed and reduced first, giving a + (b * c). For a - b
  // - c, 10 >= 10 holds, so a - b is reduced before c is pushed, giving (a - b) - c.
  std::vector<ConstantPtr> ops;
  // The right operand is on top because it was pushed last; popping in the other order would swap
  // the sides of - or /. Before each call, operands holds exactly one more entry than ops.
  auto reduceTop = [&]() {
    ExprPtr right = operands.back();
    operands.pop_back();
    ExprPtr left = operands.back();
    operands.pop_back();
    operands.push_back(apply(ops.back(), {left, right}));
    ops.pop_back();
  };
  for (size_t i = 1; i < items.size(); i += 2) {
    while (!ops.empty() && precedenceOf(ops.back()) >= precedenceOf(items[i])) reduceTop();
    ops.push_back(items[i]);
    operands.push_back(operandNode(items[i + 1]));
  }
  while (!ops.empty()) reduceTop();
  return metaCode(operands[0]);
}

ConstantPtr MetaBuilders::binaryExpr(const ConstantPtr& x, const ConstantPtr& y, const ConstantPtr& op) {
  if (!meta_builders_detail::functionOf(op))
    fnargs::throwArgument("binaryExpr", "binaryExpr expects an operator (a function) as its third argument.");
  return metaCode(meta_builders_detail::apply(op, {operandNode(x), operandNode(y)}));
}

// Always builds a call node, even for an operator function: +_2 with two arguments stays a call
// here, where binaryExpr gives an infix node.
ConstantPtr MetaBuilders::makeCall(const ConstantPtr& function, const std::vector<ConstantPtr>& args) {
  const FunctionDef* f = meta_builders_detail::functionOf(function);
  if (!f) fnargs::throwArgument("makeCall", "makeCall expects a function as its first argument.");
  std::vector<ExprPtr> nodes;
  for (const ConstantPtr& a : args) nodes.push_back(operandNode(a));
  return metaCode(new CallNode(meta_builders_detail::kBuilt, meta_builders_detail::calleeNode(f, function), std::move(nodes)));
}

// The node is built from the inside out: qualifier.name, then the function around it, then the
// alias outermost, as in f(t.c) as a. An optional argument counts as absent when it is missing or
// of type DT_VOID, so a later one can be given without the earlier ones.
ConstantPtr MetaBuilders::sqlCol(const std::vector<ConstantPtr>& args) {
  using namespace meta_builders_detail;
  if (args.empty()) fnargs::throwArgument("sqlCol", "sqlCol expects a column name.");
  if (args[0]->isVector()) {
    VectorPtr out = Util::createVector(DT_ANY, 0, args[0]->size());
    for (INDEX i = 0; i < args[0]->size(); ++i) {
      std::vector<ConstantPtr> one(args);
      one[0] = args[0]->get(i);
      out->append(sqlCol(one));
    }
    return out;
  }
  std::string name = textArg("sqlCol", args[0], "the column name");
  if (!Util::isVariableCandidate(name) && name != "*")
    fnargs::throwArgument("sqlCol", "sqlCol: [" + name + "] is not a valid column name.");
  ExprPtr node;
  if (args.size() > 3 && args[3]->getType() != DT_VOID) {
    std::string qualifier = textArg("sqlCol", args[3], "the qualifier");
    if (!Util::isVariableCandidate(qualifier))
      fnargs::throwArgument("sqlCol", "sqlCol: [" + qualifier + "] is not a valid table name.");
    node = new MemberNode(kBuilt, new NameNode(kBuilt, qualifier), name);
  } else {
    node = new NameNode(kBuilt, name);
  }
  if (args.size() > 1 && args[1]->getType() != DT_VOID) {
    const FunctionDef* f = functionOf(args[1]);
    if (!f) fnargs::throwArgument("sqlCol", "sqlCol expects a function as its second argument.");
    node = new CallNode(kBuilt, calleeNode(f, args[1]), {node});
  }
  if (args.size() > 2 && args[2]->getType() != DT_VOID) {
    std::string alias = textArg("sqlCol", args[2], "the alias");
    if (!Util::isVariableCandidate(alias)) fnargs::throwArgument("sqlCol", "sqlCol: [" + alias + "] is not a valid alias.");
    node = new AliasNode(kBuilt, node, alias);
  }
  return metaCode(node);
}

ConstantPtr MetaBuilders::sqlColAlias(const ConstantPtr& column, const ConstantPtr& alias) {
  using namespace meta_builders_detail;
  if (column->isVector() && alias->isVector()) {
    // Element by element: a vector of columns and a vector of as many aliases.
    if (column->size() != alias->size())
      fnargs::throwArgument("sqlColAlias", "sqlColAlias: " + std::to_string(column->size()) + " columns for " +
                                               std::to_string(alias->size()) + " aliases.");
    VectorPtr out = Util::createVector(DT_ANY, 0, column->size());
    for (INDEX i = 0; i < column->size(); ++i) out->append(sqlColAlias(column->get(i), alias->get(i)));
    return out;
  }
  ExprPtr node = column->getType() == DT_CODE ? operandNode(column) : ExprPtr(new NameNode(kBuilt, textArg("sqlColAlias", column, "the column")));
  std::string name = textArg("sqlColAlias", alias, "the alias");
  if (!Util::isVariableCandidate(name)) fnargs::throwArgument("sqlColAlias", "sqlColAlias: [" + name + "] is not a valid alias.");
  return metaCode(new AliasNode(kBuilt, node, name));
}

ConstantPtr MetaBuilders::caseWhen(const std::vector<ConstantPtr>& conditions, const std::vector<ConstantPtr>& values,
                                   const ConstantPtr& otherwise) {
  if (conditions.empty() || conditions.size() != values.size())
    throw RuntimeException("A case-when expression needs as many values as conditions, and at least one.");
  std::vector<ExprPtr> c, v;
  for (const ConstantPtr& x : conditions) c.push_back(operandNode(x));
  for (const ConstantPtr& x : values) v.push_back(operandNode(x));
  // A null pointer for otherwise means no else branch; a NULL constant is a value and does give
  // one.
  return metaCode(new CaseWhenNode(meta_builders_detail::kBuilt, std::move(c), std::move(v),
                                   otherwise ? operandNode(otherwise) : ExprPtr()));
}

// The callee is a plain name and no function is looked up here, so a well-formed name that belongs
// to no function is not noticed at this point.
ConstantPtr MetaBuilders::tableJoiner(const std::string& name, const std::vector<ConstantPtr>& args) {
  if (!Util::isVariableCandidate(name)) throw RuntimeException("[" + name + "] is not the name of a join function.");
  std::vector<ExprPtr> nodes;
  for (const ConstantPtr& a : args) nodes.push_back(operandNode(a));
  return metaCode(new CallNode(meta_builders_detail::kBuilt, new NameNode(meta_builders_detail::kBuilt, name), std::move(nodes)));
}

// Nested ANY vectors are evaluated recursively, element by element and in order, so the vectors of
// codes that parseExpr and sqlCol give can be passed directly.
ConstantPtr MetaBuilders::eval(Heap* heap, const ConstantPtr& code) {
  auto* meta = dynamic_cast<const MetaCode*>(code.get());
  if (!meta) {
    if (code->isVector() && code->getType() == DT_ANY) {
      VectorPtr out = Util::createVector(DT_ANY, 0, code->size());
      for (INDEX i = 0; i < code->size(); ++i) out->append(eval(heap, code->get(i)));
      return out;
    }
    return code;
  }
  if (!meta->getCode()) return Util::nullConstant();
  return Interpreter::evaluate(heap, *meta->getCode());
}

namespace meta_builders_detail {

// makeUnifiedCall(func, args): the call with the arguments given as one vector.
ConstantPtr makeUnifiedCallFn(Heap*, std::vector<ConstantPtr>& a) {
  std::vector<ConstantPtr> args;
  if (a[1]->isScalar()) {
    args.push_back(a[1]);
  } else {
    for (INDEX i = 0; i < a[1]->size(); ++i) args.push_back(a[1]->get(i));
  }
  return MetaBuilders::makeCall(a[0], args);
}

// unifiedExpr(objs, optrs): the expression objs[0] optrs[0] objs[1] optrs[1] ...,
// operators binding by their precedence as in expr; objs a tuple (or vector) of
// operands, optrs a tuple (or vector) of one operator fewer.
ConstantPtr unifiedExprFn(Heap*, std::vector<ConstantPtr>& a) {
  // Lets a scalar stand for a tuple of one, so that with two operands the single operator can be
  // given unwrapped.
  auto itemsOf = [](const ConstantPtr& v) {
    std::vector<ConstantPtr> out;
    if (v->isScalar()) out.push_back(v);
    else
      for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->get(i));
    return out;
  };
  if (!a[0] || !a[1] || !(a[0]->isScalar() || a[0]->isVector()) || !(a[1]->isScalar() || a[1]->isVector()))
    fnargs::throwArgument("unifiedExpr", "unifiedExpr expects a tuple of operands and a tuple of operators.");
  std::vector<ConstantPtr> objs = itemsOf(a[0]), optrs = itemsOf(a[1]);
  if (objs.size() < 2 || optrs.size() + 1 != objs.size())
    fnargs::throwArgument("unifiedExpr", "unifiedExpr needs at least two operands and one operator fewer than operands.");
  // Interleaves the two lists into the form expr takes: objs (a, b, c) with optrs (+, *) gives a,
  // +, b, *, c. At least two operands make at least three items, so the two-item form of expr,
  // with the operator first, is never reached from here.
  std::vector<ConstantPtr> items{objs[0]};
  for (size_t i = 0; i < optrs.size(); ++i) {
    items.push_back(optrs[i]);
    items.push_back(objs[i + 1]);
  }
  return MetaBuilders::expr(items);
}

// The two numbers are the fewest and the most arguments. makeCall accepts one, because a function
// alone makes a call without arguments; the last three of sqlCol are optional.
const FunctionRegistrar registrars[] = {
    {"parseExpr", OperatorImp::parseExpression, 1, 1, {"text"}},
    {"expr", OperatorImp::expression, 2, INT32_MAX, {"args"}},
    {"binaryExpr", OperatorImp::binaryExpr, 3, 3, {"X", "Y", "optr"}},
    {"makeCall", OperatorImp::makeCall, 1, INT32_MAX, {"func", "args"}},
    {"makeUnifiedCall", makeUnifiedCallFn, 2, 2, {"func", "args"}},
    {"sqlCol", OperatorImp::sqlCol, 1, 4, {"colName", "func", "alias", "qualifier"}},
    {"sqlColAlias", OperatorImp::sqlColAlias, 2, 2, {"colDefs", "colNames"}},
    {"unifiedExpr", unifiedExprFn, 2, 2, {"objs", "optrs"}},
    {"eval", OperatorImp::evaluate, 1, 1, {"obj"}},
};

}  // namespace meta_builders_detail

}  // namespace vlm::script

namespace vlm {

namespace meta_builders_detail {
// Both bounds are inclusive. The functions that use it index args directly, so without this check
// a call with too few values would read past the end.
void expectCount(const char* name, const std::vector<ConstantPtr>& args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max)
    throw RuntimeException(std::string(name) + " was given " + std::to_string(args.size()) + " argument(s).");
}
}  // namespace meta_builders_detail

ConstantPtr OperatorImp::parseExpression(Heap*, std::vector<ConstantPtr>& args) {
  meta_builders_detail::expectCount("parseExpr", args, 1, 1);
  return script::MetaBuilders::parseExpr(args[0]);
}
ConstantPtr OperatorImp::expression(Heap*, std::vector<ConstantPtr>& args) { return script::MetaBuilders::expr(args); }
ConstantPtr OperatorImp::binaryExpr(Heap*, std::vector<ConstantPtr>& args) {
  meta_builders_detail::expectCount("binaryExpr", args, 3, 3);
  return script::MetaBuilders::binaryExpr(args[0], args[1], args[2]);
}
ConstantPtr OperatorImp::makeCall(Heap*, std::vector<ConstantPtr>& args) {
  meta_builders_detail::expectCount("makeCall", args, 1, SIZE_MAX);
  return script::MetaBuilders::makeCall(args[0], std::vector<ConstantPtr>(args.begin() + 1, args.end()));
}
ConstantPtr OperatorImp::sqlCol(Heap*, std::vector<ConstantPtr>& args) { return script::MetaBuilders::sqlCol(args); }
ConstantPtr OperatorImp::sqlColAlias(Heap*, std::vector<ConstantPtr>& args) {
  meta_builders_detail::expectCount("sqlColAlias", args, 2, 2);
  return script::MetaBuilders::sqlColAlias(args[0], args[1]);
}
ConstantPtr OperatorImp::evaluate(Heap* heap, std::vector<ConstantPtr>& args) {
  meta_builders_detail::expectCount("eval", args, 1, 1);
  return script::MetaBuilders::eval(heap, args[0]);
}

}  // namespace vlm
