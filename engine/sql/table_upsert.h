// upsert! by named key columns: rows of the new data whose keys a row of the table has
// update that row, the others are appended, as one change.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace vlm::sql {

// Rows of `data` (the table's columns, in its order) whose keys (the columns `keyNames`)
// a row of `target` has update that row: of several rows of one key, the last one's
// values stay (with `ignoreNull`, each column keeps the last value that is not null, or
// its stored one). The other rows are appended. Every value and every rule of the table
// is checked before the first change (a table that refuses updates, a key column, a
// value of a type the column can't take), and the append and the update are one change
// of the table (Table::changeAsOne): the upsert is done whole or changes nothing.
// Throws the argument errors of upsert!.
void upsertByKeys(const TablePtr& target, const TablePtr& data, const std::vector<std::string>& keyNames,
                  bool ignoreNull);

}  // namespace vlm::sql
