/*
 * Expression nodes are turned back into text here, in two forms. write() emits script source: a
 * node hands each child to the writer's operand() with the lowest precedence that may stand there
 * bare, and a child that binds more loosely gets parentheses. Those limits are what keep printed
 * source reading back as the same tree, so a change to one changes where parentheses appear.
 * dump() returns a prefix form in which nesting is explicit, so it needs no precedence. Both
 * recurse from parent to children, and the constructors take over the child pointers and pass them
 * to below().
 */
#include "engine/script/expressions.h"

#include "engine/script/script_writer.h"
#include "engine/types/data_type.h"
#include "engine/values/function_def.h"

namespace vlm::script {

// ---- literals ---------------------------------------------------------------------

std::string LiteralNode::script() const {
  // The null test comes first, so a null string or symbol prints its text bare, with neither
  // quotes nor backtick. Of the others, only strings go through quoteString(); a symbol's text
  // follows the backtick unchanged.
  if (isNull) return text;
  if (dataType == DT_STRING) return quoteString(text);
  if (dataType == DT_SYMBOL) return "`" + text;
  return text;
}

bool isNumericLiteralType(int dataType) {
  switch (dataType) {
    case DT_CHAR:
    case DT_SHORT:
    case DT_INT:
    case DT_LONG:
    case DT_FLOAT:
    case DT_DOUBLE:
    case DT_DURATION:
      return true;
    default:
      return false;
  }
}

// A null literal does not count as numeric even when its type does, so UnaryNode::write() puts a
// minus in front of it without forcing parentheses.
bool LiteralNode::isNumeric() const { return !isNull && isNumericLiteralType(dataType); }

void LiteralNode::write(ScriptWriter& out) const { out << script(); }

std::string LiteralNode::dump() const { return getDataTypeName(dataType) + "(" + script() + ")"; }

VectorLiteralNode::VectorLiteralNode(SourcePosition pos, std::vector<LiteralPtr> elements)
    : ExprNode(NodeKind::VectorLiteral, pos), elements(std::move(elements)) {
  // The parameter has the member's name and is already moved from, so this-> is needed to reach
  // the filled member. The same holds in the constructors below.
  below(this->elements);
}

void VectorLiteralNode::write(ScriptWriter& out) const {
  // Elements are separated by a space alone, with no brackets: three integers print as 1 2 3. That
  // is why a minus before a vector needs care in UnaryNode::write().
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) out << " ";
    elements[i]->write(out);
  }
}

std::string VectorLiteralNode::dump() const {
  std::string out = "(vec";
  for (const auto& e : elements) out += " " + e->dump();
  return out + ")";
}

// A named function prints as its name and binds like one: addTo(1, 2), not (addTo)(1, 2).
int ValueNode::precedence() const {
  // The tests run in this order because the casts are unchecked: the value must be non-null, a
  // function and a scalar before it may be treated as a FunctionDef. Partial applications and
  // unnamed functions fall through to PREC_UNARY, so they are parenthesised when they stand as a
  // callee.
  bool named = value && value->getType() == DT_FUNCTIONDEF && value->isScalar() &&
               static_cast<const FunctionDef&>(*value).getFunctionKind() != PARTIALFUNC &&
               !static_cast<const FunctionDef&>(*value).getName().empty();
  return named ? PREC_POSTFIX : PREC_UNARY;
}

void ValueNode::write(ScriptWriter& out) const { out << (value ? value->getScript() : std::string("NULL")); }

std::string ValueNode::dump() const { return "(value " + (value ? value->getScript() : std::string("NULL")) + ")"; }

// ---- containers ---------------------------------------------------------------------

ArrayNode::ArrayNode(SourcePosition pos, std::vector<ExprPtr> elements)
    : ExprNode(NodeKind::Array, pos), elements(std::move(elements)) {
  below(this->elements);
}

void ArrayNode::write(ScriptWriter& out) const {
  out << "[";
  out.list(elements);
  out << "]";
}

std::string ArrayNode::dump() const { return dumpList("array", elements); }

DictNode::DictNode(SourcePosition pos, std::vector<ExprPtr> keys, std::vector<ExprPtr> values)
    : ExprNode(NodeKind::Dict, pos), keys(std::move(keys)), values(std::move(values)) {
  below(this->keys);
  below(this->values);
}

void DictNode::write(ScriptWriter& out) const {
  out << "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out << ", ";
    // The key's limit lies one above PREC_PAIR, so a key that is itself a pair gets parentheses
    // and its operator cannot be mistaken for the colon written next. The value may be any
    // expression. keys and values run in parallel, and there must be a value for each key.
    out.operand(*keys[i], PREC_PAIR + 1);
    out << ": ";
    out.operand(*values[i], PREC_LOWEST);
  }
  out << "}";
}

std::string DictNode::dump() const {
  std::string out = "(dict";
  for (size_t i = 0; i < keys.size(); ++i) out += " (" + keys[i]->dump() + " " + values[i]->dump() + ")";
  return out + ")";
}

void NameNode::writeName(ScriptWriter& out) const { out << name; }

// ---- operators ---------------------------------------------------------------------

UnaryNode::UnaryNode(SourcePosition pos, std::string op, ExprPtr operand)
    : ExprNode(NodeKind::Unary, pos), op(std::move(op)), operand(std::move(operand)) {
  below(this->operand.get());
}

void UnaryNode::write(ScriptWriter& out) const {
  out << op;
  // "-(1)" stays a negation: "-1" would read back as the literal minus one.
  bool literalOperand = false;
  // A vector counts whatever its elements are: the negation of 1 2 must print as -(1 2), since -1
  // 2 would read as a vector whose first element alone is negative.
  if (op == "-") {
    if (operand->kind() == NodeKind::VectorLiteral) literalOperand = true;
    if (operand->kind() == NodeKind::Literal) literalOperand = static_cast<const LiteralNode&>(*operand).isNumeric();
  }
  // PREC_PRIMARY + 1 asks for more than a primary expression has, which forces the parentheses.
  // Other operands need only bind as tightly as a unary operator, so a name prints as -x and a sum
  // as -(a + b).
  out.operand(*operand, literalOperand ? PREC_PRIMARY + 1 : PREC_UNARY);
}

// The minus is renamed to neg, so a negation (neg x) stands apart from a subtraction (- a b) at a
// glance.
std::string UnaryNode::dump() const { return "(" + std::string(op == "-" ? "neg" : op) + " " + operand->dump() + ")"; }

BinaryNode::BinaryNode(SourcePosition pos, std::string op, ExprPtr left, ExprPtr right)
    : ExprNode(NodeKind::Binary, pos), op(std::move(op)), left(std::move(left)), right(std::move(right)) {
  below(this->left.get());
  below(this->right.get());
}

int BinaryNode::precedence() const { return binaryPrecedence(op); }

void BinaryNode::write(ScriptWriter& out) const {
  int prec = precedence();
  // An Omitted node marks an operand that was left out. That side writes neither text nor its
  // space, so a missing right operand leaves the left one, a space and the operator.
  bool openLeft = left->kind() == NodeKind::Omitted;
  bool openRight = right->kind() == NodeKind::Omitted;
  if (!openLeft) {
    // The left operand may have the operator's own precedence but the right one must bind tighter,
    // which keeps left-to-right grouping. (a - b) - c prints as a - b - c, while a - (b - c) keeps
    // its parentheses.
    out.operand(*left, prec);
    out << " ";
  }
  out << op;
  if (!openRight) {
    out << " ";
    out.operand(*right, prec + 1);
  }
}

std::string BinaryNode::dump() const { return "(" + op + " " + left->dump() + " " + right->dump() + ")"; }

// ---- calls and access ------------------------------------------------------------------

CallNode::CallNode(SourcePosition pos, ExprPtr callee, std::vector<ExprPtr> args)
    : ExprNode(NodeKind::Call, pos), callee(std::move(callee)), args(std::move(args)) {
  below(this->callee.get());
  below(this->args);
}

void CallNode::write(ScriptWriter& out) const {
  // The callee must bind as tightly as a postfix expression, otherwise the argument list would
  // attach to its last part: calling the sum a + b prints (a + b)(c), not a + b(c).
  out.operand(*callee, PREC_POSTFIX);
  out << "(";
  out.arguments(args);
  out << ")";
}

std::string CallNode::dump() const {
  // The callee goes in front of the arguments so that one dumpList() call prints them all; only
  // pointers are copied, not nodes.
  std::vector<ExprPtr> all{callee};
  all.insert(all.end(), args.begin(), args.end());
  return dumpList("call", all);
}

MethodCallNode::MethodCallNode(SourcePosition pos, ExprPtr target, std::string method, std::vector<ExprPtr> args)
    : ExprNode(NodeKind::MethodCall, pos), target(std::move(target)), method(std::move(method)), args(std::move(args)) {
  below(this->target.get());
  below(this->args);
}

void MethodCallNode::write(ScriptWriter& out) const {
  out.operand(*target, PREC_POSTFIX);
  out << "." << method << "(";
  out.arguments(args);
  out << ")";
}

std::string MethodCallNode::dump() const {
  std::vector<ExprPtr> all{target};
  all.insert(all.end(), args.begin(), args.end());
  // The method's name is part of the label, with its dot, so the first item listed is the target
  // and not the method.
  return dumpList("method ." + method, all);
}

IndexNode::IndexNode(SourcePosition pos, ExprPtr target, std::vector<ExprPtr> indices)
    : ExprNode(NodeKind::Index, pos), target(std::move(target)), indices(std::move(indices)) {
  below(this->target.get());
  below(this->indices);
}

void IndexNode::write(ScriptWriter& out) const {
  out.operand(*target, PREC_POSTFIX);
  out << "[";
  out.list(indices);
  out << "]";
}

std::string IndexNode::dump() const {
  std::vector<ExprPtr> all{target};
  all.insert(all.end(), indices.begin(), indices.end());
  return dumpList("index", all);
}

MemberNode::MemberNode(SourcePosition pos, ExprPtr target, std::string member)
    : ExprNode(NodeKind::Member, pos), target(std::move(target)), member(std::move(member)) {
  below(this->target.get());
}

void MemberNode::write(ScriptWriter& out) const {
  out.operand(*target, PREC_POSTFIX);
  out << "." << member;
}

std::string MemberNode::dump() const { return "(. " + target->dump() + " " + member + ")"; }

PartialNode::PartialNode(SourcePosition pos, ExprPtr callee, std::vector<ExprPtr> args)
    : ExprNode(NodeKind::Partial, pos), callee(std::move(callee)), args(std::move(args)) {
  below(this->callee.get());
  below(this->args);
}

void PartialNode::write(ScriptWriter& out) const {
  out.operand(*callee, PREC_POSTFIX);
  out << "{";
  out.arguments(args);
  out << "}";
}

std::string PartialNode::dump() const {
  std::vector<ExprPtr> all{callee};
  all.insert(all.end(), args.begin(), args.end());
  return dumpList("partial", all);
}

TemplateNode::TemplateNode(SourcePosition pos, ExprPtr function, char letter)
    : ExprNode(NodeKind::Template, pos), function(std::move(function)), letter(letter) {
  below(this->function.get());
}

// Maps the letter after the colon to the name of the higher-order function it stands for. The
// match is case-sensitive, and an unknown letter gives an empty string, not an error, so a caller
// has to check for that.
std::string TemplateNode::templateFunction(char letter) {
  switch (letter) {
    case 'E': return "each";
    case 'L': return "eachLeft";
    case 'R': return "eachRight";
    case 'P': return "eachPre";
    case 'K': return "eachPost";
    case 'A': return "accumulate";
    case 'T': return "reduce";
    case 'C': return "cross";
    default: return "";
  }
}

void TemplateNode::write(ScriptWriter& out) const {
  out.operand(*function, PREC_POSTFIX);
  // The colon and letter follow the function without spaces, unlike an operator printed by
  // BinaryNode::write().
  out << ":" << std::string(1, letter);
}

std::string TemplateNode::dump() const { return "(:" + std::string(1, letter) + " " + function->dump() + ")"; }

AliasNode::AliasNode(SourcePosition pos, ExprPtr expr, std::string alias)
    : ExprNode(NodeKind::Alias, pos), expr(std::move(expr)), alias(std::move(alias)) {
  below(this->expr.get());
}

void AliasNode::write(ScriptWriter& out) const {
  // An expression that binds more loosely than PREC_APPEND is parenthesised, so that the alias
  // applies to the whole of it.
  out.operand(*expr, PREC_APPEND);
  out << " as " << alias;
}

std::string AliasNode::dump() const { return "(as " + expr->dump() + " " + alias + ")"; }

// ---- functions and code --------------------------------------------------------------------

FunctionNode::FunctionNode(SourcePosition pos, std::string name, std::vector<ParamSpec> params, NodePtr body,
                           bool isLambda, bool isJit)
    : ExprNode(NodeKind::Function, pos),
      name(std::move(name)),
      params(std::move(params)),
      body(std::move(body)),
      isLambda(isLambda),
      isJit(isJit) {
  below(this->body.get());
  // A parameter without a default passes a null pointer here, as a missing else branch does in
  // CaseWhenNode, so below() has to accept null.
  for (const auto& p : this->params) below(p.defaultValue.get());
}

void FunctionNode::write(ScriptWriter& out) const {
  if (isLambda) {
    // A single parameter is written bare, as x -> x + 1. Any other number takes parentheses,
    // including none, which gives () -> and the body.
    if (params.size() == 1) {
      out << params[0].name;
    } else {
      out << "(";
      for (size_t i = 0; i < params.size(); ++i) out << (i ? ", " : "") << params[i].name;
      out << ")";
    }
    out << " -> ";
    // The cast is unchecked: a lambda's body must be an expression. A def's body may be any node
    // and is written through the virtual write() further down.
    out.operand(static_cast<const ExprNode&>(*body), PREC_LOWEST);
    return;
  }
  if (isJit) out << "@jit ";
  out << "def " << name << "(";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out << ", ";
    if (params[i].isMutable) out << "mutable ";
    out << params[i].name;
    if (params[i].defaultValue) {
      out << " = ";
      out.operand(*params[i].defaultValue, PREC_LOWEST);
    }
  }
  out << ") ";
  body->write(out);
}

std::string FunctionNode::dump() const {
  // A function without a name shows as _, so the place of the name is not left empty: (def _ (x)
  // and then the body.
  std::string out = isLambda ? "(lambda (" : "(def " + (name.empty() ? std::string("_") : name) + (isJit ? " jit" : "") + " (";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += " ";
    const ParamSpec& p = params[i];
    if (p.isMutable) {
      out += "(mutable " + p.name + ")";
    } else if (p.defaultValue) {
      out += "(= " + p.name + " " + p.defaultValue->dump() + ")";
    } else {
      out += p.name;
    }
  }
  return out + ") " + body->dump() + ")";
}

MetaCodeNode::MetaCodeNode(SourcePosition pos, NodePtr code) : ExprNode(NodeKind::MetaCode, pos), code(std::move(code)) {
  below(this->code.get());
}

void MetaCodeNode::write(ScriptWriter& out) const {
  out << "< ";
  // A comparison or a query inside is parenthesised, so that none of its '>' can be
  // taken for the closing bracket.
  if (code->isExpression()) {
    const auto& e = static_cast<const ExprNode&>(*code);
    // The bound includes PREC_COMPARE itself: a > b prints as < (a > b) >, while a + b binds
    // tighter and prints as < a + b >. The parentheses are written by hand, and e.write() adds
    // none of its own around the whole expression.
    if (e.precedence() <= PREC_COMPARE) {
      out << "(";
      e.write(out);
      out << ")";
    } else {
      e.write(out);
    }
  } else {
    code->write(out);
  }
  out << " >";
}

std::string MetaCodeNode::dump() const { return "(meta " + code->dump() + ")"; }

CaseWhenNode::CaseWhenNode(SourcePosition pos, std::vector<ExprPtr> conditions, std::vector<ExprPtr> values,
                           ExprPtr otherwise)
    : ExprNode(NodeKind::CaseWhen, pos),
      conditions(std::move(conditions)),
      values(std::move(values)),
      otherwise(std::move(otherwise)) {
  below(this->conditions);
  below(this->values);
  below(this->otherwise.get());
}

void CaseWhenNode::write(ScriptWriter& out) const {
  out << "case";
  // Conditions and values are parallel lists, so each condition needs a value at the same index.
  // The keywords separate the parts, which is why PREC_LOWEST is enough for each of them.
  for (size_t i = 0; i < conditions.size(); ++i) {
    out << " when ";
    out.operand(*conditions[i], PREC_LOWEST);
    out << " then ";
    out.operand(*values[i], PREC_LOWEST);
  }
  // The else branch is optional: a null pointer means there is none, and then neither write() nor
  // dump() mentions it.
  if (otherwise) {
    out << " else ";
    out.operand(*otherwise, PREC_LOWEST);
  }
  out << " end";
}

std::string CaseWhenNode::dump() const {
  std::string out = "(case";
  // Each branch becomes a group of its own, so one branch and an else give (case (when c v) (else
  // w)).
  for (size_t i = 0; i < conditions.size(); ++i) out += " (when " + conditions[i]->dump() + " " + values[i]->dump() + ")";
  if (otherwise) out += " (else " + otherwise->dump() + ")";
  return out + ")";
}

}  // namespace vlm::script
