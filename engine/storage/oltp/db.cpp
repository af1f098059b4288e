/*
 * Turns the public calls into work on the store core and the connection's state. createTable
 * checks a table description and reduces it to a schema with column positions before the state
 * sees it. Scripts run in the connection's session, whose name resolver turns a store table's name
 * into a handle tied to that state, so a script's table access and the explicit transaction calls
 * share one transaction.
 */
#include "engine/storage/oltp/db.h"

#include <set>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/oltp/connection_state.h"
#include "engine/storage/oltp/store_core.h"
#include "engine/storage/oltp/store_registry.h"
#include "engine/storage/oltp/table_handle.h"
#include "engine_support/exceptions.h"

namespace vlm::oltp {

namespace db_detail {

// The scalar types a store column can have.
bool storableType(int type) {
  // A list of what is allowed: a type not named here is refused by default.
  switch (type) {
    case DT_BOOL: case DT_CHAR: case DT_SHORT: case DT_INT: case DT_LONG: case DT_DATE: case DT_MONTH:
    case DT_TIME: case DT_MINUTE: case DT_SECOND: case DT_DATETIME: case DT_TIMESTAMP: case DT_NANOTIME:
    case DT_NANOTIMESTAMP: case DT_FLOAT: case DT_DOUBLE: case DT_SYMBOL: case DT_STRING: case DT_UUID:
    case DT_DATEHOUR: case DT_IP: case DT_INT128: case DT_BLOB: case DT_COMPLEX: case DT_POINT:
    case DT_DECIMAL32: case DT_DECIMAL64: case DT_DECIMAL128:
      return true;
    default:
      return false;
  }
}

// Checks one column and returns its stored form. Array types are tested first so that they get
// their own message.
ColumnSpec columnSpec(const ColumnDesc& d) {
  if (d.name.empty()) throw RuntimeException("A column needs a name.");
  if (isArrayType(d.type)) throw RuntimeException("Column '" + d.name + "': array types cannot be stored in the OLTP store.");
  if (!storableType(d.type))
    throw RuntimeException("Column '" + d.name + "' of type " + getDataTypeName(d.type) +
                           " cannot be stored in the OLTP store.");
  int scale = 0;
  // A decimal without a given scale gets 0; for other types a given scale is ignored and 0 is
  // stored.
  if (isDecimalType(d.type) && d.scale != ColumnDesc::NO_SCALE) {
    scale = d.scale;
    if (scale < 0 || scale > maxDecimalScale(d.type))
      throw RuntimeException("Column '" + d.name + "': the scale of " + getDataTypeName(d.type) + " must be 0 to " +
                             std::to_string(maxDecimalScale(d.type)) + ", not " + std::to_string(scale) + ".");
  }
  return ColumnSpec{d.name, d.type, scale};
}

// Turns column names into positions, keeping the order of the names: with columns a, b, c, the
// names (c, a) give {2, 0}. An unknown or repeated name throws, with `what` naming the place in
// the message.
std::vector<int> columnPositions(const std::vector<ColumnSpec>& columns, const std::vector<std::string>& names,
                                 const std::string& what) {
  std::vector<int> out;
  std::set<std::string> seen;
  for (const std::string& n : names) {
    int found = -1;
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == n) found = static_cast<int>(i);
    if (found < 0) throw RuntimeException("Column '" + n + "' of " + what + " does not exist.");
    if (!seen.insert(n).second) throw RuntimeException("Column '" + n + "' appears twice in " + what + ".");
    out.push_back(found);
  }
  return out;
}

}  // namespace db_detail

// readOnly_ is kept per DB object, because openers of one store may differ in it.
DB::DB(const std::string& path, const DBOption& option) : core_(openStore(path, option)), readOnly_(option.readOnly) {}

Connection::Connection(std::shared_ptr<DB> db)
    : state_(std::make_shared<ConnectionState>(std::move(db))), session_(VelmoraLib::createSession()) {
  state_->core().checkOpen();
  // The resolver holds the state weakly, so the session does not keep the connection's state
  // alive; once the state is gone, names resolve to nothing.
  std::weak_ptr<ConnectionState> weak = state_;
  session_->getHeap()->setNameResolver([weak](const std::string& name) -> ConstantPtr {
    std::shared_ptr<ConnectionState> state = weak.lock();
    if (!state) return ConstantPtr();
    std::shared_ptr<MvccTable> table = state->core().findTable(name);
    // An empty result, not an exception, says that the store has no table of this name.
    if (!table) return ConstantPtr();
    return new StoreTableHandle(state, table);
  });
}

Connection::~Connection() = default;

void Connection::beginTransaction() { state_->begin(); }
void Connection::commit() { state_->commit(); }
void Connection::rollback() { state_->rollback(); }
bool Connection::isInActiveTransactionContext() const { return state_->active(); }

// The whole schema is built and checked before the state is called, so a bad description throws
// without touching the store.
void Connection::createTable(const std::string& name, const std::vector<ColumnDesc>& columns,
                             const std::vector<std::string>& primaryKey,
                             const std::vector<std::pair<bool, std::vector<std::string>>>& secondary) {
  using namespace db_detail;
  storage::checkIdentifierName("table", name);
  if (columns.empty()) throw RuntimeException("Table '" + name + "' needs at least one column.");
  wal::TableSchema schema;
  schema.name = name;
  std::set<std::string> names;
  for (const ColumnDesc& d : columns) {
    schema.columns.push_back(columnSpec(d));
    // Names must be unique because keys are looked up by name: columnPositions would otherwise
    // have two candidates for one name.
    if (!names.insert(d.name).second) throw RuntimeException("Column '" + d.name + "' appears twice.");
  }
  if (primaryKey.empty()) throw RuntimeException("A table needs a primary key.");
  schema.primaryKey = columnPositions(schema.columns, primaryKey, "the primary key");
  for (const auto& [unique, cols] : secondary) {
    if (cols.empty()) throw RuntimeException("A secondary index needs at least one column.");
    // The columns of a secondary index may overlap the primary key; only a repeat within one index
    // is refused.
    schema.secondary.push_back(IndexSpec{unique, columnPositions(schema.columns, cols, "a secondary index")});
  }
  state_->createTable(schema);
}

void Connection::dropTable(const std::string& name) { state_->dropTable(name); }

std::vector<std::string> Connection::listAllTable() const {
  state_->core().checkOpen();
  return state_->core().tableNames();
}

ConstantPtr Connection::execute(const std::string& script) {
  state_->core().checkOpen();
  // Held until the script has finished, so that scripts started through execute on this connection
  // run one after another.
  auto exclusive = lockBlocking(session_->getExclusiveLock());
  return VelmoraLib::execute(session_, script);
}

}  // namespace vlm::oltp
