// Tokens of engine script, as the lexer produces them.
#pragma once

#include <string>

namespace vlm::script {

enum class TokenKind {
  End,         // end of the script
  Newline,     // a statement separator (one token for a run of line breaks)
  Identifier,  // names and words: x, append!, select, true ...
  Literal,     // numbers, strings, symbols, temporal values, durations, typed nulls
  Operator,    // punctuation and operators: + ( ) [ ] -> <- :: ...
};

// Where a token starts: 1-based line and column (columns count characters).
struct SourcePosition {
  int line = 1;
  int column = 1;
};

struct Token {
  TokenKind kind = TokenKind::End;
  // Identifier and operator tokens: the text as written. Literal tokens: the literal
  // in its normal script form (strings unescaped, see `value`).
  std::string text;
  // Literal tokens: the engine data type of the literal (DT_INT, DT_DATE, ...).
  int dataType = 0;
  // Literal tokens: a typed null such as 00i (or NULL, whose type is VOID).
  bool isNull = false;
  // String and symbol literals: the unescaped content; other literals: same as text.
  std::string value;
  SourcePosition position;
  // Whether blanks or a comment separate this token from the one before it.
  bool spaceBefore = false;

  bool is(TokenKind k, const char* t) const { return kind == k && text == t; }
  bool isOperator(const char* t) const { return is(TokenKind::Operator, t); }
  bool isWord(const char* t) const { return is(TokenKind::Identifier, t); }
};

}  // namespace vlm::script
