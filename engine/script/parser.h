// The recursive-descent parser of engine script.
//
//   ObjectPtr<ProgramNode> program = Parser::parseScript("x = 1 2 3\nsum(x)");
//   ExprPtr filter = Parser::parseExpressionText("sourceType = 0 or sourceType = 1");
//
// Statements end at a line break or ';'. Inside brackets, and inside SQL statements,
// line breaks are blanks. Errors throw SyntaxException naming the line and column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/script/sql_nodes.h"
#include "engine/script/statements.h"
#include "engine/script/token.h"

namespace vlm::script {

// Deepest nesting of brackets, blocks and statements the parser accepts.
constexpr int kMaxNesting = 256;

class Parser {
 public:
  explicit Parser(std::string_view source);

  // A whole script.
  static ObjectPtr<ProgramNode> parseScript(std::string_view source);
  // One expression, as parseExpr takes it: '=' compares, aliases and queries are
  // allowed, and nothing may follow.
  static ExprPtr parseExpressionText(std::string_view source);

  ObjectPtr<ProgramNode> parseProgram();
  ExprPtr parseSingleExpression();

 private:
  // What the tokens mean where the parser stands.
  struct Mode {
    bool newlines = true;    // line breaks end statements (else they are blanks)
    bool eqCompares = true;  // '=' is a comparison (else it is left for assignment)
    bool metaTop = false;    // directly inside <...>: a '>' may close it
    bool slices = false;     // directly inside x[...]: a ':' may leave an end open
  };
  class ModeGuard;
  class DepthGuard;
  friend class ModeGuard;
  friend class DepthGuard;
  static Mode bracketMode();

  // ---- tokens (parser.cpp) ----------------------------------------------------------
  size_t effective() const;
  const Token& cur() const { return tokens_[effective()]; }
  // The n-th token after the current one (line breaks skipped as the mode says).
  const Token& peekAt(size_t n) const;
  bool newlineBefore() const { return tokens_[pos_].kind == TokenKind::Newline; }
  Token take();
  bool acceptOp(const char* op);
  bool acceptWord(const char* word);
  Token expectOp(const char* op, const char* context = nullptr);
  void expectWord(const char* word, const char* context = nullptr);
  std::string expectName(const char* what);
  void skipNewlines();
  void skipSeparators();
  [[noreturn]] void fail(const Token& at, const std::string& message) const;
  [[noreturn]] void unexpected(const Token& at, const std::string& expected = std::string()) const;
  static std::string describe(const Token& t);
  bool canBeginOperand(const Token& t) const;
  void checkTreeDepth(const SyntaxNode& node, const Token& at) const;

  // ---- statements (parser_statements.cpp) -------------------------------------------
  NodePtr parseStatement();
  void endStatement();
  // A statement of a script or block and its end. A syntax error after a first word
  // that is no keyword but looks like one (selct * from t) is reported at that word.
  NodePtr parseStatementAndEnd();
  void explainFirstWord(size_t start, size_t failedAt) const;
  NodePtr parseExpressionStatement();
  ObjectPtr<BlockNode> parseBlock();
  ExprPtr parseParenthesizedCondition(const char* keyword);
  NodePtr parseIf();
  NodePtr parseFor();
  NodePtr parseWhile();
  NodePtr parseDoWhile();
  NodePtr parseTry();
  NodePtr parseReturn();
  bool shareStatementAhead() const;
  bool dictionaryStatementAhead() const;
  NodePtr parseShare();
  NodePtr parseUndef();
  NodePtr parseClass();
  std::string parseTypeName();
  FunctionPtr parseFunction(bool named, bool isJit);
  FunctionPtr parseDecoratedFunction(bool named);

  // ---- expressions (parser_expressions.cpp) -----------------------------------------
  ExprPtr parseExpression();
  ExprPtr parseArgument();
  ExprPtr parseBinary(int minPrecedence);
  bool peekBinaryOperator(std::string& op, int& precedence, int& tokenCount) const;
  ExprPtr parseUnary();
  ExprPtr parsePrimary(bool negate = false, bool juxtapose = true);
  ExprPtr parsePostfix(ExprPtr base);
  ExprPtr parseLiterals(bool negate, bool juxtapose);
  LiteralPtr literalOf(const Token& t, bool negate) const;
  ExprPtr parseName();
  ExprPtr parseParenthesized();
  bool lambdaParamsAhead() const;
  // Whether the ':' at token index i starts a template call f:E(...).
  bool templateAt(size_t i) const;
  ExprPtr parseLambda();
  ExprPtr parseArray();
  ExprPtr parseDict();
  ExprPtr parseMetaCode();
  ExprPtr parseCaseWhen();
  std::vector<ExprPtr> parseCallArguments(const char* close);
  ExprPtr parseIndexItem();

  // ---- SQL (parser_sql.cpp) ------------------------------------------------------------
  Mode sqlMode() const;
  ExprPtr parseSelect();
  ExprPtr parseFromClause();
  ExprPtr parseTableOperand();
  bool atClause(const char* first, const char* second = nullptr) const;
  bool acceptClause(const char* first, const char* second = nullptr);
  bool acceptJoin(JoinKind& kind);
  std::vector<ExprPtr> parseConditions();
  std::vector<OrderItem> parseOrderItems();
  ExprPtr parseUpdate();
  ExprPtr parseDelete();
  ExprPtr parseInsert();

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  Mode mode_;
  int nesting_ = 0;
  // The last token taken, so that a statement ending in '}' needs no separator.
  bool lastTookBrace_ = false;
  bool statementErrorSeen_ = false;  // a statement has explained (or passed on) a syntax error
};

}  // namespace vlm::script
