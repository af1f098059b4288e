// The from clause: a table expression (optionally with an alias), or tables joined
// with inner, left, full and cross join ... on equalities of columns.
#include "engine/script/code_nodes.h"
#include "engine/script/sql_scan.h"
#include "engine/script/sql_statements.h"
#include "engine/sql/joins.h"

namespace vlm::script::sql_compile_detail {

// Raises a syntax error placed at `node`. The join helpers below call it while the statement is
// being compiled, so a malformed condition is refused before any table is opened.
void failAt(const SyntaxNode& node, const std::string& message) {
  throw SyntaxException("Syntax error at line " + std::to_string(node.position().line) + ", column " +
                        std::to_string(node.position().column) + ": " + message);
}

namespace sql_from_detail {

// A single table expression as the source. It is evaluated anew on every open, so each run sees
// the table its variable holds then.
class TableFrom : public FromCode {
 public:
  TableFrom(SourcePosition pos, ExprCode table, std::string qualifier)
      : FromCode(pos), table_(std::move(table)), qualifier_(std::move(qualifier)) {}
  QuerySource open(Frame& frame) const override {
    ConstantPtr v = table_->eval(frame);
    if (!v->isTable())
      throwAt(position(), "The from clause must give a table, not a " + getDataTypeName(v->getType()) + " " +
                              getDataFormName(v->getForm()));
    QuerySource out;
    out.table = v.as<Table>();
    out.table->refreshView();  // a live view reads the version current when the statement starts
    // Without hints the table is handed on whole and `whereApplied` is left untouched. With them,
    // only a table that is a ScanSource is replaced by the result of its scan.
    if (hints_) {
      if (auto* source = dynamic_cast<const ScanSource*>(out.table.get())) {
        ScanRequest request = scanRequest(*hints_, frame, *out.table);
        bool rowsMeetConditions = false;
        // The scan reports back through this pointer to a local, so the flag has to be read before
        // `open` returns.
        request.rowsMeetConditions = &rowsMeetConditions;
        out.table = source->scan(request);
        out.madeByQuery = true;
        // Both halves are needed: the scan must report that its rows meet the conditions, and
        // `whereIsEvery` must hold for the request that was sent.
        out.whereApplied = rowsMeetConditions && whereIsEvery(*hints_, request);
      }
    }
    if (!qualifier_.empty()) out.qualifiers.push_back(qualifier_);
    return out;
  }
  void setScanHints(std::shared_ptr<const ScanHints> hints) override { hints_ = std::move(hints); }

 private:
  ExprCode table_;
  std::string qualifier_;
  std::shared_ptr<const ScanHints> hints_;
};

// One side of an equality in a join condition: qualifier.name or a bare name.
struct ColumnName {
  std::string qualifier, name;
};

// The sides stand in written order, which need not be left table then right table; `open` sorts
// that out.
struct Equality {
  ColumnName a, b;
};

// Joins two sources that may be joins themselves. Equalities become two parallel lists of key
// columns, these become row pairs, and the pairs become one new table whose columns keep answering
// to the qualified names of their side.
class JoinFrom : public FromCode {
 public:
  JoinFrom(SourcePosition pos, JoinKind kind, FromPtr left, FromPtr right, std::vector<Equality> on, std::string rightName)
      : FromCode(pos), kind_(kind), left_(std::move(left)), right_(std::move(right)), on_(std::move(on)),
        rightName_(std::move(rightName)) {}

  QuerySource open(Frame& frame) const override {
    QuerySource left = left_->open(frame), right = right_->open(frame);
    // A shared table is joined as one consistent snapshot while other sessions change it.
    left.table = left.table->snapshot();
    right.table = right.table->snapshot();
    std::vector<ConstantPtr> leftKeys, rightKeys;
    for (const Equality& e : on_) {
      // The written order is tried first, then the swapped one. For t joined with u on u.id ==
      // t.ref, u.id is not found on the left, so t.ref becomes the left key and u.id the right
      // key. A bare name present in both tables is settled by the first try.
      INDEX la = find(left, e.a), rb = find(right, e.b);
      if (la >= 0 && rb >= 0) {
        leftKeys.push_back(left.table->getColumn(la));
        rightKeys.push_back(right.table->getColumn(rb));
        continue;
      }
      INDEX lb = find(left, e.b), ra = find(right, e.a);
      if (lb < 0 || ra < 0)
        throwAt(position(), "The join condition " + text(e.a) + " = " + text(e.b) +
                                " must compare a column of the left table with one of the right table");
      leftKeys.push_back(left.table->getColumn(lb));
      rightKeys.push_back(right.table->getColumn(ra));
    }
    INDEX nl = left.table->size(), nr = right.table->size();
    sql::RowPairs pairs;
    if (kind_ == JoinKind::Cross) {
      pairs = sql::crossJoinRows(nl, nr);
    } else {
      sql::KeyMatcher matcher(leftKeys, rightKeys, nl, nr);
      // Cross was handled above, so whatever is neither Inner nor Left here is a full join.
      sql::JoinType type = kind_ == JoinKind::Inner ? sql::JoinType::Inner
                                                    : (kind_ == JoinKind::Left ? sql::JoinType::Left : sql::JoinType::Full);
      pairs = sql::equiJoinRows(matcher, nl, nr, type);
    }
    leftKeys.clear();  // so that the joined table may share the left columns
    rightKeys.clear();
    sql::JoinLayout layout;
    // A right table known as u gives the prefix "u_". A right side that is itself a join has
    // neither qualifiers nor an operand name, and gets "right_".
    std::string prefix = right.qualifiers.empty() ? rightName_ : right.qualifiers[0];
    layout.rightPrefix = (prefix.empty() ? std::string("right") : prefix) + "_";
    sql::JoinedTable joined = sql::buildJoined(left.table, right.table, pairs, layout);
    QuerySource out;
    out.table = joined.table;
    out.madeByQuery = true;
    // `origin[c]` holds the side (0 for left) and the column's position there. Names are recorded
    // per column, not in `out.qualifiers`, because a qualifier now covers only some of the joined
    // columns.
    for (size_t c = 0; c < joined.origin.size(); ++c) {
      const QuerySource& side = joined.origin[c].first == 0 ? left : right;
      INDEX from = joined.origin[c].second;
      for (const std::string& q : side.qualifiers)
        out.qualified.push_back({q, side.table->getColumnName(from), static_cast<INDEX>(c)});
      // Carries names through nested joins: if a.x was column 3 of the inner result, it now points
      // to the column whose origin is 3 on that side.
      for (const auto& q : side.qualified)
        if (q.column == from) out.qualified.push_back({q.qualifier, q.name, static_cast<INDEX>(c)});
    }
    return out;
  }

 private:
  static std::string text(const ColumnName& c) { return c.qualifier.empty() ? c.name : c.qualifier + "." + c.name; }
  // The column a name stands for in one side of the join, or -1.
  static INDEX find(const QuerySource& side, const ColumnName& c) {
    if (c.qualifier.empty()) return side.table->getColumnIndex(c.name);
    for (const auto& q : side.qualified)
      if (q.qualifier == c.qualifier && q.name == c.name) return q.column;
    for (const std::string& q : side.qualifiers)
      if (q == c.qualifier) return side.table->getColumnIndex(c.name);
    // Not an error yet: `open` takes -1 as the sign to try the equality the other way round.
    return -1;
  }

  JoinKind kind_;
  FromPtr left_, right_;
  std::vector<Equality> on_;
  std::string rightName_;
};

// Accepts x and t.x only. A longer chain such as a.b.c is refused, since its target is a member
// access and not a plain name.
bool columnName(const ExprNode& node, ColumnName& out) {
  if (node.kind() == NodeKind::Name) {
    out.name = static_cast<const NameNode&>(node).name;
    return true;
  }
  if (node.kind() == NodeKind::Member) {
    auto& m = static_cast<const MemberNode&>(node);
    if (m.target->kind() != NodeKind::Name) return false;
    out.qualifier = static_cast<const NameNode&>(*m.target).name;
    out.name = m.member;
    return true;
  }
  return false;
}

// Flattens nested `and`s into `out` from left to right, so a == b and c == d gives two entries.
// Anything else, such as `or`, `<` or a literal operand, ends in the error, placed at the
// innermost offending node.
void equalities(const ExprNode& node, std::vector<Equality>& out) {
  if (node.kind() == NodeKind::Binary) {
    auto& b = static_cast<const BinaryNode&>(node);
    if (b.op == "and") {
      equalities(*b.left, out);
      equalities(*b.right, out);
      return;
    }
    Equality e;
    if (b.op == "==" && columnName(*b.left, e.a) && columnName(*b.right, e.b)) {
      out.push_back(e);
      return;
    }
  }
  failAt(node, "a join condition must be equalities of columns joined by 'and'");
}

// The name a table operand gives its columns: its alias, or the variable's name.
std::string operandName(const ExprNode& node) {
  if (node.kind() == NodeKind::Alias) return static_cast<const AliasNode&>(node).alias;
  if (node.kind() == NodeKind::Name) return static_cast<const NameNode&>(node).name;
  return std::string();
}

}  // namespace sql_from_detail

// Recurses through joins, giving a tree of JoinFrom nodes with TableFrom leaves.
FromPtr compileFrom(const ExprNode& node, Scope& scope, ExprCompiler& compiler) {
  using namespace sql_from_detail;
  if (node.kind() == NodeKind::Join) {
    auto& j = static_cast<const JoinNode&>(node);
    std::vector<Equality> on;
    if (j.on) equalities(*j.on, on);
    return new JoinFrom(node.position(), j.joinKind, compileFrom(*j.left, scope, compiler),
                        compileFrom(*j.right, scope, compiler), std::move(on), operandName(*j.right));
  }
  const ExprNode& table = node.kind() == NodeKind::Alias ? *static_cast<const AliasNode&>(node).expr : node;
  // The table is compiled as outside a query, so its names are not column references. An alias
  // replaces the variable's name as qualifier: with orders aliased o, o.qty resolves through it
  // but orders.qty does not.
  return new TableFrom(node.position(), compiler.compileExpr(table, scope, false), operandName(node));
}

}  // namespace vlm::script::sql_compile_detail
