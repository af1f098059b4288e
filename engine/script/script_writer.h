// Builds script text from syntax trees: indentation of blocks, quoting of strings,
// and the parentheses that operator precedence requires.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/script/syntax_node.h"

namespace vlm::script {

class ScriptWriter {
 public:
  ScriptWriter& operator<<(std::string_view text) {
    text_.append(text);
    return *this;
  }
  // Starts a new line at the current indentation.
  void newline();
  void indent() { ++indent_; }
  void dedent() { --indent_; }
  const std::string& text() const { return text_; }

  // Writes a node.
  void node(const SyntaxNode& n);
  // Writes an expression, in parentheses when its precedence is below `minPrecedence`.
  void operand(const ExprNode& e, int minPrecedence);
  // Writes expressions separated by ", ".
  void list(const std::vector<ExprPtr>& items, int minPrecedence = PREC_LOWEST);
  // Writes an argument list: aliases stand bare, omitted arguments are empty.
  void arguments(const std::vector<ExprPtr>& items);

 private:
  std::string text_;
  int indent_ = 0;
};

// A string literal in double quotes with escapes for quotes, backslashes and
// control characters.
std::string quoteString(std::string_view value);
// Whether `name` can be written as a bare name (a word that is not reserved).
bool isPlainName(std::string_view name);
// Words that can never name a variable or function.
bool isReservedWord(std::string_view word);

}  // namespace vlm::script
