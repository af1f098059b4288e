// replay(inputTables, outputTables, [dateColumn], [timeColumn], [replayRate],
// [absoluteRate = true]): appends the rows of one or several tables to their output
// tables (stream tables, usually) in time order, merged across the inputs (rows of
// equal time keep the order of the inputs, then of their rows). Without a rate the rows
// go at full speed; with one they go at `replayRate` rows per second (absoluteRate
// true) or at `replayRate` times the speed of their own time column (false). The
// waits between batches let the interpreter lock go, and a stopped runtime ends the
// replay. Gives the number of rows appended.
#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/runtime/blocking_region.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/streaming/cache_purge.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace replay_detail {

const char* const kName = "replay";
// Rows of one input that go in one append at full speed.
constexpr INDEX kFullSpeedBatch = 65536;

[[noreturn]] void fail(const std::string& message) { throw RuntimeException(std::string(kName) + ": " + message); }

std::vector<TablePtr> tableList(const ConstantPtr& value, const char* what) {
  std::vector<TablePtr> out;
  if (value->isTable()) {
    out.push_back(value.as<Table>());
    return out;
  }
  if (!value->isVector() || value->getType() != DT_ANY) fail(std::string(what) + " must be a table or a tuple of tables.");
  for (INDEX i = 0; i < value->size(); ++i) {
    ConstantPtr item = value->get(i);
    if (!item->isTable()) fail(std::string(what) + " must be a table or a tuple of tables.");
    out.push_back(item.as<Table>());
  }
  if (out.empty()) fail(std::string(what) + " must not be empty.");
  return out;
}

// The column names per input: one name for all, or one per input.
std::vector<std::string> columnNames(const ConstantPtr& value, size_t inputs, const char* what) {
  std::vector<std::string> out;
  if (!value) return std::vector<std::string>(inputs);
  if (value->getCategory() != LITERAL || !(value->isScalar() || value->isVector()))
    fail(std::string(what) + " must be STRING values.");
  if (value->isScalar()) return std::vector<std::string>(inputs, value->getString());
  if (static_cast<size_t>(value->size()) != inputs) fail(std::string(what) + " must give one column per input table.");
  for (INDEX i = 0; i < value->size(); ++i) out.push_back(value->getString(i));
  return out;
}

// The time of every row of a table in nanoseconds: the time column, plus the date
// column when one is given apart. An integral column counts as it is (`temporal` is
// then cleared). A row without a time has no place in time order (and at a rate
// relative to the data's own it would stand for a wait of decades): a null time is
// refused, naming the input (1-based `input`), the column and the row, before any row
// is sent.
std::vector<long long> rowTimes(const TablePtr& table, size_t input, const std::string& date, const std::string& time,
                                bool& temporal) {
  INDEX rows = table->size();
  std::vector<long long> out(static_cast<size_t>(rows), 0);
  for (const std::string* name : {&date, &time}) {
    if (name->empty() || (name == &time && *name == date)) continue;
    INDEX index = table->getColumnIndex(*name);
    if (index < 0) fail("the input table has no column '" + *name + "'.");
    ConstantPtr column = table->getColumn(index);
    int type = column->getType();
    bool integral = getCategoryOf(type) == INTEGRAL;
    if (!integral && !isTemporalType(type)) fail("the time column '" + *name + "' must be temporal or integral.");
    // Rows are ordered and paced by their time in nanoseconds, which a month, of no
    // fixed length, does not give.
    if (type == DT_MONTH) fail("the time column '" + *name + "' must hold times of a fixed unit (DATE or finer), not MONTH.");
    temporal &= !integral;
    std::vector<long long> values(static_cast<size_t>(rows));
    if (rows > 0 && !column->getLong(0, rows, values.data())) fail("the column '" + *name + "' can't be read as time.");
    for (INDEX r = 0; r < rows; ++r) {
      if (values[r] == LONG_NULL)
        fail("the column '" + *name + "' of input table " + std::to_string(input) + " is null at row " +
             std::to_string(r) + "; rows without a time can't be replayed.");
      out[r] += integral ? values[r] : temporalNanos(type, values[r]);
    }
  }
  return out;
}

struct Row {
  long long time;
  int input;
  INDEX row;
};

void sleepUntil(std::chrono::steady_clock::time_point when) {
  if (std::chrono::steady_clock::now() >= when) return;
  BlockingRegion region;
  // Short steps, so that a stopped runtime or a cancelled run ends the replay soon.
  while (std::chrono::steady_clock::now() < when && VelmoraLib::isRuntimeStarted()) {
    cancellation::check();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        when - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
  }
}

}  // namespace replay_detail

ConstantPtr replayFunction(Heap*, std::vector<ConstantPtr>& args) {
  using namespace replay_detail;
  std::vector<TablePtr> inputs = tableList(args[0], "inputTables");
  std::vector<TablePtr> outputs = tableList(args[1], "outputTables");
  if (outputs.size() == 1 && inputs.size() > 1) outputs.assign(inputs.size(), outputs[0]);
  if (outputs.size() != inputs.size()) fail("outputTables must give one table per input table, or one for all.");
  ConstantPtr dateArg = fnargs::optionalArg(args, 2), timeArg = fnargs::optionalArg(args, 3);
  if (!dateArg && !timeArg) fail("a dateColumn or a timeColumn is needed.");
  std::vector<std::string> dates = columnNames(dateArg, inputs.size(), "dateColumn");
  std::vector<std::string> times = columnNames(timeArg, inputs.size(), "timeColumn");
  double rate = 0;
  if (ConstantPtr r = fnargs::optionalArg(args, 4)) {
    if (!r->isScalar() || (getCategoryOf(r->getType()) != INTEGRAL && getCategoryOf(r->getType()) != FLOATING))
      fail("replayRate must be a number.");
    rate = r->isNull() ? 0 : r->getDouble();
  }
  bool absolute = true;
  if (ConstantPtr a = fnargs::optionalArg(args, 5)) absolute = fnargs::boolParam(kName, "absoluteRate", a);

  // Read each input once, then merge all rows by time (stable: input order, row order).
  std::vector<TablePtr> views;
  std::vector<Row> order;
  for (size_t i = 0; i < inputs.size(); ++i) {
    TablePtr view = inputs[i]->snapshot();
    if (view->columns() != outputs[i]->columns())
      fail("the output table " + std::to_string(i + 1) + " has " + std::to_string(outputs[i]->columns()) +
           " columns and its input has " + std::to_string(view->columns()) + ".");
    bool temporal = true;
    std::vector<long long> t = rowTimes(view, i + 1, dates[i], times[i], temporal);
    if (rate > 0 && !absolute && !temporal) fail("a rate relative to the data's time needs a temporal time column.");
    for (INDEX r = 0; r < view->size(); ++r) order.push_back({t[r], static_cast<int>(i), r});
    views.push_back(view);
  }
  std::stable_sort(order.begin(), order.end(), [](const Row& a, const Row& b) {
    return a.time != b.time ? a.time < b.time : a.input < b.input;
  });

  auto start = std::chrono::steady_clock::now();
  long long firstTime = order.empty() ? 0 : order.front().time;
  long long sent = 0;
  size_t at = 0;
  while (at < order.size()) {
    cancellation::check();
    if (!VelmoraLib::isRuntimeStarted() && sent > 0) fail("the runtime stopped; " + std::to_string(sent) + " rows were replayed.");
    // One batch: consecutive rows of one input; with a rate, also of one time (relative)
    // or a hundredth of a second of rows (absolute).
    size_t end = at + 1;
    INDEX cap = kFullSpeedBatch;
    if (rate > 0 && absolute) cap = static_cast<INDEX>(std::clamp(rate / 100, 1.0, static_cast<double>(kFullSpeedBatch)));
    while (end < order.size() && order[end].input == order[at].input && static_cast<INDEX>(end - at) < cap &&
           !(rate > 0 && !absolute && order[end].time != order[at].time))
      ++end;
    if (rate > 0) {
      double seconds = absolute ? sent / rate : (order[at].time - firstTime) / 1e9 / rate;
      sleepUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
    }
    std::vector<INDEX> positions;
    for (size_t k = at; k < end; ++k) positions.push_back(order[k].row);
    VectorPtr index = Util::createVector(DT_INT, 0, static_cast<INDEX>(positions.size()));
    index->appendInt(positions.data(), static_cast<int>(positions.size()));
    std::vector<ConstantPtr> rows{views[order[at].input]->getRows(index)};
    INDEX inserted = 0;
    std::string error;
    const TablePtr& output = outputs[order[at].input];
    bool ok;
    {
      std::unique_lock<std::recursive_mutex> lock;
      if (std::recursive_mutex* m = output->getTableLock()) lock = lockBlocking(*m);
      ok = output->append(rows, inserted, error);
    }
    if (!ok) fail("appending to output table " + std::to_string(order[at].input + 1) + " failed: " + error);
    sent += static_cast<long long>(end - at);
    at = end;
  }
  return Util::createLong(sent);
}

namespace replay_detail {
const FunctionRegistrar registrar{
    kName, replayFunction, 2, 7, {"inputTables", "outputTables", "dateColumn", "timeColumn", "replayRate", "absoluteRate", "parallelLevel"},
    // It reads a snapshot of each input and locks an output for each batch only, so that
    // a paced replay keeps no table from its other sessions between batches.
    FunctionFlags::readsTablesItselfFn()};
}  // namespace replay_detail

}  // namespace vlm::streaming
