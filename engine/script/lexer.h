// The lexer of engine script: turns script text into tokens with positions.
//
// Literals are classified here by their written form alone (INT, LONG, DATE,
// TIMESTAMP, DURATION ...); turning their text into values is left to the value
// layer, so the lexer works without it. Errors throw SyntaxException with the line
// and column of the offending character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/script/token.h"

namespace vlm::script {

class Lexer {
 public:
  explicit Lexer(std::string_view source);
  // All tokens of the script, ending with one End token.
  std::vector<Token> tokenize();

 private:
  char peekChar(size_t ahead = 0) const;
  bool atEnd() const { return pos_ >= src_.size(); }
  void advance(size_t count = 1);
  SourcePosition here() const { return {line_, column_}; }
  [[noreturn]] void fail(const SourcePosition& at, const std::string& message) const;

  // A token of `kind` that starts at the current character.
  Token startToken(TokenKind kind, int dataType = 0) const;
  // Skips blanks and comments; true when a line break was among them.
  bool skipSpaceAndComments(bool& sawSpace);
  Token lexIdentifier();
  Token lexString();
  Token lexSymbol();
  Token lexOperator();
  // Numbers, temporal values, durations and typed nulls (lexer_numbers.cpp).
  Token lexNumber();
  size_t scanDigits();
  bool lexTimeOfDay(Token& token, size_t start, const SourcePosition& at, bool afterDate);
  void lexNumberSuffix(Token& token, size_t start, const SourcePosition& at, bool fractional);
  void finishLiteral(Token& token, size_t start, int dataType) const;

  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Whether `c` may appear inside a name (after its first character).
inline bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "Syntax error at line L, column C: message"
std::string syntaxErrorText(const SourcePosition& at, const std::string& message);

}  // namespace vlm::script
