/*
 * Builds the statement nodes of the syntax tree and turns them back into text in two forms.
 * write() emits script source, while dump() returns one parenthesised string with the operator or
 * keyword first. Both recurse: a node adds its own keywords and punctuation and leaves the rest to
 * its children. The nodes of one tree write to the same ScriptWriter, so a node that indents must
 * dedent again before it returns. No statement here ends with a newline of its own; the enclosing
 * program, block or class puts the line breaks between them.
 */
#include "engine/script/statements.h"

#include "engine/script/script_writer.h"

namespace vlm::script {

namespace statements_detail {

// The space goes before each statement, so an empty list gives just the head: "(block)".
std::string dumpStatements(const std::string& head, const std::vector<NodePtr>& statements) {
  std::string out = "(" + head;
  for (const auto& s : statements) out += " " + s->dump();
  return out + ")";
}

// Writes an expression that stands where a whole statement could: queries need no
// parentheses there.
void writeValue(ScriptWriter& out, const ExprNode& e) { out.operand(e, PREC_SQL); }

}  // namespace statements_detail

ProgramNode::ProgramNode(SourcePosition pos, std::vector<NodePtr> statements)
    : SyntaxNode(NodeKind::Program, pos), statements(std::move(statements)) {
  // this-> is needed here and in the other constructors: the parameter has the same name as the
  // member and has already been moved from, so the bare name would hand over an empty list or a
  // null pointer.
  below(this->statements);
}

void ProgramNode::write(ScriptWriter& out) const {
  for (size_t i = 0; i < statements.size(); ++i) {
    // Only from the second statement on, so a script gets no leading or trailing line break, and
    // an empty one writes nothing.
    if (i) out.newline();
    statements[i]->write(out);
  }
}

std::string ProgramNode::dump() const { return statements_detail::dumpStatements("program", statements); }

BlockNode::BlockNode(SourcePosition pos, std::vector<NodePtr> statements)
    : SyntaxNode(NodeKind::Block, pos), statements(std::move(statements)) {
  below(this->statements);
}

void BlockNode::write(ScriptWriter& out) const {
  // Without this case an empty block would be spread over two lines.
  if (statements.empty()) {
    out << "{}";
    return;
  }
  out << "{";
  out.indent();
  for (const auto& s : statements) {
    out.newline();
    s->write(out);
  }
  // Dedent comes before the line break so that the closing brace lines up with the outer level,
  // not with the statements.
  out.dedent();
  out.newline();
  out << "}";
}

std::string BlockNode::dump() const { return statements_detail::dumpStatements("block", statements); }

AssignNode::AssignNode(SourcePosition pos, std::string op, std::vector<ExprPtr> targets, std::vector<ExprPtr> values)
    : SyntaxNode(NodeKind::Assign, pos), op(std::move(op)), targets(std::move(targets)), values(std::move(values)) {
  below(this->targets);
  below(this->values);
}

void AssignNode::write(ScriptWriter& out) const {
  // Targets are written at postfix precedence, which suits the forms a target can take: a name,
  // x[i] or t.col.
  out.list(targets, PREC_POSTFIX);
  out << " " << op << " ";
  // A lone value stands like a whole statement, so a query goes there without parentheses; several
  // values go through the list form, where commas separate them.
  if (values.size() == 1) {
    statements_detail::writeValue(out, *values[0]);
  } else {
    out.list(values);
  }
}

std::string AssignNode::dump() const {
  // x += 1 gives the operator, then the target and the value directly. a, b = 1, 2 takes the next
  // line instead, where each side is dumped as its own list, so it stays clear where the targets
  // end.
  if (targets.size() == 1 && values.size() == 1) return "(" + op + " " + targets[0]->dump() + " " + values[0]->dump() + ")";
  return "(" + op + " " + dumpList("", targets) + " " + dumpList("", values) + ")";
}

IfNode::IfNode(SourcePosition pos, ExprPtr condition, NodePtr thenBranch, NodePtr elseBranch)
    : SyntaxNode(NodeKind::If, pos),
      condition(std::move(condition)),
      thenBranch(std::move(thenBranch)),
      elseBranch(std::move(elseBranch)) {
  below(this->condition.get());
  below(this->thenBranch.get());
  // Null when there is no else, so below() has to accept a null pointer.
  below(this->elseBranch.get());
}

void IfNode::write(ScriptWriter& out) const {
  out << "if (";
  statements_detail::writeValue(out, *condition);
  out << ") ";
  thenBranch->write(out);
  if (!elseBranch) return;
  // else follows a closing brace on the same line, as in "} else "; after a single statement it
  // starts a new line.
  if (thenBranch->kind() == NodeKind::Block) {
    out << " ";
  } else {
    out.newline();
  }
  out << "else ";
  elseBranch->write(out);
}

std::string IfNode::dump() const {
  return "(if " + condition->dump() + " " + thenBranch->dump() + (elseBranch ? " " + elseBranch->dump() : "") + ")";
}

ForNode::ForNode(SourcePosition pos, std::string variable, ExprPtr collection, NodePtr body)
    : SyntaxNode(NodeKind::For, pos), variable(std::move(variable)), collection(std::move(collection)), body(std::move(body)) {
  below(this->collection.get());
  below(this->body.get());
}

void ForNode::write(ScriptWriter& out) const {
  out << "for (" << variable << " in ";
  statements_detail::writeValue(out, *collection);
  out << ") ";
  body->write(out);
}

std::string ForNode::dump() const { return "(for " + variable + " " + collection->dump() + " " + body->dump() + ")"; }

WhileNode::WhileNode(SourcePosition pos, ExprPtr condition, NodePtr body)
    : SyntaxNode(NodeKind::While, pos), condition(std::move(condition)), body(std::move(body)) {
  below(this->condition.get());
  below(this->body.get());
}

void WhileNode::write(ScriptWriter& out) const {
  out << "while (";
  statements_detail::writeValue(out, *condition);
  out << ") ";
  body->write(out);
}

std::string WhileNode::dump() const { return "(while " + condition->dump() + " " + body->dump() + ")"; }

DoWhileNode::DoWhileNode(SourcePosition pos, NodePtr body, ExprPtr condition)
    : SyntaxNode(NodeKind::DoWhile, pos), body(std::move(body)), condition(std::move(condition)) {
  below(this->body.get());
  below(this->condition.get());
}

void DoWhileNode::write(ScriptWriter& out) const {
  out << "do ";
  body->write(out);
  out << " while (";
  statements_detail::writeValue(out, *condition);
  out << ")";
}

std::string DoWhileNode::dump() const { return "(do " + body->dump() + " " + condition->dump() + ")"; }

// Any kind other than Break is written as continue, so a JumpNode must be built with one of these
// two kinds. dump() makes the same choice.
void JumpNode::write(ScriptWriter& out) const { out << (kind() == NodeKind::Break ? "break" : "continue"); }

std::string JumpNode::dump() const { return kind() == NodeKind::Break ? "(break)" : "(continue)"; }

ReturnNode::ReturnNode(SourcePosition pos, ExprPtr value) : SyntaxNode(NodeKind::Return, pos), value(std::move(value)) {
  below(this->value.get());
}

void ReturnNode::write(ScriptWriter& out) const {
  out << "return";
  // Returning before the space keeps a bare return free of trailing blanks.
  if (!value) return;
  out << " ";
  statements_detail::writeValue(out, *value);
}

std::string ReturnNode::dump() const { return value ? "(return " + value->dump() + ")" : "(return)"; }

TryNode::TryNode(SourcePosition pos, NodePtr body, std::string variable, NodePtr handler)
    : SyntaxNode(NodeKind::Try, pos), body(std::move(body)), variable(std::move(variable)), handler(std::move(handler)) {
  below(this->body.get());
  below(this->handler.get());
}

void TryNode::write(ScriptWriter& out) const {
  out << "try ";
  body->write(out);
  out << " catch ";
  if (!variable.empty()) out << "(" << variable << ") ";
  handler->write(out);
}

std::string TryNode::dump() const {
  // A handler that names no exception gets "_" in the variable's place, so the handler is the
  // third part in either case.
  return "(try " + body->dump() + " " + (variable.empty() ? std::string("_") : variable) + " " + handler->dump() + ")";
}

ThrowNode::ThrowNode(SourcePosition pos, ExprPtr value) : SyntaxNode(NodeKind::Throw, pos), value(std::move(value)) {
  below(this->value.get());
}

void ThrowNode::write(ScriptWriter& out) const {
  out << "throw ";
  // Uses PREC_LOWEST where return uses the PREC_SQL of writeValue(), so the rule that lets a query
  // go without parentheses is not applied to a thrown value. ShareNode does the same for the value
  // before "as".
  out.operand(*value, PREC_LOWEST);
}

std::string ThrowNode::dump() const { return "(throw " + value->dump() + ")"; }

ShareNode::ShareNode(SourcePosition pos, ExprPtr value, std::string name)
    : SyntaxNode(NodeKind::Share, pos), value(std::move(value)), name(std::move(name)) {
  below(this->value.get());
}

void ShareNode::write(ScriptWriter& out) const {
  out << "share ";
  out.operand(*value, PREC_LOWEST);
  // Quotes are added only when the name is not a plain one; dump() quotes it in both cases.
  out << " as " << (isPlainName(name) ? name : quoteString(name));
}

std::string ShareNode::dump() const { return "(share " + value->dump() + " " + quoteString(name) + ")"; }

// Holds names only, no child nodes, so there is nothing to pass to below().
UndefNode::UndefNode(SourcePosition pos, std::vector<std::string> names)
    : SyntaxNode(NodeKind::Undef, pos), names(std::move(names)) {}

void UndefNode::write(ScriptWriter& out) const {
  out << "undef ";
  for (size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << names[i];
}

std::string UndefNode::dump() const {
  std::string out = "(undef";
  for (const auto& n : names) out += " " + n;
  return out + ")";
}

ClassNode::ClassNode(SourcePosition pos, std::string name, std::vector<AttributeSpec> attributes,
                     std::vector<FunctionPtr> methods)
    : SyntaxNode(NodeKind::Class, pos), name(std::move(name)), attributes(std::move(attributes)), methods(std::move(methods)) {
  // Attributes are plain pairs of strings rather than nodes, so only the methods are passed on.
  below(this->methods);
}

// Attributes come first and methods after them, each group in its stored order; how the two were
// mixed in the script is not kept. Unlike an empty block, a class without members still puts its
// closing brace on a new line.
void ClassNode::write(ScriptWriter& out) const {
  out << "class " << name << " {";
  out.indent();
  for (const auto& a : attributes) {
    out.newline();
    out << a.name << " :: " << a.type;
  }
  for (const auto& m : methods) {
    out.newline();
    m->write(out);
  }
  out.dedent();
  out.newline();
  out << "}";
}

std::string ClassNode::dump() const {
  std::string out = "(class " + name;
  // An attribute x of type INT becomes " (attr x INT)", with the type text as it was written.
  for (const auto& a : attributes) out += " (attr " + a.name + " " + a.type + ")";
  for (const auto& m : methods) out += " " + m->dump();
  return out + ")";
}

}  // namespace vlm::script
