/*
 * Sets up the syntax tree nodes for select, joins, update, delete and insert, and turns them back
 * into text in two forms. Each constructor moves its parts into the node and then hands the child
 * expressions to below. After that, write gives script text, passing most operands to the writer
 * with a precedence, while dump gives a nested, parenthesised form that names each clause. Both
 * walk the tree by calling the same method on the children, and share small helpers for where,
 * ordering and table operands. Optional clauses leave no trace in either form when they are
 * absent.
 */
#include "engine/script/sql_nodes.h"

#include "engine/script/script_writer.h"

namespace vlm::script {

namespace sql_nodes_detail {

// A table operand of a from clause: aliases and joins stand bare.
void writeTable(ScriptWriter& out, const ExprNode& table) {
  // A join on the left side comes back through JoinNode::write, so a chain such as a join b join c
  // is written flat.
  if (table.kind() == NodeKind::Alias || table.kind() == NodeKind::Join) {
    table.write(out);
  } else {
    out.operand(table, PREC_LOWEST);
  }
}

// Writes its own leading space and keyword, and nothing at all for no conditions, so callers need
// no check of their own.
void writeWhere(ScriptWriter& out, const std::vector<ExprPtr>& where) {
  if (where.empty()) return;
  out << " where ";
  out.list(where);
}

// The result brings its own leading space when there are conditions; callers append it directly,
// unlike dumpList, before which they add the space themselves.
std::string dumpWhere(const std::vector<ExprPtr>& where) { return where.empty() ? "" : " " + dumpList("where", where); }

void writeOrderItems(ScriptWriter& out, const std::vector<OrderItem>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out << ", ";
    out.operand(*items[i].expr, PREC_LOWEST);
    // Ascending is the default of OrderItem, so only desc is spelled out: a ascending and b
    // descending give "a, b desc".
    if (!items[i].ascending) out << " desc";
  }
}

// Unlike the script form, this names both directions and starts with a space. With head "order", a
// ascending and b descending give " (order (asc a) (desc b))", where a and b are the dumps of the
// expressions.
std::string dumpOrderItems(const char* head, const std::vector<OrderItem>& items) {
  std::string out = std::string(" (") + head;
  for (const auto& o : items) out += std::string(o.ascending ? " (asc " : " (desc ") + o.expr->dump() + ")";
  return out + ")";
}

// SelectNode::write asks for these words only when the grouping is not None, so the empty default
// does not reach the script.
const char* groupingWords(GroupingKind kind) {
  switch (kind) {
    case GroupingKind::GroupBy: return "group by";
    case GroupingKind::ContextBy: return "context by";
    case GroupingKind::PivotBy: return "pivot by";
    default: return "";
  }
}

}  // namespace sql_nodes_detail

// csort comes last among the parameters because it has a default in the header; the initialisers
// follow the order in which the members are declared.
SelectNode::SelectNode(SourcePosition pos, bool isExec, ExprPtr top, std::vector<ExprPtr> columns, ExprPtr from,
                       std::vector<ExprPtr> where, GroupingKind grouping, std::vector<ExprPtr> groupBy,
                       std::vector<ExprPtr> having, std::vector<OrderItem> orderBy, ExprPtr limitOffset, ExprPtr limit,
                       std::vector<OrderItem> csort)
    : ExprNode(NodeKind::Select, pos),
      isExec(isExec),
      top(std::move(top)),
      columns(std::move(columns)),
      from(std::move(from)),
      where(std::move(where)),
      grouping(grouping),
      groupBy(std::move(groupBy)),
      csort(std::move(csort)),
      having(std::move(having)),
      orderBy(std::move(orderBy)),
      limitOffset(std::move(limitOffset)),
      limit(std::move(limit)) {
  // The parameters share the members' names and have been moved from, so this-> is needed to reach
  // the stored children. An absent top, limit or offset is passed to below as a null pointer.
  below(this->top.get());
  below(this->columns);
  below(this->from.get());
  below(this->where);
  below(this->groupBy);
  below(this->having);
  for (const auto& o : this->orderBy) below(o.expr.get());
  for (const auto& o : this->csort) below(o.expr.get());
  below(this->limitOffset.get());
  below(this->limit.get());
}

void SelectNode::write(ScriptWriter& out) const {
  out << (isExec ? "exec" : "select");
  if (top) {
    out << " top ";
    // The columns follow the count with no keyword or comma between, so it is written at postfix
    // precedence, while the limit count that ends the statement takes the lowest.
    out.operand(*top, PREC_POSTFIX);
  }
  out << " ";
  out.arguments(columns);
  out << " from ";
  sql_nodes_detail::writeTable(out, *from);
  sql_nodes_detail::writeWhere(out, where);
  // All three groupings keep their keys in groupBy; the kind alone decides which keyword precedes
  // them.
  if (grouping != GroupingKind::None) {
    out << " " << sql_nodes_detail::groupingWords(grouping) << " ";
    out.arguments(groupBy);
  }
  if (!csort.empty()) {
    out << " csort ";
    sql_nodes_detail::writeOrderItems(out, csort);
  }
  if (!having.empty()) {
    out << " having ";
    out.list(having);
  }
  if (!orderBy.empty()) {
    out << " order by ";
    sql_nodes_detail::writeOrderItems(out, orderBy);
  }
  // The offset counts only together with a limit and comes first: offset 10 and count 5 give
  // "limit 10, 5".
  if (limit) {
    out << " limit ";
    if (limitOffset) {
      out.operand(*limitOffset, PREC_LOWEST);
      out << ", ";
    }
    out.operand(*limit, PREC_LOWEST);
  }
}

std::string SelectNode::dump() const {
  std::string out = isExec ? "(exec" : "(select";
  if (top) out += " (top " + top->dump() + ")";
  out += " " + dumpList("cols", columns);
  out += " (from " + from->dump() + ")";
  out += sql_nodes_detail::dumpWhere(where);
  if (grouping == GroupingKind::GroupBy) out += " " + dumpList("group", groupBy);
  if (grouping == GroupingKind::ContextBy) out += " " + dumpList("context", groupBy);
  if (grouping == GroupingKind::PivotBy) out += " " + dumpList("pivot", groupBy);
  if (!csort.empty()) out += sql_nodes_detail::dumpOrderItems("csort", csort);
  if (!having.empty()) out += " " + dumpList("having", having);
  if (!orderBy.empty()) out += sql_nodes_detail::dumpOrderItems("order", orderBy);
  // An offset adds a second element in front of the count: "(limit 10 5)" against "(limit 5)".
  if (limit) out += " (limit " + (limitOffset ? limitOffset->dump() + " " : std::string()) + limit->dump() + ")";
  return out + ")";
}

JoinNode::JoinNode(SourcePosition pos, JoinKind joinKind, ExprPtr left, ExprPtr right, ExprPtr on)
    : ExprNode(NodeKind::Join, pos), joinKind(joinKind), left(std::move(left)), right(std::move(right)), on(std::move(on)) {
  below(this->left.get());
  below(this->right.get());
  below(this->on.get());
}

// Used by write and dump alike, so a change of wording here alters both forms. Cross takes the
// default branch.
const char* JoinNode::joinWords(JoinKind kind) {
  switch (kind) {
    case JoinKind::Inner: return "inner join";
    case JoinKind::Left: return "left join";
    case JoinKind::Full: return "full join";
    default: return "cross join";
  }
}

void JoinNode::write(ScriptWriter& out) const {
  sql_nodes_detail::writeTable(out, *left);
  out << " " << joinWords(joinKind) << " ";
  sql_nodes_detail::writeTable(out, *right);
  // A cross join has a null condition, and then the text ends with the right table.
  if (on) {
    out << " on ";
    out.operand(*on, PREC_LOWEST);
  }
}

std::string JoinNode::dump() const {
  return "(" + std::string(joinWords(joinKind)) + " " + left->dump() + " " + right->dump() + (on ? " " + on->dump() : "") +
         ")";
}

UpdateNode::UpdateNode(SourcePosition pos, ExprPtr table, std::vector<std::string> columns, std::vector<ExprPtr> values,
                       std::vector<ExprPtr> where, ExprPtr from, std::vector<ExprPtr> contextBy)
    : ExprNode(NodeKind::Update, pos),
      table(std::move(table)),
      columns(std::move(columns)),
      values(std::move(values)),
      where(std::move(where)),
      from(std::move(from)),
      contextBy(std::move(contextBy)) {
  // The column names are plain strings, not nodes, so only the expressions go to below.
  below(this->table.get());
  below(this->values);
  below(this->where);
  below(this->from.get());
  below(this->contextBy);
}

void UpdateNode::write(ScriptWriter& out) const {
  out << "update ";
  out.operand(*table, PREC_POSTFIX);
  out << " set ";
  // Column i takes value i, and the loop runs over the columns, so values must hold at least as
  // many entries; dump relies on the same pairing.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out << ", ";
    out << columns[i] << " = ";
    out.operand(*values[i], PREC_LOWEST);
  }
  if (from) {
    out << " from ";
    sql_nodes_detail::writeTable(out, *from);
  }
  sql_nodes_detail::writeWhere(out, where);
  if (!contextBy.empty()) {
    out << " context by ";
    out.arguments(contextBy);
  }
}

std::string UpdateNode::dump() const {
  // The assignments are grouped under one set element: a = x, b = y gives "(set (a x) (b y))",
  // with x and y dumped in turn.
  std::string out = "(update " + table->dump() + " (set";
  for (size_t i = 0; i < columns.size(); ++i) out += " (" + columns[i] + " " + values[i]->dump() + ")";
  out += ")";
  if (from) out += " (from " + from->dump() + ")";
  out += sql_nodes_detail::dumpWhere(where);
  if (!contextBy.empty()) out += " " + dumpList("context", contextBy);
  return out + ")";
}

DeleteNode::DeleteNode(SourcePosition pos, ExprPtr table, std::vector<ExprPtr> where)
    : ExprNode(NodeKind::Delete, pos), table(std::move(table)), where(std::move(where)) {
  below(this->table.get());
  below(this->where);
}

void DeleteNode::write(ScriptWriter& out) const {
  out << "delete from ";
  out.operand(*table, PREC_POSTFIX);
  sql_nodes_detail::writeWhere(out, where);
}

std::string DeleteNode::dump() const { return "(delete " + table->dump() + sql_nodes_detail::dumpWhere(where) + ")"; }

InsertNode::InsertNode(SourcePosition pos, ExprPtr table, std::vector<std::string> columns,
                       std::vector<std::vector<ExprPtr>> rows)
    : ExprNode(NodeKind::Insert, pos), table(std::move(table)), columns(std::move(columns)), rows(std::move(rows)) {
  below(this->table.get());
  // The values are nested by row, so below is called once per row with that row's list.
  for (const auto& r : this->rows) below(r);
}

void InsertNode::write(ScriptWriter& out) const {
  out << "insert into ";
  out.operand(*table, PREC_POSTFIX);
  // Without a column list the parentheses are left out too, which stands for all columns in order.
  if (!columns.empty()) {
    out << " (";
    for (size_t i = 0; i < columns.size(); ++i) out << (i ? ", " : "") << columns[i];
    out << ")";
  }
  out << " values ";
  // Each row gets its own parentheses: two rows of two values give "values (1, 2), (3, 4)".
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out << ", ";
    out << "(";
    out.list(rows[r]);
    out << ")";
  }
}

std::string InsertNode::dump() const {
  std::string out = "(insert " + table->dump();
  if (!columns.empty()) {
    out += " (columns";
    for (const auto& c : columns) out += " " + c;
    out += ")";
  }
  // One row element per inserted row keeps the row boundaries visible in the dump.
  for (const auto& r : rows) out += " " + dumpList("row", r);
  return out + ")";
}

}  // namespace vlm::script
