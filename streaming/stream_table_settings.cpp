/*
 * Turns persistence, cache-purge and column settings from Python into engine operations on a
 * stream table. Each public function converts its arguments into engine constants and passes them
 * to call, which puts the table in front and runs the operation on the current heap. The engine
 * reads arguments by position, so an option that is not given is sent as a void constant wherever
 * later ones follow it. Argument checks come before the call, so a refused argument leaves the
 * table's settings as they were.
 */
#include "streaming/stream_table_settings.h"

#include "convert/converter.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "module/thread_context.h"

namespace py = pybind11;

namespace pybind_velmora::stream_table_settings {

namespace stream_table_settings_detail {

using Operation = vlm::ConstantPtr (*)(vlm::Heap*, std::vector<vlm::ConstantPtr>&);

// Calls `operation` with the table first and then `rest`.
void call(Operation operation, const CorvalithStreamingTable& table, std::vector<vlm::ConstantPtr> rest) {
  // The table has to be the first argument of each operation used here; the vector is a local, so
  // the caller's values are not changed.
  std::vector<vlm::ConstantPtr> args{heldStreamTable(table)};
  args.insert(args.end(), rest.begin(), rest.end());
  operation(getCurrentHeap(), args);
}

vlm::ConstantPtr asType(const py::object& value, int type) {
  return converter::Converter::toScalar(value, TypeDescriptor(type), true);
}

// The purge time column, interval and retention time as the engine takes them.
std::vector<vlm::ConstantPtr> purgeTriple(const py::object& column, const py::object& interval,
                                          const py::object& retention) {
  // Converted one after the other, so with several bad values the error is about the column first,
  // then the interval, then the retention time.
  vlm::ConstantPtr c = asType(column, vlm::DT_STRING);
  vlm::ConstantPtr i = asType(interval, vlm::DT_DURATION);
  vlm::ConstantPtr r = asType(retention, vlm::DT_DURATION);
  return {c, i, r};
}

}  // namespace stream_table_settings_detail

using namespace stream_table_settings_detail;

void enablePersistence(const CorvalithStreamingTable& table, bool asynWrite, bool compress, long long cacheSize,
                       long long retentionMinutes, const std::string& flushMode, const py::object& preCache,
                       const py::object& purgeColumn, const py::object& purgeInterval, const py::object& retentionTime) {
  // pre_cache: None or an int; anything else is refused before the engine is called.
  vlm::ConstantPtr preCacheValue;
  // A Python bool is also an int, so True passes the second test and is sent as 1.
  if (preCache.is_none())
    preCacheValue = vlm::Util::voidConstant();
  else if (py::isinstance<py::int_>(preCache))
    preCacheValue = vlm::Util::createLong(preCache.cast<long long>());
  else
    throw BindProgrammingException("pre_cache must be an int or None.");
  // The engine takes the flush mode as a number. The comparison is exact, so "Sync" is refused.
  long long mode;
  if (flushMode == "async")
    mode = 0;
  else if (flushMode == "sync")
    mode = 1;
  else
    throw BindProgrammingException("The flush mode must be 'async' or 'sync'.");
  vlm::ConstantPtr none = vlm::Util::voidConstant();
  // Starts as three voids, which is what the engine receives unless the complete triple is given
  // and cacheSize is 0.
  std::vector<vlm::ConstantPtr> purge{none, none, none};
  vlm::ConstantPtr size = none;
  // A non-zero cacheSize takes precedence: the purge arguments are then neither checked nor
  // converted. With 0, the size itself goes out as void.
  if (cacheSize != 0) {
    size = vlm::Util::createLong(cacheSize);
  } else {
    // Counts the arguments that are not None. Three are converted, none leaves the voids, and a
    // column with an interval but no retention time counts 2 and raises.
    int given = !purgeColumn.is_none() + !purgeInterval.is_none() + !retentionTime.is_none();
    if (given == 3)
      purge = purgeTriple(purgeColumn, purgeInterval, retentionTime);
    else if (given != 0)
      throw BindDataException(
          "cache_purge_time_column, cache_purge_interval, cache_retention_time must be specified at the same time.");
  }
  // With the table added in front these are ten positional arguments; the order here must stay as
  // it is.
  call(&vlm::OperatorImp::enableTablePersistence, table,
       {vlm::Util::createBool(asynWrite), vlm::Util::createBool(compress), size, vlm::Util::createLong(retentionMinutes),
        vlm::Util::createLong(mode), purge[0], purge[1], purge[2], preCacheValue});
}

void enableCachePurge(const CorvalithStreamingTable& table, long long cacheSize, const py::object& purgeColumn,
                      const py::object& purgeInterval, const py::object& retentionTime) {
  // Converted before cacheSize is looked at, so a value that fails to convert raises even when a
  // size is given.
  std::vector<vlm::ConstantPtr> purge = purgeTriple(purgeColumn, purgeInterval, retentionTime);
  if (cacheSize != 0) {
    call(&vlm::OperatorImp::enableTableCachePurge, table, {vlm::Util::createLong(cacheSize)});
    return;
  }
  // The void holds the place of the size, so that the triple lands in the positions after it.
  call(&vlm::OperatorImp::enableTableCachePurge, table, {vlm::Util::voidConstant(), purge[0], purge[1], purge[2]});
}

void disablePersistence(const CorvalithStreamingTable& table) {
  call(&vlm::OperatorImp::disableTablePersistence, table, {});
}

void clearPersistence(const CorvalithStreamingTable& table) { call(&vlm::OperatorImp::clearTablePersistence, table, {}); }

void setTimestampColumn(const CorvalithStreamingTable& table, const std::string& name) {
  call(&vlm::OperatorImp::setStreamTableTimestamp, table, {vlm::Util::createString(name)});
}

void setFilterColumn(const CorvalithStreamingTable& table, const std::string& name) {
  call(&vlm::OperatorImp::setStreamTableFilterColumn, table, {vlm::Util::createString(name)});
}

}  // namespace pybind_velmora::stream_table_settings
