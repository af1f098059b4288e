/*
 * Holds what simulator engines share around the matching itself, which derived engines supply
 * through appendQuotes, appendUserOrders and the limit setters. Rows that arrive through append
 * are first shaped into a table or a one-row tuple, then handed to appendQuotes under the engine
 * mutex, and the outcome is recorded in the engine's status. Messages through appendMsg go
 * straight to the derived operation, and their exceptions reach the caller. Price limits are
 * converted, checked and stored in that order, with the mutex taken after the conversion.
 */
#include "engine/plugin_bases/matching/match_engine.h"

#include "engine/plugin_bases/matching/inserted_data.h"
#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/runtime/blocking_region.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace match_engine_detail {

// One converted row of a price-limit table, held so that the checking pass and the storing pass
// work on the same values.
struct LimitRow {
  std::string symbol;
  double up;
  double down;
};

// A price-limit column as doubles: a null is 0 (no limit).
std::vector<double> limitColumn(const ConstantPtr& column, const char* name) {
  int category = column->getCategory();
  if (!column->isVector() || (category != FLOATING && category != INTEGRAL))
    throw RuntimeException(std::string("the ") + name + " column must be a numeric vector");
  std::vector<double> values(static_cast<size_t>(column->size()));
  for (INDEX i = 0; i < column->size(); ++i) values[static_cast<size_t>(i)] = column->isNull(i) ? 0.0 : column->getDouble(i);
  return values;
}

// What an append hands over: a table as it is; columns (given one per value, or as one
// tuple) of equal length and as many as the engine reads, as a table by position;
// anything else as one row (a tuple).
ConstantPtr appendedData(const std::vector<ConstantPtr>& values, const std::vector<std::string>& names) {
  if (values.size() == 1 && values[0] && values[0]->isTable()) return values[0];
  std::vector<ConstantPtr> columns = values;
  // A single tuple is unpacked, so that from here on both ways of passing columns meet the same
  // test.
  if (values.size() == 1 && values[0] && values[0]->isVector() && values[0]->getType() == DT_ANY) {
    columns.clear();
    for (INDEX i = 0; i < values[0]->size(); ++i) columns.push_back(values[0]->get(i));
  }
  bool asTable = !columns.empty() && columns.size() == names.size();
  // The null test stands first because && stops there: a null first column makes asTable false
  // before columns[0] is dereferenced. With three names, three typed vectors of length 5 become a
  // five-row table, while three scalars fail isVector and become a one-row tuple.
  for (const ConstantPtr& c : columns)
    asTable = asTable && c && c->isVector() && c->getType() != DT_ANY && c->size() == columns[0]->size();
  if (asTable) return Util::createTable(names, columns);
  // The number of elements is not compared with the names here; insertedDataToTable refuses a
  // tuple of the wrong size.
  VectorPtr tuple = Util::createVector(DT_ANY, static_cast<INDEX>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) tuple->set(static_cast<INDEX>(i), columns[i]);
  return tuple;
}

}  // namespace match_engine_detail

using namespace match_engine_detail;

ConstantPtr MatchEngine::void_ = Util::voidConstant();

MatchEngine::MatchEngine(const std::string& name, const std::string& engineType, const std::string& user,
                         const TablePtr& schemaTable, const EngineArgument& argument)
    : AbstractStreamEngine(engineType, name, user, schemaTable), engineArgument(argument) {
  // Names and types are parallel lists, so both must come from the same variant; any non-zero
  // setting selects the one with queue positions.
  bool withPosition = argument.config.queuePositionColumns != 0;
  openOrderNames = withPosition ? SimulatorManager::OPEN_ORDER_NAMES_WITH_POSITION : SimulatorManager::OPEN_ORDER_NAMES;
  openOrderTypes = withPosition ? SimulatorManager::OPEN_ORDER_TYPES_WITH_POSITION : SimulatorManager::OPEN_ORDER_TYPES;
}

MatchEngine::~MatchEngine() = default;

// Reports failure by returning false with errMsg set, and an out-of-memory error is thrown on
// after it has been recorded. insertedRows is set after appendQuotes has returned, so it stays 0
// when that call throws.
bool MatchEngine::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  insertedRows = 0;
  try {
    if (isFinalized()) throw RuntimeException("Stream engine '" + getEngineName() + "' has been dropped.");
    ConstantPtr data = appendedData(values, engineArgument.quoteColumnNames);
    // The data is shaped before the lock is taken, which keeps that work outside the mutex.
    // appendQuotes may lock it again because the mutex is recursive.
    std::unique_lock<Mutex> lock = lockBlocking(engineMutex_);
    appendQuotes(data);
    insertedRows = data->isTable() ? data->size() : 1;
    recordSuccess();
    return true;
  } catch (const std::exception& e) {
    errMsg = e.what();
    // An exception may carry no text; the substitute keeps the caller and the recorded status from
    // getting an empty message.
    if (errMsg.empty()) errMsg = "The append to simulator '" + getEngineName() + "' failed.";
    recordFailure(errMsg);
    rethrowIfOutOfMemory(e);  // MemoryError in Python, as the memory limit is everywhere
    return false;
  }
}

// The sequence number is ignored and the message is treated as market data. Unlike append, this
// path records neither success nor failure.
void MatchEngine::appendMsg(const TablePtr& message, long long) { appendMsg(ConstantPtr(message), 1); }

ConstantPtr MatchEngine::appendMsg(const ConstantPtr& data, int kind) {
  if (kind == 1) {
    appendQuotes(data);
    return void_;
  }
  if (kind == 2) return appendUserOrders(data, true);
  throw RuntimeException("msgType must be 1 or 2");
}

TablePtr MatchEngine::generateEngineStatTable() const {
  // The cast is needed because getAllSymbol is not const, while the statistics method it serves
  // is.
  ConstantPtr symbols = const_cast<MatchEngine*>(this)->getAllSymbol();
  std::vector<std::string> names = {"name", "user", "status", "lastErrMsg", "numSymbols"};
  std::vector<ConstantPtr> columns = {
      Util::createRepeatingVector(Util::createString(getEngineName()), 1),
      Util::createRepeatingVector(Util::createString(getEngineCreator()), 1),
      Util::createRepeatingVector(Util::createString(getStatus()), 1),
      Util::createRepeatingVector(Util::createString(getLastError()), 1),
      Util::createRepeatingVector(Util::createLong(symbols->size()), 1),
  };
  return Util::createTable(names, columns);
}

void MatchEngine::finalize() { AbstractStreamEngine::finalize(); }

TablePtr MatchEngine::getSnapshot(const ConstantPtr&, bool) {
  throw RuntimeException("getSnapshot is only be supported in tick matching. ");
}

// The conversion runs before out is cleared, so refused data leaves the caller's columns as they
// were. For a tuple, out[i] is the column of the tuple's element i, which lets the index records'
// positions be used on it directly.
void MatchEngine::getColumnForTick(std::vector<ConstantPtr>& out, const ConstantPtr& data,
                                   const EngineArgument& argument) const {
  TablePtr table = insertedDataToTable(data, argument.quoteColumnNames);
  out.clear();
  for (INDEX c = 0; c < table->columns(); ++c) out.push_back(table->getColumn(c));
}

void MatchEngine::setLimitData(const TablePtr& table) {
  if (table->columns() != 3) throw RuntimeException("the columns of data must be equal to 3");
  ConstantPtr symbols = table->getColumn(0);
  if (!symbols->isVector() || (symbols->getType() != DT_STRING && symbols->getType() != DT_SYMBOL))
    throw RuntimeException("the symbol column must be a string vector or symbol vector");
  // Both columns are converted before the lock, so a wrong column type is refused without touching
  // the engine. A row ("A", null, 9.0) becomes up 0.0 and down 9.0.
  std::vector<double> ups = limitColumn(table->getColumn(1), "upLimitPrice");
  std::vector<double> downs = limitColumn(table->getColumn(2), "downLimitPrice");
  std::vector<LimitRow> rows;
  for (INDEX i = 0; i < symbols->size(); ++i)
    rows.push_back({symbols->getString(i), ups[static_cast<size_t>(i)], downs[static_cast<size_t>(i)]});
  // One lock spans both passes, so no other operation under this mutex runs between the check and
  // the storing or sees half of the limits. The setters can take it again.
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex_);
  // Every row is checked first, so that a bad row changes nothing.
  for (const LimitRow& row : rows) checkSymbolLimitPrice(row.up, row.down);
  // Rows are applied in table order, and a symbol listed twice is set twice.
  for (const LimitRow& row : rows) setSymbolLimitPrice(row.symbol, row.up, row.down);
}

}  // namespace vlm::MatchingEnginePlugin
