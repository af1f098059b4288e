// Queries built from values, and the builtins that evaluate MetaCode over a table:
//   sql(select, from, [where], [groupBy], [groupFlag=1], [csort], [ascSort], [having],
//       [orderBy], [ascOrder], [limit], [hint], [exec=false])      a query as MetaCode
//   sqlDelete(table, [where]), sqlUpdate(table, updates, [from], [where])
//   update!(table, colNames, newValues, [filter])                  update by MetaCode
//   wj(leftTable, rightTable, window, aggs, matchingCols, [rightMatchingCols])
//   pj(...)                                                         window joins
// groupFlag: 1 group by, 0 context by, 2 pivot by. A sort order is 1 (ascending) or 0
// (descending), one for all keys or one per key. limit is a count, or offset:count.
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/runtime/session.h"
#include "engine/script/code_nodes.h"
#include "engine/script/compiler.h"
#include "engine/script/interpreter.h"
#include "engine/script/meta_code.h"
#include "engine/script/sql_compile.h"
#include "engine/script/sql_context.h"
#include "engine/script/sql_nodes.h"
#include "engine/script/value_convert.h"
#include "engine/sql/join_support.h"
#include "engine/tables/shared_table_reads.h"
#include "engine/util/util.h"
#include "engine_support/logger.h"

namespace vlm::script::sql_builders {

using fnargs::throwArgument;

const SourcePosition kBuilt{};

bool given(const ConstantPtr& v) { return v && v->getType() != DT_VOID; }

// An argument at `index` when it is given and not null.
ConstantPtr argAt(const std::vector<ConstantPtr>& args, size_t index) {
  ConstantPtr v = fnargs::optionalArg(args, index);
  return given(v) ? v : ConstantPtr();
}

ExprPtr codeOf(const std::string& function, const std::string& param, const ConstantPtr& value) {
  auto* code = dynamic_cast<const MetaCode*>(value.get());
  if (!code || !code->getCode() || !code->getCode()->isExpression())
    throwArgument(function, function + ": " + param + " must be MetaCode of an expression.");
  return ExprPtr(static_cast<ExprNode*>(code->getCode().get()));
}

// MetaCode, a vector of MetaCode, or MetaCode of [a, b, ...]: the expressions.
std::vector<ExprPtr> codeList(const std::string& function, const std::string& param, const ConstantPtr& value) {
  std::vector<ExprPtr> out;
  if (!value) return out;
  if (value->isVector() && value->getType() == DT_ANY) {
    for (INDEX i = 0; i < value->size(); ++i) out.push_back(codeOf(function, param, value->get(i)));
    return out;
  }
  ExprPtr one = codeOf(function, param, value);
  if (one->kind() == NodeKind::Array) return static_cast<const ArrayNode&>(*one).elements;
  out.push_back(one);
  return out;
}

// The sort orders of `count` keys: 1 or true ascending, 0 or false descending.
std::vector<bool> orders(const std::string& function, const std::string& param, const ConstantPtr& value, size_t count) {
  std::vector<bool> out(count, true);
  if (!value) return out;
  if (value->getCategory() != LOGICAL && value->getCategory() != INTEGRAL)
    throwArgument(function, function + ": " + param + " must be 0 (descending) or 1 (ascending), one or one per key.");
  if (value->isScalar()) {
    std::fill(out.begin(), out.end(), value->getBool() != 0);
  } else {
    if (static_cast<size_t>(value->size()) != count)
      throwArgument(function, function + ": " + param + " must give one order per key.");
    for (size_t i = 0; i < count; ++i) out[i] = value->getBool(static_cast<INDEX>(i)) != 0;
  }
  return out;
}

std::vector<OrderItem> orderItems(const std::string& function, const char* keysParam, const ConstantPtr& keys,
                                  const char* orderParam, const ConstantPtr& order) {
  std::vector<ExprPtr> exprs = codeList(function, keysParam, keys);
  if (order && exprs.empty()) throwArgument(function, function + ": " + orderParam + " is given without " + keysParam + ".");
  std::vector<bool> ascending = orders(function, orderParam, order, exprs.size());
  std::vector<OrderItem> out;
  for (size_t i = 0; i < exprs.size(); ++i) out.push_back(OrderItem{exprs[i], ascending[i]});
  return out;
}

// The table of a built statement: a table value, MetaCode, or the name of a variable.
ExprPtr tableOperand(const std::string& function, const ConstantPtr& value) {
  if (!value) throwArgument(function, function + ": the table is missing.");
  if (value->isTable()) return new ValueNode(kBuilt, value);
  if (dynamic_cast<const MetaCode*>(value.get())) return codeOf(function, "the table", value);
  if (value->isScalar() && value->getCategory() == LITERAL) {
    std::string name = value->getString();
    if (!Util::isVariableCandidate(name))
      throwArgument(function, function + ": [" + name + "] is not the name of a table variable.");
    return new NameNode(kBuilt, name);
  }
  throwArgument(function, function + ": the table must be a table, MetaCode or a variable name.");
}

ExprPtr integerNode(long long v) {
  bool fits = v >= -INT32_MAX && v <= INT32_MAX;
  return new ValueNode(kBuilt, fits ? Util::createInt(static_cast<int>(v)) : Util::createLong(v));
}

ConstantPtr sqlFn(Heap*, std::vector<ConstantPtr>& args) {
  const std::string name = "sql";
  std::vector<ExprPtr> columns = codeList(name, "select", args[0]);
  if (columns.empty()) throwArgument(name, "sql: select must name at least one column.");
  ExprPtr from = tableOperand(name, args[1]);
  std::vector<ExprPtr> where = codeList(name, "where", argAt(args, 2));
  std::vector<ExprPtr> groupBy = codeList(name, "groupBy", argAt(args, 3));
  GroupingKind grouping = GroupingKind::None;
  if (!groupBy.empty()) {
    ConstantPtr flag = argAt(args, 4);
    long long f = flag ? fnargs::integerParam(name, "groupFlag", flag) : 1;
    if (f == 1) grouping = GroupingKind::GroupBy;
    else if (f == 0) grouping = GroupingKind::ContextBy;
    else if (f == 2) grouping = GroupingKind::PivotBy;
    else throwArgument(name, "sql: groupFlag must be 1 (group by), 0 (context by) or 2 (pivot by).");
  }
  std::vector<OrderItem> csort = orderItems(name, "csort", argAt(args, 5), "ascSort", argAt(args, 6));
  if (!csort.empty() && grouping != GroupingKind::ContextBy) throwArgument(name, "sql: csort needs groupBy with groupFlag 0 (context by).");
  std::vector<ExprPtr> having = codeList(name, "having", argAt(args, 7));
  if (!having.empty() && grouping == GroupingKind::None) {
    // A having clause keeps or drops groups; without groupBy there are none, so it
    // has nothing to act on and the query keeps every row the where clause keeps.
    // Callers that build queries positionally rely on this; the log says so.
    if (log_inst.enabled(LOG_WARNING))
      log_inst.print(LOG_WARNING, "sql: having is ignored without groupBy.");
    having.clear();
  }
  std::vector<OrderItem> orderBy = orderItems(name, "orderBy", argAt(args, 8), "ascOrder", argAt(args, 9));
  ExprPtr limitOffset, limit;
  if (ConstantPtr l = argAt(args, 10)) {
    if (l->getCategory() != INTEGRAL || !(l->isScalar() || l->size() == 2))
      throwArgument(name, "sql: limit must be a count or offset:count.");
    if (l->isScalar()) {
      limit = integerNode(l->getLong());
    } else {
      limitOffset = integerNode(l->getLong(0));
      limit = integerNode(l->getLong(1));
    }
  }
  ConstantPtr execArg = argAt(args, 12);
  bool isExec = execArg ? fnargs::boolParam(name, "exec", execArg) : false;
  return ConstantPtr(new MetaCode(new SelectNode(kBuilt, isExec, ExprPtr(), std::move(columns), from, std::move(where),
                                                 grouping, std::move(groupBy), std::move(having), std::move(orderBy),
                                                 limitOffset, limit, std::move(csort))));
}

ConstantPtr sqlDeleteFn(Heap*, std::vector<ConstantPtr>& args) {
  return ConstantPtr(new MetaCode(new DeleteNode(kBuilt, tableOperand("sqlDelete", args[0]),
                                                 codeList("sqlDelete", "where", argAt(args, 1)))));
}

// The columns and values of `col = value` updates given as aliased MetaCode.
void updatesOf(const std::string& function, const ConstantPtr& updates, std::vector<std::string>& columns,
               std::vector<ExprPtr>& values) {
  for (const ExprPtr& e : codeList(function, "updates", updates)) {
    if (e->kind() != NodeKind::Alias)
      throwArgument(function, function + ": each update must name its column, as in <expr as column> or sqlColAlias.");
    columns.push_back(static_cast<const AliasNode&>(*e).alias);
    values.push_back(static_cast<const AliasNode&>(*e).expr);
  }
  if (columns.empty()) throwArgument(function, function + ": updates must give at least one column.");
}

ConstantPtr sqlUpdateFn(Heap*, std::vector<ConstantPtr>& args) {
  const std::string name = "sqlUpdate";
  std::vector<std::string> columns;
  std::vector<ExprPtr> values;
  updatesOf(name, args[1], columns, values);
  // The from clause: a table, MetaCode of a table expression such as <lsj(t, t2, `id)>,
  // or a variable name; its row i stands for row i of the updated table.
  ConstantPtr from = argAt(args, 2);
  return ConstantPtr(new MetaCode(new UpdateNode(kBuilt, tableOperand(name, args[0]), std::move(columns),
                                                 std::move(values), codeList(name, "where", argAt(args, 3)),
                                                 from ? tableOperand(name, from) : ExprPtr())));
}

ConstantPtr updateInPlaceFn(Heap* heap, std::vector<ConstantPtr>& args) {
  const std::string name = "update!";
  TablePtr table = sql::tableArg(name, "table", args[0]);
  std::vector<std::string> columns = sql::textList(name, "colNames", args[1]);
  std::vector<ExprPtr> values = codeList(name, "newValues", args[2]);
  if (values.size() != columns.size()) throwArgument(name, "update!: newValues must give one value per column name.");
  ObjectPtr<UpdateNode> update(new UpdateNode(kBuilt, new ValueNode(kBuilt, table), std::move(columns), std::move(values),
                                              codeList(name, "filter", argAt(args, 3))));
  Interpreter::evaluate(heap, *update);
  return table;
}

// ---- window joins ------------------------------------------------------------------------------

// The bounds of each left row's window: its time plus the first and the second value of
// the window pair (integers in the time's unit, or durations).
std::vector<long double> shiftedTimes(const std::string& function, const ConstantPtr& times, const ConstantPtr& by,
                                      bool floating) {
  INDEX n = times->size();
  std::vector<long double> out(n);
  if (n == 0) return out;
  if (!floating && by->isScalar() && by->getCategory() == INTEGRAL && !by->isNull()) {
    // A count of the time's unit: added here, where the sum cannot overflow (an add of
    // the values would wrap a bound far beyond the times round to the other side).
    std::vector<long long> t(n);
    times->getLong(0, n, t.data());
    const long long shift = by->getLong();
    for (INDEX i = 0; i < n; ++i)
      out[i] = isNullValue(t[i]) ? static_cast<long double>(t[i]) : static_cast<long double>(t[i]) + shift;
    return out;
  }
  ConstantPtr shifted = OperatorImp::add(times, by);
  if (floating) {
    std::vector<double> v(n);
    shifted->getDouble(0, n, v.data());
    for (INDEX i = 0; i < n; ++i) out[i] = v[i];
  } else {
    std::vector<long long> v(n);
    shifted->getLong(0, n, v.data());
    for (INDEX i = 0; i < n; ++i) out[i] = v[i];
  }
  return out;
}

ConstantPtr windowJoin(const std::string& name, bool prevailing, Heap* heap, std::vector<ConstantPtr>& args) {
  // The aggregates run script, so the call holds no table lock: a shared table is read
  // as one consistent view.
  TablePtr left = sql::tableArg(name, "leftTable", consistentRead(args[0]));
  TablePtr right = sql::tableArg(name, "rightTable", consistentRead(args[1]));
  const ConstantPtr& window = args[2];
  if (!(window->isPair() || (window->isVector() && window->size() == 2)))
    throwArgument(name, name + ": window must be a pair such as -5:0 (in the time's unit), or two durations such as [-5s, 0s].");
  std::vector<ExprPtr> aggs = codeList(name, "aggs", args[3]);
  if (aggs.empty()) throwArgument(name, name + ": aggs must give at least one aggregate.");
  sql::JoinKeys keys = sql::joinKeys(name, left, right, args[4], fnargs::optionalArg(args, 5));
  sql::TimeMatcher matcher = sql::timeMatcher(*left, *right, keys);
  ConstantPtr leftTime = left->getColumn(keys.left.back());
  std::vector<long double> starts = shiftedTimes(name, leftTime, window->get(0), matcher.floatingTimes());
  std::vector<long double> stops = shiftedTimes(name, leftTime, window->get(1), matcher.floatingTimes());
  std::vector<ExprCode> code;
  for (const ExprPtr& a : aggs) code.push_back(Compiler::compileQueryExpression(*a));
  std::vector<std::vector<ConstantPtr>> results(aggs.size());
  Frame frame;
  frame.heap = heap;
  QueryContext ctx(right);
  ctx.showRows(matcher.sortedRight());
  {
    QueryScope scope(frame, &ctx);
    for (INDEX l = 0; l < left->size(); ++l) {
      INDEX lo = 0, hi = 0;
      matcher.window(l, starts[l], stops[l], prevailing, lo, hi);
      ctx.enterRange(lo, hi);
      for (size_t a = 0; a < code.size(); ++a) {
        ConstantPtr v = code[a]->eval(frame);
        if (!v->isScalar()) throwArgument(name, name + ": each aggregate must give one value per window.");
        results[a].push_back(v);
      }
    }
    ctx.leaveRange();
  }
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < left->columns(); ++c) {
    names.push_back(left->getColumnName(c));
    columns.push_back(left->getColumn(c)->getValue());
  }
  for (size_t a = 0; a < aggs.size(); ++a) {
    std::string n = derivedColumnName(*aggs[a]);
    names.push_back(n.empty() ? "col" + std::to_string(names.size()) : n);
    ConstantPtr values = makeVector(results[a]);
    if (results[a].empty()) {
      // No left row: the type of the aggregate on no rows.
      ctx.enterRange(0, 0);
      QueryScope scope(frame, &ctx);
      ConstantPtr probe = code[a]->eval(frame);
      VectorPtr typed = Util::createVector(probe->getType(), 0, 0, true, probe->getScale());
      if (typed) values = typed;
      ctx.leaveRange();
    }
    columns.push_back(values);
  }
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) names[i] = "right_" + names[i];
  return Util::createTable(names, columns);
}

ConstantPtr wjFn(Heap* heap, std::vector<ConstantPtr>& args) { return windowJoin("wj", false, heap, args); }
ConstantPtr pjFn(Heap* heap, std::vector<ConstantPtr>& args) { return windowJoin("pj", true, heap, args); }
ConstantPtr pwjFn(Heap* heap, std::vector<ConstantPtr>& args) { return windowJoin("pwj", true, heap, args); }

const FunctionRegistrar registrars[] = {
    {"pj", pjFn, 5, 6, {"leftTable", "rightTable", "window", "aggs", "matchingCols", "rightMatchingCols"}},
    {"pwj", pwjFn, 5, 6, {"leftTable", "rightTable", "window", "aggs", "matchingCols", "rightMatchingCols"}},
    {"sql", sqlFn, 2, 13,
     {"select", "from", "where", "groupBy", "groupFlag", "csort", "ascSort", "having", "orderBy", "ascOrder", "limit",
      "hint", "exec"}},
    {"sqlDelete", sqlDeleteFn, 1, 2, {"table", "where"}},
    {"sqlUpdate", sqlUpdateFn, 2, 4, {"table", "updates", "from", "where"}},
    {"update!", updateInPlaceFn, 3, 4, {"table", "colNames", "newValues", "filter"}, FunctionFlags::mutatingFn({0})},
    {"wj", wjFn, 5, 6, {"leftTable", "rightTable", "window", "aggs", "matchingCols", "rightMatchingCols"}},
};

}  // namespace vlm::script::sql_builders
