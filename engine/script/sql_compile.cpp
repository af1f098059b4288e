// Compiling select and exec: each expression of a query is compiled for per-row (or
// per-group) evaluation, and, when it is made of operators over aggregates, group keys
// and constants, also in a lifted form that the grouped clauses evaluate once over one
// value per group (the aggregates then run for all groups at once by kernel).
#include "engine/script/sql_compile.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/functions/registry.h"
#include "engine/script/code_nodes.h"
#include "engine/script/compiler_scope.h"
#include "engine/script/sql_context.h"
#include "engine/script/sql_select.h"
#include "engine/script/sql_statements.h"
#include "engine/sql/table_building.h"

namespace vlm::script {

// ---- names ------------------------------------------------------------------------------------

bool isComparisonOperator(const std::string& op) { return binaryPrecedence(op) == PREC_COMPARE; }

// The fallback is handed over to the ColumnRef, so a name is compiled with both meanings and the
// choice between column and fallback is left to evaluation.
ExprCode columnReference(const NameNode& node, ExprCode fallback, bool preferVariable, bool topLevel) {
  return new ColumnRef(node.position(), node.name, std::move(fallback), preferVariable, topLevel);
}

ExprCode qualifiedColumnReference(const MemberNode& node, ExprCode fallback) {
  // The cast is unchecked, so callers must already know that the target is a plain name, as in
  // t.price. A member of any other expression must not be passed here.
  const auto& qualifier = static_cast<const NameNode&>(*node.target).name;
  return new QualifiedColumnRef(node.position(), qualifier, node.member, std::move(fallback));
}

namespace sql_compile_detail {

// Whether parameter `index` of a builtin takes a function; positions past the named
// parameters take what the last one takes.
bool takesFunction(const FunctionDef& callee, size_t index) {
  // Parameters are recognised by exact name, not by type. A builtin that takes a function under
  // another parameter name is not matched until that name is added to this list.
  static const char* const kFunctionParameters[] = {"func", "f", "function", "fprime", "fhess", "initFunc", "optr"};
  int count = callee.getParamCount();
  // With no named parameters nothing can be ruled out, so every position may take a function. The
  // early return also keeps count - 1 from becoming -1 below.
  if (count == 0) return true;
  // The index is clamped to the last parameter: with 3 parameters, argument 5 is judged by
  // parameter 2.
  const std::string& name = callee.getParam(std::min<int>(static_cast<int>(index), count - 1))->name;
  return std::any_of(std::begin(kFunctionParameters), std::end(kFunctionParameters),
                     [&](const char* p) { return name == p; });
}

}  // namespace sql_compile_detail

// The two lists are parallel: codes[i] must be compiled from nodes[i]. A null callee lets every
// bare name take a function. The setting is made on the compiled ColumnRef itself, and code of
// another class is left as it is.
void letNamesTakeFunctions(const std::vector<ExprPtr>& nodes, const std::vector<ExprCode>& codes,
                           const FunctionDef* callee) {
  for (size_t i = 0; i < nodes.size() && i < codes.size(); ++i)
    if (nodes[i]->kind() == NodeKind::Name && (!callee || sql_compile_detail::takesFunction(*callee, i)))
      if (auto* ref = dynamic_cast<ColumnRef*>(codes[i].get())) ref->takeFunctions();
}

// Builds the name recursively from the callee and the first argument only: sum(price) gives
// sum_price, wavg(p, q) gives wavg_p, and log(sum(x)) gives log_sum_x. An empty result means no
// name can be derived, as for a + b, and the caller must then supply one such as col0.
std::string derivedColumnName(const ExprNode& node) {
  switch (node.kind()) {
    case NodeKind::Alias: return static_cast<const AliasNode&>(node).alias;
    case NodeKind::Name: {
      const std::string& n = static_cast<const NameNode&>(node).name;
      // A namespace-qualified name or '*' gives no column name, which is why count(*) is named
      // just count.
      return n.find("::") == std::string::npos && n != "*" ? n : std::string();
    }
    case NodeKind::Member: return static_cast<const MemberNode&>(node).member;
    case NodeKind::Call: {
      auto& call = static_cast<const CallNode&>(node);
      if (call.callee->kind() != NodeKind::Name) return std::string();
      std::string name = static_cast<const NameNode&>(*call.callee).name;
      // Only the part after the last "::" is kept, so a::b::f(x) becomes f_x.
      if (name.find("::") != std::string::npos) name = name.substr(name.rfind("::") + 2);
      std::string arg = call.args.empty() ? std::string() : derivedColumnName(*call.args[0]);
      return arg.empty() ? name : name + "_" + arg;
    }
    default: return std::string();
  }
}

// ---- table(...) -------------------------------------------------------------------------------

namespace sql_compile_detail {

// The compiled form of a table(...) call. Arguments are evaluated from left to right and passed on
// together with the names taken from the syntax.
class TableCall : public Expr {
 public:
  TableCall(SourcePosition pos, std::vector<ExprCode> args, std::vector<std::string> names)
      : Expr(pos), args_(std::move(args)), names_(std::move(names)) {}
  ConstantPtr eval(Frame& frame) const override {
    std::vector<ConstantPtr> values;
    values.reserve(args_.size());
    for (const ExprCode& a : args_) values.push_back(a->eval(frame));
    // Only the building of the table is inside the try. Its errors carry no script position, so
    // they are thrown again at the call, while an error from evaluating an argument passes through
    // untouched.
    try {
      return sql::tableFromArguments(values, names_);
    } catch (const RuntimeException& e) {
      throwAt(position(), e.what());
    }
  }

 private:
  std::vector<ExprCode> args_;
  // Parallel to args_, with an empty string where the argument is neither aliased nor a bare name.
  std::vector<std::string> names_;
};

}  // namespace sql_compile_detail

// The names must come from the syntax nodes, as the compiled args no longer show aliases. For
// table(a, b * 2 as c, 5) they are "a", "c" and "". The args must be in the order of node.args.
ExprCode tableCall(const CallNode& node, std::vector<ExprCode> args) {
  std::vector<std::string> names;
  for (const ExprPtr& a : node.args) {
    if (a->kind() == NodeKind::Alias) names.push_back(static_cast<const AliasNode&>(*a).alias);
    else if (a->kind() == NodeKind::Name) names.push_back(static_cast<const NameNode&>(*a).name);
    else names.emplace_back();
  }
  return new sql_compile_detail::TableCall(node.position(), std::move(args), std::move(names));
}

// ---- query expressions ---------------------------------------------------------------------

namespace sql_compile_detail {

const SourcePosition kBuilt{};

bool isCountRows(const ExprNode& node) {
  if (node.kind() != NodeKind::Call) return false;
  auto& call = static_cast<const CallNode&>(node);
  return call.callee->kind() == NodeKind::Name && static_cast<const NameNode&>(*call.callee).name == "count" &&
         call.args.size() == 1 && call.args[0]->kind() == NodeKind::Name &&
         static_cast<const NameNode&>(*call.args[0]).name == "*";
}

// The builtin aggregate a call names (not hidden by a local of that name), or empty.
FunctionDefPtr aggregateOf(const CallNode& call, Scope& scope) {
  if (call.callee->kind() != NodeKind::Name) return FunctionDefPtr();
  const std::string& name = static_cast<const NameNode&>(*call.callee).name;
  // A local variable found in the scope hides the builtin, so a call through it is not treated as
  // an aggregate.
  if (scope.find(name) >= 0) return FunctionDefPtr();
  FunctionDefPtr fn = FunctionRegistry::instance().find(name);
  return fn && fn->isAggregate() ? fn : FunctionDefPtr();
}

// Searches the whole tree, so log(sum(x)) + 1 counts as containing an aggregate. The answer sets
// hasAggregate and also stops lift from accepting an aggregate nested in another.
bool containsAggregate(const ExprNode& node, Scope& scope) {
  if (isCountRows(node)) return true;
  if (node.kind() == NodeKind::Call && aggregateOf(static_cast<const CallNode&>(node), scope)) return true;
  // The method form, x.sum(), is found by its method name alone. lift has no case for method
  // calls, so such an expression is marked as an aggregate but gets only its per-row form.
  if (node.kind() == NodeKind::MethodCall) {
    FunctionDefPtr fn = FunctionRegistry::instance().find(static_cast<const MethodCallNode&>(node).method);
    if (fn && fn->isAggregate()) return true;
  }
  bool found = false;
  forEachChild(node, [&](const ExprNode& child) { found = found || containsAggregate(child, scope); });
  return found;
}

// These three operators do not work element by element (':' makes a pair, for instance), so they
// rule out both the row-wise mark and the lifted form.
bool isElementOperator(const std::string& op) { return op != ":" && op != ".." && op != "<-"; }

// Names, constants and element-wise operators only.
bool isRowWise(const ExprNode& node) {
  switch (node.kind()) {
    case NodeKind::Literal:
    case NodeKind::Value: return true;
    case NodeKind::Name: return static_cast<const NameNode&>(node).name != "*";
    case NodeKind::Member: return static_cast<const MemberNode&>(node).target->kind() == NodeKind::Name;
    case NodeKind::Unary: return isRowWise(*static_cast<const UnaryNode&>(node).operand);
    case NodeKind::Binary: {
      auto& b = static_cast<const BinaryNode&>(node);
      return isElementOperator(b.op) && isRowWise(*b.left) && isRowWise(*b.right);
    }
    // Any call ends up here, even an element-wise one such as abs(x), and so does a vector
    // literal, although lift accepts the latter.
    default: return false;
  }
}

// count(*) anywhere becomes the row count name, which the query context answers.
ExprPtr countRowsAsName(const ExprPtr& node);

// Compiles the expressions of one query against a single scope. It keeps only references, so the
// scope and the compiler must outlive it.
class QueryCompiler {
 public:
  QueryCompiler(Scope& scope, ExprCompiler& compiler) : scope_(scope), compiler_(compiler) {}

  // Yields the per-row code always and the lifted code when lift succeeds. For sum(x) / count(*) +
  // 1 the lifted tree is @agg0 / @agg1 + 1 with two leaves, while the per-row code keeps the sum
  // call and reads the row count by name.
  QueryExpr expr(const ExprNode& node) {
    const ExprNode& inner = node.kind() == NodeKind::Alias ? *static_cast<const AliasNode&>(node).expr : node;
    QueryExpr out;
    out.position = inner.position();
    out.perRow = compileInQuery(inner);
    out.rowWise = isRowWise(inner);
    out.hasAggregate = containsAggregate(inner, scope_);
    std::vector<AggregateLeaf> leaves;
    std::vector<std::string> names;
    ExprPtr lifted = lift(inner, leaves, names);
    // lift may have filled the lists before it met a part it can't handle. They are moved out only
    // on success, so a failed attempt leaves no stray leaves in the result.
    if (lifted) {
      out.lifted = compiler_.compileExpr(*lifted, scope_, true);
      out.leaves = std::move(leaves);
      out.liftedNames = std::move(names);
    }
    return out;
  }

  ExprCode compileInQuery(const ExprNode& node) {
    // The node is counted by reference and must already be owned elsewhere, because this temporary
    // pointer shares it. The cast does not lead to a change: the rewrite makes new nodes instead
    // of editing old ones.
    ExprPtr rewritten = countRowsAsName(ExprPtr(const_cast<ExprNode*>(&node)));
    return compiler_.compileExpr(*rewritten, scope_, true);
  }

  SelectColumn column(const ExprNode& node, size_t position) {
    SelectColumn c;
    if (node.kind() == NodeKind::Name && static_cast<const NameNode&>(node).name == "*") {
      // A star column has neither name nor code, so users must test star before they touch expr.
      c.star = true;
      return c;
    }
    c.name = derivedColumnName(node);
    // The position counts from 0 and includes stars and named columns: in select *, a + b the sum
    // is called col1.
    if (c.name.empty()) c.name = "col" + std::to_string(position);
    c.expr = expr(node);
    return c;
  }

  std::vector<SortKey> sortKeys(const std::vector<OrderItem>& items) {
    std::vector<SortKey> out;
    for (const OrderItem& item : items) out.push_back(SortKey{expr(*item.expr), item.ascending});
    return out;
  }

 private:
  // The expression with each aggregate leaf replaced by the name its values are bound
  // to; empty when the expression is not made of operators over leaves, names and
  // constants.
  ExprPtr lift(const ExprNode& node, std::vector<AggregateLeaf>& leaves, std::vector<std::string>& names) {
    ExprPtr self(const_cast<ExprNode*>(&node));
    switch (node.kind()) {
      case NodeKind::Literal:
      case NodeKind::VectorLiteral:
      case NodeKind::Value: return self;
      case NodeKind::Name: {
        const std::string& n = static_cast<const NameNode&>(node).name;
        if (n == "*") return ExprPtr();
        // Names are recorded as they occur, repeats included, and nothing here checks that they
        // are group keys.
        names.push_back(n);
        return self;
      }
      case NodeKind::Unary: {
        auto& u = static_cast<const UnaryNode&>(node);
        ExprPtr operand = lift(*u.operand, leaves, names);
        return operand ? ExprPtr(new UnaryNode(u.position(), u.op, operand)) : ExprPtr();
      }
      case NodeKind::Binary: {
        auto& b = static_cast<const BinaryNode&>(node);
        if (!isElementOperator(b.op)) return ExprPtr();
        ExprPtr left = lift(*b.left, leaves, names);
        // The right side is tried only when the left succeeded, so testing right alone covers a
        // failure on either side.
        ExprPtr right = left ? lift(*b.right, leaves, names) : ExprPtr();
        return right ? ExprPtr(new BinaryNode(b.position(), b.op, left, right)) : ExprPtr();
      }
      case NodeKind::Call: {
        auto& call = static_cast<const CallNode&>(node);
        AggregateLeaf leaf;
        if (isCountRows(node)) {
          // A row count has no argument to evaluate, so the leaf leaves fn and args empty and is
          // marked by countRows.
          leaf.function = "size";
          leaf.countRows = true;
        } else {
          FunctionDefPtr fn = aggregateOf(call, scope_);
          // A call that is not an aggregate ends the lift of the whole expression: log(sum(x)) has
          // only its per-row form.
          if (!fn) return ExprPtr();
          for (const ExprPtr& a : call.args)
            if (a->kind() == NodeKind::Omitted || containsAggregate(*a, scope_)) return ExprPtr();
          leaf.function = fn->getName();
          leaf.fn = fn;
          // Arguments are compiled for rows, not lifted, since they are the aggregate's input
          // before any grouping: in sum(p * q) the product is taken per row.
          for (const ExprPtr& a : call.args) leaf.args.push_back(compileInQuery(*a));
          letNamesTakeFunctions(call.args, leaf.args, fn.get());
        }
        // Numbered before the push, so the first leaf is @agg0. Equal aggregates are not merged:
        // sum(x) / sum(x) makes @agg0 and @agg1.
        leaf.binding = "@agg" + std::to_string(leaves.size());
        leaves.push_back(std::move(leaf));
        return new NameNode(node.position(), leaves.back().binding);
      }
      default: return ExprPtr();
    }
  }

  Scope& scope_;
  ExprCompiler& compiler_;
};

// Copies only the path down to a replaced count(*). An unchanged subtree comes back as the same
// pointer, which is how each parent knows whether it must be rebuilt: in 1 + count(*) the sum is
// new and the literal is shared.
ExprPtr countRowsAsName(const ExprPtr& node) {
  if (isCountRows(*node)) return new NameNode(node->position(), QueryContext::kRowCount);
  switch (node->kind()) {
    case NodeKind::Unary: {
      auto& u = static_cast<const UnaryNode&>(*node);
      ExprPtr operand = countRowsAsName(u.operand);
      return operand == u.operand ? node : ExprPtr(new UnaryNode(u.position(), u.op, operand));
    }
    case NodeKind::Binary: {
      auto& b = static_cast<const BinaryNode&>(*node);
      ExprPtr l = countRowsAsName(b.left), r = countRowsAsName(b.right);
      return l == b.left && r == b.right ? node : ExprPtr(new BinaryNode(b.position(), b.op, l, r));
    }
    case NodeKind::Call: {
      auto& c = static_cast<const CallNode&>(*node);
      std::vector<ExprPtr> args;
      bool changed = false;
      for (const ExprPtr& a : c.args) {
        args.push_back(countRowsAsName(a));
        changed = changed || args.back() != a;
      }
      return changed ? ExprPtr(new CallNode(c.position(), c.callee, std::move(args))) : node;
    }
    case NodeKind::Alias: {
      auto& a = static_cast<const AliasNode&>(*node);
      ExprPtr inner = countRowsAsName(a.expr);
      return inner == a.expr ? node : ExprPtr(new AliasNode(a.position(), inner, a.alias));
    }
    default: return node;
  }
}

}  // namespace sql_compile_detail

// ---- select ----------------------------------------------------------------------------------

namespace sql_compile_detail {

// An absent clause gives null code, which must be tested before evaluation. Present ones are
// compiled with false, unlike the query's row expressions, which pass true.
ExprCode optional(const ExprPtr& node, Scope& scope, ExprCompiler& compiler) {
  return node ? compiler.compileExpr(*node, scope, false) : ExprCode();
}

ExprCode compileSelect(const SelectNode& node, Scope& scope, ExprCompiler& compiler) {
  QueryCompiler q(scope, compiler);
  // The owning pointer releases the half-built code if a later clause fails to compile.
  ObjectPtr<SelectCode> code(new SelectCode(node.position()));
  code->isExec = node.isExec;
  code->from = compileFrom(*node.from, scope, compiler);
  // Works on the compiled from clause, so it has to follow compileFrom.
  attachScanHints(*code->from, node, scope, compiler);
  for (const ExprPtr& w : node.where) code->where.push_back(q.compileInQuery(*w));
  code->grouping = node.grouping;
  for (size_t i = 0; i < node.groupBy.size(); ++i) {
    SelectColumn key = q.column(*node.groupBy[i], i);
    // Must come before the key's code is used below, because a star column has none.
    if (key.star) failAt(*node.groupBy[i], "'*' can't be a grouping key");
    code->keys.push_back(std::move(key));
    // group by interval(time, step, fill): the result gets the missing buckets.
    const ExprNode* k = node.groupBy[i].get();
    // The alias is peeled off so that interval(t, 60, 0) as bucket is recognised too.
    if (k->kind() == NodeKind::Alias) k = static_cast<const AliasNode*>(k)->expr.get();
    if (node.grouping == GroupingKind::GroupBy && k->kind() == NodeKind::Call) {
      auto& call = static_cast<const CallNode&>(*k);
      if (call.callee->kind() == NodeKind::Name && static_cast<const NameNode&>(*call.callee).name == "interval" &&
          call.args.size() >= 3) {
        if (code->intervalKey >= 0) failAt(*k, "only one grouping key can be an interval");
        // One key is pushed per grouping item, so i is also the index into keys.
        code->intervalKey = static_cast<int>(i);
        // Step and fill are compiled outside the row context, while the time argument stays in the
        // key's own expression.
        code->intervalStep = compiler.compileExpr(*call.args[1], scope, false);
        code->intervalFill = compiler.compileExpr(*call.args[2], scope, false);
      } else if (call.callee->kind() == NodeKind::Name && call.args.size() == 1 &&
                 dynamic_cast<const StaticCall*>(code->keys.back().expr.perRow.get())) {
        // A builtin (no function of the session's) converting one value to a temporal type.
        static const std::unordered_map<std::string, int> conversions = {
            {"date", DT_DATE}, {"month", DT_MONTH}, {"minute", DT_MINUTE}, {"second", DT_SECOND}, {"datehour", DT_DATEHOUR}};
        auto to = conversions.find(static_cast<const NameNode&>(*call.callee).name);
        if (to != conversions.end()) {
          // For group by date(ts) the key keeps its code for date(ts) and also gets the code of ts
          // with DT_DATE, so the source values and the target type are both at hand.
          code->keys.back().convertedFrom = q.compileInQuery(*call.args[0]);
          code->keys.back().convertedType = to->second;
        }
      }
    }
  }
  if (node.grouping == GroupingKind::PivotBy && node.groupBy.size() < 2)
    failAt(node, "'pivot by' needs a row key and a column key");
  code->csort = q.sortKeys(node.csort);
  for (size_t i = 0; i < node.columns.size(); ++i) code->columns.push_back(q.column(*node.columns[i], i));
  // Having and the sort keys go through expr, so they can have a lifted form over groups; where
  // conditions get per-row code only.
  for (const ExprPtr& h : node.having) code->having.push_back(q.expr(*h));
  code->orderBy = q.sortKeys(node.orderBy);
  code->top = optional(node.top, scope, compiler);
  code->limitOffset = optional(node.limitOffset, scope, compiler);
  code->limit = optional(node.limit, scope, compiler);
  return code;
}

}  // namespace sql_compile_detail

ExprCode compileSqlStatement(const ExprNode& node, Scope& scope, ExprCompiler& compiler) {
  using namespace sql_compile_detail;
  switch (node.kind()) {
    case NodeKind::Select: return compileSelect(static_cast<const SelectNode&>(node), scope, compiler);
    case NodeKind::Update: return compileUpdate(static_cast<const UpdateNode&>(node), scope, compiler);
    case NodeKind::Delete: return compileDelete(static_cast<const DeleteNode&>(node), scope, compiler);
    case NodeKind::Insert: return compileInsert(static_cast<const InsertNode&>(node), scope, compiler);
    // A join node reaches this point when it is used as a statement or value of its own; inside a
    // query, compileFrom takes the from clause.
    default: failAt(node, "a join can only stand in the from clause of a query");
  }
}

}  // namespace vlm::script
