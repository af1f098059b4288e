#include "engine/streaming/engines/reactive_state_engine.h"

#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/row_selection.h"
#include "engine/streaming/engines/engine_arguments.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming {

using namespace engine_arguments;

ReactiveStateEngine::ReactiveStateEngine(const std::string& name, const std::string& user, const TablePtr& schema,
                                         Definition definition)
    : AbstractStreamEngine("ReactiveStreamEngine", name, user, schema), def_(std::move(definition)) {
  read_.assign(static_cast<size_t>(schema->columns()), false);
  for (INDEX c : def_.keyColumns) read_[static_cast<size_t>(c)] = true;
  for (const MetricProgramPtr& m : def_.metrics)
    for (INDEX c : m->columns()) read_[static_cast<size_t>(c)] = true;
  if (def_.filter)
    for (INDEX c : def_.filter->columns()) read_[static_cast<size_t>(c)] = true;
  // The metrics' values, then the output rows: cast, and appended to the output.
  for (const MetricProgramPtr& m : def_.metrics) rowBytes_ += m->rowBytes();
  rowBytes_ += 2 * engine_arguments::rowBytes(def_.output);
}

INDEX ReactiveStateEngine::keptRows(std::vector<ConstantPtr>& columns, INDEX rows) const {
  if (!def_.filter || rows == 0) return rows;
  sequential::KeyRuns none{nullptr, nullptr, 0, rows};
  ConstantPtr pass = def_.filter->evaluate(columns, none, nullptr);
  if (pass->getType() != DT_BOOL) throw RuntimeException("The filter " + def_.filter->text() + " must give true or false for each row.");
  std::vector<INDEX> kept = sql::truePositions(pass, rows, nullptr);
  if (static_cast<INDEX>(kept.size()) == rows) return rows;
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c]) columns[c] = sql::gatherRows(columns[c], kept);
  return static_cast<INDEX>(kept.size());
}

void ReactiveStateEngine::appendMsg(const TablePtr& message, long long) {
  auto lock = lockEngine();
  if (!def_.output) throw RuntimeException("Stream engine '" + getEngineName() + "' has been dropped.");
  INDEX rows = message->size();
  // Every column read is bound before any state changes: a missing one fails here.
  std::vector<ConstantPtr> columns(read_.size());
  for (size_t c = 0; c < read_.size(); ++c)
    if (read_[c]) columns[c] = boundColumn(message, static_cast<INDEX>(c));
  INDEX n = keptRows(columns, rows);
  if (n == 0) {
    rows_.fetch_add(rows);
    return;
  }
  std::vector<ConstantPtr> keyValues;
  for (INDEX c : def_.keyColumns) keyValues.push_back(columns[static_cast<size_t>(c)]);
  const int known = keys_.size();
  // The batch steps the states of its keys in place, their window containers noting
  // each change in the journal, and the rest of each known key's states backed up: a
  // batch refused or failing on the way (by the memory limit, an output column that
  // can't hold a result, the system's memory, a metric) is taken back, and leaves every
  // key as it was (its new keys forgotten).
  bool backedUp = false;  // the known keys' states of this batch
  try {
    keys_.assign(keyValues, n, ids_);
    addStates(keys_.size());
    runs_.build(ids_, keys_.size());
    const size_t runCount = runs_.runKeys.size();
    memory_budget::reserveChecked(backups_, states_.size());
    while (backups_.size() < states_.size()) backups_.emplace_back();
    std::vector<KeyStates*> runStates(runCount), knownStates, knownBackups;
    for (size_t r = 0; r < runCount; ++r) {
      const size_t k = static_cast<size_t>(runs_.runKeys[r]);
      runStates[r] = &states_[k];
      if (static_cast<int>(k) >= known) continue;
      if (backups_[k].empty()) backups_[k].resize(static_cast<size_t>(def_.stateSlots));
      knownStates.push_back(&states_[k]);
      knownBackups.push_back(&backups_[k]);
    }
    for (const MetricProgramPtr& m : def_.metrics)
      m->backupStates(knownStates.data(), knownBackups.data(), static_cast<INDEX>(knownStates.size()), journal_);
    backedUp = true;
    sequential::KeyRuns runs{runs_.order.data(), runs_.starts.data(), static_cast<INDEX>(runCount), n};
    for (const MetricProgramPtr& m : def_.metrics) m->checkBatch(columns, runs, runStates.data());
    // The values and the output rows must fit before the batch is accepted.
    memory_budget::checkHeadroom(static_cast<long long>(n) * rowBytes_);
    // The batch is accepted: it runs to its end, its output appended, without refusals by
    // the memory limit (engine_arguments.h).
    memory_budget::CountOnly accepted;
    std::vector<ConstantPtr> out = keyValues;
    {
      sequential::StateJournal::InForce noting(journal_);
      for (const MetricProgramPtr& m : def_.metrics) out.push_back(m->evaluate(columns, runs, runStates.data()));
    }
    TablePtr output = def_.output;
    appendTo(output, outputRows(output, out, n));
  } catch (...) {
    journal_.rollback();
    if (backedUp)  // the states may have stepped
      for (int k : runs_.runKeys)
        if (k < known)
          for (const MetricProgramPtr& m : def_.metrics) m->restoreStates(states_[static_cast<size_t>(k)], backups_[static_cast<size_t>(k)]);
    states_.resize(static_cast<size_t>(known));
    if (backups_.size() > static_cast<size_t>(known)) backups_.resize(static_cast<size_t>(known));
    keys_.forgetFrom(known);
    throw;
  }
  journal_.clear();
  rows_.fetch_add(rows);
  groups_.store(keys_.size());
}

void ReactiveStateEngine::addStates(int keys) {
  const int fresh = keys - static_cast<int>(states_.size());
  if (fresh <= 0) return;
  // The states of the first new key show what a key's states take: the others must
  // fit under the memory limit before they are made (the states themselves are tracked,
  // never refused, as they change).
  memory_budget::reserveChecked(states_, static_cast<size_t>(keys));
  long long before = memory_budget::used();
  for (int k = 0; k < fresh; ++k) {
    states_.emplace_back();
    for (const MetricProgramPtr& m : def_.metrics) m->initStates(states_.back());
    if (k == 0 && fresh > 1)
      memory_budget::checkHeadroom(memory_budget::saturatingMultiply(std::max(memory_budget::used() - before, 64LL), fresh - 1));
  }
}

TablePtr ReactiveStateEngine::generateEngineStatTable() const {
  long long groups = groups_.load();
  long long memory = groups * static_cast<long long>(def_.stateSlots * 96 + 64);
  return StatRow(*this)
      .integer("numGroups", groups)
      .integer("numRows", rows_.load())
      .integer("numMetrics", static_cast<long long>(def_.metrics.size()))
      .noSnapshots()
      .integer("memoryInUsed", memory)
      .table();
}

void ReactiveStateEngine::finalize() {
  AbstractStreamEngine::finalize();
  TablePtr released;
  memory_budget::TrackedVector<KeyStates> states, backups;
  auto lock = lockEngine();
  released = def_.output;
  def_.output = TablePtr();
  states.swap(states_);
  backups.swap(backups_);
}

ConstantPtr createReactiveStateEngine(Heap* heap, std::vector<ConstantPtr>& args) {
  const char* op = "createReactiveStateEngine";
  std::string name = newEngineName(args, 0, op);
  std::vector<ConstantPtr> codes = metricCodes(operation_arguments::required(args, 1, op), op);
  TablePtr schema = tableArg(args, 2, op, "dummyTable");
  ReactiveStateEngine::Definition def;
  def.output = tableArg(args, 3, op, "outputTable");
  def.keyColumns = keyColumnsArg(args, 4, op, schema, true);
  refuseSnapshots(args, {6, 7});
  operation_arguments::flag(args.size() > 8 ? operation_arguments::given(args, 8, op) : ConstantPtr(), true, op, "keepOrder");
  MetricRules rules{"reactive state engine"};
  rules.stateful = true;
  for (const ConstantPtr& code : codes) def.metrics.push_back(MetricProgram::compile(heap, code, schema, rules, def.stateSlots));
  if (ConstantPtr filter = args.size() > 5 ? operation_arguments::given(args, 5, op) : ConstantPtr()) {
    int none = 0;
    def.filter = MetricProgram::compile(heap, filter, schema, MetricRules{"reactive state engine"}, none);
    if (def.filter->resultType() != DT_BOOL) throw RuntimeException(std::string(op) + ": the filter must give true or false for each row.");
  }
  checkOutputColumns(def.output, static_cast<INDEX>(def.keyColumns.size() + def.metrics.size()), op,
                     "the key columns, then one column per metric");
  return registered(new ReactiveStateEngine(name, creatingUser(heap), schema, std::move(def)));
}

namespace reactive_state_engine_detail {
const FunctionRegistrar registrars[] = {
    {"createReactiveStateEngine", createReactiveStateEngine, 5, 9,
     {"name", "metrics", "dummyTable", "outputTable", "keyColumn", "filter", "snapshotDir", "snapshotInterval", "keepOrder"}},
};
}  // namespace reactive_state_engine_detail

}  // namespace vlm::streaming
