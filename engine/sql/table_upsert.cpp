#include "engine/sql/table_upsert.h"

#include <algorithm>
#include <unordered_map>

#include "engine/functions/support/function_args.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/joins.h"
#include "engine/sql/table_building.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine/values/weighed_write.h"

namespace vlm::sql {

namespace {

constexpr const char* kName = "upsert!";

[[noreturn]] void refuse(const std::string& reason) { fnargs::throwArgument(kName, std::string("upsert!: ") + reason); }

// The update of an upsert: the rows of the table it writes, each once, and for each
// column it writes the values of those rows in the column's type.
struct RowUpdate {
  VectorPtr rows;
  std::vector<ConstantPtr> values;
  std::vector<std::string> names;
};

// The rows of the new data that update each row of the table: pairs (data row, table
// row) in the order of the data. Answers the table rows, each once in the order first
// met, and for each the data rows that update it, the last one last.
struct Matches {
  std::vector<INDEX> tableRows;
  std::vector<std::vector<INDEX>> dataRows;
};
Matches matchesOf(const std::vector<std::pair<INDEX, INDEX>>& pairs) {
  Matches m;
  std::unordered_map<INDEX, size_t> slot;
  for (const auto& [from, to] : pairs) {
    auto [it, fresh] = slot.emplace(to, m.tableRows.size());
    if (fresh) {
      m.tableRows.push_back(to);
      m.dataRows.emplace_back();
    }
    m.dataRows[it->second].push_back(from);
  }
  return m;
}

// The values column `c` of `target` takes at the matched rows: the last data row's value,
// or with `ignoreNull` the last that is not null and the stored value where all are.
// Null when nothing changes (every value null with ignoreNull).
ConstantPtr columnValues(const Table& target, const Table& data, INDEX c, const Matches& m, bool ignoreNull) {
  const ConstantPtr given = data.getColumn(c);
  const size_t n = m.tableRows.size();
  std::vector<INDEX> from(n);
  std::vector<INDEX> stored;  // positions (among the matched rows) that keep their value
  for (size_t i = 0; i < n; ++i) {
    const std::vector<INDEX>& rows = m.dataRows[i];
    INDEX chosen = rows.back();
    if (ignoreNull) {
      chosen = -1;
      for (auto r = rows.rbegin(); r != rows.rend() && chosen < 0; ++r)
        if (!given->isNull(*r)) chosen = *r;
    }
    if (chosen < 0) stored.push_back(static_cast<INDEX>(i));
    from[i] = std::max<INDEX>(chosen, 0);
  }
  if (stored.size() == n) return ConstantPtr();
  const std::string& name = target.getColumnName(c);
  ConstantPtr values;
  try {
    values = column_values::toColumnType(gatherRows(given, from), static_cast<INDEX>(n), target.getColumnType(c),
                                         target.getColumnScale(c), name);
  } catch (const RuntimeException& e) {
    refuse(e.what());
  }
  if (stored.empty()) return values;
  // The gathered (or converted) values are this upsert's own: the stored ones go in there.
  std::vector<INDEX> rows;
  for (INDEX i : stored) rows.push_back(m.tableRows[static_cast<size_t>(i)]);
  VectorPtr at = Util::createVector(DT_INT, 0, static_cast<INDEX>(stored.size()));
  at->appendInt(stored.data(), static_cast<int>(stored.size()));
  if (!values->isVector() || !values.as<Vector>()->set(at, gatherRows(target.getColumn(c), rows)))
    refuse("the column '" + name + "' can't keep its stored values.");
  return values;
}

// Refuses, before anything changes, an update the table refuses whatever its rows (a
// stream or database table's rows, a keyed table's key column): it is tried on no rows.
void checkUpdate(Table& target, const RowUpdate& update) {
  std::vector<ConstantPtr> values;
  for (const ConstantPtr& v : update.values)
    values.push_back(v->isVector() ? ConstantPtr(v.as<Vector>()->getSubVector(0, 0)) : v);
  std::vector<std::string> names = update.names;
  std::string error;
  if (!target.update(values, update.rows->getSubVector(0, 0), names, error)) refuse(error);
}

// Runs `change` as one change of `table` (Table::changeAsOne).
template <class Change>
void changeAsOne(Table& table, Change& change) {
  table.changeAsOne([](void* c) { (*static_cast<Change*>(c))(); }, &change);
}

}  // namespace

void upsertByKeys(const TablePtr& target, const TablePtr& data, const std::vector<std::string>& keyNames,
                  bool ignoreNull) {
  if (data->columns() != target->columns())
    refuse("the new data has " + std::to_string(data->columns()) + " columns, the table " +
           std::to_string(target->columns()) + ".");
  std::vector<INDEX> keys = columnPositions(*target, keyNames, kName);
  KeyMatcher matcher(columnsOf(*data, keys), columnsOf(*target, keys), data->size(), target->size());
  std::vector<std::pair<INDEX, INDEX>> pairs;
  std::vector<INDEX> appended;
  for (INDEX r = 0; r < data->size(); ++r) {
    if (matcher.begin(r) == matcher.end(r)) appended.push_back(r);
    for (INDEX i = matcher.begin(r); i < matcher.end(r); ++i) pairs.emplace_back(r, matcher.rightRows()[i]);
  }
  // Everything the upsert writes is read and checked before the first change: the values
  // each column takes at the rows it updates, in the column's type, and the new rows.
  RowUpdate update;
  long long updateBytes = 0;
  if (!pairs.empty()) {
    Matches m = matchesOf(pairs);
    for (INDEX c = 0; c < target->columns(); ++c) {
      if (std::find(keys.begin(), keys.end(), c) != keys.end()) continue;
      ConstantPtr values = columnValues(*target, *data, c, m, ignoreNull);
      if (!values) continue;
      if (const auto* own = dynamic_cast<const Vector*>(target->getColumn(c).get()))
        updateBytes += weighed_write::bytes(*own, *values, static_cast<INDEX>(m.tableRows.size()));
      update.values.push_back(values);
      update.names.push_back(target->getColumnName(c));
    }
    if (!update.values.empty()) {
      update.rows = Util::createVector(DT_INT, 0, static_cast<INDEX>(m.tableRows.size()));
      update.rows->appendInt(m.tableRows.data(), static_cast<int>(m.tableRows.size()));
      checkUpdate(*target, update);
    }
  }
  TablePtr newRows;
  if (!appended.empty()) {
    VectorPtr at = Util::createVector(DT_INT, 0, static_cast<INDEX>(appended.size()));
    at->appendInt(appended.data(), static_cast<int>(appended.size()));
    newRows = data->getRows(at);
  }
  auto change = [&] {
    // Room for the update is held while the new rows go in: the append is the step the
    // memory limit may refuse, and it undoes itself. The update then runs without
    // refusals of the limit.
    {
      memory_budget::CountedShare room;
      room.add(updateBytes);
      if (newRows) appendRows(target, {newRows}, kName);
    }
    if (!update.rows) return;
    memory_budget::CountOnly unrefused;
    std::string error;
    if (!target->update(update.values, update.rows, update.names, error)) refuse(error);
  };
  changeAsOne(*target, change);
}

}  // namespace vlm::sql
