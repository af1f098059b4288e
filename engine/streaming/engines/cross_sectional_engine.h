// The cross-sectional engine ("CrossSectionalEngine"): keeps the latest row of every
// key and, on each trigger, computes its metrics over those rows: metrics that all
// aggregate give one output row (one per group of groupColumn), metrics over every
// key give one row per key. Output rows: the trigger time, the group, the metrics.
// Triggers: every batch ("perBatch"), every row ("perRow"), every interval of system
// time ("interval", by the engine timer), when a number of keys got rows at one time
// value ("keyCount"), or when the time column enters a new interval ("dataInterval").
// Reading the engine as a table gives its latest rows.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"
#include "engine/streaming/engines/key_index.h"
#include "engine/streaming/engines/metric_program.h"

namespace vlm::streaming {

class CrossSectionalEngine : public AbstractStreamEngine {
 public:
  enum class Trigger { PER_BATCH, PER_ROW, INTERVAL, KEY_COUNT, DATA_INTERVAL };
  struct Definition {
    std::vector<MetricProgramPtr> metrics;
    std::vector<INDEX> keyColumns;
    Trigger trigger = Trigger::PER_BATCH;
    std::string triggerName = "perBatch";
    long long interval = 1000;
    bool systemTime = true;
    INDEX timeColumn = -1;
    int timeType = DT_TIMESTAMP;
    bool latestBatchOnly = false;
    INDEX groupColumn = -1;
    TablePtr output;
  };
  CrossSectionalEngine(const std::string& name, const std::string& user, const TablePtr& schema, Definition definition);

  void appendMsg(const TablePtr& message, long long sequence) override;
  void onTimer(long long nowMillis) override;
  TablePtr generateEngineStatTable() const override;
  void initEngineStat() override { rows_.store(0); }
  void finalize() override;

  // The table face: the latest row of each key.
  INDEX size() const override;
  ConstantPtr getColumn(INDEX index) const override;
  using AbstractStreamEngine::getColumn;

 private:
  // Takes rows [from, to) of the batch as the latest of their keys.
  void update(const std::vector<ConstantPtr>& batch, INDEX from, INDEX to);
  // Computes the metrics over the latest rows (or those of `keys`) and appends the
  // output rows stamped `time`.
  void compute(long long time, const std::vector<int>* keys);

  Definition def_;
  KeyIndex keyIndex_;
  std::vector<int> ids_;
  mutable std::mutex latestMutex_;   // guards latest_ for readers of the table face
  std::vector<ConstantPtr> latest_;  // per schema column, one row per key number
  long long currentTime_ = LLONG_MIN;  // keyCount / dataInterval: the time value being gathered
  std::vector<int> keysAtTime_;
  bool fired_ = false;
  std::atomic<long long> rows_{0};
};

// createCrossSectionalEngine(name, metrics, dummyTable, outputTable, keyColumn,
// [triggeringPattern], [triggeringInterval], [useSystemTime], [timeColumn],
// [latestBatchOnly], [groupColumn]).
ConstantPtr createCrossSectionalEngine(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::streaming
