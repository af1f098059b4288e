/*
 * Turns batches of rows into metric rows computed over the latest row of each key. appendMsg
 * numbers the batch's keys through keyIndex_, then work replays the rows on copies of latest_ and
 * gathering_, with update taking rows in and compute giving a table at each firing. The copies
 * replace the state only after the joined output is appended. The interval trigger takes rows in
 * the same way but computes from onTimer. Both paths hold the engine lock, while latestMutex_
 * serves readers of the table face. A key's number is its row position in latest_, which update
 * and compute rely on.
 */
#include "engine/streaming/engines/cross_sectional_engine.h"

#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/group_index.h"
#include "engine/streaming/engines/engine_arguments.h"
#include "engine/streaming/engines/engine_timer.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming {

using namespace engine_arguments;

namespace cross_sectional_engine_detail {

// The output rows of a batch's firings, in order, as one table (null without any), so
// that the batch's output is appended at once, whole or not at all. The columns are new
// (those of a firing may be the engine's own).
TablePtr joined(const std::vector<TablePtr>& outputs) {
  // A single firing's table is passed on without copying; only two or more are joined into new
  // columns.
  if (outputs.size() <= 1) return outputs.empty() ? TablePtr() : outputs[0];
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < outputs[0]->columns(); ++c) {
    names.push_back(outputs[0]->getColumnName(c));
    ConstantPtr column = outputs[0]->getColumn(c)->getValue();
    for (size_t i = 1; i < outputs.size(); ++i)
      if (!static_cast<Vector*>(column.get())->append(outputs[i]->getColumn(c)))
        throw RuntimeException("The cross sectional engine cannot join its output rows of column '" + names.back() + "'.");
    columns.push_back(column);
  }
  return Util::createTable(names, columns);
}

}  // namespace cross_sectional_engine_detail

CrossSectionalEngine::CrossSectionalEngine(const std::string& name, const std::string& user, const TablePtr& schema,
                                           Definition definition)
    : AbstractStreamEngine("CrossSectionalEngine", name, user, schema), def_(std::move(definition)) {
  // The qualified call reads the base's column. The override in this class would index latest_,
  // which is still being filled here.
  for (INDEX c = 0; c < schema->columns(); ++c) latest_.push_back(AbstractStreamEngine::getColumn(c));
}

INDEX CrossSectionalEngine::size() const {
  std::lock_guard<std::mutex> guard(latestMutex_);
  return latest_.empty() ? 0 : latest_[0]->size();
}

ConstantPtr CrossSectionalEngine::getColumn(INDEX index) const {
  checkColumnIndex(index);
  std::lock_guard<std::mutex> guard(latestMutex_);
  // The engine reads its latest rows again until the next batch replaces them.
  return frozenColumn(latest_[static_cast<size_t>(index)], index);
}

// Takes all the columns under one lock, so they belong to the same batch. Separate getColumn calls
// could have a batch swapped in between them.
std::vector<ConstantPtr> CrossSectionalEngine::faceColumns() const {
  std::lock_guard<std::mutex> guard(latestMutex_);
  return latest_;
}

// Appends the rows to the known ones, then picks one position per key. With 2 known keys and two
// rows of keys 1 and 2, `at` goes from {0, 1} to {0, 2, 3}: key 0 keeps its row, key 1 gets the
// first new row and key 2 the second. Callers must apply a batch's rows in order and without gaps,
// since a new key number that is skipped would leave its entry at 0, the row of key 0.
void CrossSectionalEngine::update(std::vector<ConstantPtr>& latest, const std::vector<ConstantPtr>& batch, INDEX from,
                                  INDEX to) const {
  if (to <= from) return;
  INDEX known = latest[0]->size();
  // Keys are numbered as they first come: those past the known ones first come in
  // these rows.
  INDEX keys = known;
  for (INDEX i = from; i < to; ++i) keys = std::max<INDEX>(keys, ids_[static_cast<size_t>(i)] + 1);
  std::vector<INDEX> at(static_cast<size_t>(keys));
  for (INDEX k = 0; k < known; ++k) at[static_cast<size_t>(k)] = k;
  // Later rows overwrite earlier ones, so when a key repeats in the range its last row wins.
  for (INDEX i = from; i < to; ++i) at[static_cast<size_t>(ids_[static_cast<size_t>(i)])] = known + (i - from);
  std::vector<ConstantPtr> next;
  for (size_t c = 0; c < latest.size(); ++c) {
    VectorPtr combined = static_cast<Vector*>(latest[c].get())->getSubVector(0, known);
    VectorPtr rows = static_cast<Vector*>(batch[c].get())->getSubVector(from, to - from);
    if (!combined->append(rows)) throw RuntimeException("The cross sectional engine cannot keep rows of this type.");
    next.push_back(combined->getByIndices(at.data(), static_cast<INDEX>(at.size())));
  }
  // The new columns are built apart and swapped in together, so a throw on the way leaves `latest`
  // with its old columns, all of the same length.
  latest.swap(next);
}

// Groups the chosen rows, evaluates each metric per group and lays the results out as time, group,
// metrics. outputRows matches them to the output table by position, so this order must agree with
// the count checked at creation.
TablePtr CrossSectionalEngine::compute(const std::vector<ConstantPtr>& latest, long long time,
                                       const std::vector<int>* keys) const {
  std::vector<ConstantPtr> columns = latest;
  INDEX rows = columns[0]->size();
  if (keys) {
    // Key numbers serve directly as row indexes, and the output rows come in the order of `keys`.
    std::vector<INDEX> at(keys->begin(), keys->end());
    for (ConstantPtr& c : columns) c = static_cast<Vector*>(c.get())->getByIndices(at.data(), static_cast<INDEX>(at.size()));
    rows = static_cast<INDEX>(at.size());
  }
  if (rows == 0) return TablePtr();
  ConstantPtr groupKey;
  if (def_.groupColumn >= 0) {
    groupKey = columns[static_cast<size_t>(def_.groupColumn)];
  } else {
    // Without a group column each row gets the key 0, which makes one group of them all and lets
    // the metrics below take a single path.
    VectorPtr zeros = Util::createVector(DT_INT, rows, rows);
    std::fill_n(static_cast<int*>(zeros->getDataArray()), rows, 0);
    groupKey = zeros;
  }
  sql::GroupIndex groups = sql::GroupIndex::build({groupKey}, rows);
  bool allAggregate = true;
  for (const MetricProgramPtr& m : def_.metrics) allAggregate = allAggregate && m->aggregates();
  // One metric that does not aggregate is enough to give a row per key. With 3 keys, one aggregate
  // and one plain metric, outRows is 3 and the aggregate's single value is repeated on each row
  // through groupOfRow.
  INDEX outRows = allAggregate ? groups.groupCount() : rows;
  std::vector<ConstantPtr> out;
  out.push_back(timeVector(def_.timeType, std::vector<long long>(static_cast<size_t>(outRows), time)));
  // This column has one value per group, which equals outRows only when all metrics aggregate.
  // createCrossSectionalEngine refuses other metrics with a group column.
  if (def_.groupColumn >= 0) out.push_back(sql::gatherRows(groupKey, groups.firstRows()));
  std::vector<INDEX> groupOfRow(groups.groupOfRow().begin(), groups.groupOfRow().end());
  for (const MetricProgramPtr& m : def_.metrics) {
    ConstantPtr v = m->evaluateGroups(columns, rows, groups);
    if (!allAggregate && m->aggregates()) v = sql::gatherRows(v, groupOfRow);
    out.push_back(v);
  }
  return outputRows(def_.output, out, outRows);
}

// Needs ids_ already filled for this batch and at least one row, as times.back() is read below.
// Being const, it changes only the copies in `r`, so the caller can drop the result and still have
// the old state.
CrossSectionalEngine::BatchResult CrossSectionalEngine::work(const std::vector<ConstantPtr>& batch,
                                                             const std::vector<long long>& times) const {
  BatchResult r{latest_, gathering_, {}};
  Gathering& g = r.gathering;
  const INDEX rows = static_cast<INDEX>(times.size());
  auto fire = [&](long long time, const std::vector<int>* keys) {
    if (TablePtr out = compute(r.latest, time, keys)) r.outputs.push_back(out);
  };
  // The distinct keys of the rows in ascending number, so that output rows follow the row order of
  // the engine's table face and not the order of arrival.
  auto batchKeys = [&](INDEX from, INDEX to) {
    std::vector<int> touched;
    std::vector<bool> seen(static_cast<size_t>(keyIndex_.size()), false);
    for (INDEX i = from; i < to; ++i) {
      int k = ids_[static_cast<size_t>(i)];
      if (!seen[static_cast<size_t>(k)]) touched.push_back(k);
      seen[static_cast<size_t>(k)] = true;
    }
    std::sort(touched.begin(), touched.end());
    return touched;
  };
  switch (def_.trigger) {
    case Trigger::PER_BATCH: {
      update(r.latest, batch, 0, rows);
      std::vector<int> touched;
      if (def_.latestBatchOnly) touched = batchKeys(0, rows);
      // The stamp is the time of the last row, not the greatest one: times 5, 9, 7 give 7.
      fire(times.back(), def_.latestBatchOnly ? &touched : nullptr);
      break;
    }
    case Trigger::PER_ROW:
      for (INDEX i = 0; i < rows; ++i) {
        // Taking in one row at a time makes each firing see the batch only up to its own row. It
        // also rebuilds the latest columns for each row, so the cost grows with rows times keys.
        update(r.latest, batch, i, i + 1);
        std::vector<int> touched{ids_[static_cast<size_t>(i)]};
        fire(times[static_cast<size_t>(i)], def_.latestBatchOnly ? &touched : nullptr);
      }
      break;
    // Rows are only kept here; onTimer computes the output.
    case Trigger::INTERVAL: update(r.latest, batch, 0, rows); break;
    case Trigger::KEY_COUNT:
      for (INDEX i = 0; i < rows; ++i) {
        long long t = times[static_cast<size_t>(i)];
        if (t == LLONG_MIN) {  // a row without a time: kept, at no time value
          update(r.latest, batch, i, i + 1);
          continue;
        }
        if (t > g.time) {
          // A newer time closes the previous one even if too few keys came. With an interval of 3
          // and only two keys seen at time 10, a row at time 20 first fires with stamp 10. This
          // runs before that row is taken in, so its values stay out of the older time's metrics.
          // On the first row ever the key list is empty and nothing fires.
          if (!g.fired && !g.keys.empty()) fire(g.time, def_.latestBatchOnly ? &g.keys : nullptr);
          g.time = t;
          g.keys.clear();
          g.fired = false;
        }
        update(r.latest, batch, i, i + 1);
        if (t < g.time) continue;  // a late row: kept, but triggers nothing
        int k = ids_[static_cast<size_t>(i)];
        // Several rows of one key at the same time value count once towards the threshold.
        if (std::find(g.keys.begin(), g.keys.end(), k) == g.keys.end()) g.keys.push_back(k);
        // For this trigger the interval is a number of distinct keys. `fired` keeps further keys
        // at the same time value from firing again.
        if (!g.fired && static_cast<long long>(g.keys.size()) >= def_.interval) {
          std::sort(g.keys.begin(), g.keys.end());
          fire(t, def_.latestBatchOnly ? &g.keys : nullptr);
          g.fired = true;
        }
      }
      break;
    case Trigger::DATA_INTERVAL: {
      INDEX from = 0;
      for (INDEX i = 0; i < rows; ++i) {
        long long t = times[static_cast<size_t>(i)];
        if (t == LLONG_MIN) continue;  // a row without a time: kept, in no interval
        // Division rounded down, so that negative times get intervals of full length. With an
        // interval of 1000, time 1500 falls in interval 1, time -1 in interval -1 (not 0) and time
        // -1000 also in -1.
        long long bucket = t / def_.interval - ((t % def_.interval != 0 && t < 0) ? 1 : 0);
        if (g.time != LLONG_MIN && bucket > g.time) {
          // The rows before this one are taken in first, then the interval that ended fires with
          // its start as the stamp. With an interval of 1000 and times 200, 900, 1100, the third
          // row applies the first two and fires with stamp 0. A jump over several empty intervals
          // fires once. The product is taken in 128 bits because the start can lie below the
          // smallest long long.
          update(r.latest, batch, from, i);
          from = i;
          fire(stampedStart(static_cast<__int128>(g.time) * def_.interval, def_.timeType), nullptr);
        }
        // Moves forward only: a late row is kept with the pending rows but does not reopen an
        // earlier interval.
        if (g.time == LLONG_MIN || bucket > g.time) g.time = bucket;
      }
      // Rows of the interval still open are kept without firing; a later batch that enters a
      // higher interval fires it.
      update(r.latest, batch, from, rows);
      break;
    }
  }
  return r;
}

void CrossSectionalEngine::appendMsg(const TablePtr& message, long long) {
  auto lock = lockEngine();
  // finalize clears the output, so a null one marks an engine that was dropped while a caller
  // still held it.
  if (!def_.output) throw RuntimeException("Stream engine '" + getEngineName() + "' has been dropped.");
  INDEX rows = message->size();
  std::vector<ConstantPtr> batch;
  for (INDEX c = 0; c < columns(); ++c) batch.push_back(boundColumn(message, c));
  // One clock reading is shared by all rows of the batch, unless the time column replaces it
  // below.
  std::vector<long long> times(static_cast<size_t>(rows), EngineTimer::nowMillis());
  if (!def_.systemTime) {
    fnargs::TypedArray<long long> values(batch[static_cast<size_t>(def_.timeColumn)]);
    std::copy(values.data(), values.data() + rows, times.begin());
  }
  // An empty batch must stop here, since work reads the time of the last row.
  if (rows == 0) return;
  std::vector<ConstantPtr> keys;
  for (INDEX c : def_.keyColumns) keys.push_back(batch[static_cast<size_t>(c)]);
  // The number of keys before this batch. New keys get numbers from here on, which is what lets
  // the handler below take back exactly those.
  const int known = keyIndex_.size();
  BatchResult result;
  try {
    keyIndex_.assign(keys, rows, ids_);
    result = work(batch, times);
    TablePtr output = cross_sectional_engine_detail::joined(result.outputs);
    // The weighing must come before CountOnly, while the limit can still refuse the batch.
    memory_budget::checkHeadroom(output ? appendBytes(output) : 0);
    // The batch is accepted: its output appended without refusals by the memory limit
    // (engine_arguments.h), then the batch kept.
    memory_budget::CountOnly accepted;
    if (output) appendTo(def_.output, output);
  } catch (...) {
    // A batch refused or failed leaves no trace: its new keys go again.
    keyIndex_.forgetFrom(known);
    throw;
  }
  {
    // Only the swap needs this mutex. latest_ is read without it in work and onTimer because its
    // changes after construction happen under the engine lock, which both run under. The old
    // columns leave with `result`, after the mutex is released.
    std::lock_guard<std::mutex> guard(latestMutex_);
    latest_.swap(result.latest);
  }
  gathering_ = std::move(result.gathering);
  rows_.fetch_add(rows);
}

// Computes over all keys on each tick, whether or not rows came since the last one. Failures are
// recorded as the engine's status instead of being thrown to the timer.
void CrossSectionalEngine::onTimer(long long nowMillis) {
  try {
    auto lock = lockEngine();
    if (!def_.output) return;
    if (TablePtr out = compute(latest_, nowMillis, nullptr)) appendTo(def_.output, out);
    recordSuccess();
  } catch (const std::exception& e) {
    recordFailure(e.what());
  }
}

// The memory figure is an estimate of 16 bytes per cell of the latest rows: 1000 keys in 5 columns
// show as 80000.
TablePtr CrossSectionalEngine::generateEngineStatTable() const {
  std::string metrics;
  for (const MetricProgramPtr& m : def_.metrics) metrics += (metrics.empty() ? "" : ", ") + m->text();
  return StatRow(*this)
      .integer("numRows", rows_.load())
      .integer("numMetrics", static_cast<long long>(def_.metrics.size()))
      .text("metrics", metrics)
      .text("triggeringPattern", def_.triggerName)
      .integer("triggeringInterval", def_.interval)
      .noSnapshots()
      .integer("memoryUsed", static_cast<long long>(size()) * columns() * 16)
      .table();
}

void CrossSectionalEngine::finalize() {
  AbstractStreamEngine::finalize();
  EngineTimer::instance().remove(this);
  // Declared before the lock and so destroyed after it: if this is the last reference to the
  // output, the output is torn down with the engine unlocked.
  TablePtr released;
  auto lock = lockEngine();
  released = def_.output;
  def_.output = TablePtr();
}

// Reads the arguments by position into a Definition, checks the combinations the triggers need,
// compiles the metrics, then registers the engine. The checks come before registration, so a
// refused call leaves no engine under the name.
ConstantPtr createCrossSectionalEngine(Heap* heap, std::vector<ConstantPtr>& args) {
  const char* op = "createCrossSectionalEngine";
  namespace oa = operation_arguments;
  auto optional = [&](size_t i) { return i < args.size() ? oa::given(args, i, op) : ConstantPtr(); };
  std::string name = newEngineName(args, 0, op);
  std::vector<ConstantPtr> codes = metricCodes(oa::required(args, 1, op), op);
  TablePtr schema = tableArg(args, 2, op, "dummyTable");
  CrossSectionalEngine::Definition def;
  def.output = tableArg(args, 3, op, "outputTable");
  def.keyColumns = keyColumnsArg(args, 4, op, schema, true);
  std::string pattern = oa::text(optional(5), op, "triggeringPattern");
  if (pattern.empty()) pattern = "perBatch";
  static const std::pair<const char*, CrossSectionalEngine::Trigger> patterns[] = {
      {"perBatch", CrossSectionalEngine::Trigger::PER_BATCH},   {"perRow", CrossSectionalEngine::Trigger::PER_ROW},
      {"interval", CrossSectionalEngine::Trigger::INTERVAL},    {"keyCount", CrossSectionalEngine::Trigger::KEY_COUNT},
      {"dataInterval", CrossSectionalEngine::Trigger::DATA_INTERVAL},
  };
  bool known = false;
  for (const auto& p : patterns) {
    if (pattern != p.first) continue;
    def.trigger = p.second;
    def.triggerName = p.first;
    known = true;
  }
  if (!known)
    throw RuntimeException(std::string(op) +
                           ": triggeringPattern must be \"perBatch\", \"perRow\", \"interval\", \"keyCount\" or \"dataInterval\".");
  // The meaning depends on the trigger: the timer's period for "interval", a number of keys for
  // "keyCount", a span in the time column's own units for "dataInterval". It must be positive
  // under the other triggers too, and "dataInterval" divides by it.
  def.interval = oa::integer(optional(6), 1000, op, "triggeringInterval");
  if (def.interval <= 0) throw RuntimeException(std::string(op) + ": triggeringInterval must be positive.");
  def.systemTime = oa::flag(optional(7), true, op, "useSystemTime");
  // Looked up even on system time, so an unknown column name is refused although the column would
  // not be used.
  INDEX timeColumn = namedColumnArg(args, 8, op, "time column", schema);
  if (!def.systemTime) {
    if (timeColumn < 0) throw RuntimeException(std::string(op) + ": timeColumn must name a column unless useSystemTime is true.");
    checkTimeColumn(schema, timeColumn, op);
    def.timeColumn = timeColumn;
    // Output times take the type of the time column; on system time they stay TIMESTAMP.
    def.timeType = schema->getColumnType(timeColumn);
  }
  if (def.trigger == CrossSectionalEngine::Trigger::INTERVAL && !def.systemTime)
    throw RuntimeException(std::string(op) + ": the \"interval\" trigger runs on system time (useSystemTime true).");
  if (def.trigger == CrossSectionalEngine::Trigger::DATA_INTERVAL && def.systemTime)
    throw RuntimeException(std::string(op) + ": the \"dataInterval\" trigger needs a time column (useSystemTime false).");
  def.latestBatchOnly = oa::flag(optional(9), false, op, "latestBatchOnly");
  def.groupColumn = namedColumnArg(args, 10, op, "group column", schema);
  if (def.groupColumn >= 0) checkOneValuePerRow(schema, def.groupColumn, op, "group column");
  MetricRules rules{"cross sectional engine"};
  rules.aggregates = true;
  rules.orderDependent = true;
  int slots = 0;
  for (const ConstantPtr& code : codes) {
    def.metrics.push_back(MetricProgram::compile(heap, code, schema, rules, slots));
    if (def.groupColumn >= 0 && !def.metrics.back()->aggregates())
      throw RuntimeException(std::string(op) + ": with a groupColumn every metric must aggregate: " + def.metrics.back()->text());
  }
  // With a group column and two metrics the output needs 1 + 1 + 2 = 4 columns.
  checkOutputColumns(def.output, static_cast<INDEX>(1 + (def.groupColumn >= 0 ? 1 : 0) + def.metrics.size()), op,
                     "the time, the group column when given, then one column per metric");
  // Both values are read before `def` is moved into the engine.
  bool timer = def.trigger == CrossSectionalEngine::Trigger::INTERVAL;
  long long interval = def.interval;
  StreamEnginePtr engine = new CrossSectionalEngine(name, creatingUser(heap), schema, std::move(def));
  ConstantPtr out = registered(engine);
  // Added after registration, so if registering throws, the timer never holds the engine.
  if (timer) EngineTimer::instance().add(engine, interval);
  return out;
}

namespace cross_sectional_engine_detail {
// The first five arguments are required, up to keyColumn, out of eleven. The names stand in the
// order of the indexes that the creation function reads, so the two must change together.
const FunctionRegistrar registrars[] = {
    {"createCrossSectionalEngine", createCrossSectionalEngine, 5, 11,
     {"name", "metrics", "dummyTable", "outputTable", "keyColumn", "triggeringPattern", "triggeringInterval",
      "useSystemTime", "timeColumn", "latestBatchOnly", "groupColumn"}},
};
}  // namespace cross_sectional_engine_detail

}  // namespace vlm::streaming
