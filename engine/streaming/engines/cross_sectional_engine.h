// The cross-sectional engine ("CrossSectionalEngine"): keeps the latest row of every
// key and, on each trigger, computes its metrics over those rows: metrics that all
// aggregate give one output row (one per group of groupColumn), metrics over every
// key give one row per key. Output rows: the trigger time, the group, the metrics.
// Triggers: every batch ("perBatch"), every row ("perRow"), every interval of system
// time ("interval", by the engine timer), when a number of keys got rows at one time
// value ("keyCount"), or when the time column enters a new interval ("dataInterval").
// Reading the engine as a table gives its latest rows.
// A batch is worked out in full (its latest rows, trigger state and output rows) and its
// output rows (those of all its firings, in order) appended at once before any of it is
// kept: a refusal of the memory limit on the way, or of the output's rows weighed at the
// end, a failure of the system's memory or of the output leaves the engine as it was.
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

 protected:
  std::vector<ConstantPtr> faceColumns() const override;

 private:
  // What the keyCount and dataInterval triggers gather between their firings.
  struct Gathering {
    long long time = LLONG_MIN;  // the time value (keyCount) or interval (dataInterval) being gathered
    std::vector<int> keys;       // keyCount: the keys that got rows at that time
    bool fired = false;          // keyCount: the trigger fired at that time
  };
  // The rows of a batch, worked out before the engine keeps any of it.
  struct BatchResult {
    std::vector<ConstantPtr> latest;  // the latest rows after the batch
    Gathering gathering;
    std::vector<TablePtr> outputs;    // the output rows of each firing, in order
  };
  // Takes rows [from, to) of the batch as the latest of their keys in `latest`.
  void update(std::vector<ConstantPtr>& latest, const std::vector<ConstantPtr>& batch, INDEX from, INDEX to) const;
  // The output rows stamped `time` of the metrics over the latest rows (or those of
  // `keys`); null without rows.
  TablePtr compute(const std::vector<ConstantPtr>& latest, long long time, const std::vector<int>* keys) const;
  // Works out the batch on the engine's state (which it leaves as it is).
  BatchResult work(const std::vector<ConstantPtr>& batch, const std::vector<long long>& times) const;

  Definition def_;
  KeyIndex keyIndex_;
  std::vector<int> ids_;
  mutable std::mutex latestMutex_;   // guards latest_ for readers of the table face
  std::vector<ConstantPtr> latest_;  // per schema column, one row per key number
  Gathering gathering_;
  std::atomic<long long> rows_{0};
};

// createCrossSectionalEngine(name, metrics, dummyTable, outputTable, keyColumn,
// [triggeringPattern], [triggeringInterval], [useSystemTime], [timeColumn],
// [latestBatchOnly], [groupColumn]).
ConstantPtr createCrossSectionalEngine(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::streaming
