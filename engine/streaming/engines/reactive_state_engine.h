// The reactive state engine ("ReactiveStreamEngine"): for every appended row that
// passes the filter, one output row with the row's key and each metric's value, in
// input order, computed on the appending thread before the append returns. Stateful
// metrics (mavg, ema, cumsum, prev ...) carry one state per key from batch to batch
// through the sequential kernels, so a key's values equal those of the bulk query
// `select key, metric from rows context by key` over the same rows.
// A batch steps its keys' states in place, their window containers noting each change
// in a journal and their other members backed up (sequential/state_journal.h), and is
// taken back when it fails: a batch refused (by the memory limit, weighed before, an
// output column that can't hold a result, a metric's error, the output) or failed (the
// system out of memory) changes nothing. Once accepted by the limit it runs to its end
// without refusals by it (engine_arguments.h).
#pragma once

#include <atomic>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"
#include "engine/streaming/engines/key_index.h"
#include "engine/functions/sequential/state_journal.h"
#include "engine/streaming/engines/metric_program.h"

namespace vlm::streaming {

class ReactiveStateEngine : public AbstractStreamEngine {
 public:
  struct Definition {
    std::vector<MetricProgramPtr> metrics;
    MetricProgramPtr filter;            // empty: every row
    std::vector<INDEX> keyColumns;      // schema columns
    TablePtr output;
    int stateSlots = 0;
  };
  ReactiveStateEngine(const std::string& name, const std::string& user, const TablePtr& schema, Definition definition);

  void appendMsg(const TablePtr& message, long long sequence) override;
  TablePtr generateEngineStatTable() const override;
  void initEngineStat() override { rows_.store(0); }
  void finalize() override;

 private:
  // The rows of the message that the filter keeps, as schema columns (those read).
  INDEX keptRows(std::vector<ConstantPtr>& columns, INDEX rows) const;
  // Makes the states of the keys numbered past those that have states, up to `keys`;
  // refuses (MemoryException) the keys that would not fit under the memory limit.
  void addStates(int keys);

  Definition def_;
  std::vector<bool> read_;  // the schema columns that metrics, keys or filter read
  long long rowBytes_ = 0;  // what a kept row takes to evaluate and to output, about
  KeyIndex keys_;
  memory_budget::TrackedVector<KeyStates> states_;  // by key number
  memory_budget::TrackedVector<KeyStates> backups_;  // by key number: the key's states as a batch found them
  sequential::StateJournal journal_;                  // the changes of the batch under way
  KeyRunsBuilder runs_;
  std::vector<int> ids_;
  std::atomic<long long> rows_{0};
  std::atomic<long long> groups_{0};
};

// createReactiveStateEngine(name, metrics, dummyTable, outputTable, keyColumn, [filter],
// [snapshotDir], [snapshotInterval], [keepOrder]).
ConstantPtr createReactiveStateEngine(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::streaming
