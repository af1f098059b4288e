// What the engine creation functions share: the checks of their common arguments,
// the statistics row every kind starts with, appends to outputs and registration.
#pragma once

#include <string>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"

namespace vlm::streaming::engine_arguments {

// The name of a new engine: an identifier ("Invalid stream engine name '<n>'.") that no
// engine uses yet ("Stream engine '<n>' already exists.").
std::string newEngineName(const std::vector<ConstantPtr>& args, size_t index, const char* op);
// A table argument ("<op>: <what> must be a table.").
TablePtr tableArg(const std::vector<ConstantPtr>& args, size_t index, const char* op, const char* what);
// Snapshot options must be absent (VOID): "Engine snapshots are not supported.".
void refuseSnapshots(const std::vector<ConstantPtr>& args, std::initializer_list<size_t> indexes);
// The user of the session that creates the engine ("" without one).
std::string creatingUser(Heap* heap);
// Registers a new engine under its name and returns it.
ConstantPtr registered(const StreamEnginePtr& engine);

// The key columns named by a STRING or SYMBOL scalar or vector, as schema columns;
// empty when the argument is absent and not `required`. A name that the schema lacks:
// "<op>: the key column '<c>' is not a column of the dummy table.".
std::vector<INDEX> keyColumnsArg(const std::vector<ConstantPtr>& args, size_t index, const char* op,
                                 const TablePtr& schema, bool required);
// A column named by a text argument ("" when absent), checked against the schema.
INDEX namedColumnArg(const std::vector<ConstantPtr>& args, size_t index, const char* op, const char* what,
                     const TablePtr& schema);
// The time column of an engine that reads its rows' times from it must hold times or
// integers: "<op>: the time column '<c>' holds <TYPE>; it must hold times (a temporal
// type such as TIMESTAMP) or integers (CHAR, SHORT, INT, LONG).".
void checkTimeColumn(const TablePtr& schema, INDEX column, const char* op);
// `values` (LLONG_MIN: null) as a vector of `type`, the type of a time column.
VectorPtr timeVector(int type, const std::vector<long long>& values);
// The start of a window or an interval as a value of a time column of `type`: one that
// starts before the smallest time the column holds is stamped with that smallest time
// (the type's null lies below it), rather than wrapped around to a late time.
long long stampedStart(__int128 start, int type);
// A column whose values an engine tells apart one row at a time (a group or filter key)
// must hold one value per row: "<op>: the <what> '<c>' holds <TYPE>; it must hold one
// value per row (no array vector).".
void checkOneValuePerRow(const TablePtr& schema, INDEX column, const char* op, const char* what);
// The output must take `count` columns: "<op>: the output table has <n> columns; the
// engine gives <count> (<what>).".
void checkOutputColumns(const TablePtr& output, INDEX count, const char* op, const std::string& what);
// The rows as a table of the output's column names, each column cast to the output's
// column type.
TablePtr outputRows(const TablePtr& output, const std::vector<ConstantPtr>& columns, INDEX rows);

// Appends `rows` to `output` (a table of any kind, another engine included) under the
// output's lock when it has one; a refusal throws its text.
void appendTo(const TablePtr& output, const TablePtr& rows);

// The memory limit and an engine's output. The output of an accepted batch is the
// engine's own work: it is weighed with the batch before anything changes (the batch
// is refused with MemoryException when the limit has no room for it) and then appended
// without refusals by the limit (memory_budget::CountOnly), so that a batch is never
// half taken in. The count may pass the limit by what one batch adds (a table that
// grows its columns), and the next batch is refused.
// The bytes a value of `type` takes in a column, about (a text: a guess of its length).
long long cellBytes(int type);
// The bytes a row of `table`'s columns takes, about: for weighing rows not made yet.
long long rowBytes(const TablePtr& table);
// The bytes an append of `rows` copies, at least.
long long appendBytes(const TablePtr& rows);

// A one-row statistics table built column by column.
class StatRow {
 public:
  // Starts with name, user, status and lastErrMsg of the engine.
  explicit StatRow(const AbstractStreamEngine& engine);
  StatRow& text(const std::string& name, const std::string& value);
  StatRow& integer(const std::string& name, long long value);  // LONG; LONG_NULL for null
  StatRow& flag(const std::string& name, bool value);
  // snapshotDir, snapshotInterval, snapshotMsgId, snapshotTimestamp: all null, as
  // snapshots are not supported.
  StatRow& noSnapshots();
  TablePtr table() const;

 private:
  std::vector<std::string> names_;
  std::vector<ConstantPtr> columns_;
  StatRow& add(const std::string& name, const ConstantPtr& value);
};

}  // namespace vlm::streaming::engine_arguments
