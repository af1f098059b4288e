// Running select and exec (see sql_select.h for the order of the clauses).
#include "engine/script/sql_select.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <unordered_set>

#include "engine/functions/support/function_args.h"
#include "engine/script/code_nodes.h"
#include "engine/script/sql_context.h"
#include "engine/script/value_convert.h"
#include "engine/ops/elementwise.h"
#include "engine/ops/raw_convert.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/column_concat.h"
#include "engine/sql/column_copy.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/interval_fill.h"
#include "engine/sql/pivot_grid.h"
#include "engine/sql/row_order.h"
#include "engine/util/util.h"
#include "engine_support/memory_budget.h"

namespace vlm::script {

namespace sql_select_detail {

// Result columns: vectors of the query's result rows (before top, limit and order by
// pick and sort them), or scalars that every row shares.
struct Output {
  std::vector<std::string> names;
  std::vector<ConstantPtr> values;
  void add(const std::string& name, const ConstantPtr& value) {
    names.push_back(name);
    values.push_back(value);
  }
};

// Row positions of a result: storage that a query run again takes back with its pages.
using Positions = sql::RowNumbers;

Positions allPositions(INDEX n) {
  Positions p(static_cast<size_t>(n));
  parallel::forRange(n, [&](INDEX begin, INDEX end) { std::iota(p.begin() + begin, p.begin() + end, begin); });
  return p;
}

ConstantPtr repeated(const ConstantPtr& scalar, INDEX n) {
  VectorPtr v = Util::createRepeatingVector(scalar, n);
  if (!v) throw RuntimeException("A " + getDataTypeName(scalar->getType()) + " value can't be a column.");
  return v;
}

// Names made unique by a suffix, in order.
std::vector<std::string> uniqueNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  // A few names are compared directly; many go through a set.
  constexpr size_t kFew = 16;
  std::unordered_set<std::string> used;
  auto taken = [&](const std::string& name) {
    return names.size() <= kFew ? std::find(out.begin(), out.end(), name) != out.end() : used.count(name) > 0;
  };
  for (const std::string& n : names) {
    std::string name = n;
    for (int k = 1; taken(name); ++k) name = n + "_" + std::to_string(k);
    if (names.size() > kFew) used.insert(name);
    out.push_back(std::move(name));
  }
  return out;
}

// The text of a pivot column label as a column name.
std::string labelName(const std::string& text) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0]))) out = "C" + out;
  return out;
}

long long integerValue(const ConstantPtr& v, const char* clause, const SourcePosition& pos) {
  if (!v->isScalar() || v->getCategory() != INTEGRAL || v->isNull())
    throwAt(pos, std::string("The value of ") + clause + " must be an integer");
  return v->getLong();
}

// Keeps the first n positions (the last -n for a negative n), after `offset` ones.
void keepSlice(Positions& positions, long long offset, long long n) {
  long long size = static_cast<long long>(positions.size());
  long long begin = 0, end = size;
  if (n >= 0) {
    begin = std::min(std::max(offset, 0LL), size);
    end = std::min(begin + n, size);
  } else {
    begin = std::max(size + n, 0LL);
  }
  positions = Positions(positions.begin() + begin, positions.begin() + end);
}

// Keeps, within each run of positions of one group, the first n (the last -n).
template <class GroupOf>
void keepSlicePerGroup(Positions& positions, long long n, GroupOf groupOf) {
  Positions kept;
  size_t i = 0;
  while (i < positions.size()) {
    size_t j = i;
    while (j < positions.size() && groupOf(positions[j]) == groupOf(positions[i])) ++j;
    Positions run(positions.begin() + i, positions.begin() + j);
    keepSlice(run, 0, n);
    kept.insert(kept.end(), run.begin(), run.end());
    i = j;
  }
  positions.swap(kept);
}

// Keeps the positions where the BOOL value `keep` (one per position's row, or a scalar) is true.
void keepWhere(Positions& positions, const ConstantPtr& keep, const SourcePosition& pos) {
  if (keep->getType() != DT_BOOL) throwAt(pos, "A having condition must be true or false");
  if (keep->isScalar()) {
    if (keep->isNull() || !keep->getBool()) positions.clear();
    return;
  }
  Positions kept;
  for (INDEX p : positions)
    if (!keep->isNull(p) && keep->getBool(p)) kept.push_back(p);
  positions.swap(kept);
}

// RAII: per-group evaluation of a query context.
class GroupMode {
 public:
  GroupMode(QueryContext& ctx, const sql::GroupIndex& groups) : ctx_(ctx) { ctx.setGroups(&groups); }
  ~GroupMode() { ctx_.setGroups(nullptr); }

 private:
  QueryContext& ctx_;
};

}  // namespace sql_select_detail

using namespace sql_select_detail;

class SelectRun {
 public:
  SelectRun(const SelectCode& q, Frame& frame) : q_(q), frame_(frame) {}

  ConstantPtr run() {
    QuerySource source = q_.from->open(frame_);
    // A shared table is read as one consistent snapshot while other sessions append.
    ctx_ = std::make_unique<QueryContext>(source.table->snapshot());
    sourceMadeByQuery_ = source.madeByQuery;
    for (const std::string& q : source.qualifiers) ctx_->addQualifier(q);
    for (const auto& q : source.qualified) ctx_->addQualified(q.qualifier, q.name, q.column);
    QueryScope scope(frame_, ctx_.get());
    if (!source.whereApplied) applyWhere(frame_, *ctx_, q_.where);
    switch (q_.grouping) {
      case GroupingKind::GroupBy: return groupBy();
      case GroupingKind::ContextBy: return contextBy();
      case GroupingKind::PivotBy: return pivotBy();
      default: return plain();
    }
  }

 private:
  // ---- evaluation ------------------------------------------------------------------------

  ConstantPtr evalRows(const QueryExpr& e) { return e.perRow->eval(frame_); }

  // Whether the lifted form may run: every name it reads is a group key, a bound
  // result column or no column of the table (a variable).
  bool canLift(const QueryExpr& e, QueryContext& lifted) const {
    if (!e.lifted) return false;
    for (const std::string& n : e.liftedNames)
      if (!lifted.hasColumn(n) && ctx_->hasColumn(n)) return false;
    return true;
  }

  ConstantPtr leafValues(const AggregateLeaf& leaf, const sql::GroupIndex& groups) {
    for (auto it = summed_.begin(); it != summed_.end(); ++it)
      if (it->first == &leaf) {
        ConstantPtr v = std::move(it->second);
        summed_.erase(it);
        return v;
      }
    if (leaf.countRows) return sql::groupSizes(groups);
    std::vector<ConstantPtr> args;
    for (const ExprCode& a : leaf.args) args.push_back(a->eval(frame_));
    ConstantPtr out = sql::aggregateByKernel(leaf.function, args, groups);
    return out ? out : sql::callPerGroup(frame_.heap, *leaf.fn, args, groups);
  }

  // Whether a kernel of the shared sweep may take the aggregate of `leaf`.
  static bool sweepable(const AggregateLeaf& leaf) {
    static const std::unordered_set<std::string> names{"count", "first", "last", "min",  "max",  "sum",  "avg", "mean",
                                                       "sum2",  "std",   "stdp", "var",  "varp", "wsum", "wavg"};
    return leaf.countRows || names.count(leaf.function) > 0;
  }

  // The leaves a kernel of the shared sweep may take in the selected columns, having and
  // order by, where their lifted forms run.
  std::vector<const AggregateLeaf*> sweptLeaves(QueryContext& lifted) const {
    std::vector<const AggregateLeaf*> leaves;
    auto take = [&](const QueryExpr& e) {
      if (!canLift(e, lifted)) return;
      for (const AggregateLeaf& leaf : e.leaves)
        if (sweepable(leaf)) leaves.push_back(&leaf);
    };
    for (const SelectColumn& col : q_.columns)
      if (!col.star) take(col.expr);
    for (const QueryExpr& h : q_.having) take(h);
    for (const SortKey& k : q_.orderBy) take(k.expr);
    return leaves;
  }

  // The call of a leaf's aggregate, its arguments evaluated (count(*): size of none).
  sql::AggregateCall callOf(const AggregateLeaf& leaf) {
    sql::AggregateCall call{leaf.countRows ? "size" : leaf.function, {}};
    if (!leaf.countRows)
      for (const ExprCode& a : leaf.args) call.args.push_back(a->eval(frame_));
    return call;
  }

  // The aggregates that the selected columns, having and order by take, computed together
  // in one sweep of the rows' groups (an index that looks them up finds each row's once
  // for all); leafValues hands each over.
  void aggregateTogether(const sql::GroupIndex& groups, QueryContext& lifted) {
    const std::vector<const AggregateLeaf*> leaves = sweptLeaves(lifted);
    std::vector<sql::AggregateCall> calls;
    for (const AggregateLeaf* leaf : leaves) {
      // Sums carrySums evaluated already are not evaluated again.
      auto evaluated = std::find(sumLeaves_.begin(), sumLeaves_.end(), leaf);
      if (evaluated == sumLeaves_.end()) {
        calls.push_back(callOf(*leaf));
        continue;
      }
      calls.push_back({leaf->function, {sumCalls_[static_cast<size_t>(evaluated - sumLeaves_.begin())].second}});
    }
    sumLeaves_.clear();
    sumCalls_.clear();
    if (calls.size() < 2) return;
    std::vector<ConstantPtr> values = sql::aggregatesTogether(calls, groups);
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i]) summed_.emplace_back(leaves[i], std::move(values[i]));
  }

  // group by one key of few values (symbol ids, integers of a narrow range) over many
  // rows: the aggregates that the selected columns, having and order by take are taken
  // by key value as the key is numbered (sql::groupBySlots), their arguments evaluated
  // only then; leafValues hands each over. False, with nothing done, for other keys.
  bool aggregateBySlots(const std::vector<ConstantPtr>& keys, sql::GroupIndex& groups) {
    if (keys.size() != 1) return false;
    std::unique_ptr<QueryContext> named = groupContext({Util::createVector(DT_INT, 0)});
    const std::vector<const AggregateLeaf*> leaves = sweptLeaves(*named);
    if (leaves.empty()) return false;
    auto calls = [&] {
      std::vector<sql::AggregateCall> out;
      for (const AggregateLeaf* leaf : leaves) out.push_back(callOf(*leaf));
      return out;
    };
    std::vector<ConstantPtr> values;
    if (!sql::groupBySlots(keys[0], ctx_->rowCount(), calls, groups, values)) return false;
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i]) summed_.emplace_back(leaves[i], std::move(values[i]));
    return true;
  }

  // group by one key with only sums and means selected (no having, no order by): the
  // sums are taken as the key is numbered where that serves (sql::groupAndSum), the
  // index then giving the groups' first rows only. False, with nothing done, when the
  // query asks for more; when groupAndSum declines, the calls are kept for
  // aggregateTogether.
  bool carrySums(const std::vector<ConstantPtr>& keys, sql::GroupIndex& groups) {
    if (keys.size() != 1 || !q_.having.empty() || !q_.orderBy.empty()) return false;
    std::unique_ptr<QueryContext> named = groupContext({Util::createVector(DT_INT, 0)});
    std::vector<const AggregateLeaf*> leaves;
    for (const SelectColumn& col : q_.columns) {
      if (col.star) return false;
      if (!q_.isExec && isKeyColumn(col)) continue;
      if (!canLift(col.expr, *named)) return false;
      for (const AggregateLeaf& leaf : col.expr.leaves) {
        if (leaf.countRows || leaf.args.size() != 1 ||
            (leaf.function != "sum" && leaf.function != "avg" && leaf.function != "mean"))
          return false;
        leaves.push_back(&leaf);
      }
    }
    if (leaves.empty()) return false;
    std::vector<std::pair<std::string, ConstantPtr>> calls;
    for (const AggregateLeaf* leaf : leaves) calls.emplace_back(leaf->function, leaf->args[0]->eval(frame_));
    std::vector<ConstantPtr> values;
    groups = sql::groupAndSum(keys[0], ctx_->rowCount(), calls, values);
    if (values.empty()) {
      sumLeaves_ = std::move(leaves);
      sumCalls_ = std::move(calls);
    }
    for (size_t i = 0; i < values.size(); ++i) summed_.emplace_back(leaves[i], std::move(values[i]));
    return true;
  }

  // An empty vector of the type `e` has on no rows.
  ConstantPtr emptyLike(const QueryExpr& e) {
    ConstantPtr v = evalRows(e);
    if (v->isVector()) return static_cast<Vector*>(v.get())->getSubVector(0, 0);
    VectorPtr out = Util::createVector(v->getType() == DT_VOID ? DT_DOUBLE : v->getType(), 0, 0, true, v->getScale());
    return out ? ConstantPtr(out) : ConstantPtr(Util::createVector(DT_ANY, 0));
  }

  // One value per group.
  ConstantPtr evalGroups(const QueryExpr& e, const sql::GroupIndex& groups, QueryContext& lifted) {
    INDEX count = groups.groupCount();
    if (canLift(e, lifted)) {
      for (const AggregateLeaf& leaf : e.leaves) lifted.bind(leaf.binding, leafValues(leaf, groups));
      ConstantPtr v;
      {
        QueryScope scope(frame_, &lifted);
        v = e.lifted->eval(frame_);
      }
      for (const AggregateLeaf& leaf : e.leaves) lifted.unbind(leaf.binding);
      if (v->isScalar()) return repeated(v, count);
      if (v->size() != count) throwAt(e.position, "The expression gives " + std::to_string(v->size()) + " values for " + std::to_string(count) + " groups");
      return v;
    }
    if (count == 0) return emptyLike(e);
    std::vector<ConstantPtr> results;
    results.reserve(count);
    {
      GroupMode mode(*ctx_, groups);
      for (INDEX g = 0; g < count; ++g) {
        ctx_->enterGroup(g);
        ConstantPtr r = evalRows(e);
        // A group of one row gives that row's value.
        if (r->isVector() && r->getForm() == DF_VECTOR && r->size() == 1) r = r->get(0);
        if (!r->isScalar())
          throwAt(e.position, "The expression gives " + std::to_string(r->size()) +
                                  " values for a group where one is expected; aggregate it (for example with last or sum)");
        results.push_back(r);
      }
    }
    return makeVector(results);
  }

  // One value per row, the rows in group order (context by).
  ConstantPtr evalInGroupOrder(const QueryExpr& e, const sql::GroupIndex& groups, QueryContext& lifted) {
    const std::vector<INDEX>& order = groups.order();
    if (e.rowWise) {
      ConstantPtr v = evalRows(e);
      return sql::inGroupOrder(v, groups);
    }
    if (e.hasAggregate && canLift(e, lifted)) {
      ConstantPtr perGroup = evalGroups(e, groups, lifted);
      std::vector<INDEX> at(order.size());
      for (size_t i = 0; i < order.size(); ++i) at[i] = groups.groupOfRow()[order[i]];
      return sql::gatherRows(perGroup, at);
    }
    if (groups.groupCount() == 0) return emptyLike(e);
    std::vector<ConstantPtr> parts;
    {
      GroupMode mode(*ctx_, groups);
      for (INDEX g = 0; g < groups.groupCount(); ++g) {
        ctx_->enterGroup(g);
        ConstantPtr r = evalRows(e);
        INDEX size = groups.groupSize(g);
        if (r->isScalar()) r = repeated(r, size);
        else if (!r->isVector() || r->size() != size)
          throwAt(e.position, "The expression gives " + std::to_string(r->size()) + " values for a group of " +
                                  std::to_string(size) + " rows");
        parts.push_back(r);
      }
    }
    return sql::concatColumns(parts, "a context by column");
  }

  std::vector<ConstantPtr> keyValues() {
    std::vector<ConstantPtr> out;
    for (const SelectColumn& k : q_.keys) {
      ConstantPtr v = evalRows(k.expr);
      out.push_back(v->isScalar() ? repeated(v, ctx_->rowCount()) : v);
      if (out.back()->size() != ctx_->rowCount())
        throwAt(k.expr.position, "A grouping key gives " + std::to_string(out.back()->size()) + " values for " +
                                     std::to_string(ctx_->rowCount()) + " rows");
    }
    return out;
  }

  // The value converted by the last grouping key (minute(time): time) when group by may
  // convert it a block at a time (group by a, minute(time) over many rows), else null.
  ConstantPtr convertedLastKey() {
    if (q_.grouping != GroupingKind::GroupBy || q_.keys.size() != 2 || q_.intervalKey >= 0) return ConstantPtr();
    const SelectColumn& k = q_.keys.back();
    if (!k.convertedFrom || ctx_->rowCount() < parallel::kMinParallel) return ConstantPtr();
    ConstantPtr source = k.convertedFrom->eval(frame_);
    if (!source->isVector() || source->getForm() != DF_VECTOR || source->size() != ctx_->rowCount() ||
        !ops::canConvertRaw(source->getType(), k.convertedType))
      return ConstantPtr();
    return source;
  }

  // A context over one row per group holding the keys (their values per group), where
  // lifted forms run.
  std::unique_ptr<QueryContext> groupContext(const std::vector<ConstantPtr>& keyColumns) {
    std::vector<std::string> names;
    for (size_t k = 0; k < keyColumns.size(); ++k) names.push_back(q_.keys[k].name);
    return std::make_unique<QueryContext>(Util::createTable(uniqueNames(names), keyColumns));
  }

  // Each key's value for each group (the first `count` keys). A last key given by the
  // value it converts is converted there, a block of groups at a time.
  std::vector<ConstantPtr> keysOfGroups(const std::vector<ConstantPtr>& keys, const sql::GroupIndex& groups,
                                        size_t count, bool lastConverted = false) {
    std::vector<ConstantPtr> out;
    for (size_t k = 0; k < count; ++k) {
      const bool converted = lastConverted && k + 1 == keys.size();
      ConstantPtr v = converted ? convertedAt(keys[k], groups.firstRows(), q_.keys[k].convertedType) : ConstantPtr();
      if (!v) v = sql::gatherRows(keys[k], groups.firstRows());
      if (converted && v->getType() != q_.keys[k].convertedType) v = ops::castValue(v, ops::ElemType{q_.keys[k].convertedType, 0});
      out.push_back(v);
    }
    return out;
  }

  // Where the groups are looked up by a pair of keys, the two key columns, one element per
  // group, made but not written yet (fillPairKeys reads them off the groups' table of
  // pairs); empty otherwise.
  std::vector<VectorPtr> blankPairKeys(const std::vector<ConstantPtr>& keys, const sql::GroupIndex& groups,
                                       bool lastConverted) {
    if (keys.size() != 2 || !groups.looksUpPairs()) return {};
    const INDEX count = groups.groupCount();
    VectorPtr first = sql::blankIntegersLike(keys[0], count);
    VectorPtr second = lastConverted ? fnargs::newVector(q_.keys[1].convertedType, count) : sql::blankIntegersLike(keys[1], count);
    if (!first || !second) return {};
    return {first, second};
  }

  // The key columns of blankPairKeys written, with the null flags a gather of each
  // group's first row gives.
  // With `lastUse`, the groups' table is given back on the way (see
  // GroupIndex::pairKeysOfGroupsReleasing).
  std::vector<ConstantPtr> fillPairKeys(const std::vector<VectorPtr>& columns, const std::vector<ConstantPtr>& keys,
                                        sql::GroupIndex& groups, bool lastConverted, bool lastUse) {
    int* first = fnargs::dataOf<int>(columns[0]);
    int* second = fnargs::dataOf<int>(columns[1]);
    if (lastUse) groups.pairKeysOfGroupsReleasing(first, second);
    else groups.pairKeysOfGroups(first, second);
    for (size_t k = 0; k < 2; ++k) {
      if (k == 1 && lastConverted) continue;
      if (keys[k]->getType() != DT_SYMBOL) {
        columns[k]->setNullFlag(keys[k]->getNullFlag());
        continue;
      }
      // A symbol column notes whether it holds the null symbol (id 0).
      const int* ids = fnargs::dataOf<int>(columns[k]);
      const int null = parallel::reduce(
          columns[k]->size(), 0,
          [ids](INDEX begin, INDEX end) { return static_cast<int>(std::find(ids + begin, ids + end, 0) != ids + end); },
          [](int a, int b) { return a | b; });
      columns[k]->setNullFlag(null != 0);
    }
    return {columns[0], columns[1]};
  }

  // The values of `source` at `rows` converted to `type`, a block at a time (no copy of
  // the source's values at all the rows first); null when the source is no plain vector.
  static ConstantPtr convertedAt(const ConstantPtr& source, const sql::RowNumbers& rows, int type) {
    const auto* in = static_cast<const Vector*>(source.get());
    const int width = in->getUnitLength();
    const char* data = static_cast<const char*>(in->getDataArray());
    if (!data || in->isView() || (width != 4 && width != 8)) return ConstantPtr();
    const ops::ElemType from{source->getType(), source->getScale()}, to{type, 0};
    VectorPtr out = fnargs::newVector(type, static_cast<INDEX>(rows.size()));
    int* values = fnargs::dataOf<int>(out);
    parallel::forRange(static_cast<INDEX>(rows.size()), [&](INDEX begin, INDEX end) {
      constexpr INDEX kBlock = 4096;
      alignas(8) char picked[kBlock * 8] = {};
      for (INDEX b = begin; b < end; b += kBlock) {
        const INDEX e = std::min(end, b + kBlock);
        for (INDEX i = b; i < e; ++i)
          std::memcpy(picked + static_cast<size_t>(i - b) * width, data + static_cast<size_t>(rows[i]) * width, width);
        ops::convertRaw(from, picked, to, values + b, e - b);
      }
    });
    return out;
  }

  // ---- order, top and limit -----------------------------------------------------------------

  template <class Eval>
  void sortPositions(Positions& positions, INDEX rows, Eval eval) {
    if (q_.orderBy.empty()) return;
    std::vector<ConstantPtr> keys;
    std::vector<bool> ascending;
    for (const SortKey& k : q_.orderBy) {
      ConstantPtr v = eval(k.expr);
      if (v->isVector() && v->size() != rows)
        throwAt(k.expr.position, "An order by key gives " + std::to_string(v->size()) + " values for " +
                                     std::to_string(rows) + " rows");
      keys.push_back(v);
      ascending.push_back(k.ascending);
    }
    sql::RowOrder(keys, ascending, rows).sort(positions.data(), positions.data() + positions.size());
  }

  void applyTop(Positions& positions) {
    if (q_.top) keepSlice(positions, 0, std::max(0LL, integerValue(q_.top->eval(frame_), "top", q_.top->position())));
  }

  void applyLimit(Positions& positions) {
    if (!q_.limit) return;
    long long n = integerValue(q_.limit->eval(frame_), "limit", q_.limit->position());
    long long offset = q_.limitOffset ? integerValue(q_.limitOffset->eval(frame_), "limit", q_.limitOffset->position()) : 0;
    keepSlice(positions, offset, n);
  }

  // ---- results ------------------------------------------------------------------------------

  // The result of the rows at `positions` (all rows in order when null).
  ConstantPtr finish(const Output& out, INDEX rows, const Positions* positions) {
    bool identity = !positions || (static_cast<INDEX>(positions->size()) == rows &&
                                   std::is_sorted(positions->begin(), positions->end()));
    INDEX count = positions ? static_cast<INDEX>(positions->size()) : rows;
    // All rows in another order (positions then hold every row once): with several
    // columns, each row's place is found once and every column written row by row to
    // its place, one ordered read per column instead of a jump per row.
    memory_budget::ScratchArray<INDEX> places;
    if (!identity && count == rows && rows >= parallel::kMinParallel &&
        std::count_if(out.values.begin(), out.values.end(), [](const ConstantPtr& v) { return v->isVector(); }) > 1) {
      places = memory_budget::ScratchArray<INDEX>(static_cast<size_t>(rows));
      const INDEX* at = positions->data();
      parallel::forRange(rows, [&](INDEX begin, INDEX end) {
        for (INDEX k = begin; k < end; ++k) places[at[k]] = k;
      });
    }
    std::vector<ConstantPtr> columns;
    for (const ConstantPtr& v : out.values) {
      ConstantPtr c;
      if (v->isScalar()) c = repeated(v, count);
      else if (identity) c = ownCopy(v);
      else if (places.data() && v->size() == rows) c = sql::scatterColumn(v, places.data());
      if (!c) c = sql::gatherRows(v, *positions);
      columns.push_back(c);
    }
    if (q_.isExec && columns.size() == 1) {
      // exec of one value: the value itself (a scalar stays a scalar).
      if (out.values[0]->isScalar() && rows == 1 && count == 1) return out.values[0];
      return columns[0];
    }
    return Util::createTable(uniqueNames(out.names), columns);
  }

  // A column the result may keep: a copy when another holder (the table, a variable)
  // has the same vector.
  ConstantPtr ownCopy(const ConstantPtr& v) const {
    // A column that tables share already (a join's): the result shares it too, and
    // each table copies it before changing it.
    if (v->isVector() && static_cast<const Vector&>(*v).sharedByTables()) return v;
    if (!v->isTemporary()) return v->getValue();
    if (sourceMadeByQuery_) return v;  // the query's own table: nothing else holds its columns
    const TablePtr& t = ctx_->table();
    if (t->getTableType() == SUBTBL) return v;  // a view's columns are made anew on each read
    for (INDEX c = 0; c < t->columns(); ++c)
      if (t->getColumnRef(c).get() == v.get()) return v->getValue();
    return v;
  }

  // ---- the groupings ----------------------------------------------------------------------------

  ConstantPtr plain() {
    Output out;
    for (const SelectColumn& col : q_.columns) {
      if (col.star) {
        for (INDEX c = 0; c < ctx_->table()->columns(); ++c) {
          const std::string& name = ctx_->table()->getColumnName(c);
          out.add(name, ctx_->column(name));
        }
      } else {
        out.add(col.name, evalRows(col.expr));
      }
    }
    INDEX rows = -1;
    for (size_t i = 0; i < out.values.size(); ++i) {
      if (out.values[i]->isScalar()) continue;
      if (!out.values[i]->isVector())
        throw RuntimeException("The column " + out.names[i] + " of the query is a " +
                               getDataFormName(out.values[i]->getForm()) + ", not a vector or a scalar.");
      if (rows >= 0 && out.values[i]->size() != rows)
        throw RuntimeException("The columns of the query have different lengths: " + std::to_string(rows) + " and " +
                               std::to_string(out.values[i]->size()) + " (" + out.names[i] + ").");
      rows = out.values[i]->size();
    }
    if (rows < 0) rows = 1;
    if (q_.orderBy.empty() && !q_.top && !q_.limit) return finish(out, rows, nullptr);
    Positions positions = allPositions(rows);
    if (!q_.orderBy.empty()) {
      bool aligned = rows == ctx_->rowCount();
      for (size_t i = 0; i < out.names.size(); ++i) {
        if (aligned) ctx_->bindRows(out.names[i], out.values[i]);
        else ctx_->bind(out.names[i], out.values[i]);
      }
      sortPositions(positions, rows, [&](const QueryExpr& e) { return evalRows(e); });
      for (const std::string& n : out.names) ctx_->unbind(n);
    }
    applyTop(positions);
    applyLimit(positions);
    return finish(out, rows, &positions);
  }

  // Whether a selected column is only the name of a group key (which the result shows
  // already).
  bool isKeyColumn(const SelectColumn& col) const {
    if (!col.expr.rowWise || col.expr.liftedNames.size() != 1 || !col.expr.leaves.empty()) return false;
    for (const SelectColumn& k : q_.keys)
      if (k.name == col.name && col.expr.liftedNames[0] == col.name) return true;
    return false;
  }

  // Whether every column left to select is made of the keys and of the sums and means
  // already taken, with no having or order by: nothing asks for the groups of the rows
  // again (`named` holds the keys' names).
  bool onlySummedLeft(QueryContext& named) const {
    if (!q_.having.empty() || !q_.orderBy.empty()) return false;
    for (const SelectColumn& col : q_.columns) {
      if (col.star) return false;
      if (!q_.isExec && isKeyColumn(col)) continue;
      if (!canLift(col.expr, named)) return false;
      for (const AggregateLeaf& leaf : col.expr.leaves) {
        auto summed = [&leaf](const auto& entry) { return entry.first == &leaf; };
        if (std::find_if(summed_.begin(), summed_.end(), summed) == summed_.end()) return false;
      }
    }
    return true;
  }

  // Whether an aggregate of the query reads each group's first row (first(x)).
  bool takesFirstRows() const {
    auto takes = [](const QueryExpr& e) {
      for (const AggregateLeaf& leaf : e.leaves)
        if (leaf.function == "first") return true;
      return false;
    };
    for (const SelectColumn& col : q_.columns)
      if (takes(col.expr)) return true;
    for (const QueryExpr& h : q_.having)
      if (takes(h)) return true;
    for (const SortKey& k : q_.orderBy)
      if (takes(k.expr)) return true;
    return false;
  }

  ConstantPtr groupBy() {
    // group by a, minute(time): the minutes are made a block at a time where the groups
    // are looked up by the pair of values, never whole.
    ConstantPtr converted = convertedLastKey();
    std::vector<ConstantPtr> keys;
    sql::GroupIndex groups;
    if (converted) {
      keys = {evalRows(q_.keys[0].expr), converted};
      if (keys[0]->isScalar()) keys[0] = repeated(keys[0], ctx_->rowCount());
      if (keys[0]->size() != ctx_->rowCount())
        throwAt(q_.keys[0].expr.position, "A grouping key gives " + std::to_string(keys[0]->size()) + " values for " +
                                              std::to_string(ctx_->rowCount()) + " rows");
      groups = sql::GroupIndex::build({keys[0]}, ctx_->rowCount(), {converted, q_.keys[1].convertedType});
    } else {
      keys = keyValues();
      if (!aggregateBySlots(keys, groups) && !carrySums(keys, groups)) groups = sql::GroupIndex::build(keys, ctx_->rowCount());
    }
    const bool keepFirstRows = takesFirstRows();
    // Keys read off the groups' table of pairs need no first row: given back at once.
    std::vector<VectorPtr> pairKeys = blankPairKeys(keys, groups, static_cast<bool>(converted));
    if (!pairKeys.empty() && !keepFirstRows) groups.releaseFirstRows();
    // The aggregates first, so that their states and scratch are given back before
    // the key columns are written (which forms lift is known from the keys' names).
    std::unique_ptr<QueryContext> named = groupContext(std::vector<ConstantPtr>(keys.size(), Util::createVector(DT_INT, 0)));
    if (summed_.empty()) aggregateTogether(groups, *named);
    // The result's key columns are those of the groups' context (the result copies a
    // column that another holder has before changing it).
    std::vector<ConstantPtr> keyColumns =
        pairKeys.empty() ? keysOfGroups(keys, groups, keys.size(), static_cast<bool>(converted))
                         : fillPairKeys(pairKeys, keys, groups, static_cast<bool>(converted), onlySummedLeft(*named));
    pairKeys.clear();
    if (!keepFirstRows) groups.releaseFirstRows();
    std::unique_ptr<QueryContext> lifted = groupContext(keyColumns);
    INDEX count = groups.groupCount();
    Output out;
    if (!q_.isExec)
      for (size_t k = 0; k < keys.size(); ++k) out.add(q_.keys[k].name, keyColumns[k]);
    keyColumns.clear();
    for (const SelectColumn& col : q_.columns) {
      if (col.star) throw RuntimeException("select * can't be used with group by: name the columns and aggregates.");
      if (!q_.isExec && isKeyColumn(col)) continue;
      out.add(col.name, evalGroups(col.expr, groups, *lifted));
    }
    for (size_t i = 0; i < out.names.size(); ++i) lifted->bind(out.names[i], out.values[i]);
    ConstantPtr result;
    if (q_.having.empty() && q_.orderBy.empty() && !q_.top && !q_.limit) {
      // Every group in order: no list of positions (one number per group) is made.
      result = finish(out, count, nullptr);
    } else {
      Positions positions = allPositions(count);
      for (const QueryExpr& h : q_.having) keepWhere(positions, evalGroups(h, groups, *lifted), h.position);
      sortPositions(positions, count, [&](const QueryExpr& e) { return evalGroups(e, groups, *lifted); });
      applyTop(positions);
      applyLimit(positions);
      result = finish(out, count, &positions);
    }
    if (q_.intervalKey < 0 || q_.isExec || !result->isTable()) return result;
    std::vector<std::string> others;
    for (size_t k = 0; k < q_.keys.size(); ++k)
      if (static_cast<int>(k) != q_.intervalKey) others.push_back(q_.keys[k].name);
    return sql::fillIntervals(result.as<Table>(), q_.keys[q_.intervalKey].name, others, q_.intervalStep->eval(frame_),
                              q_.intervalFill->eval(frame_));
  }

  ConstantPtr contextBy() {
    std::vector<ConstantPtr> keys = keyValues();
    INDEX rows = ctx_->rowCount();
    sql::GroupIndex groups = sql::GroupIndex::build(keys, rows);
    if (!q_.csort.empty()) {
      std::vector<ConstantPtr> sortKeys;
      std::vector<bool> ascending;
      for (const SortKey& k : q_.csort) {
        sortKeys.push_back(evalRows(k.expr));
        ascending.push_back(k.ascending);
      }
      groups.sortWithinGroups(sortKeys, ascending);
    }
    std::unique_ptr<QueryContext> lifted = groupContext(keysOfGroups(keys, groups, keys.size()));
    const std::vector<INDEX>& order = groups.order();
    Output out;
    for (const SelectColumn& col : q_.columns) {
      if (col.star) {
        for (INDEX c = 0; c < ctx_->table()->columns(); ++c) {
          const std::string& name = ctx_->table()->getColumnName(c);
          out.add(name, sql::inGroupOrder(ctx_->column(name), groups));
        }
      } else {
        out.add(col.name, evalInGroupOrder(col.expr, groups, *lifted));
      }
    }
    Positions positions = allPositions(rows);
    // Result columns, put back in table row order, so that having and order by see them
    // alongside the table's columns.
    if (!q_.having.empty() || !q_.orderBy.empty()) {
      std::vector<INDEX> inverse(rows);
      for (INDEX i = 0; i < rows; ++i) inverse[order[i]] = i;
      for (size_t i = 0; i < out.names.size(); ++i)
        ctx_->bindRows(out.names[i], out.values[i]->isScalar() ? out.values[i] : sql::gatherRows(out.values[i], inverse));
    }
    for (const QueryExpr& h : q_.having) keepWhere(positions, evalInGroupOrder(h, groups, *lifted), h.position);
    auto groupOf = [&](INDEX p) { return groups.groupOfRow()[order[p]]; };
    if (q_.top) keepSlicePerGroup(positions, integerValue(q_.top->eval(frame_), "top", q_.top->position()), groupOf);
    if (q_.limit) {
      if (q_.limitOffset) throwAt(q_.limit->position(), "limit with an offset can't be used with context by");
      keepSlicePerGroup(positions, integerValue(q_.limit->eval(frame_), "limit", q_.limit->position()), groupOf);
    }
    sortPositions(positions, rows, [&](const QueryExpr& e) { return evalInGroupOrder(e, groups, *lifted); });
    for (const std::string& n : out.names) ctx_->unbind(n);
    return finish(out, rows, &positions);
  }

  // The value of each pivot cell. An element-wise expression (a column, say) is the
  // value of the cell's one row, computed for all rows at once; otherwise each cell's
  // rows give one value as in group by.
  ConstantPtr cellValues(const QueryExpr& e, const sql::GroupIndex& cells, QueryContext& lifted) {
    if (!e.rowWise || e.hasAggregate) return evalGroups(e, cells, lifted);
    for (INDEX g = 0; g < cells.groupCount(); ++g)
      if (cells.groupSize(g) != 1)
        throwAt(e.position, "The expression gives " + std::to_string(cells.groupSize(g)) +
                                " values for a cell where one is expected; aggregate it (for example with last or sum)");
    ConstantPtr v = evalRows(e);
    return v->isScalar() ? repeated(v, cells.groupCount()) : sql::gatherRows(v, cells.firstRows());
  }

  ConstantPtr pivotBy() {
    std::vector<ConstantPtr> keys = keyValues();
    INDEX rows = ctx_->rowCount();
    sql::GroupIndex cells = sql::GroupIndex::build(keys, rows);
    std::unique_ptr<QueryContext> lifted = groupContext(keysOfGroups(keys, cells, keys.size()));
    std::vector<ConstantPtr> rowKeys(keys.begin(), keys.end() - 1);
    sql::GroupIndex rowGroups = sql::GroupIndex::build(rowKeys, rows);
    sql::GroupIndex colGroups = sql::GroupIndex::build({keys.back()}, rows);
    // Row and column labels, each in ascending order.
    std::vector<ConstantPtr> rowLabels;
    for (const ConstantPtr& k : rowKeys) rowLabels.push_back(sql::gatherRows(k, rowGroups.firstRows()));
    ConstantPtr colLabels = sql::gatherRows(keys.back(), colGroups.firstRows());
    INDEX R = rowGroups.groupCount(), C = colGroups.groupCount();
    std::vector<INDEX> rowOrder = sql::RowOrder(rowLabels, std::vector<bool>(rowLabels.size(), true), R).sorted();
    std::vector<INDEX> colOrder = sql::RowOrder({colLabels}, {true}, C).sorted();
    std::vector<INDEX> rowRank(R), colRank(C);
    for (INDEX i = 0; i < R; ++i) rowRank[rowOrder[i]] = i;
    for (INDEX i = 0; i < C; ++i) colRank[colOrder[i]] = i;
    const sql::PivotGrid grid(cells, rowGroups, colGroups, rowRank, colRank);
    std::vector<ConstantPtr> values;
    for (const SelectColumn& col : q_.columns) {
      if (col.star) throw RuntimeException("select * can't be used with pivot by: name the value to lay out.");
      values.push_back(cellValues(col.expr, cells, *lifted));
    }
    if (!q_.having.empty() || !q_.orderBy.empty() || !q_.csort.empty())
      throwAt(position(), "having and order by can't be used with pivot by");
    Positions positions = allPositions(R);
    applyTop(positions);
    applyLimit(positions);
    ConstantPtr sortedColLabels = sql::gatherRows(colLabels, colOrder);
    if (q_.isExec) {
      // A matrix of the first value: rows by the row key, columns by the column key.
      std::vector<INDEX> at;
      const std::vector<INDEX> shown(positions.begin(), positions.end());
      for (INDEX c = 0; c < C; ++c) grid.appendColumn(c, shown, at);
      VectorPtr matrix = sql::gatherRows(values.at(0), at).as<Vector>();
      matrix->reshape(C, static_cast<INDEX>(positions.size()));
      std::vector<INDEX> labelRows;
      for (INDEX p : positions) labelRows.push_back(rowOrder[p]);
      matrix->setRowLabel(sql::gatherRows(rowLabels[0], labelRows));
      matrix->setColumnLabel(sortedColLabels);
      return matrix;
    }
    Output out;
    std::vector<INDEX> labelRows;
    for (INDEX p : positions) labelRows.push_back(rowOrder[p]);
    for (size_t k = 0; k + 1 < keys.size(); ++k) out.add(q_.keys[k].name, sql::gatherRows(rowLabels[k], labelRows));
    const std::vector<INDEX> shown(positions.begin(), positions.end());
    for (size_t v = 0; v < values.size(); ++v)
      for (INDEX c = 0; c < C; ++c) {
        std::vector<INDEX> at;
        grid.appendColumn(c, shown, at);
        std::string label = labelName(sortedColLabels->getString(c));
        out.add(values.size() == 1 ? label : q_.columns[v].name + "_" + label, sql::gatherRows(values[v], at));
      }
    return finish(out, static_cast<INDEX>(positions.size()), nullptr);
  }

  const SourcePosition& position() const { return q_.position(); }

  const SelectCode& q_;
  Frame& frame_;
  std::unique_ptr<QueryContext> ctx_;
  bool sourceMadeByQuery_ = false;  // see QuerySource::madeByQuery
  // Aggregate values computed ahead for the leaves they belong to (see aggregateTogether).
  std::vector<std::pair<const AggregateLeaf*, ConstantPtr>> summed_;
  // The sums carrySums evaluated but left to aggregateTogether.
  std::vector<const AggregateLeaf*> sumLeaves_;
  std::vector<std::pair<std::string, ConstantPtr>> sumCalls_;
};

ConstantPtr SelectCode::eval(Frame& frame) const { return SelectRun(*this, frame).run(); }

}  // namespace vlm::script
