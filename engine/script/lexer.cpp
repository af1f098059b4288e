/*
 * Splits script text into tokens in one forward pass, with no backtracking in the code here. The
 * main loop skips blanks and comments, emits at most one Newline token for them, then picks a
 * sub-lexer from the next character. The sub-lexers share the cursor, line and column, which move
 * together through advance, so positions stay right only if nothing else moves the cursor. Errors
 * leave as SyntaxException, and a successful pass ends with an End token.
 */
#include "engine/script/lexer.h"

#include <array>

#include "engine/types/data_type.h"
#include "engine_support/exceptions.h"

namespace vlm::script {

std::string syntaxErrorText(const SourcePosition& at, const std::string& message) {
  return "Syntax error at line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
         message;
}

Lexer::Lexer(std::string_view source) : src_(source) {}

// Past the end this gives '\0', which matches no name, digit or operator test, so lookahead needs
// no bounds checks of its own.
char Lexer::peekChar(size_t ahead) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }

// Stops at the end of the text, so a count that is too large is harmless. Columns count code
// points: a two-byte UTF-8 character moves the column by one.
void Lexer::advance(size_t count) {
  for (size_t i = 0; i < count && pos_ < src_.size(); ++i) {
    char c = src_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // UTF-8 continuation bytes do not start a new column.
      ++column_;
    }
  }
}

void Lexer::fail(const SourcePosition& at, const std::string& message) const {
  throw SyntaxException(syntaxErrorText(at, message));
}

std::vector<Token> Lexer::tokenize() {
  std::vector<Token> tokens;
  while (true) {
    bool sawSpace = false;
    // Taken before skipping, so a Newline token points to where the gap began: for "a // x"
    // followed by a line break, that is column 2 and not the start of the next line.
    SourcePosition breakAt = here();
    bool sawBreak = skipSpaceAndComments(sawSpace);
    // A run of line breaks is one separator; none is needed at the very start.
    if (sawBreak && !tokens.empty() && tokens.back().kind != TokenKind::Newline) {
      Token nl;
      nl.kind = TokenKind::Newline;
      nl.text = "\n";
      nl.position = breakAt;
      tokens.push_back(nl);
    }
    // Tested after the Newline is pushed, so "a" with a trailing line break gives Identifier,
    // Newline, End.
    if (atEnd()) break;
    char c = peekChar();
    Token token;
    if (isNameStart(c)) {
      token = lexIdentifier();
    } else if (isDigit(c)) {
      token = lexNumber();
    } else if (c == '"' || c == '\'') {
      token = lexString();
    } else if (c == '`') {
      token = lexSymbol();
    } else {
      token = lexOperator();
    }
    // Lets later stages tell "a -b" from "a - b", which otherwise have the same tokens.
    token.spaceBefore = sawSpace || sawBreak;
    tokens.push_back(std::move(token));
  }
  Token end;
  end.kind = TokenKind::End;
  end.position = here();
  tokens.push_back(end);
  return tokens;
}

bool Lexer::skipSpaceAndComments(bool& sawSpace) {
  bool sawBreak = false;
  while (!atEnd()) {
    char c = peekChar();
    if (c == '\n') {
      sawBreak = true;
      advance();
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      sawSpace = true;
      advance();
    } else if (c == '/' && peekChar(1) == '/') {
      // The line break itself is left for the next round of the loop, which records it as a break.
      sawSpace = true;
      while (!atEnd() && peekChar() != '\n') advance();
    } else if (c == '/' && peekChar(1) == '*') {
      SourcePosition start = here();
      sawSpace = true;
      advance(2);
      while (!(peekChar() == '*' && peekChar(1) == '/')) {
        if (atEnd()) fail(start, "unterminated comment");
        // A block comment that spans lines separates statements just as a plain line break does.
        if (peekChar() == '\n') sawBreak = true;
        advance();
      }
      advance(2);
    } else {
      break;
    }
  }
  return sawBreak;
}

// Must be called before any character of the token is consumed, because it records the current
// position.
Token Lexer::startToken(TokenKind kind, int dataType) const {
  Token token;
  token.kind = kind;
  token.dataType = dataType;
  token.position = here();
  return token;
}

Token Lexer::lexIdentifier() {
  Token token = startToken(TokenKind::Identifier);
  size_t start = pos_;
  while (isNameChar(peekChar())) advance();
  // Functions that change their argument in place end in '!' (append!); "x!=y" is
  // still a comparison.
  if (peekChar() == '!' && peekChar(1) != '=') advance();
  token.text = std::string(src_.substr(start, pos_ - start));
  token.value = token.text;
  return token;
}

// Keeps two forms: text is the source slice with its quotes and escapes, value is the decoded
// content. Either quote character may appear unescaped inside the other kind, and a raw line break
// is accepted as content.
Token Lexer::lexString() {
  Token token = startToken(TokenKind::Literal, DT_STRING);
  size_t start = pos_;
  char quote = peekChar();
  advance();
  std::string value;
  while (true) {
    if (atEnd()) fail(token.position, "unterminated string");
    char c = peekChar();
    if (c == quote) {
      advance();
      break;
    }
    if (c != '\\') {
      value.push_back(c);
      advance();
      continue;
    }
    SourcePosition escapeAt = here();
    // A backslash at the very end of the text gives '\0' here, which falls to the default case and
    // fails.
    char e = peekChar(1);
    switch (e) {
      case 'n': value.push_back('\n'); break;
      case 't': value.push_back('\t'); break;
      case 'r': value.push_back('\r'); break;
      case '0': value.push_back('\0'); break;
      case '\\': value.push_back('\\'); break;
      case '"': value.push_back('"'); break;
      case '\'': value.push_back('\''); break;
      default:
        // Refused rather than kept, so that "C:\temp" cannot silently hold a tab.
        fail(escapeAt, std::string("unknown escape sequence '\\") + (e ? std::string(1, e) : std::string()) +
                           "' in string (write '\\\\' for a backslash)");
    }
    // Skips the backslash and the escape letter together, so an escaped quote is never seen as the
    // closing one.
    advance(2);
  }
  token.text = std::string(src_.substr(start, pos_ - start));
  token.value = std::move(value);
  return token;
}

// The name may start with a digit, and may be empty: a lone backtick gives an empty value with "`"
// as its text.
Token Lexer::lexSymbol() {
  Token token = startToken(TokenKind::Literal, DT_SYMBOL);
  size_t start = pos_;
  advance();  // the backtick
  size_t nameStart = pos_;
  while (isNameChar(peekChar())) advance();
  token.value = std::string(src_.substr(nameStart, pos_ - nameStart));
  token.text = std::string(src_.substr(start, pos_ - start));
  return token;
}

namespace lexer_detail {
// Longest operators first, so that "<<" is not read as two "<".
constexpr std::array<const char*, 22> kTwoCharOperators = {
    "<<", ">>", "<=", ">=", "==", "!=", "<>", "&&", "||", "..", "->",
    "<-", "::", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "\\="};
constexpr std::string_view kOneCharOperators = "+-*/\\%<>=!&|^()[]{},;:.@";
}  // namespace lexer_detail

Token Lexer::lexOperator() {
  Token token = startToken(TokenKind::Operator);
  char c = peekChar();
  char d = peekChar(1);
  // The match ignores context, so "x<-1" gives "x", "<-", "1", while "x< -1" gives "x", "<", "-",
  // "1".
  for (const char* op : lexer_detail::kTwoCharOperators) {
    if (op[0] == c && op[1] == d) {
      token.text = op;
      advance(2);
      return token;
    }
  }
  if (lexer_detail::kOneCharOperators.find(c) != std::string_view::npos) {
    token.text = std::string(1, c);
    advance();
    return token;
  }
  // Converted to unsigned because char may be signed, which would make bytes above 0x7F negative.
  // Such bytes and control characters are reported by number, as one byte of a UTF-8 sequence is
  // not printable alone: 0xC3 shows as code 195.
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) fail(token.position, "unexpected character (code " + std::to_string(u) + ")");
  fail(token.position, std::string("unexpected character '") + c + "'");
}

}  // namespace vlm::script
