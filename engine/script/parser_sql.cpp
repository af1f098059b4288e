// SQL statements: select, exec, update, delete and insert. Inside them line breaks
// are blanks and '=' compares, so a query may span lines.
#include "engine/script/parser.h"
#include "engine/script/parser_guards.h"
#include "engine/script/script_writer.h"

namespace vlm::script {

namespace parser_sql_detail {

// Parses the query statements into one node each. The statement methods switch to sqlMode, take
// their keyword and read clauses through atClause and acceptClause, which tell a clause word from
// an ordinary name by what follows it. Operands come from the expression parser, and lists of
// conditions, sort items and joined tables have their own helpers. The values of this enum are the
// order in which select and exec accept their clauses, so parseSelect can check the order with one
// comparison.
enum ClauseIndex { kWhere, kGrouping, kHaving, kOrder, kLimit };

// The names are looked up by ClauseIndex value, so the array must keep the order and length of
// that enum.
const char* clauseName(int index) {
  static const char* const kNames[] = {"where", "group by / context by / pivot by", "having", "order by", "limit"};
  return kNames[index];
}

}  // namespace parser_sql_detail

// Inside SQL statements line breaks are blanks and '=' compares; a '>' may still close
// an enclosing <...>.
Parser::Mode Parser::sqlMode() const {
  // Starts from the current mode instead of a fresh one, which is what keeps metaTop set inside an
  // enclosing MetaCode.
  Mode m = mode_;
  m.newlines = false;
  m.eqCompares = true;
  // A query inside an index, v[select ...], must not inherit the open slice ends of the brackets
  // around it.
  m.slices = false;
  return m;
}

// Whether the clause words stand at the current token. A word followed by an
// assignment ("limit = 10" on the next line) starts a new statement instead.
bool Parser::atClause(const char* first, const char* second) const {
  if (!cur().isWord(first)) return false;
  size_t after = 1;
  if (second) {
    if (!peekAt(1).isWord(second)) return false;
    after = 2;
  }
  const Token& next = peekAt(after);
  // With line breaks read as blanks, the next statement is visible from inside the query. In
  // "limit = 10" or "limit, x = 1, 2" the word is a variable, and the query ends before it.
  if (next.kind == TokenKind::Operator && (next.text == "=" || isCompoundAssignment(next.text) || next.text == ",")) {
    return false;
  }
  return true;
}

// On failure nothing is consumed, so callers can try one clause after another at the same token.
bool Parser::acceptClause(const char* first, const char* second) {
  if (!atClause(first, second)) return false;
  take();
  if (second) take();
  return true;
}

ExprPtr Parser::parseSelect() {
  using namespace parser_sql_detail;
  const Token keyword = cur();
  ModeGuard guard(*this, sqlMode());
  take();
  bool isExec = keyword.text == "exec";

  ExprPtr top;
  // "top" can also be a column: in "select top from t" the word 'from' behind it shows that no row
  // count is meant.
  if (cur().isWord("top") && !peekAt(1).isWord("from") && canBeginOperand(peekAt(1))) {
    take();
    // The count is one operand with its postfix forms. A full expression would read the '*' of
    // "select top 5 * from t" as a multiplication, and joined literals would turn "top 5 1" into
    // the vector 5 1.
    top = parsePostfix(parsePrimary(false, false));
  }
  if (cur().isWord("from")) fail(cur(), std::string("missing columns after '") + keyword.text + "'");
  std::vector<ExprPtr> columns;
  do {
    // '*' is a binary operator to the expression parser, so the column wildcard has to be caught
    // before parseArgument sees it.
    if (cur().isOperator("*")) {
      columns.push_back(new NameNode(take().position, "*"));
    } else {
      columns.push_back(parseArgument());
    }
  } while (acceptOp(","));
  if (!acceptClause("from")) unexpected(cur(), "'from' after the selected columns");
  ExprPtr from = parseFromClause();

  std::vector<ExprPtr> where;
  GroupingKind grouping = GroupingKind::None;
  std::vector<ExprPtr> groupBy;
  std::vector<OrderItem> csort;
  std::vector<ExprPtr> having;
  std::vector<OrderItem> orderBy;
  ExprPtr limitOffset;
  ExprPtr limit;
  // Lies below the first enum value, so whichever clause comes first passes the order check.
  int lastClause = -1;
  while (true) {
    // Copied before acceptClause moves on, so that errors point at the first word of the clause.
    const Token at = cur();
    int clause;
    if (acceptClause("where")) {
      clause = kWhere;
    } else if (acceptClause("group", "by")) {
      clause = kGrouping;
      grouping = GroupingKind::GroupBy;
    } else if (acceptClause("context", "by")) {
      clause = kGrouping;
      grouping = GroupingKind::ContextBy;
    } else if (acceptClause("pivot", "by")) {
      clause = kGrouping;
      grouping = GroupingKind::PivotBy;
    } else if (acceptClause("having")) {
      clause = kHaving;
    } else if (acceptClause("order", "by")) {
      clause = kOrder;
    } else if (acceptClause("limit")) {
      clause = kLimit;
    } else {
      break;
    }
    // 'where' after 'order by' compares 0 with 3 and fails. The three groupings share one value,
    // so 'group by' followed by 'context by' is reported as the same clause appearing twice.
    if (clause <= lastClause) {
      fail(at, clause == lastClause ? std::string("the '") + clauseName(clause) + "' clause appears twice"
                                    : std::string("'") + clauseName(clause) + "' must come before '" +
                                          clauseName(lastClause) + "'");
    }
    lastClause = clause;
    switch (clause) {
      case kWhere:
        where = parseConditions();
        break;
      case kGrouping:
        do groupBy.push_back(parseArgument());
        while (acceptOp(","));
        // 'csort' is read as a tail of the grouping list and has no place of its own in the clause
        // order.
        if (atClause("csort")) {
          if (grouping != GroupingKind::ContextBy) fail(cur(), "'csort' needs 'context by'");
          take();
          csort = parseOrderItems();
        }
        break;
      case kHaving:
        // The enforced order means that a grouping clause, if there is one, has been read by now.
        if (grouping == GroupingKind::None) fail(at, "'having' needs 'group by', 'context by' or 'pivot by'");
        having = parseConditions();
        break;
      case kOrder:
        orderBy = parseOrderItems();
        break;
      default:
        limit = parseExpression();
        // The first number is the count unless a comma follows, in which case it was the offset:
        // "limit 10, 5" gives offset 10 and limit 5.
        if (acceptOp(",")) {
          limitOffset = limit;
          limit = parseExpression();
        }
    }
  }
  return new SelectNode(keyword.position, isExec, top, std::move(columns), from, std::move(where), grouping,
                        std::move(groupBy), std::move(having), std::move(orderBy), limitOffset, limit,
                        std::move(csort));
}

// expr [asc|desc], ...
std::vector<OrderItem> Parser::parseOrderItems() {
  // 'asc' is consumed without setting anything; the item then keeps the default that OrderItem
  // gives to ascending.
  std::vector<OrderItem> items;
  do {
    OrderItem item;
    item.expr = parseExpression();
    if (acceptWord("desc")) {
      item.ascending = false;
    } else {
      acceptWord("asc");
    }
    items.push_back(item);
  } while (acceptOp(","));
  return items;
}

// Conditions separated by commas stay separate entries and are not joined with 'and' here. 'where'
// and 'having' both use this.
std::vector<ExprPtr> Parser::parseConditions() {
  std::vector<ExprPtr> conditions{parseExpression()};
  while (acceptOp(",")) conditions.push_back(parseExpression());
  return conditions;
}

// A table, a call such as lj(t1, t2, `id), or tables joined with join ... on.
ExprPtr Parser::parseFromClause() {
  // Joins lean left: "a join b on x join c on y" becomes (a join b) join c, with x on the inner
  // node and y on the outer one.
  ExprPtr left = parseTableOperand();
  JoinKind kind;
  while (true) {
    const Token at = cur();
    // kind has a meaning only when this returns true; acceptJoin may set it and still refuse.
    if (!acceptJoin(kind)) break;
    ExprPtr right = parseTableOperand();
    ExprPtr on;
    // A cross join has no condition, so its node gets a null 'on'.
    if (kind != JoinKind::Cross) {
      if (!acceptWord("on")) unexpected(cur(), "'on' and a join condition");
      on = parseExpression();
    }
    left = new JoinNode(at.position, kind, left, right, on);
    checkTreeDepth(*left, at);
  }
  return left;
}

ExprPtr Parser::parseTableOperand() {
  // The expression ends at 'as', 'on' or a join word, because none of them continues an operand or
  // is a binary operator.
  ExprPtr table = parseExpression();
  if (cur().isWord("as")) {
    take();
    table = new AliasNode(table->position(), table, expectName("a table alias after 'as'"));
  }
  return table;
}

// join, inner join, left [outer] join, full [outer] join, cross join
bool Parser::acceptJoin(JoinKind& kind) {
  const Token& t = cur();
  if (t.isWord("join")) {
    take();
    kind = JoinKind::Inner;
    return true;
  }
  size_t next = 1;
  if (t.isWord("inner") || t.isWord("cross")) {
    kind = t.text == "inner" ? JoinKind::Inner : JoinKind::Cross;
  } else if (t.isWord("left") || t.isWord("full")) {
    kind = t.text == "left" ? JoinKind::Left : JoinKind::Full;
    if (peekAt(1).isWord("outer")) next = 2;
  } else {
    return false;
  }
  // Nothing has been taken up to here, so a word such as "left" without 'join' behind it is left
  // untouched for the caller.
  if (!peekAt(next).isWord("join")) return false;
  // next is the index of 'join' seen from the current token, so next + 1 tokens go: two for "cross
  // join", three for "left outer join".
  for (size_t i = 0; i <= next; ++i) take();
  return true;
}

ExprPtr Parser::parseUpdate() {
  const Token keyword = cur();
  ModeGuard guard(*this, sqlMode());
  take();
  // Reads one operand with its postfix forms, so the table can be a name, a call or an indexed
  // value, but not a binary expression.
  ExprPtr table = parsePostfix(parsePrimary(false, false));
  if (!acceptClause("set")) unexpected(cur(), "'set' after the table of 'update'");
  std::vector<std::string> columns;
  std::vector<ExprPtr> values;
  do {
    // The column is read as a bare name, so the '=' behind it is the assignment although '='
    // compares in this mode. In "set a = b = c" the second '=' therefore compares b with c.
    columns.push_back(expectName("a column name"));
    expectOp("=", "after the column name");
    values.push_back(parseExpression());
  } while (acceptOp(","));
  // [from <table or join>] then where and context by, in either order, each once.
  ExprPtr from;
  if (acceptClause("from")) from = parseFromClause();
  std::vector<ExprPtr> where, contextBy;
  // The two clauses may come in either order, so the ranking used by parseSelect does not fit;
  // flags catch the repeats.
  bool sawWhere = false, sawContext = false;
  while (true) {
    const Token at = cur();
    if (acceptClause("where")) {
      if (sawWhere) fail(at, "the 'where' clause appears twice");
      sawWhere = true;
      where = parseConditions();
    } else if (acceptClause("context", "by")) {
      if (sawContext) fail(at, "the 'context by' clause appears twice");
      sawContext = true;
      do contextBy.push_back(parseArgument());
      while (acceptOp(","));
    } else {
      break;
    }
  }
  return new UpdateNode(keyword.position, table, std::move(columns), std::move(values), std::move(where), from,
                        std::move(contextBy));
}

ExprPtr Parser::parseDelete() {
  const Token keyword = cur();
  ModeGuard guard(*this, sqlMode());
  take();
  expectWord("from", "after 'delete'");
  ExprPtr table = parsePostfix(parsePrimary(false, false));
  std::vector<ExprPtr> where;
  // Without 'where' the node gets an empty condition list.
  if (acceptClause("where")) where = parseConditions();
  return new DeleteNode(keyword.position, table, std::move(where));
}

ExprPtr Parser::parseInsert() {
  const Token keyword = cur();
  ModeGuard guard(*this, sqlMode());
  take();
  expectWord("into", "after 'insert'");
  // parseName takes its first token unchecked, so the kind is tested here.
  if (cur().kind != TokenKind::Identifier) unexpected(cur(), "a table name");
  ExprPtr table = parseName();
  std::vector<std::string> columns;
  if (acceptOp("(")) {
    do columns.push_back(expectName("a column name"));
    while (acceptOp(","));
    expectOp(")", "to close the column list");
  }
  if (!acceptClause("values")) unexpected(cur(), "'values'");
  std::vector<std::vector<ExprPtr>> rows;
  do {
    expectOp("(", "to open a row of values");
    std::vector<ExprPtr> row{parseExpression()};
    while (acceptOp(",")) row.push_back(parseExpression());
    expectOp(")", "to close the row of values");
    // The count can be checked only against a written column list. With columns (a, b) a row (1,
    // 2, 3) fails with 3 values for 2 columns, reported at the 'insert' keyword.
    if (!columns.empty() && row.size() != columns.size()) {
      fail(keyword, "a row has " + std::to_string(row.size()) + " values for " + std::to_string(columns.size()) +
                        " columns");
    }
    rows.push_back(std::move(row));
  } while (acceptOp(","));
  return new InsertNode(keyword.position, table, std::move(columns), std::move(rows));
}

}  // namespace vlm::script
