// Expressions: operators by precedence climbing, postfix forms, literals, lambdas,
// containers and MetaCode.
#include "engine/script/parser.h"
#include "engine/script/parser_guards.h"
#include "engine/script/script_writer.h"
#include "engine/types/text_format.h"

namespace vlm::script {

// Turns the token stream into expression trees by recursive descent. parseExpression enters
// parseBinary at the lowest precedence, which climbs through the binary operators and fetches
// operands from parseUnary; that handles signs, lets parsePrimary choose a form by the first
// token, and hands the result to parsePostfix for calls, indexes and members. The methods share
// the token list, the read position and mode_, whose flags decide whether '=' compares, whether an
// open slice end is allowed and whether '>' may close a MetaCode. Bracketed parts change mode_
// through a ModeGuard, which also counts nesting.
ExprPtr Parser::parseExpression() { return parseBinary(PREC_APPEND); }

// An expression that may carry a column alias: `expr as name`.
ExprPtr Parser::parseArgument() {
  // The alias is looked for after the whole expression, so in "a + b as c" the name covers a + b
  // and not b alone.
  ExprPtr e = parseExpression();
  if (cur().isWord("as")) {
    take();
    const Token at = cur();
    std::string alias = expectName("an alias name after 'as'");
    e = new AliasNode(e->position(), e, alias);
    checkTreeDepth(*e, at);
  }
  return e;
}

// Finds the binary operator at the current token: its canonical text, precedence and
// the number of tokens it spans ("not in" spans two).
bool Parser::peekBinaryOperator(std::string& op, int& precedence, int& tokenCount) const {
  // Looks without consuming: parseBinary first compares the precedence with its minimum and then
  // takes tokenCount tokens itself.
  const Token& t = cur();
  tokenCount = 1;
  if (t.kind == TokenKind::Operator) {
    // With eqCompares off, '=' ends the expression here, which leaves it for
    // parseExpressionStatement to read as an assignment.
    if (t.text == "=" && !mode_.eqCompares) return false;
    // Directly inside <...>, a '>' that no operand follows on its line closes the
    // MetaCode.
    if (mode_.metaTop && (t.text == ">" || t.text == ">>")) {
      // This reads the raw next token, so a line break after '>' counts as "no operand follows"
      // even in modes where line breaks are blanks. In "<a > b>" the first '>' is followed by b
      // and compares; the second has no operand after it and closes.
      const Token& after = tokens_[effective() + 1];
      if (after.kind == TokenKind::Newline || !canBeginOperand(after)) return false;
    }
    op = canonicalBinaryOperator(t.text);
  } else if (t.kind == TokenKind::Identifier) {
    // Between two operands "not" is meaningful just as the first half of a two-word operator. On
    // any other word the expression ends before "not".
    if (t.text == "not") {
      const Token& next = peekAt(1);
      if (next.kind != TokenKind::Identifier ||
          !(next.text == "in" || next.text == "like" || next.text == "ilike" || next.text == "between")) {
        return false;
      }
      op = "not " + next.text;
      tokenCount = 2;
    } else if (isWordOperator(t.text)) {
      op = t.text;
    } else {
      return false;
    }
  } else {
    return false;
  }
  // op is already filled in when this returns false, so a caller must go by the return value and
  // not by op.
  precedence = binaryPrecedence(op);
  return precedence >= 0;
}

// The right side is parsed with precedence + 1, so an operator of equal rank is left to this loop
// and chains lean left. For 10 - 4 - 3 the recursive call returns 4 at the second '-', the loop
// builds (10 - 4), then subtracts 3 from it.
ExprPtr Parser::parseBinary(int minPrecedence) {
  ExprPtr left = parseUnary();
  while (true) {
    std::string op;
    int precedence = 0;
    int tokenCount = 0;
    if (!peekBinaryOperator(op, precedence, tokenCount) || precedence < minPrecedence) break;
    const Token opToken = cur();
    for (int i = 0; i < tokenCount; ++i) take();
    // After an operator the expression is plainly unfinished, so its right operand may stand on a
    // later line even where line breaks end statements.
    skipNewlines();
    ExprPtr right;
    // An open upper end, as in v[2:] or m[1:, 0], has no operand to parse; the OmittedNode keeps
    // the pair two-sided.
    if (op == ":" && mode_.slices && (cur().isOperator("]") || cur().isOperator(","))) {
      right = new OmittedNode(cur().position);
    } else {
      right = parseBinary(precedence + 1);
    }
    left = new BinaryNode(opToken.position, op, left, right);
    // A long chain such as a + b + c + ... makes the tree deeper in this loop without recursing,
    // so the nesting count of DepthGuard does not see it and the height is checked here.
    checkTreeDepth(*left, opToken);
  }
  return left;
}


// A sign applies to a unary operand and not to a whole binary expression, so -a + b is (-a) + b,
// while postfix forms bind tighter: -f(x) negates the result of the call.
ExprPtr Parser::parseUnary() {
  const Token t = cur();
  if (t.isOperator("-")) {
    // "-1" directly written is a negative literal (and may start a vector: -1 2 3).
    const Token& next = tokens_[effective() + 1];
    // The blank decides: "-1" becomes one negative literal, while "- 1" falls through to a
    // UnaryNode over the literal 1.
    if (next.kind == TokenKind::Literal && !next.isNull && isNumericLiteralType(next.dataType) && !next.spaceBefore) {
      take();
      return parsePostfix(parsePrimary(true));
    }
    take();
    // A run of signs recurses without opening a bracket, so no ModeGuard counts it; this guard
    // does.
    DepthGuard depth(*this, t);
    ExprPtr operand = parseUnary();
    return new UnaryNode(t.position, "-", operand);
  }
  if (t.isOperator("!") || t.isWord("not")) {
    take();
    DepthGuard depth(*this, t);
    ExprPtr operand = parseUnary();
    return new UnaryNode(t.position, "!", operand);
  }
  return parsePostfix(parsePrimary());
}

// negate reaches literals alone, as parseUnary sets it just when a numeric literal follows the
// sign. With juxtapose off a literal stays single, which the SQL statements need where another
// literal may follow an operand.
ExprPtr Parser::parsePrimary(bool negate, bool juxtapose) {
  const Token& t = cur();
  switch (t.kind) {
    case TokenKind::Literal:
      return parseLiterals(negate, juxtapose);
    case TokenKind::Identifier: {
      const std::string& w = t.text;
      // These three words arrive as identifiers but stand for values, so they are caught before
      // the reserved word and name branches.
      if (w == "true" || w == "false" || w == "NULL") return parseLiterals(false, juxtapose);
      if (w == "def") return parseFunction(false, false);
      if (w == "select" || w == "exec") return parseSelect();
      if (w == "update") return parseUpdate();
      if (w == "delete") return parseDelete();
      if (w == "insert") return parseInsert();
      if (w == "case" && peekAt(1).isWord("when")) return parseCaseWhen();
      // The arrow must be seen before the name is read, or parseName would take the parameter as
      // an ordinary name.
      if (peekAt(1).isOperator("->")) return parseLambda();
      if (isReservedWord(w)) unexpected(t);
      return parseName();
    }
    case TokenKind::Operator: {
      const std::string& op = t.text;
      // "(a, b)" is a list and "(a, b) -> a" a lambda; they differ only after the closing
      // parenthesis, hence the look ahead.
      if (op == "(") return lambdaParamsAhead() ? parseLambda() : parseParenthesized();
      if (op == "[") return parseArray();
      if (op == "{") return parseDict();
      // "<-" and "<<" reach this point as single tokens when a MetaCode starts with a minus or
      // another MetaCode; parseMetaCode splits them.
      if (op == "<" || op == "<-" || op == "<<") return parseMetaCode();
      if (op == "@") return parseDecoratedFunction(false);
      unexpected(t);
    }
    default:
      unexpected(t);
  }
}

// Takes its first token without looking at its kind, so the caller must have checked that it is an
// identifier. Qualified parts are joined into one name: a::b::c gives a single NameNode "a::b::c".
ExprPtr Parser::parseName() {
  Token t = take();
  std::string name = t.text;
  // module::name
  while (cur().isOperator("::") && !newlineBefore()) {
    take();
    name += "::" + expectName("a name after '::'");
  }
  return new NameNode(t.position, name);
}

// Literals written side by side on one line form a vector: 1 2 3, `a`b`c.
ExprPtr Parser::parseLiterals(bool negate, bool juxtapose) {
  const Token first = take();
  LiteralPtr head = literalOf(first, negate);
  if (!juxtapose) return head;
  std::vector<LiteralPtr> items{head};
  while (true) {
    // Reads the raw token instead of cur(), so a line break ends the vector even inside brackets
    // or a query, where cur() looks past it.
    const Token& next = tokens_[pos_];
    bool literalWord = next.isWord("true") || next.isWord("false") || next.isWord("NULL");
    if (next.kind != TokenKind::Literal && !literalWord) break;
    // The sign belongs to the first item alone: -1 2 3 is the vector (-1, 2, 3).
    items.push_back(literalOf(take(), false));
  }
  if (items.size() == 1) return head;
  return new VectorLiteralNode(first.position, std::move(items));
}

// Keeps a literal as text plus a type. NULL gets the type DT_VOID and the null flag, true and
// false become DT_BOOL.
LiteralPtr Parser::literalOf(const Token& t, bool negate) const {
  if (t.kind == TokenKind::Identifier) {
    if (t.text == "NULL") return new LiteralNode(t.position, DT_VOID, "NULL", true);
    return new LiteralNode(t.position, DT_BOOL, t.text);
  }
  // The lexer checked the fields' ranges; the calendar (30 February) is the value
  // parser's to check.
  if (!t.isNull && isTemporalType(t.dataType)) {
    long long v = text::parseTemporal(t.dataType, t.text);
    if (v == LONG_NULL || v == INT_NULL) fail(t, "invalid " + getDataTypeName(t.dataType) + " '" + t.text + "'");
  }
  // For strings and symbols the content is in the token's value; the other types, and nulls, keep
  // the text as written.
  bool quoted = t.dataType == DT_STRING || t.dataType == DT_SYMBOL;
  std::string text = quoted && !t.isNull ? t.value : t.text;
  // The sign becomes part of the literal's text, "1" turning into "-1", so no UnaryNode is needed.
  if (negate) text = "-" + text;
  return new LiteralNode(t.position, t.dataType, text, t.isNull);
}

// Each round wraps the tree built so far, so forms apply from left to right: f(1)[0] becomes an
// IndexNode whose base is the CallNode.
ExprPtr Parser::parsePostfix(ExprPtr base) {
  while (true) {
    // Postfix forms stay on the line of their operand.
    if (newlineBefore()) break;
    const Token t = cur();
    ExprPtr next;
    if (t.isOperator("(")) {
      std::vector<ExprPtr> args = parseCallArguments(")");
      next = new CallNode(base->position(), base, std::move(args));
    } else if (t.isOperator("[")) {
      Mode m = bracketMode();
      // Allows open slice ends while the indices are parsed; the guard ends with this branch, so
      // the flag does not leak into later postfix forms.
      m.slices = true;
      ModeGuard guard(*this, m);
      take();
      if (cur().isOperator("]")) fail(cur(), "missing index inside '[]'");
      std::vector<ExprPtr> indices{parseIndexItem()};
      while (acceptOp(",")) indices.push_back(parseIndexItem());
      expectOp("]", "to close the index");
      next = new IndexNode(base->position(), base, std::move(indices));
    } else if (t.isOperator(".")) {
      take();
      const Token nameToken = cur();
      if (nameToken.kind != TokenKind::Identifier || newlineBefore()) unexpected(nameToken, "a name after '.'");
      take();
      // An opening parenthesis on the same line makes this a method call; otherwise the name is a
      // plain member and a '(' on the next line is left alone.
      if (cur().isOperator("(") && !newlineBefore()) {
        std::vector<ExprPtr> args = parseCallArguments(")");
        next = new MethodCallNode(base->position(), base, nameToken.text, std::move(args));
      } else {
        next = new MemberNode(base->position(), base, nameToken.text);
      }
    } else if (t.isOperator("{") && !t.spaceBefore) {
      // A '{' after a blank is not taken as a partial application, so it can still open a block
      // behind an expression.
      std::vector<ExprPtr> args = parseCallArguments("}");
      next = new PartialNode(base->position(), base, std::move(args));
    } else if (t.isOperator(":") && !t.spaceBefore) {
      // f:E(x): a template letter and a call, all written without blanks.
      size_t i = effective();
      // When this is no template, the ':' stays unread and parseBinary can treat it as the pair
      // operator.
      if (!templateAt(i)) break;
      char letter = tokens_[i + 1].text[0];
      // Takes the ':' and the letter but leaves the '('. The next round reads it, so f:E(x) ends
      // up as a CallNode over a TemplateNode.
      take();
      take();
      next = new TemplateNode(base->position(), base, letter);
    } else {
      break;
    }
    checkTreeDepth(*next, t);
    base = next;
  }
  return base;
}

// Arguments of a call f(...) or of a partial application f{...}. In f{...} an empty
// place leaves that argument open; in a call, `*` stands for all columns (count(*)).
std::vector<ExprPtr> Parser::parseCallArguments(const char* close) {
  // Expects the current token to be the opening bracket. The guard is built before that token is
  // taken, so an error about too deep nesting points at the bracket.
  bool partial = std::string(close) == "}";
  ModeGuard guard(*this, bracketMode());
  take();  // the opening bracket
  std::vector<ExprPtr> args;
  // f() and f{} yield an empty list, not one omitted argument.
  if (acceptOp(close)) return args;
  while (true) {
    const Token& t = cur();
    // f{1,,3} gives 1, omitted, 3. A trailing comma also counts: in f{1,} the loop comes round
    // with '}' current and adds an omitted second argument.
    if (partial && (t.isOperator(",") || t.isOperator(close))) {
      args.push_back(new OmittedNode(t.position));
    } else if (!partial && t.isOperator("*") && (peekAt(1).isOperator(",") || peekAt(1).isOperator(close))) {
      args.push_back(new NameNode(take().position, "*"));
    } else {
      args.push_back(parseArgument());
    }
    if (acceptOp(close)) break;
    expectOp(",", (std::string("or '") + close + "' in the argument list").c_str());
  }
  return args;
}

// An index or a slice: i, a:b, a:, :b.
ExprPtr Parser::parseIndexItem() {
  // Handles just the form that begins with ':', since parseBinary needs a left operand; a:b and a:
  // go through parseExpression.
  const Token t = cur();
  if (t.isOperator(":")) {
    take();
    ExprPtr right;
    if (cur().isOperator("]") || cur().isOperator(",")) {
      right = new OmittedNode(cur().position);
    } else {
      right = parseBinary(PREC_PAIR + 1);
    }
    // Uses the same pair shape as a:b, so [:3] is (omitted : 3) and [:] has both sides omitted.
    return new BinaryNode(t.position, ":", new OmittedNode(t.position), right);
  }
  return parseExpression();
}

// A single expression is returned as it is, without a node for the parentheses. A comma turns the
// content into an ArrayNode.
ExprPtr Parser::parseParenthesized() {
  ModeGuard guard(*this, bracketMode());
  Token open = take();
  if (cur().isOperator(")")) fail(cur(), "empty parentheses");
  ExprPtr e = parseArgument();
  if (cur().isOperator(",")) {
    // (a, b, c) is the vector [a, b, c], as in "where sym in (`a, `b)".
    if (e->kind() == NodeKind::Alias) fail(cur(), "an alias cannot stand in a list");
    std::vector<ExprPtr> elements{e};
    while (acceptOp(",")) elements.push_back(parseExpression());
    e = new ArrayNode(open.position, std::move(elements));
  }
  expectOp(")", ("to close the '(' at line " + std::to_string(open.position.line) + ", column " +
                 std::to_string(open.position.column))
                    .c_str());
  return e;
}

// Whether "(a, b) ->" starts here.
bool Parser::lambdaParamsAhead() const {
  // Works on raw tokens and moves nothing, so it has to step over line breaks itself. It gives up
  // at the first token that does not fit "name, name, ...", and the End token fits nowhere, which
  // keeps the index within the list.
  size_t i = effective() + 1;
  auto skip = [&]() {
    while (tokens_[i].kind == TokenKind::Newline) ++i;
  };
  skip();
  if (!tokens_[i].isOperator(")")) {
    while (true) {
      if (tokens_[i].kind != TokenKind::Identifier) return false;
      ++i;
      skip();
      if (tokens_[i].isOperator(")")) break;
      if (!tokens_[i].isOperator(",")) return false;
      ++i;
      skip();
    }
  }
  ++i;
  // No line break is skipped here, so the arrow must follow the ')' on the same line.
  return tokens_[i].isOperator("->");
}

// x -> expr, (x, y) -> expr, () -> expr
ExprPtr Parser::parseLambda() {
  const Token start = cur();
  std::vector<ParamSpec> params;
  if (start.isOperator("(")) {
    // Covers the parameter list alone; the body is parsed under the mode that surrounds the
    // lambda.
    ModeGuard guard(*this, bracketMode());
    take();
    while (!cur().isOperator(")")) {
      if (!params.empty()) expectOp(",");
      const Token at = cur();
      ParamSpec p;
      p.name = expectName("a parameter name");
      for (const auto& q : params)
        if (q.name == p.name) fail(at, "duplicate parameter '" + p.name + "'");
      params.push_back(std::move(p));
    }
    take();
  } else {
    ParamSpec p;
    p.name = expectName("a parameter name");
    params.push_back(std::move(p));
  }
  expectOp("->");
  skipNewlines();
  // Starting from the current mode keeps flags such as metaTop, so a '>' can still close an
  // enclosing MetaCode after the body. Only '=' is changed: in x -> x = 1 it compares, even at the
  // start of a statement.
  Mode m = mode_;
  m.eqCompares = true;
  ModeGuard guard(*this, m);
  ExprPtr body = parseExpression();
  return new FunctionNode(start.position, "", std::move(params), NodePtr(body.get()), true, false);
}

// "[]" gives an ArrayNode without elements. After a comma another element is required.
ExprPtr Parser::parseArray() {
  ModeGuard guard(*this, bracketMode());
  Token open = take();
  std::vector<ExprPtr> elements;
  if (!acceptOp("]")) {
    elements.push_back(parseExpression());
    while (acceptOp(",")) elements.push_back(parseExpression());
    expectOp("]", "to close the vector");
  }
  return new ArrayNode(open.position, std::move(elements));
}

// {key: value, ...}
bool Parser::templateAt(size_t i) const {
  // All three tokens must touch the one before them, as in f:E(x). dictionaryStatementAhead uses
  // the same test, so both agree on which ':' belongs to a template.
  const Token& letter = tokens_[i + 1];
  // An identifier is never the last token (End follows), so i + 2 exists then.
  return tokens_[i].isOperator(":") && !tokens_[i].spaceBefore && letter.kind == TokenKind::Identifier &&
         letter.text.size() == 1 && !letter.spaceBefore && !TemplateNode::templateFunction(letter.text[0]).empty() &&
         tokens_[i + 2].isOperator("(") && !tokens_[i + 2].spaceBefore;
}

ExprPtr Parser::parseDict() {
  ModeGuard guard(*this, bracketMode());
  Token open = take();
  std::vector<ExprPtr> keys;
  std::vector<ExprPtr> values;
  if (!acceptOp("}")) {
    do {
      // Parsing the key above pair precedence keeps it from swallowing the ':' that separates it
      // from its value. Keys and values stay parallel, entry i of one belonging to entry i of the
      // other.
      keys.push_back(parseBinary(PREC_PAIR + 1));
      expectOp(":", "between a dictionary key and its value");
      values.push_back(parseExpression());
    } while (acceptOp(","));
    expectOp("}", "to close the dictionary");
  }
  return new DictNode(open.position, std::move(keys), std::move(values));
}

// <expr>: the '<' stands where an operand is expected, so it cannot be less-than.
ExprPtr Parser::parseMetaCode() {
  size_t i = effective();
  Token& open = tokens_[i];
  // The token may be rewritten below, so the node and the error message use this copy for the
  // original position.
  const Token openCopy = open;
  if (open.text == "<") {
    take();
  } else {
    // "<-x>" and "<<x>>": the first '<' opens, the rest stays for the body.
    pos_ = i;
    // The token is shortened in place and not consumed. For "<<x>>" the outer call leaves '<',
    // which the inner call takes; "<-x>" leaves '-' for parseUnary. The change stays in tokens_,
    // so going back over this token would read the shortened text.
    open.text = open.text.substr(1);
    open.position.column += 1;
    open.spaceBefore = false;
  }
  Mode m = bracketMode();
  m.metaTop = true;
  ModeGuard guard(*this, m);
  ExprPtr body = parseArgument();
  size_t j = effective();
  Token& close = tokens_[j];
  if (close.isOperator(">")) {
    take();
  } else if (close.isOperator(">>")) {
    // "<<x>>": this '>' closes the inner MetaCode, the other one the outer.
    pos_ = j;
    // The inner call leaves one '>' as the current token, which the outer call then finds and
    // takes.
    close.text = ">";
    close.position.column += 1;
    close.spaceBefore = false;
  } else {
    unexpected(close, "'>' to close the '<' at line " + std::to_string(openCopy.position.line) + ", column " +
                          std::to_string(openCopy.position.column));
  }
  return new MetaCodeNode(openCopy.position, NodePtr(body.get()));
}

ExprPtr Parser::parseCaseWhen() {
  Mode m = mode_;
  // Lets the branches spread over several lines up to 'end' without the line breaks ending the
  // expression.
  m.newlines = false;
  m.eqCompares = true;
  ModeGuard guard(*this, m);
  SourcePosition pos = take().position;
  std::vector<ExprPtr> conditions;
  std::vector<ExprPtr> values;
  ExprPtr otherwise;
  while (acceptWord("when")) {
    conditions.push_back(parseExpression());
    expectWord("then", "after the condition of 'when'");
    values.push_back(parseExpression());
  }
  if (conditions.empty()) unexpected(cur(), "'when'");
  // Without 'else' the pointer stays null, and the node is built with that null.
  if (acceptWord("else")) otherwise = parseExpression();
  expectWord("end", "to close 'case'");
  return new CaseWhenNode(pos, std::move(conditions), std::move(values), otherwise);
}

}  // namespace vlm::script
