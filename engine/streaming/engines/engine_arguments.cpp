/*
 * Checks and converts what engine creation functions receive, and builds and appends what engines
 * put out. The argument helpers run first, while an engine is being defined, and throw messages
 * that mostly start with the calling operation; registered then makes the engine reachable by
 * name. While it runs, an engine passes its columns through outputRows to get a table in the
 * output's types, and hands that to appendTo. appendBytes weighs such a table beforehand. StatRow
 * collects the one-row statistics in call order.
 */
#include "engine/streaming/engines/engine_arguments.h"

#include <algorithm>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/session.h"
#include "engine/storage/fs/names.h"
#include "engine/tables/column_values.h"
#include "engine/streaming/engines/stream_engine_manager.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming::engine_arguments {

// Nothing is reserved here: the name is taken when registered inserts the finished engine.
std::string newEngineName(const std::vector<ConstantPtr>& args, size_t index, const char* op) {
  std::string name = operation_arguments::text(operation_arguments::required(args, index, op), op, "name");
  storage::checkIdentifierName("stream engine", name);
  if (StreamEngineManager::instance().find(name)) throw RuntimeException("Stream engine '" + name + "' already exists.");
  return name;
}

TablePtr tableArg(const std::vector<ConstantPtr>& args, size_t index, const char* op, const char* what) {
  const ConstantPtr& value = operation_arguments::required(args, index, op);
  if (!value->isTable()) throw RuntimeException(std::string(op) + ": " + what + " must be a table.");
  return value.as<Table>();
}

// An index past the end and an empty pointer both count as absent; otherwise only a VOID scalar
// passes.
void refuseSnapshots(const std::vector<ConstantPtr>& args, std::initializer_list<size_t> indexes) {
  for (size_t i : indexes) {
    if (i >= args.size() || !args[i]) continue;
    const ConstantPtr& v = args[i];
    if (!(v->isScalar() && v->getType() == DT_VOID)) throw RuntimeException("Engine snapshots are not supported.");
  }
}

// Both the heap and its session may be null, and either case gives an empty user name.
std::string creatingUser(Heap* heap) {
  Session* session = heap ? heap->getSession() : nullptr;
  return session ? session->getUser() : std::string();
}

ConstantPtr registered(const StreamEnginePtr& engine) {
  StreamEngineManager::instance().insert(engine->getEngineName(), engine);
  return engine;
}

// Keeps the order in which the names are given, and a name given twice yields its column twice.
std::vector<INDEX> keyColumnsArg(const std::vector<ConstantPtr>& args, size_t index, const char* op,
                                 const TablePtr& schema, bool required) {
  ConstantPtr value = index < args.size() ? operation_arguments::given(args, index, op) : ConstantPtr();
  if (!value) {
    if (required) throw RuntimeException(std::string(op) + ": keyColumn must name a column.");
    return {};
  }
  if (value->getCategory() != LITERAL || !(value->isScalar() || value->isVector()))
    throw RuntimeException(std::string(op) + ": keyColumn must be a column name or a vector of column names.");
  std::vector<INDEX> out;
  for (INDEX i = 0; i < (value->isScalar() ? 1 : value->size()); ++i) {
    std::string name = value->isScalar() ? value->getString() : value->getString(i);
    INDEX c = schema->getColumnIndex(name);
    if (c < 0) throw RuntimeException(std::string(op) + ": the key column '" + name + "' is not a column of the dummy table.");
    out.push_back(c);
  }
  // An empty vector is a given value and passes the first check, so a required key has to be
  // checked again here.
  if (out.empty() && required) throw RuntimeException(std::string(op) + ": keyColumn must name a column.");
  return out;
}

// Gives -1 when no name is given, which callers test with `< 0`; a name that is given but unknown
// throws instead.
INDEX namedColumnArg(const std::vector<ConstantPtr>& args, size_t index, const char* op, const char* what,
                     const TablePtr& schema) {
  ConstantPtr value = index < args.size() ? operation_arguments::given(args, index, op) : ConstantPtr();
  std::string name = operation_arguments::text(value, op, what);
  if (name.empty()) return -1;
  INDEX c = schema->getColumnIndex(name);
  if (c < 0) throw RuntimeException(std::string(op) + ": the " + what + " '" + name + "' is not a column of the dummy table.");
  return c;
}

void checkTimeColumn(const TablePtr& schema, INDEX column, const char* op) {
  int type = schema->getColumnType(column);
  // DT_COMPRESS is excluded by name because the category test alone would let it through.
  if (isTemporalType(type) || (getCategoryOf(type) == INTEGRAL && type != DT_COMPRESS)) return;
  throw RuntimeException(std::string(op) + ": the time column '" + schema->getColumnName(column) + "' holds " +
                         column_values::typeText(type, schema->getColumnScale(column)) +
                         "; it must hold times (a temporal type such as TIMESTAMP) or integers (CHAR, SHORT, INT, LONG).");
}

VectorPtr timeVector(int type, const std::vector<long long>& values) {
  // Created with length 0 and room for all the values, as appendLong adds to the end.
  VectorPtr out = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  if (!out->appendLong(values.data(), static_cast<int>(values.size())))
    throw RuntimeException("A column of " + getDataTypeName(type) + " can't hold times.");
  return out;
}

// With an interval of 100 over a one-byte column, time -120 falls in the interval starting at
// -200. One byte cannot hold that, so the stamp becomes CHAR_NULL + 1. Only the lower end is
// limited, because a start is not later than the row time it was derived from.
long long stampedStart(__int128 start, int type) {
  const int width = getTypeWidth(type);
  const long long smallest = width == 1   ? CHAR_NULL + 1LL
                             : width == 2 ? SHORT_NULL + 1LL
                             : width == 4 ? INT_NULL + 1LL
                                          : LONG_NULL + 1LL;
  return start < smallest ? smallest : static_cast<long long>(start);
}

void checkOneValuePerRow(const TablePtr& schema, INDEX column, const char* op, const char* what) {
  // DT_ANY is refused along with array types, since its cells may hold values of differing kinds.
  int type = schema->getColumnType(column);
  if (!isArrayType(type) && type != DT_ANY) return;
  throw RuntimeException(std::string(op) + ": the " + what + " '" + schema->getColumnName(column) + "' holds " +
                         column_values::typeText(type, schema->getColumnScale(column)) +
                         "; it must hold one value per row (no array vector).");
}

void checkOutputColumns(const TablePtr& output, INDEX count, const char* op, const std::string& what) {
  if (output->columns() != count)
    throw RuntimeException(std::string(op) + ": the output table has " + std::to_string(output->columns()) +
                           " columns; the engine gives " + std::to_string(count) + " (" + what + ").");
}

// Columns are matched by position and the output's own names are used. `columns` must have at
// least as many entries as the output has columns, which checkOutputColumns establishes at
// creation.
TablePtr outputRows(const TablePtr& output, const std::vector<ConstantPtr>& columns, INDEX rows) {
  std::vector<std::string> names;
  std::vector<ConstantPtr> cast;
  for (INDEX c = 0; c < output->columns(); ++c) {
    names.push_back(output->getColumnName(c));
    ConstantPtr v = columns[static_cast<size_t>(c)];
    // A metric may come as a single value; it is repeated so that each column has `rows` values.
    if (v->isScalar()) v = Util::createRepeatingVector(v, rows);
    cast.push_back(column_values::toColumnType(v, rows, output->getColumnType(c), output->getColumnScale(c), names.back()));
  }
  return Util::createTable(names, cast);
}

// Hands the rows over as one table value. The lock object is declared outside the `if` so that it
// is still held during the append; the mutex is recursive, so a thread that already holds it can
// append again.
void appendTo(const TablePtr& output, const TablePtr& rows) {
  std::vector<ConstantPtr> values{rows};
  INDEX inserted = 0;
  std::string error;
  std::unique_lock<std::recursive_mutex> lock;
  if (std::recursive_mutex* m = output->getTableLock()) lock = lockBlocking(*m);
  if (!output->append(values, inserted, error)) throw RuntimeException(error);
}

long long cellBytes(int type) {
  int width = getTypeWidth(type);
  return width > 0 ? width : 32;
}

long long rowBytes(const TablePtr& table) {
  long long bytes = 0;
  for (INDEX c = 0; c < table->columns(); ++c) bytes += cellBytes(table->getColumnType(c));
  return bytes;
}

long long appendBytes(const TablePtr& rows) {
  long long bytes = 0;
  INDEX n = rows->size();
  for (INDEX c = 0; c < rows->columns(); ++c) {
    ConstantPtr column = rows->getColumn(c);
    // Takes the larger of the two figures, so a column that reports little allocated memory still
    // weighs its values: 1000 values of a type without a fixed width count as 32000 bytes or more.
    bytes += std::max(column->getAllocatedMemory(), n * cellBytes(column->getType()));
  }
  return bytes;
}

// These four columns come first, and later calls add theirs behind them, so the order of calls is
// the order of the table's columns.
StatRow::StatRow(const AbstractStreamEngine& engine) {
  text("name", engine.getEngineName());
  text("user", engine.getEngineCreator());
  text("status", engine.getStatus());
  text("lastErrMsg", engine.getLastError());
}

StatRow& StatRow::add(const std::string& name, const ConstantPtr& value) {
  names_.push_back(name);
  // Each value becomes a vector of length 1, which keeps all columns at one row for table().
  columns_.push_back(Util::createRepeatingVector(value, 1));
  return *this;
}

StatRow& StatRow::text(const std::string& name, const std::string& value) { return add(name, Util::createString(value)); }

StatRow& StatRow::integer(const std::string& name, long long value) { return add(name, Util::createLong(value)); }

StatRow& StatRow::flag(const std::string& name, bool value) { return add(name, Util::createBool(value)); }

// The nulls are typed, so these columns have definite types even though they hold no value.
StatRow& StatRow::noSnapshots() {
  add("snapshotDir", Util::createNullConstant(DT_STRING));
  add("snapshotInterval", Util::createNullConstant(DT_LONG));
  add("snapshotMsgId", Util::createNullConstant(DT_LONG));
  return add("snapshotTimestamp", Util::createNullConstant(DT_TIMESTAMP));
}

TablePtr StatRow::table() const { return Util::createTable(names_, columns_); }

}  // namespace vlm::streaming::engine_arguments
