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
  std::vector<KeyStates*> runStates;
  try {
    keys_.assign(keyValues, n, ids_);
    addStates(keys_.size());
    runs_.build(ids_, keys_.size());
    runStates.reserve(runs_.runKeys.size());
    for (int k : runs_.runKeys) runStates.push_back(&states_[static_cast<size_t>(k)]);
    sequential::KeyRuns runs{runs_.order.data(), runs_.starts.data(), static_cast<INDEX>(runs_.runKeys.size()), n};
    for (const MetricProgramPtr& m : def_.metrics) m->checkBatch(columns, runs, runStates.data());
    // The states step in place: the values and the output rows must fit before.
    memory_budget::checkHeadroom(static_cast<long long>(n) * rowBytes_);
  } catch (...) {
    // A refused batch leaves no trace: its new keys go again.
    states_.resize(static_cast<size_t>(known));
    keys_.forgetFrom(known);
    throw;
  }
  // The batch is accepted: it runs to its end, its output appended, without refusals by
  // the memory limit (engine_arguments.h).
  memory_budget::CountOnly accepted;
  rows_.fetch_add(rows);
  groups_.store(keys_.size());
  sequential::KeyRuns runs{runs_.order.data(), runs_.starts.data(), static_cast<INDEX>(runs_.runKeys.size()), n};
  std::vector<ConstantPtr> out = keyValues;
  for (const MetricProgramPtr& m : def_.metrics) out.push_back(m->evaluate(columns, runs, runStates.data()));
  TablePtr output = def_.output;
  appendTo(output, outputRows(output, out, n));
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
  memory_budget::TrackedVector<KeyStates> states;
  auto lock = lockEngine();
  released = def_.output;
  def_.output = TablePtr();
  states.swap(states_);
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
