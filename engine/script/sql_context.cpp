#include "engine/script/sql_context.h"

#include "engine/functions/registry.h"

#include "engine/runtime/session.h"
#include "engine/script/code_nodes.h"
#include "engine/script/run_scope.h"
#include "engine/sql/row_selection.h"
#include "engine/tables/keyed_table.h"
#include "engine/util/util.h"
#include "engine/values/sub_vector.h"
#include "engine/values/vector_storage.h"
#include "engine/values/vector.h"

namespace vlm::script {

QueryContext::QueryContext(TablePtr table) : table_(std::move(table)) {}

void QueryContext::narrowTo(TablePtr rows) {
  table_ = std::move(rows);
  rowColumns_.clear();
  grouped_.clear();
}

void QueryContext::addQualified(const std::string& qualifier, const std::string& name, INDEX column) {
  qualified_[{qualifier, name}] = column;
  qualifiers_.emplace(qualifier, false);
}

void QueryContext::addQualifier(const std::string& qualifier) { qualifiers_[qualifier] = true; }

INDEX QueryContext::rowCount() const { return filtered_ ? static_cast<INDEX>(rows_.size()) : table_->size(); }

std::vector<INDEX> QueryContext::rowPositions() const {
  if (filtered_) return rows_;
  std::vector<INDEX> all(table_->size());
  for (INDEX i = 0; i < table_->size(); ++i) all[i] = i;
  return all;
}

void QueryContext::keepVisible(std::vector<INDEX> positions) {
  // As many positions as visible rows are all of them: the columns stay as they are,
  // uncopied.
  if (static_cast<INDEX>(positions.size()) != rowCount()) showRows(std::move(positions));
}

void QueryContext::showRows(std::vector<INDEX> positions) {
  rows_.swap(positions);
  filtered_ = true;
  rowColumns_.clear();
  grouped_.clear();
}

void QueryContext::keepRows(const ConstantPtr& condition, const SourcePosition& where) {
  INDEX n = rowCount();
  std::vector<INDEX> kept;
  if (condition->isScalar()) {
    if (condition->getCategory() != LOGICAL && condition->getType() != DT_VOID)
      throwAt(where, "A where condition must be true or false for each row, not a " + getDataTypeName(condition->getType()));
    if (!condition->isNull() && condition->getBool()) return;
  } else {
    if (!condition->isVector() || condition->getType() != DT_BOOL)
      throwAt(where, "A where condition must be true or false for each row, not a " +
                         getDataTypeName(condition->getType()) + " " + getDataFormName(condition->getForm()));
    if (condition->size() != n)
      throwAt(where, "A where condition gives " + std::to_string(condition->size()) + " values for " +
                         std::to_string(n) + " rows");
    kept = sql::truePositions(condition, n, filtered_ ? rows_.data() : nullptr);
  }
  keepVisible(std::move(kept));
}

bool QueryContext::hasColumn(const std::string& name) const {
  return bound_.count(name) || table_->getColumnIndex(name) >= 0;
}

void QueryContext::bindRows(const std::string& name, const ConstantPtr& value) {
  bound_[name] = Bound{value, true};
  grouped_.erase(name);
}

void QueryContext::unbind(const std::string& name) {
  bound_.erase(name);
  grouped_.erase(name);
}

ConstantPtr QueryContext::column(const std::string& name) {
  auto b = bound_.find(name);
  if (b != bound_.end()) return b->second.perRow ? inGroup(name, b->second.value) : b->second.value;
  if (name == kRowCount) {
    if (rangeBegin_ >= 0) return Util::createInt(rangeEnd_ - rangeBegin_);
    return Util::createInt(groups_ && group_ >= 0 ? groups_->groupSize(group_) : rowCount());
  }
  INDEX index = table_->getColumnIndex(name);
  return index < 0 ? ConstantPtr() : columnAt(index);
}

ConstantPtr QueryContext::inGroup(const std::string& key, const ConstantPtr& rows) {
  if (!groups_ || group_ < 0) return rows;
  auto g = grouped_.find(key);
  if (g == grouped_.end()) g = grouped_.emplace(key, sql::GroupedValues(rows, *groups_)).first;
  return g->second.slice(group_);
}

ConstantPtr QueryContext::qualified(const std::string& qualifier, const std::string& name) {
  auto q = qualified_.find({qualifier, name});
  if (q != qualified_.end()) return columnAt(q->second);
  auto all = qualifiers_.find(qualifier);
  if (all == qualifiers_.end() || !all->second) return ConstantPtr();
  INDEX index = table_->getColumnIndex(name);
  return index < 0 ? ConstantPtr() : columnAt(index);
}

ConstantPtr QueryContext::columnAt(INDEX index) {
  auto cached = rowColumns_.find(index);
  ConstantPtr rows;
  if (cached != rowColumns_.end()) {
    rows = cached->second;
  } else {
    ConstantPtr column = table_->getColumn(index);
    rows = filtered_ ? sql::gatherRows(column, rows_) : column;
    rowColumns_.emplace(index, rows);
  }
  if (rangeBegin_ >= 0 && rows->isVector())
    return new SubVector(rows.as<Vector>(), rangeBegin_, rangeEnd_ - rangeBegin_);
  return inGroup("#" + std::to_string(index), rows);
}

void QueryContext::setGroups(const sql::GroupIndex* groups) {
  groups_ = groups;
  group_ = -1;
  grouped_.clear();
}

// ---- where -------------------------------------------------------------------------------------

namespace sql_context_detail {

// Rows per block of a blocked comparison: its flags stay in the processor's cache.
constexpr INDEX kWhereBlock = 1 << 16;

// A vector of one plain value per visible row.
bool isRowVector(const ConstantPtr& v, INDEX rows) {
  return v->getForm() == DF_VECTOR && v->size() == rows && v->getType() < DT_ARRAY_BASE && v->getType() != DT_ANY;
}

// Keeps the rows where `comparison` holds. A column compared with a scalar is compared
// one block of rows at a time, by the operator itself, and the positions of each
// block's true flags are collected while the flags are still in the cache.
void keepCompared(Frame& frame, QueryContext& query, const BinaryExpr& comparison) {
  ConstantPtr a = comparison.left()->eval(frame), b = comparison.right()->eval(frame);
  INDEX n = query.rowCount();
  bool rowsLeft = isRowVector(a, n) && b->isScalar();
  bool rowsRight = !rowsLeft && a->isScalar() && isRowVector(b, n);
  if (n >= 2 * kWhereBlock && (rowsLeft || rowsRight)) {
    VectorPtr rows = (rowsLeft ? a : b).as<Vector>();
    const INDEX* from = query.visibleRows();
    std::vector<INDEX> kept;
    // Address space only: pages are touched as positions are written, in huge pages
    // where the kernel grants them.
    kept.reserve(n);
    vector_storage::adviseHugePages(kept.data(), static_cast<size_t>(n) * sizeof(INDEX));
    bool blocked = true;
    for (long long start = 0; start < n && blocked; start += kWhereBlock) {
      INDEX len = static_cast<INDEX>(std::min<long long>(kWhereBlock, n - start));
      ConstantPtr window = new SubVector(rows, start, len);
      ConstantPtr flags = rowsLeft ? comparison.applyTo(frame.heap, window, b) : comparison.applyTo(frame.heap, a, window);
      // Anything but a BOOL per row takes the whole comparison, which reports it.
      blocked = flags->getForm() == DF_VECTOR && flags->getType() == DT_BOOL && flags->size() == len;
      if (blocked) sql::appendTruePositions(flags, len, start, from, kept);
    }
    if (blocked) {
      query.keepVisible(std::move(kept));
      return;
    }
  }
  query.keepRows(comparison.applyTo(frame.heap, a, b), comparison.position());
}

}  // namespace sql_context_detail

namespace sql_context_detail {

// Collects the conditions `column == value` among `condition` and the operands of its
// `and`s: a column of the table on the left, a scalar on the right.
void collectEqualities(Frame& frame, QueryContext& query, const Expr& condition, std::vector<std::string>& names,
                       std::vector<ConstantPtr>& values) {
  auto* binary = dynamic_cast<const BinaryExpr*>(&condition);
  if (!binary) return;
  if (binary->op() == "and") {
    collectEqualities(frame, query, *binary->left(), names, values);
    collectEqualities(frame, query, *binary->right(), names, values);
    return;
  }
  if (!binary->isEquality()) return;
  auto* column = dynamic_cast<const ColumnRef*>(binary->left().get());
  if (!column || column->prefersVariable() || query.table()->getColumnIndex(column->name()) < 0) return;
  ConstantPtr value = binary->right()->eval(frame);
  if (!value->isScalar()) return;
  names.push_back(column->name());
  values.push_back(value);
}

// Whether the key column of type `columnType` finds the rows equal to a value of `value`'s
// type through its index: every row the comparison takes is then at the key the value
// converts to. Values of another kind of type (a DATE for a MONTH key, a DOUBLE for an
// INT key) compare by rules a key index can't follow, and are left to the scan.
bool findsRowsByKey(int columnType, const Constant& value) {
  const int type = value.getType();
  if (type == columnType) return true;
  auto text = [](int t) { return t == DT_STRING || t == DT_SYMBOL; };
  auto integer = [](int t) { return t == DT_CHAR || t == DT_SHORT || t == DT_INT || t == DT_LONG; };
  return (text(type) && text(columnType)) || (integer(type) && integer(columnType));
}

// Collects the values that `condition` and the operands of its `and`s give the key
// columns (`k == value`, `k in values`), the first one of each key column.
void collectKeyValues(Frame& frame, QueryContext& query, const KeyedTable& table, const Expr& condition,
                      std::vector<ConstantPtr>& values) {
  auto* binary = dynamic_cast<const BinaryExpr*>(&condition);
  if (!binary) return;
  if (binary->op() == "and") {
    collectKeyValues(frame, query, table, *binary->left(), values);
    collectKeyValues(frame, query, table, *binary->right(), values);
    return;
  }
  const bool in = binary->op() == "in";
  if (!binary->isEquality() && !in) return;
  auto* column = dynamic_cast<const ColumnRef*>(binary->left().get());
  // The value is read again when the condition is applied to the rows found: only a
  // value that reads the same then can pick them, a literal or a variable (not a column,
  // which the condition then reads over the rows found alone).
  const Expr* value = binary->right().get();
  auto* name = dynamic_cast<const ColumnRef*>(value);
  const bool literalOrVariable = dynamic_cast<const ConstExpr*>(value) || dynamic_cast<const LocalRef*>(value) ||
                                 dynamic_cast<const GlobalRef*>(value) ||
                                 (name && name->readsOnly() && table.getColumnIndex(name->name()) < 0);
  if (!column || column->prefersVariable() || !literalOrVariable) return;
  const INDEX index = table.getColumnIndex(column->name());
  for (int k = 0; k < table.getKeyColumnCount(); ++k) {
    if (table.getKeyColumnIndex(k) != index || values[static_cast<size_t>(k)]) continue;
    ConstantPtr given = value->eval(frame);
    if ((given->isScalar() || (in && given->isVector())) && findsRowsByKey(table.getColumnType(index), *given))
      values[static_cast<size_t>(k)] = given;
    return;
  }
}

// A keyed or indexed table whose key columns the conditions all name (joined by `and`)
// shows only the rows of those keys, found through its index; with a vector of values for
// some key columns, every combination of them. Every condition is still applied to the
// rows found afterwards, so a value that finds no key row, or one that the conditions
// then refuse, changes nothing.
void narrowThroughKeys(Frame& frame, QueryContext& query, const KeyedTable& table,
                       const std::vector<ExprCode>& conditions) {
  std::vector<ConstantPtr> values(static_cast<size_t>(table.getKeyColumnCount()));
  for (const ExprCode& c : conditions) collectKeyValues(frame, query, table, *c, values);
  // Combinations past about the rows of the table are read faster by the scan.
  long long combinations = 1;
  for (const ConstantPtr& v : values) {
    if (!v) return;
    combinations *= v->isScalar() ? 1 : v->size();
    if (combinations > std::max<long long>(64, table.size() / 4)) return;
  }
  std::vector<ConstantPtr> keys = values;
  long long repeat = 1;  // key k's value changes every `repeat` combinations
  for (ConstantPtr& key : keys) {
    if (key->isScalar()) continue;
    const long long n = key->size();
    if (combinations != n) {
      std::vector<INDEX> at(static_cast<size_t>(combinations));
      for (long long i = 0; i < combinations; ++i) at[static_cast<size_t>(i)] = static_cast<INDEX>((i / repeat) % n);
      key = key.as<Vector>()->getByIndices(at.data(), static_cast<INDEX>(combinations));
    }
    repeat *= n;
  }
  std::vector<INDEX> rows;
  try {
    rows = table.rowsWithKeys(keys);
  } catch (const RuntimeException&) {
    return;  // a value the key column can't take: the scan compares it
  }
  query.keepVisible(std::move(rows));
}

// A table that finds rows through an index (a store table) reads only the rows whose
// indexed columns equal the values the conditions name. Every condition is still
// applied to them afterwards.
void narrowThroughIndex(Frame& frame, QueryContext& query, const std::vector<ExprCode>& conditions) {
  if (auto* keyed = dynamic_cast<const KeyedTable*>(query.table().get()))
    return narrowThroughKeys(frame, query, *keyed, conditions);
  if (query.table()->getTableType() != OLTPTBL) return;
  std::vector<std::string> names;
  std::vector<ConstantPtr> values;
  for (const ExprCode& c : conditions) collectEqualities(frame, query, *c, names, values);
  if (names.empty()) return;
  TablePtr rows = query.table()->indexedRows(names, values);
  // Without an index on all of them, one on a part of them narrows as well.
  for (size_t i = 0; !rows && names.size() > 1 && i < names.size(); ++i)
    rows = query.table()->indexedRows({names[i]}, {values[i]});
  if (rows) query.narrowTo(rows);
}

}  // namespace sql_context_detail

void applyWhere(Frame& frame, QueryContext& query, const std::vector<ExprCode>& conditions) {
  if (query.allRows()) sql_context_detail::narrowThroughIndex(frame, query, conditions);
  for (const ExprCode& c : conditions) {
    auto* comparison = dynamic_cast<const BinaryExpr*>(c.get());
    if (comparison && comparison->isComparison()) sql_context_detail::keepCompared(frame, query, *comparison);
    else query.keepRows(c->eval(frame), c->position());
  }
}

// ---- names ---------------------------------------------------------------------------------

ColumnRef::ColumnRef(SourcePosition pos, std::string name, ExprCode fallback, bool preferVariable, bool topLevel)
    : Expr(pos), name_(std::move(name)), fallback_(std::move(fallback)), preferVariable_(preferVariable),
      topLevel_(topLevel) {}

bool ColumnRef::variableExists(Frame& frame) const {
  if (auto* local = dynamic_cast<const LocalRef*>(fallback_.get())) return static_cast<bool>(frame.slots[local->slot()]);
  if (dynamic_cast<const GlobalRef*>(fallback_.get())) {
    if (RunScope* run = RunScope::current(frame.heap))
      if (run->contains(name_)) return true;
    return topLevel_ && static_cast<bool>(frame.heap->getValue(name_));
  }
  return true;  // an attribute of the instance
}

ConstantPtr ColumnRef::eval(Frame& frame) const {
  if (frame.query) {
    if (preferVariable_ && variableExists(frame)) return fallback_->eval(frame);
    ConstantPtr v = frame.query->column(name_);
    if (v) return v;
    if (dynamic_cast<const GlobalRef*>(fallback_.get())) {
      ConstantPtr global = lookupGlobal(frame.heap, name_);
      if (!global) throwAt(position(), "[" + name_ + "] is neither a column of the table nor a variable");
      // The builtin itself, not a variable or a function of the session by that name.
      if (!takesFunctions_ && global.get() == FunctionRegistry::instance().find(name_).get())
        refuseBuiltinFunction(frame);
      return global;
    }
  }
  return fallback_->eval(frame);
}

void ColumnRef::refuseBuiltinFunction(Frame& frame) const {
  constexpr INDEX kListed = 20;
  const TablePtr& table = frame.query->table();
  std::string columns;
  INDEX n = table ? table->columns() : 0;
  for (INDEX i = 0; i < n && i < kListed; ++i) columns += (i ? ", " : "") + table->getColumnName(i);
  if (n > kListed) columns += ", ... (" + std::to_string(n) + " columns)";
  throwAt(position(), "[" + name_ + "] is not a column of the table (columns: " + columns + "); " + name_ +
                          " is also a builtin function");
}

ConstantPtr QualifiedColumnRef::eval(Frame& frame) const {
  if (frame.query) {
    ConstantPtr v = frame.query->qualified(qualifier_, name_);
    if (v) return v;
  }
  return fallback_->eval(frame);
}

}  // namespace vlm::script
