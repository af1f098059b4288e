// The engine operations and script functions of stream tables: creation (plain and
// keyed), persistence, cache purge, the timestamp and filter columns and the two status
// dictionaries.
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/sql/table_building.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/streaming/stream_functions.h"
#include "engine/streaming/stream_persistence.h"
#include "engine/streaming/stream_table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace stream_functions_detail {

// Ends a call with an exception, and since it never returns, a caller such as streamTableArg can
// use the checked value right after the test.
[[noreturn]] void failStream(const std::string& message) { throw RuntimeException(message); }

namespace checked = operation_arguments;
using checked::required;

// Gives the functions below a plain reference, after turning down any first argument for which
// asStreamTable yields null. The reference owns nothing, so it must not be used after the table's
// last owner is gone.
StreamTable& streamTableArg(const std::vector<ConstantPtr>& args, const char* op) {
  StreamTable* table = asStreamTable(required(args, 0, op));
  if (!table) failStream(std::string("The first argument of ") + op + " must be a stream table.");
  return *table;
}

// The columns of a (pair, names, types) description.
void describedColumns(const ConstantPtr& names, const ConstantPtr& types, const std::string& op,
                      std::vector<std::string>& outNames, std::vector<int>& outTypes, std::vector<int>& outScales) {
  if (names->getCategory() != LITERAL || !(names->isVector() || names->isScalar()))
    failStream(op + ": colNames must be STRING or SYMBOL values.");
  // A scalar name counts as one column and is read without an index, so the single name "price"
  // must come with exactly one type.
  INDEX n = names->isScalar() ? 1 : names->size();
  if (types->size() != n) failStream(op + ": colTypes must give one type per column name.");
  for (INDEX i = 0; i < n; ++i) {
    outNames.push_back(names->isScalar() ? names->getString() : names->getString(i));
    int scale = 0;
    // parseColumnType returns the type and fills scale by reference. The variable starts at 0 for
    // each column, so a scale found for one column can't carry over to the next.
    outTypes.push_back(sql::parseColumnType(types->isScalar() ? types : types->get(i), scale, op));
    outScales.push_back(scale);
  }
}

// A stream table from what streamTable takes after any leading key arguments:
// (capacity:size, colNames, colTypes), one table whose rows are copied, or columns.
StreamTablePtr makeStreamTable(const std::vector<ConstantPtr>& args, size_t first, const std::string& op) {
  if (args.size() <= first) failStream(op + " needs the columns of the table.");
  const ConstantPtr& head = required(args, first, op.c_str());
  std::vector<std::string> names;
  std::vector<int> types, scales;
  // A pair is read as capacity:size whatever follows it. A vector of two values is read that way
  // only if exactly two more arguments follow, so a two-row column passed with a single further
  // column falls through to buildTable below.
  if (head->isPair() || (head->isVector() && head->size() == 2 && args.size() == first + 3)) {
    // This can fail only for a pair, because the vector form has already shown the right number of
    // arguments.
    if (args.size() != first + 3) failStream(op + " takes capacity:size, colNames and colTypes.");
    if (getCategoryOf(head->getType()) != INTEGRAL) failStream(op + ": the first argument must be capacity:size.");
    long long capacity = head->getLong(0), size = head->getLong(1);
    if (capacity < 0 || size < 0 || capacity == LONG_NULL || size == LONG_NULL)
      failStream("Stream table size and capacity must be non-negative.");
    // The size is cast to INDEX below, so a larger one has to be refused here. The capacity needs
    // no such test, as it is cut down before its own cast.
    if (size > INT32_MAX) failStream(op + ": the size must be at most 2147483647.");
    describedColumns(required(args, first + 1, op.c_str()), required(args, first + 2, op.c_str()), op, names, types,
                     scales);
    // The room asked for is never more than one segment's rows. 1000:0 asks for 1000 rows if a
    // segment holds that many, and a larger capacity is cut without an error.
    INDEX room = static_cast<INDEX>(std::min<long long>(capacity, SegmentedColumn::SEGMENT_ROWS));
    return new StreamTable(names, types, scales, static_cast<INDEX>(size), room);
  }
  TablePtr source;
  if (head->isTable() && args.size() == first + 1) {
    source = head.as<Table>();
  } else {
    // Only the arguments from first on are columns; those before it are the key arguments that the
    // keyed functions have already read.
    source = sql::buildTable(std::vector<ConstantPtr>(args.begin() + first, args.end()), {});
  }
  // Taking over names, types and scales from the source gives the new table the same layout as the
  // rows appended to it below.
  for (INDEX i = 0; i < source->columns(); ++i) {
    names.push_back(source->getColumnName(i));
    types.push_back(source->getColumnType(i));
    scales.push_back(source->getColumnScale(i));
  }
  StreamTablePtr table = new StreamTable(names, types, scales, 0);
  std::vector<ConstantPtr> rows{source->snapshot()};
  INDEX inserted = 0;
  std::string error;
  // An empty source skips the append and leaves a table with columns but no rows. append reports a
  // refusal through its result and the error text, which is turned into an exception here.
  if (source->size() > 0 && !table->append(rows, inserted, error)) failStream(op + ": " + error);
  return table;
}

// Reads names from a scalar or a vector: "sym" gives a list of one, and a vector keeps its order.
// The what argument only names the parameter in the error message.
std::vector<std::string> nameList(const ConstantPtr& v, const std::string& op, const char* what) {
  if (v->getCategory() != LITERAL || !(v->isScalar() || v->isVector()))
    failStream(op + ": " + what + " must be STRING or SYMBOL values.");
  std::vector<std::string> out;
  for (INDEX i = 0, n = v->isScalar() ? 1 : v->size(); i < n; ++i) out.push_back(v->isScalar() ? v->getString() : v->getString(i));
  return out;
}

// The purge triple, or a size, as checked::given reads them; null entries are "not
// given" too.
CachePurgeOptions purgeOptions(const ConstantPtr& size, const ConstantPtr& column, const ConstantPtr& interval,
                               const ConstantPtr& retention, const char* op) {
  // Turns a null constant into an empty pointer, so a null used in a script to skip a position is
  // handled just like an argument left out, and cacheSize falls back to its default.
  auto set = [](const ConstantPtr& v) { return v && !v->isNull() ? v : ConstantPtr(); };
  CachePurgeOptions o;
  o.cacheSize = checked::integer(set(size), o.cacheSize, op, "cacheSize");
  if (o.cacheSize < 0) failStream(std::string(op) + ": cacheSize must not be negative.");
  o.timeColumn = checked::text(set(column), op, "cachePurgeTimeColumn");
  // Interval and retention are passed on as constants without being interpreted. Of the four
  // settings only the sign of the cache size is checked here.
  o.interval = set(interval);
  o.retention = set(retention);
  return o;
}

}  // namespace stream_functions_detail

using namespace stream_functions_detail;

// There are no key arguments, so the columns start at args[0].
ConstantPtr streamTableFunction(Heap*, std::vector<ConstantPtr>& args) { return makeStreamTable(args, 0, "streamTable"); }

namespace stream_functions_detail {

// A keyed stream table: the table streamTable makes of args[first...], keyed, with its
// rows (if any) passed through the key rule.
StreamTablePtr keyedTable(const std::vector<ConstantPtr>& args, size_t first, const char* op, StreamTable::KeyMode mode,
                          const std::vector<std::string>& keys, const std::string& time) {
  // The plain table does all the argument parsing and then only serves as a source of layout and
  // rows; it is released on return. Its capacity isn't carried over, because the keyed table is
  // built without one.
  StreamTablePtr plain = makeStreamTable(args, first, op);
  std::vector<std::string> names;
  std::vector<int> types, scales;
  for (INDEX i = 0; i < plain->columns(); ++i) {
    names.push_back(plain->getColumnName(i));
    types.push_back(plain->getColumnType(i));
    scales.push_back(plain->getColumnScale(i));
  }
  StreamTablePtr keyed = new StreamTable(names, types, scales, 0);
  // The keys must be set while the table is still empty: rows appended earlier would not have
  // passed through the key rule.
  keyed->setKeys(mode, keys, time);
  if (plain->size() > 0) {
    // Rows come from a copied table, from columns, or from a size above 0. With 10:3 the plain
    // table starts with three rows, and these are appended under the key rule too.
    std::vector<ConstantPtr> rows{plain->snapshot()};
    INDEX inserted = 0;
    std::string error;
    if (!keyed->append(rows, inserted, error)) failStream(std::string(op) + ": " + error);
  }
  return keyed;
}

}  // namespace stream_functions_detail

// args[0] holds the keys, so the columns start at args[1]. FirstPerKey is set with an empty time
// column name, since this form takes none.
ConstantPtr keyedStreamTableFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "keyedStreamTable";
  std::vector<std::string> keys = nameList(required(args, 0, op), op, "keyColumns");
  return keyedTable(args, 1, op, StreamTable::KeyMode::FirstPerKey, keys, "");
}

// Two arguments come before the columns, so makeStreamTable starts at 2. In the capacity:size form
// that makes five arguments in all: keys, time column, the pair, names and types.
ConstantPtr latestKeyedStreamTableFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "latestKeyedStreamTable";
  std::vector<std::string> keys = nameList(required(args, 0, op), op, "keyColumns");
  std::string time = checked::text(required(args, 1, op), op, "timeColumn");
  return keyedTable(args, 2, op, StreamTable::KeyMode::LatestByTime, keys, time);
}

// Reads and checks the options before calling the table, so a bad argument throws before
// enablePersistence has started. The indexes follow the parameter names registered below and not
// the order of these statements: cacheSize is args[3] but is read last, with the purge settings.
ConstantPtr enableTablePersistenceFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "enableTablePersistence";
  StreamTable& table = streamTableArg(args, op);
  // Every entry is read through checked::given, which refuses an empty one.
  PersistenceOptions o;
  // Each reader gets the option's current value as its fallback, so an argument left out keeps the
  // default from PersistenceOptions.
  o.asynWrite = checked::flag(checked::given(args, 1, op), o.asynWrite, op, "asynWrite");
  o.compress = checked::flag(checked::given(args, 2, op), o.compress, op, "compress");
  o.retentionMinutes = checked::integer(checked::given(args, 4, op), o.retentionMinutes, op, "retentionMinutes");
  // StreamPersistence subtracts these minutes from the current time to get its cutoff. With 0 or
  // less the cutoff would be now or later, and log segments would expire almost as soon as they
  // were finished.
  if (o.retentionMinutes <= 0) failStream(std::string(op) + ": retentionMinutes must be positive.");
  // Scripts give a number where the option is a bool, so the default is turned into 0 or 1 first.
  // Mode 1 ends up as a sync on each append to the log.
  long long mode = checked::integer(checked::given(args, 5, op), o.syncEachWrite ? 1 : 0, op, "flushMode");
  if (mode != 0 && mode != 1) failStream(std::string(op) + ": flushMode must be 0 (async) or 1 (sync).");
  o.syncEachWrite = mode == 1;
  // The option is assigned only if the argument is there, so leaving it out keeps the default,
  // while an explicit 0 is accepted as a value.
  if (ConstantPtr v = checked::given(args, 9, op)) {
    o.preCache = checked::integer(v, 0, op, "preCache");
    if (o.preCache < 0) failStream(std::string(op) + ": preCache must not be negative.");
  }
  CachePurgeOptions purge = purgeOptions(checked::given(args, 3, op), checked::given(args, 6, op),
                                         checked::given(args, 7, op), checked::given(args, 8, op), op);
  table.enablePersistence(o, purge);
  return Util::voidConstant();
}

// Shares purgeOptions with enableTablePersistence, but the four settings sit side by side at 1 to
// 4 here, where the other function has them at 3, 6, 7 and 8.
ConstantPtr enableTableCachePurgeFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "enableTableCachePurge";
  StreamTable& table = streamTableArg(args, op);
  table.enableCachePurge(purgeOptions(checked::given(args, 1, op), checked::given(args, 2, op),
                                      checked::given(args, 3, op), checked::given(args, 4, op), op));
  return Util::voidConstant();
}

ConstantPtr disableTablePersistenceFunction(Heap*, std::vector<ConstantPtr>& args) {
  streamTableArg(args, "disableTablePersistence").disablePersistence();
  return Util::voidConstant();
}

ConstantPtr clearTablePersistenceFunction(Heap*, std::vector<ConstantPtr>& args) {
  streamTableArg(args, "clearTablePersistence").clearPersistence();
  return Util::voidConstant();
}

// Hands back args[0], the table it was given, so a script can use the call where it would use the
// table itself. The filter column function below does the same.
ConstantPtr setStreamTableTimestampFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "setStreamTableTimestamp";
  StreamTable& table = streamTableArg(args, op);
  table.setTimestampColumn(checked::text(required(args, 1, op), op, "the column name"));
  return args[0];
}

ConstantPtr setStreamTableFilterColumnFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "setStreamTableFilterColumn";
  StreamTable& table = streamTableArg(args, op);
  table.setFilterColumn(checked::text(required(args, 1, op), op, "the column name"));
  return args[0];
}

// Only finds the table; the entries are put together by propertyDictionary(), so a new one has to
// be added in StreamTable.
ConstantPtr getStreamTablePropertyFunction(Heap*, std::vector<ConstantPtr>& args) {
  return streamTableArg(args, "getStreamTableProperty").propertyDictionary();
}

ConstantPtr getPersistenceMetaFunction(Heap*, std::vector<ConstantPtr>& args) {
  return streamTableArg(args, "getPersistenceMeta").persistenceDictionary();
}

namespace stream_functions_detail {

// Each row gives the script name, the function, the fewest and the most arguments, and the
// parameter names. The names must stay in the order of the indexes the functions read. X stands
// for the open-ended column arguments, which is why latestKeyedStreamTable needs at least 3: keys,
// time column and one more.
const FunctionRegistrar registrars[] = {
    {"streamTable", streamTableFunction, 1, INT32_MAX, {"X"}},
    {"keyedStreamTable", keyedStreamTableFunction, 2, INT32_MAX, {"keyColumns", "X"}},
    {"latestKeyedStreamTable", latestKeyedStreamTableFunction, 3, INT32_MAX, {"keyColumns", "timeColumn", "X"}},
    {"enableTablePersistence", enableTablePersistenceFunction, 1, 10,
     {"table", "asynWrite", "compress", "cacheSize", "retentionMinutes", "flushMode", "cachePurgeTimeColumn",
      "cachePurgeInterval", "cacheRetentionTime", "preCache"}},
    {"enableTableCachePurge", enableTableCachePurgeFunction, 2, 5,
     {"table", "cacheSize", "cachePurgeTimeColumn", "cachePurgeInterval", "cacheRetentionTime"}},
    {"disableTablePersistence", disableTablePersistenceFunction, 1, 1, {"table"}},
    {"clearTablePersistence", clearTablePersistenceFunction, 1, 1, {"table"}},
    {"setStreamTableTimestamp", setStreamTableTimestampFunction, 2, 2, {"table", "colName"}},
    {"setStreamTableFilterColumn", setStreamTableFilterColumnFunction, 2, 2, {"table", "colName"}},
    {"getStreamTableProperty", getStreamTablePropertyFunction, 1, 1, {"table"}},
    {"getPersistenceMeta", getPersistenceMetaFunction, 1, 1, {"table"}},
};

}  // namespace stream_functions_detail

}  // namespace vlm::streaming

namespace vlm {

// This and the operators below pass their arguments on unchanged, so a call through OperatorImp
// meets the same checks and messages as the script function.
ConstantPtr OperatorImp::streamTable(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::streamTableFunction(heap, args);
}
ConstantPtr OperatorImp::enableTablePersistence(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::enableTablePersistenceFunction(heap, args);
}
ConstantPtr OperatorImp::enableTableCachePurge(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::enableTableCachePurgeFunction(heap, args);
}
ConstantPtr OperatorImp::disableTablePersistence(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::disableTablePersistenceFunction(heap, args);
}
ConstantPtr OperatorImp::clearTablePersistence(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::clearTablePersistenceFunction(heap, args);
}
ConstantPtr OperatorImp::setStreamTableTimestamp(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::setStreamTableTimestampFunction(heap, args);
}
ConstantPtr OperatorImp::setStreamTableFilterColumn(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::setStreamTableFilterColumnFunction(heap, args);
}
ConstantPtr OperatorImp::getStreamTableProperty(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::getStreamTablePropertyFunction(heap, args);
}
ConstantPtr OperatorImp::getPersistenceMeta(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::getPersistenceMetaFunction(heap, args);
}

}  // namespace vlm
