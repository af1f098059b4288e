// Statements: assignment, control flow, functions, classes, share and undef.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/script/parser.h"
#include "engine/script/parser_guards.h"
#include "engine/script/script_writer.h"
#include "engine/util/edit_distance.h"

namespace vlm::script {

// Parses statements: the first token chooses the kind, and whatever matches no statement word
// becomes an expression or an assignment. parseStatement reads a statement without its separator,
// which lets parseIf look for 'else' behind it; parseStatementAndEnd adds the separator check and,
// on a syntax error, tries to explain a misspelt first word. parseBlock and parseClass loop until
// their closing brace, and parseFunction and the control statements call back into these methods
// for their bodies. The look-ahead helpers read tokens without consuming them.
NodePtr Parser::parseStatement() {
  const Token& t = cur();
  DepthGuard depth(*this, t);
  if (t.kind == TokenKind::Identifier) {
    const std::string& w = t.text;
    // Without a name behind it, 'def' is a function value and is left to the expression parser.
    if (w == "def" && peekAt(1).kind == TokenKind::Identifier) return parseFunction(true, false);
    if (w == "if") return parseIf();
    if (w == "for") return parseFor();
    if (w == "while") return parseWhile();
    if (w == "do") return parseDoWhile();
    if (w == "try") return parseTry();
    if (w == "return") return parseReturn();
    if (w == "class") return parseClass();
    if (w == "throw") {
      // The position is taken in a statement of its own because C++ does not fix the order in
      // which constructor arguments are evaluated; the keyword has to be consumed before the
      // expression is parsed.
      SourcePosition pos = take().position;
      return new ThrowNode(pos, parseExpression());
    }
    if (w == "break" || w == "continue") {
      SourcePosition pos = take().position;
      return new JumpNode(pos, w == "break" ? NodeKind::Break : NodeKind::Continue);
    }
    // share(t, "name") and undef(`x) are calls; the bare words start statements.
    if (w == "share" && shareStatementAhead()) return parseShare();
    if (w == "undef" && peekAt(1).kind == TokenKind::Identifier) return parseUndef();
    // parseIf and parseTry consume their own 'else' and 'catch', so meeting one here means that
    // nothing before it claims the word.
    if (w == "else" || w == "catch") fail(t, "'" + w + "' without a matching '" + (w == "else" ? "if" : "try") + "'");
  }
  if (t.isOperator("@")) return parseDecoratedFunction(true);
  if (t.isOperator("{") && !dictionaryStatementAhead()) return parseBlock();
  return parseExpressionStatement();
}

// A '{' that starts a statement opens a dictionary rather than a block when its first
// item is "key: value" followed by ',' or the closing '}': {`a: 1, `b: 2}. (A block
// whose only statement is a pair would compute nothing.)
bool Parser::dictionaryStatementAhead() const {
  // Scans raw tokens from behind the '{' and tracks bracket depth, so that commas and colons
  // inside nested brackets do not count. {`a: 1, `b: 2} meets a ':' and then a ',' and is a
  // dictionary; {x = 1} stops at '=' and is a block.
  size_t i = effective() + 1;
  while (tokens_[i].kind == TokenKind::Newline) ++i;
  int depth = 0;
  bool colon = false;
  for (; tokens_[i].kind != TokenKind::End; ++i) {
    const Token& t = tokens_[i];
    // A line that ends before a ':' was seen is a complete first statement, so this is a block.
    // Once the ':' is found, the value may go on over further lines.
    if (t.kind == TokenKind::Newline && depth == 0 && !colon) return false;
    if (t.kind != TokenKind::Operator) continue;
    if (t.text == "(" || t.text == "[" || t.text == "{") {
      ++depth;
    } else if (t.text == ")" || t.text == "]") {
      --depth;
    } else if (t.text == "}") {
      // At depth 0 this brace closes the '{' under test; deeper, it just closes a nested one. An
      // empty "{}" has no colon and so counts as a block.
      if (depth-- == 0) return colon;
    } else if (depth == 0) {
      if (t.text == ",") return colon;
      if (t.text == ";" || t.text == "=" || isCompoundAssignment(t.text)) return false;
      // The ':' in f:E(x) belongs to a template call and does not separate a key from a value.
      if (t.text == ":" && !templateAt(i)) colon = true;
    }
  }
  return false;
}

// A statement ends at a line break, ';', a closing '}' or the end of the script; a
// statement that ends with a block needs no separator before the next one.
void Parser::endStatement() {
  // Looks at the raw token, since a line break that cur() might pass over is exactly what ends a
  // statement.
  const Token& t = tokens_[pos_];
  if (t.kind == TokenKind::Newline || t.isOperator(";")) {
    skipSeparators();
    return;
  }
  // The '}' is not consumed; the loop in parseBlock or parseClass needs it to stop.
  if (t.kind == TokenKind::End || t.isOperator("}") || lastTookBrace_) return;
  unexpected(t, "the end of the statement (a new line or ';')");
}

namespace parser_statements_detail {

// The words that begin statements.
constexpr const char* kStatementWords[] = {"select", "exec", "update", "delete", "insert", "def", "if", "for",
                                           "while", "do", "try", "return", "class", "throw", "share", "undef"};

bool isStatementWord(const std::string& word) {
  return std::any_of(std::begin(kStatementWords), std::end(kStatementWords), [&](const char* k) { return word == k; });
}

// The statement word `word` is a slip of, or empty.
std::string nearStatementWord(const std::string& word) {
  // Very short words lie one edit away from short keywords, as "of" does from "if", and would give
  // misleading hints.
  if (word.size() < 3) return std::string();
  for (const char* keyword : kStatementWords) {
    std::string k = keyword;
    // Keywords of up to four letters allow one edit, longer ones two: "selct" is one edit from
    // "select". The first keyword in table order within its limit wins, even if a later one is
    // closer.
    size_t allowed = k.size() <= 4 ? 1 : 2;
    if (editDistance(word, k) <= allowed) return k;
  }
  return std::string();
}

}  // namespace parser_statements_detail

NodePtr Parser::parseStatementAndEnd() {
  // Remembered before parsing, because after a failure the read position has moved to where the
  // parser stopped.
  size_t start = effective();
  try {
    NodePtr statement = parseStatement();
    endStatement();
    return statement;
  } catch (const SyntaxException&) {
    // Only the innermost statement that fails is looked at.
    if (statementErrorSeen_) throw;
    // Errors pass outward through the statements of enclosing blocks, and each of those has this
    // handler. The flag keeps an outer statement from replacing the message of the inner one.
    statementErrorSeen_ = true;
    // Throws a better error of its own when it finds a likely slip; otherwise it returns and the
    // original error goes on.
    explainFirstWord(start, effective());
    throw;
  }
}

// The first word is taken for a slip when the statement fails after it and either
// something follows the word directly (selct a ..., retrun 5, udpate t ...) or the
// statement has the shape of a query (a 'from' follows).
void Parser::explainFirstWord(size_t start, size_t failedAt) const {
  using namespace parser_statements_detail;
  const Token& first = tokens_[start];
  // A failure at the first word itself says nothing about what follows it, and a correct keyword
  // cannot be the slip.
  if (first.kind != TokenKind::Identifier || failedAt <= start || isStatementWord(first.text)) return;
  bool query = false;
  // The range includes the token at which parsing failed, since that may be the 'from' itself.
  for (size_t i = start + 1; i <= failedAt && i < tokens_.size() && !query; ++i) query = tokens_[i].isWord("from");
  // An identifier is followed at least by the End token, so this index exists. In "retrun 5" the
  // first word is read as a name, the statement fails at 5, and the literal behind the word leads
  // to the hint 'return'.
  const Token& second = tokens_[start + 1];
  bool juxtaposed = second.kind == TokenKind::Identifier || second.kind == TokenKind::Literal;
  if (!query && !juxtaposed) return;
  std::string keyword = nearStatementWord(first.text);
  if (!keyword.empty()) fail(first, "'" + first.text + "' does not begin a statement (did you mean '" + keyword + "'?)");
  if (query) fail(first, "'" + first.text + "' does not begin a statement; a query begins with select, exec, update or delete");
}

NodePtr Parser::parseExpressionStatement() {
  const Token first = cur();
  std::vector<ExprPtr> targets;
  {
    // At the start of a statement '=' assigns.
    Mode m = mode_;
    // Without this, "a = 1" would be read as one comparison and the assignment below would not be
    // noticed.
    m.eqCompares = false;
    ModeGuard guard(*this, m);
    targets.push_back(parseExpression());
    // Several targets are collected before it is known whether an '=' follows; if none does, the
    // list is an error.
    while (acceptOp(",")) {
      skipNewlines();
      targets.push_back(parseExpression());
    }
  }
  const Token opToken = cur();
  bool assign = opToken.isOperator("=") || (opToken.kind == TokenKind::Operator && isCompoundAssignment(opToken.text));
  if (!assign) {
    if (targets.size() > 1) unexpected(opToken, "'=' after a list of assignment targets");
    return NodePtr(targets[0].get());
  }
  // Indexes, members and names can be assigned to, so "f(x) = 1" is refused. '*' is excluded
  // because the wildcard is stored as a NameNode as well.
  for (const auto& target : targets) {
    NodeKind k = target->kind();
    bool assignable = k == NodeKind::Index || k == NodeKind::Member ||
                      (k == NodeKind::Name && static_cast<const NameNode&>(*target).name != "*");
    if (!assignable) {
      // fail needs a token but the target has just a position, so the operator token is copied and
      // moved onto the target.
      Token at = opToken;
      at.position = target->position();
      fail(at, "cannot assign to '" + target->getScript() + "'");
    }
  }
  // Compound assignments take one target: "a, b += 1" is refused.
  if (opToken.text != "=" && targets.size() != 1) fail(opToken, "'" + opToken.text + "' takes a single target");
  take();
  skipNewlines();
  std::vector<ExprPtr> values;
  values.push_back(parseExpression());
  while (acceptOp(",")) {
    skipNewlines();
    values.push_back(parseExpression());
  }
  // A single value is accepted for several targets, as in "a, b = f()". Otherwise the counts must
  // match: "a, b, c = 1, 2" fails with 2 values for 3 targets.
  if (values.size() != 1 && values.size() != targets.size()) {
    fail(opToken, "cannot assign " + std::to_string(values.size()) + " values to " + std::to_string(targets.size()) +
                      " targets");
  }
  return new AssignNode(first.position, opToken.text, std::move(targets), std::move(values));
}

ObjectPtr<BlockNode> Parser::parseBlock() {
  // A fresh mode and not a copy of mode_: a function body inside call arguments would otherwise
  // inherit the brackets' rule that line breaks are blanks, and its statements would run together.
  Mode m;  // statements inside: line breaks separate them
  ModeGuard guard(*this, m);
  Token open = expectOp("{");
  std::vector<NodePtr> statements;
  skipSeparators();
  while (!cur().isOperator("}")) {
    // Caught here so that an unclosed block is reported with the place of its '{'.
    if (cur().kind == TokenKind::End) {
      fail(cur(), "missing '}' for the '{' at line " + std::to_string(open.position.line) + ", column " +
                      std::to_string(open.position.column));
    }
    // This also consumes the separators behind the statement, so the loop sees the next statement
    // or the '}'.
    statements.push_back(parseStatementAndEnd());
  }
  take();
  return new BlockNode(open.position, std::move(statements));
}

ExprPtr Parser::parseParenthesizedCondition(const char* keyword) {
  // Kept in a local variable so that the pointer from c_str() stays valid during the call below.
  std::string context = std::string("after '") + keyword + "'";
  ModeGuard guard(*this, bracketMode());
  expectOp("(", context.c_str());
  if (cur().isOperator(")")) fail(cur(), std::string("missing condition after '") + keyword + "'");
  ExprPtr condition = parseExpression();
  expectOp(")", "to close the condition");
  return condition;
}

NodePtr Parser::parseIf() {
  SourcePosition pos = take().position;
  ExprPtr condition = parseParenthesizedCondition("if");
  skipNewlines();
  // parseStatement leaves the separator in place, so both "if (a) b; else c" and an 'else' on the
  // next line can be handled below. A nested 'if' looks for its 'else' first, so an 'else' belongs
  // to the nearest one.
  NodePtr thenBranch = parseStatement();
  // "else" may follow on a later line, or after ';'.
  size_t saved = pos_;
  skipSeparators();
  NodePtr elseBranch;
  if (cur().isWord("else")) {
    take();
    skipNewlines();
    elseBranch = parseStatement();
  } else {
    // Gives the skipped separators back. In "if (a) b = 1", line break, "c = 2", endStatement must
    // still find that line break, or c would look like a stray token.
    pos_ = saved;
  }
  return new IfNode(pos, condition, thenBranch, elseBranch);
}

NodePtr Parser::parseFor() {
  SourcePosition pos = take().position;
  std::string variable;
  ExprPtr collection;
  {
    // The block around the loop head ends the bracket mode at the ')', so the body is parsed under
    // the statement's own mode.
    ModeGuard guard(*this, bracketMode());
    expectOp("(", "after 'for'");
    variable = expectName("a loop variable");
    expectWord("in", "after the loop variable");
    collection = parseExpression();
    expectOp(")", "to close the loop head");
  }
  skipNewlines();
  NodePtr body = parseStatement();
  return new ForNode(pos, variable, collection, body);
}

NodePtr Parser::parseWhile() {
  SourcePosition pos = take().position;
  ExprPtr condition = parseParenthesizedCondition("while");
  skipNewlines();
  NodePtr body = parseStatement();
  return new WhileNode(pos, condition, body);
}

NodePtr Parser::parseDoWhile() {
  SourcePosition pos = take().position;
  skipNewlines();
  NodePtr body = parseStatement();
  // 'while' may follow on a later line or after ';', and it is required, so nothing has to be
  // given back as in parseIf.
  skipSeparators();
  expectWord("while", "after the body of 'do'");
  ExprPtr condition = parseParenthesizedCondition("while");
  return new DoWhileNode(pos, body, condition);
}

NodePtr Parser::parseTry() {
  SourcePosition pos = take().position;
  skipNewlines();
  // Both parts go straight to parseBlock, so the braces are required and a single statement is not
  // accepted.
  NodePtr body = parseBlock();
  skipSeparators();
  expectWord("catch", "after the 'try' block");
  // Stays empty when 'catch' has no parenthesised name.
  std::string variable;
  if (cur().isOperator("(")) {
    ModeGuard guard(*this, bracketMode());
    take();
    variable = expectName("the name of the caught exception");
    expectOp(")");
  }
  skipNewlines();
  NodePtr handler = parseBlock();
  return new TryNode(pos, body, variable, handler);
}

NodePtr Parser::parseReturn() {
  SourcePosition pos = take().position;
  // Reads the raw token so that a line break ends the statement: a value must begin on the line of
  // 'return'. Without one the node gets a null expression.
  const Token& next = tokens_[pos_];
  if (next.kind == TokenKind::Newline || next.kind == TokenKind::End || next.isOperator(";") || next.isOperator("}")) {
    return new ReturnNode(pos, ExprPtr());
  }
  return new ReturnNode(pos, parseExpression());
}

// "share x as name" (also "share (expr) as name"), not the call share(t, "name").
bool Parser::shareStatementAhead() const {
  // Without a '(' this must be the statement. Otherwise the scan runs to the matching ')' and the
  // word behind it decides: "share (t) as x" is a statement, share(t, "x") a call.
  size_t i = effective() + 1;
  if (!tokens_[i].isOperator("(")) return true;
  int depth = 0;
  for (; tokens_[i].kind != TokenKind::End; ++i) {
    const Token& t = tokens_[i];
    if (t.kind != TokenKind::Operator) continue;
    if (t.text == "(" || t.text == "[" || t.text == "{") ++depth;
    if ((t.text == ")" || t.text == "]" || t.text == "}") && --depth == 0) break;
  }
  // Testing for End first keeps i + 1 within the token list when the parenthesis is not closed.
  return tokens_[i].kind != TokenKind::End && tokens_[i + 1].isWord("as");
}

NodePtr Parser::parseShare() {
  SourcePosition pos = take().position;
  // parseArgument would take "as name" as an alias of the value, so the plain expression is parsed
  // and 'as' is left for the next line.
  ExprPtr value = parseExpression();
  expectWord("as", "and the shared name after 'share'");
  const Token& t = cur();
  std::string name;
  // The name may be quoted or a bare word; a quoted one can be empty, which is refused below.
  if (t.kind == TokenKind::Literal && (t.dataType == DT_STRING || t.dataType == DT_SYMBOL) && !t.isNull) {
    name = take().value;
  } else {
    name = expectName("the shared name");
  }
  if (name.empty()) fail(t, "the shared name is empty");
  return new ShareNode(pos, value, name);
}

NodePtr Parser::parseUndef() {
  SourcePosition pos = take().position;
  std::vector<std::string> names{expectName("a name to undefine")};
  while (acceptOp(",")) names.push_back(expectName("a name to undefine"));
  return new UndefNode(pos, std::move(names));
}

NodePtr Parser::parseClass() {
  SourcePosition pos = take().position;
  std::string name = expectName("a class name");
  skipNewlines();
  std::vector<AttributeSpec> attributes;
  std::vector<FunctionPtr> methods;
  std::set<std::string> names;
  // Attributes and methods share one set of names, so a method cannot repeat an attribute's name
  // either.
  auto claim = [&](const Token& at, const std::string& member) {
    if (!names.insert(member).second) fail(at, "class '" + name + "' defines '" + member + "' twice");
  };
  // As in parseBlock, a fresh mode makes line breaks separate the members, whatever surrounds the
  // class.
  Mode m;
  ModeGuard guard(*this, m);
  expectOp("{", "to open the class body");
  skipSeparators();
  while (!cur().isOperator("}")) {
    const Token t = cur();
    if (t.kind == TokenKind::End) fail(t, "missing '}' at the end of class '" + name + "'");
    if (t.isWord("def") || t.isOperator("@")) {
      FunctionPtr method = t.isOperator("@") ? parseDecoratedFunction(true) : parseFunction(true, false);
      claim(t, method->name);
      methods.push_back(method);
    } else if (t.kind == TokenKind::Identifier) {
      std::string attribute = expectName("an attribute name");
      expectOp("::", "and a type after the attribute name");
      claim(t, attribute);
      attributes.push_back({attribute, parseTypeName()});
    } else {
      unexpected(t, "an attribute (name :: TYPE) or a method (def)");
    }
    // Attributes need a line break or ';' unless the class body ends; a method ends with its brace
    // and needs none.
    endStatement();
  }
  take();
  return new ClassNode(pos, name, std::move(attributes), std::move(methods));
}

// INT, DOUBLE[], DECIMAL64(2), or the name of a class.
std::string Parser::parseTypeName() {
  // The type is returned as text without checking that it exists: "INT" with brackets gives
  // "INT[]", and a scale gives "DECIMAL64(2)".
  std::string type = expectName("a type name");
  if (tokens_[pos_].isOperator("[") && tokens_[pos_ + 1].isOperator("]")) {
    take();
    take();
    type += "[]";
  } else if (tokens_[pos_].isOperator("(")) {
    ModeGuard guard(*this, bracketMode());
    take();
    const Token& scale = cur();
    // The scale must be a plain integer literal, so a name or a calculation is refused.
    if (scale.kind != TokenKind::Literal || scale.dataType != DT_INT || scale.isNull) unexpected(scale, "a decimal scale");
    type += "(" + take().text + ")";
    expectOp(")", "after the scale");
  }
  return type;
}

FunctionPtr Parser::parseFunction(bool named, bool isJit) {
  SourcePosition pos = take().position;  // def
  std::string name;
  if (named) {
    // named says which form the caller expects: a statement or class member must have a name, a
    // function inside an expression must not.
    name = expectName("a function name");
  } else if (cur().kind == TokenKind::Identifier) {
    fail(cur(), "a function written inside an expression has no name (write def (...) { ... })");
  }
  std::vector<ParamSpec> params;
  {
    ModeGuard guard(*this, bracketMode());
    expectOp("(", "to open the parameter list");
    std::set<std::string> seen;
    while (!cur().isOperator(")")) {
      if (!params.empty()) expectOp(",", "between parameters");
      ParamSpec p;
      // 'mutable' is a modifier just when a name follows; otherwise it is left to be read as the
      // parameter's name.
      if (cur().isWord("mutable") && peekAt(1).kind == TokenKind::Identifier) {
        take();
        p.isMutable = true;
      }
      const Token at = cur();
      p.name = expectName("a parameter name");
      if (!seen.insert(p.name).second) fail(at, "duplicate parameter '" + p.name + "'");
      // The '=' is taken right after the name, before any expression is parsed, so it introduces a
      // default value and does not compare.
      if (acceptOp("=")) p.defaultValue = parseExpression();
      params.push_back(std::move(p));
    }
    take();
  }
  skipNewlines();
  if (!cur().isOperator("{")) unexpected(cur(), "'{' to open the function body");
  // The parameter list's guard has ended, and parseBlock sets its own mode for the body.
  NodePtr body = parseBlock();
  return new FunctionNode(pos, name, std::move(params), body, false, isJit);
}

// @jit def f(...) { ... }: a compiled function.
FunctionPtr Parser::parseDecoratedFunction(bool named) {
  take();  // @
  const Token at = cur();
  std::string decorator = expectName("a decorator name");
  if (decorator != "jit") fail(at, "unknown decorator '@" + decorator + "' (only @jit is known)");
  skipNewlines();
  if (!cur().isWord("def")) unexpected(cur(), "'def' after '@jit'");
  // Even as a statement, "@jit def (x) { ... }" has no name, so the '(' behind 'def' selects the
  // unnamed form. Both calls pass true for isJit.
  if (named && !peekAt(1).isOperator("(")) return parseFunction(true, true);
  return parseFunction(false, true);
}

}  // namespace vlm::script
