/*
 * Gives stream engines their shared behaviour: a table with columns but no rows, whose append
 * feeds a computation. append shapes the values into a message table, asks for memory headroom,
 * calls the derived engine's appendMsg and records the outcome. Derived engines fetch their input
 * with boundMessage or boundColumn and guard their state with lockEngine. The status has a mutex
 * of its own, so it can be read while another thread computes under the engine lock.
 */
#include "engine/streaming/engines/abstract_stream_engine.h"

#include "engine/runtime/blocking_region.h"
#include "engine/tables/column_values.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm {

namespace abstract_stream_engine_detail {

// The message of an append: one table (used as it is), one tuple of columns, or
// columns one per value; columns given without names take the schema's names by
// position.
TablePtr messageTable(const std::vector<ConstantPtr>& values, const std::vector<std::string>& schemaNames) {
  // A table passes through unchecked; its columns are matched against the schema later, when
  // boundColumn looks them up.
  if (values.size() == 1 && values[0] && values[0]->isTable()) return values[0].as<Table>();
  std::vector<ConstantPtr> columns;
  // Only a single ANY vector is unpacked. A single typed vector, say three INT values, is one
  // column of three rows.
  if (values.size() == 1 && values[0] && values[0]->isVector() && values[0]->getType() == DT_ANY) {
    for (INDEX i = 0; i < values[0]->size(); ++i) columns.push_back(values[0]->get(i));
  } else {
    columns = values;
  }
  // Fewer columns than the schema has are let through here; boundColumn reports a missing one when
  // the engine asks for it. The check also keeps the range of names taken below within
  // schemaNames.
  if (columns.size() > schemaNames.size())
    throw RuntimeException("The appended data has " + std::to_string(columns.size()) + " columns; the engine's schema has " +
                           std::to_string(schemaNames.size()) + ".");
  // -1 means that no column has been measured yet. A scalar counts as one row, so it goes together
  // with a vector of length 1 but not with one of length 3.
  INDEX rows = -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i]) throw RuntimeException("Column " + std::to_string(i) + " of the appended data is missing.");
    INDEX n = columns[i]->isScalar() ? 1 : columns[i]->size();
    if (rows >= 0 && n != rows) throw RuntimeException("The columns of the appended data differ in length.");
    rows = n;
  }
  std::vector<std::string> names(schemaNames.begin(), schemaNames.begin() + static_cast<long>(columns.size()));
  // Turns the scalars of a single-row append into vectors of length 1, so that the table is built
  // from vectors alone.
  for (ConstantPtr& c : columns)
    if (c->isScalar()) c = Util::createRepeatingVector(c, 1);
  return Util::createTable(names, columns);
}

}  // namespace abstract_stream_engine_detail

AbstractStreamEngine::AbstractStreamEngine(std::string engineType, std::string name, std::string user,
                                           const TablePtr& schema)
    : engineType_(std::move(engineType)), engineName_(std::move(name)), user_(std::move(user)) {
  std::vector<int> types, scales;
  // A null schema is allowed and gives an engine without columns.
  for (INDEX c = 0; schema && c < schema->columns(); ++c) {
    columnNames_.push_back(schema->getColumnName(c));
    types.push_back(schema->getColumnType(c));
    scales.push_back(schema->getColumnScale(c));
  }
  schema_ = Util::createTable(columnNames_, types, 0, 0, scales);
  // Reads the member because the parameter was moved from in the initializer list.
  setName(engineName_);
}

AbstractStreamEngine::~AbstractStreamEngine() = default;

std::string AbstractStreamEngine::getStatus() const {
  std::lock_guard<std::mutex> guard(statusMutex_);
  return failed_ ? "ERROR" : "OK";
}

std::string AbstractStreamEngine::getLastError() const {
  std::lock_guard<std::mutex> guard(statusMutex_);
  return lastError_;
}

// Wraps this very object and not a copy, so rows appended through the result feed this engine. The
// const_cast is there because the handle is not const.
ConstantPtr AbstractStreamEngine::getValue() const { return ConstantPtr(const_cast<AbstractStreamEngine*>(this)); }

const std::string& AbstractStreamEngine::getColumnName(INDEX index) const {
  checkColumnIndex(index);
  return columnNames_[static_cast<size_t>(index)];
}

INDEX AbstractStreamEngine::getColumnIndex(const std::string& name) const { return schema_->getColumnIndex(name); }

ConstantPtr AbstractStreamEngine::getColumn(INDEX index) const {
  checkColumnIndex(index);
  return schema_->getColumn(index);
}

int AbstractStreamEngine::getColumnType(INDEX index) const {
  checkColumnIndex(index);
  return schema_->getColumnType(index);
}

int AbstractStreamEngine::getColumnScale(INDEX index) const {
  checkColumnIndex(index);
  return schema_->getColumnScale(index);
}

// Goes through the virtual faceColumns, so an engine that overrides it changes what queries read
// without touching this method.
TablePtr AbstractStreamEngine::snapshot() {
  TablePtr view = Util::createTable(columnNames_, faceColumns());
  view->setName(engineName_);
  return view;
}

std::vector<ConstantPtr> AbstractStreamEngine::faceColumns() const {
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < schema_->columns(); ++c) columns.push_back(schema_->getColumn(c));
  return columns;
}

ConstantPtr AbstractStreamEngine::get(INDEX, INDEX) const { throw RuntimeException("get() not supported"); }

// Reports ordinary failures through errMsg and a false result, but lets memory failures out as
// MemoryException. The order of the handlers matters: the memory cases must stand before
// std::exception, or they could be recorded as an engine error.
bool AbstractStreamEngine::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  insertedRows = 0;
  try {
    // Thrown inside the try, so an append to a dropped engine ends as an error text and an ERROR
    // status, like other failures.
    if (isFinalized()) throw RuntimeException("Stream engine '" + engineName_ + "' has been dropped.");
    TablePtr message = abstract_stream_engine_detail::messageTable(values, columnNames_);
    // The per-key state an engine keeps is tracked, not refused, as it grows (a state
    // refused halfway through a batch would be torn): a batch is refused up front when
    // the memory limit has no room for it (or for its output), before any state changes.
    memory_budget::checkHeadroom(static_cast<long long>(message->size()) * (message->columns() + 1) * 32);
    // Appends that come this way carry the sequence number 1.
    appendMsg(message, 1);
    // Counts the rows of the message, not what the engine made of them. It is set only after
    // appendMsg returns, so a failed append reports 0.
    insertedRows = message->size();
    recordSuccess();
    return true;
  } catch (const MemoryException&) {
    // A batch refused by the memory limit changed nothing, the status included: the
    // engine goes on with the next batch once there is room.
    throw;  // MemoryError in Python, as the memory limit is everywhere
  } catch (const std::bad_alloc&) {
    // The system's memory failed the batch, which changed nothing either.
    throw MemoryException("Out of memory: the system refused room for a batch of stream engine '" + engineName_ + "'.");
  } catch (const std::exception& e) {
    errMsg = e.what();
    // Makes sure that a false result comes with a reason even when the exception has no text.
    if (errMsg.empty()) errMsg = "The append to stream engine '" + engineName_ + "' failed.";
    recordFailure(errMsg);
    return false;
  }
}

bool AbstractStreamEngine::update(std::vector<ConstantPtr>&, const ConstantPtr&, std::vector<std::string>&,
                                  std::string& errMsg) {
  errMsg = "StreamEngine doesn't support data update.";
  return false;
}

bool AbstractStreamEngine::remove(const ConstantPtr&, std::string& errMsg) {
  errMsg = "StreamEngine doesn't support data deletion.";
  return false;
}

// The release store pairs with the acquire load in isFinalized: a thread that sees the flag also
// sees what was written before it was set.
void AbstractStreamEngine::finalize() { finalized_.store(true, std::memory_order_release); }

void AbstractStreamEngine::onTimer(long long) {}

bool AbstractStreamEngine::warmupStreamEngine(const ConstantPtr&, std::string& errMsg) {
  errMsg = "warmupStreamEngine currently only supports the reactive state engine and time series engine. RefId:S03018";
  return false;
}

void AbstractStreamEngine::serialize(std::string&) const {
  throw RuntimeException("AbstractStreamEngine::serialize not implemented yet.");
}

ConstantPtr AbstractStreamEngine::getKeyColumn() const { throw RuntimeException("getKeyColumn not supported"); }

ConstantPtr AbstractStreamEngine::getEngineValue(const ConstantPtr&) const { throw RuntimeException("get not supported"); }

TablePtr AbstractStreamEngine::getSnapshotTable() const { throw RuntimeException("getSnapshotTable not supported"); }

// The lookup by name makes the column order of the message irrelevant. The conversion gives the
// engine the schema's type and scale whatever the sender used.
ConstantPtr AbstractStreamEngine::boundColumn(const TablePtr& message, INDEX schemaColumn) const {
  const std::string& name = getColumnName(schemaColumn);
  INDEX at = message->getColumnIndex(name);
  if (at < 0) throw RuntimeException("Column '" + name + "' is missing from the appended data.");
  return column_values::toColumnType(message->getColumn(at), message->size(), schema_->getColumnType(schemaColumn),
                                     schema_->getColumnScale(schemaColumn), name);
}

// Columns the schema doesn't name are left out. With a schema of sym and price, a message of
// price, qty and sym becomes sym and price, in that order.
TablePtr AbstractStreamEngine::boundMessage(const TablePtr& message) const {
  std::vector<ConstantPtr> bound;
  for (INDEX c = 0; c < columns(); ++c) bound.push_back(boundColumn(message, c));
  return Util::createTable(columnNames_, bound);
}

// The lock lasts as long as the returned object, so the caller must keep it in a variable; a
// discarded result unlocks at once.
std::unique_lock<std::mutex> AbstractStreamEngine::lockEngine() const { return lockBlocking(engineMutex_); }

// Clears only the flag. lastError_ keeps its text, so getLastError can still tell of an earlier
// failure while getStatus says OK.
void AbstractStreamEngine::recordSuccess() {
  std::lock_guard<std::mutex> guard(statusMutex_);
  failed_ = false;
}

void AbstractStreamEngine::recordFailure(const std::string& message) {
  std::lock_guard<std::mutex> guard(statusMutex_);
  failed_ = true;
  lastError_ = message;
}

// The result is a plain pointer that holds no reference, so the caller must keep the value alive
// while using it. The table kind is tested first, and the dynamic_cast still gives nullptr for a
// table of that kind with another class.
AbstractStreamEngine* asStreamEngine(const ConstantPtr& value) {
  if (!value || !value->isTable()) return nullptr;
  auto* table = static_cast<Table*>(value.get());
  return table->getTableType() == STREAMENGINETBL ? dynamic_cast<AbstractStreamEngine*>(table) : nullptr;
}

}  // namespace vlm
