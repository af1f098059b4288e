// The parser's entry points and token handling.
#include "engine/script/parser.h"

#include "engine/script/lexer.h"
#include "engine/script/parser_guards.h"
#include "engine/script/script_writer.h"
#include "engine_support/exceptions.h"

namespace vlm::script {

// The whole source is split into tokens up front. The loops below have no bounds checks and rely
// on the list ending with an End token.
Parser::Parser(std::string_view source) : tokens_(Lexer(source).tokenize()) {}

ObjectPtr<ProgramNode> Parser::parseScript(std::string_view source) { return Parser(source).parseProgram(); }

ExprPtr Parser::parseExpressionText(std::string_view source) { return Parser(source).parseSingleExpression(); }

// Only the treatment of line breaks changes; '=' still compares, as the defaults of Mode say.
Parser::Mode Parser::bracketMode() {
  Mode m;
  m.newlines = false;
  return m;
}

ObjectPtr<ProgramNode> Parser::parseProgram() {
  mode_ = Mode();
  SourcePosition start = cur().position;
  std::vector<NodePtr> statements;
  // Leading blank lines and ';' are dropped before the loop, so a script made only of these gives
  // a program without statements.
  skipSeparators();
  while (cur().kind != TokenKind::End) statements.push_back(parseStatementAndEnd());
  return new ProgramNode(start, std::move(statements));
}

ExprPtr Parser::parseSingleExpression() {
  // Line breaks are blanks in this mode, so those after the expression are passed over before the
  // test for End.
  mode_ = bracketMode();
  if (cur().kind == TokenKind::End) fail(cur(), "empty expression");
  ExprPtr e = parseArgument();
  if (cur().kind != TokenKind::End) unexpected(cur(), "end of expression");
  return e;
}

// ---- tokens ------------------------------------------------------------------------------

size_t Parser::effective() const {
  // Only looks ahead and leaves pos_ alone, so newlineBefore can still see a line break that cur()
  // passes over.
  size_t i = pos_;
  if (!mode_.newlines)
    while (tokens_[i].kind == TokenKind::Newline) ++i;
  return i;
}

const Token& Parser::peekAt(size_t n) const {
  // With a, a line break and ( ahead, peekAt(1) gives ( when line breaks are blanks and the line
  // break itself when they count. Asking beyond the last token gives End.
  size_t i = effective();
  while (n > 0 && tokens_[i].kind != TokenKind::End) {
    ++i;
    if (!mode_.newlines)
      while (tokens_[i].kind == TokenKind::Newline) ++i;
    --n;
  }
  return tokens_[i];
}

Token Parser::take() {
  size_t i = effective();
  Token t = tokens_[i];
  // End is never consumed, so cur() stays valid however often take is called. Line breaks that
  // effective() passed over are consumed together with the token.
  if (t.kind != TokenKind::End) pos_ = i + 1;
  lastTookBrace_ = t.isOperator("}");
  return t;
}

bool Parser::acceptOp(const char* op) {
  if (!cur().isOperator(op)) return false;
  take();
  return true;
}

bool Parser::acceptWord(const char* word) {
  if (!cur().isWord(word)) return false;
  take();
  return true;
}

Token Parser::expectOp(const char* op, const char* context) {
  if (!cur().isOperator(op)) {
    std::string expected = std::string("'") + op + "'";
    if (context) expected += std::string(" ") + context;
    unexpected(cur(), expected);
  }
  return take();
}

void Parser::expectWord(const char* word, const char* context) {
  if (!cur().isWord(word)) {
    std::string expected = std::string("'") + word + "'";
    if (context) expected += std::string(" ") + context;
    unexpected(cur(), expected);
  }
  take();
}

std::string Parser::expectName(const char* what) {
  const Token& t = cur();
  if (t.kind != TokenKind::Identifier) unexpected(t, what);
  if (isReservedWord(t.text)) fail(t, "'" + t.text + "' is a reserved word and cannot be used as " + what);
  return take().text;
}

// Works on pos_ directly, so it moves past line breaks in either mode.
void Parser::skipNewlines() {
  while (tokens_[pos_].kind == TokenKind::Newline) ++pos_;
}

void Parser::skipSeparators() {
  while (tokens_[pos_].kind == TokenKind::Newline || tokens_[pos_].isOperator(";")) ++pos_;
}

void Parser::fail(const Token& at, const std::string& message) const {
  throw SyntaxException(syntaxErrorText(at.position, message));
}

std::string Parser::describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::End: return "end of script";
    case TokenKind::Newline: return "end of line";
    default: return "'" + t.text + "'";
  }
}

void Parser::unexpected(const Token& at, const std::string& expected) const {
  // fail throws, so the line after this one is reached only with a text for what was expected.
  if (expected.empty()) fail(at, "unexpected " + describe(at));
  fail(at, "expected " + expected + " but found " + describe(at));
}

// Whether `t` (one of this parser's tokens) can start an operand; decides whether a
// '>' inside <...> compares or closes.
bool Parser::canBeginOperand(const Token& t) const {
  // The index is computed from the address, so t must be a reference into tokens_, as cur() and
  // peekAt give; the copy that take returns would yield a meaningless index.
  size_t index = static_cast<size_t>(&t - tokens_.data());
  switch (t.kind) {
    case TokenKind::Literal:
      return true;
    case TokenKind::Identifier: {
      static const char* const kNotOperands[] = {"as",   "from", "where", "group", "context", "pivot", "order",
                                                 "by",   "having", "limit", "asc", "desc",   "on",    "join",
                                                 "inner", "full", "cross", "when", "then",   "else",  "end",
                                                 "values", "set", "catch"};
      if (isWordOperator(t.text)) return false;
      for (const char* w : kNotOperands)
        if (t.text == w) return false;
      // In not in, not like, not ilike and not between, the not continues the operand on its left,
      // so it can't start one; before anything else it can. Reading index + 1 relies on End
      // following the last identifier.
      if (t.text == "not") {
        const Token& next = tokens_[index + 1];
        if (next.isWord("in") || next.isWord("like") || next.isWord("ilike") || next.isWord("between")) return false;
      }
      return true;
    }
    case TokenKind::Operator:
      return t.text == "(" || t.text == "[" || t.text == "{" || t.text == "-" || t.text == "!" || t.text == "@";
    default:
      return false;
  }
}

void Parser::checkTreeDepth(const SyntaxNode& node, const Token& at) const {
  // A tree of exactly kMaxTreeDepth levels still passes.
  if (node.depth() > kMaxTreeDepth) {
    fail(at, "expression is nested too deeply (more than " + std::to_string(kMaxTreeDepth) + " levels)");
  }
}

}  // namespace vlm::script
