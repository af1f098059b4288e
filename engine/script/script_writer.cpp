/*
 * Turns syntax trees back into script text or into a parenthesised dump. A node's write appends to
 * the ScriptWriter it is given and calls back into it for its children, so text and indentation
 * are shared by the whole tree. The functions for names and strings work without a writer.
 */
#include "engine/script/script_writer.h"

#include <cstdio>

#include "engine/script/lexer.h"

namespace vlm::script {

void ScriptWriter::newline() {
  text_.push_back('\n');
  // Four blanks per level, so level 2 gives 8; a negative level counts as 0.
  text_.append(static_cast<size_t>(indent_ > 0 ? indent_ : 0) * 4, ' ');
}

void ScriptWriter::node(const SyntaxNode& n) { n.write(*this); }

// Equal precedence stays bare, so a caller that needs parentheses at the same rank must pass a
// higher minimum.
void ScriptWriter::operand(const ExprNode& e, int minPrecedence) {
  // A MetaCode literal among operators is parenthesised: in "<a> - 1" the '>' would
  // read as greater-than.
  bool wrap = e.precedence() < minPrecedence || (e.kind() == NodeKind::MetaCode && minPrecedence > PREC_LOWEST);
  if (wrap) {
    text_.push_back('(');
    e.write(*this);
    text_.push_back(')');
  } else {
    e.write(*this);
  }
}

void ScriptWriter::list(const std::vector<ExprPtr>& items, int minPrecedence) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text_.append(", ");
    operand(*items[i], minPrecedence);
  }
}

void ScriptWriter::arguments(const std::vector<ExprPtr>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text_.append(", ");
    // An alias bypasses operand and so gets no parentheses, whatever its precedence.
    if (items[i]->kind() == NodeKind::Alias) {
      items[i]->write(*this);
    } else {
      operand(*items[i], PREC_LOWEST);
    }
  }
}

std::string quoteString(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool isReservedWord(std::string_view word) {
  static const char* const kReserved[] = {"def",    "if",     "else",   "for",    "do",    "while", "break",
                                          "continue", "return", "try",  "catch",  "throw", "class", "select",
                                          "exec",   "update", "delete", "insert", "true",  "false", "NULL",
                                          "not"};
  for (const char* r : kReserved)
    if (word == r) return true;
  return false;
}

bool isPlainName(std::string_view name) {
  if (name.empty() || !isNameStart(name[0])) return false;
  for (size_t i = 1; i < name.size(); ++i) {
    // Allows one '!' at the very end, as in sort!.
    bool lastBang = i + 1 == name.size() && name[i] == '!';
    if (!isNameChar(name[i]) && !lastBang) return false;
  }
  // The comparison is case-sensitive: NULL is reserved, null is not.
  return !isReservedWord(name);
}

std::string SyntaxNode::getScript() const {
  ScriptWriter out;
  write(out);
  return out.text();
}

std::string dumpOf(const SyntaxNode* node) { return node ? node->dump() : "nil"; }

std::string dumpList(const std::string& head, const std::vector<ExprPtr>& items) {
  std::string out = "(" + head;
  for (size_t i = 0; i < items.size(); ++i) {
    // With an empty head the first item follows the parenthesis directly: "(x y)", against "(f x
    // y)" for head f.
    if (i || !head.empty()) out += " ";
    out += dumpOf(items[i].get());
  }
  return out + ")";
}

}  // namespace vlm::script
