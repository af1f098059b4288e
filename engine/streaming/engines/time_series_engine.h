// The time-series engine ("TimeSeriesEngine"): aggregate metrics over time windows per
// key. Windows are [end - windowSize, end) with their ends at multiples of the step,
// in the unit of the time column. A key's window is computed when a row of that key
// at or past the window's end arrives (on system time: when the engine timer passes
// the end), giving one output row: the window's end (its start with
// outputWindowStart), the key, the metrics. Rows older than the key's current window
// are dropped. Empty windows give no row ("none"), nulls ("null") or the key's last
// values ("ffill").
// A batch (or a tick of the timer) is worked out in full, the windows it closes and
// their output rows, before the engine keeps any of it, and what it keeps is taken back
// when its output rows can't be appended: a refusal of the memory limit on the way, or
// of what keeping it takes (weighed at the end), a failure of the system's memory or of
// the output leaves the engine as it was, and its windows close with a later batch. The windows a batch would close (with a
// fill one per step, rows or not; without, one per step that a row lies in) and the
// rows they gather are weighed before any window is made.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"
#include "engine/streaming/engines/key_index.h"
#include "engine/streaming/engines/metric_program.h"

namespace vlm::streaming {

class TimeSeriesEngine : public AbstractStreamEngine {
 public:
  enum class Fill { NONE, NULLS, FORWARD };
  struct Definition {
    std::vector<MetricProgramPtr> metrics;
    std::vector<long long> windows;  // one per metric, in time units
    long long step = 0;
    INDEX timeColumn = -1;           // -1: system time
    int timeType = DT_TIMESTAMP;     // the type of the output's time column
    std::vector<INDEX> keyColumns;
    bool outputWindowStart = false;
    Fill fill = Fill::NONE;
    long long garbageSize = 50000;
    std::string windowText;          // "60000" or "60000,300000"
    TablePtr output;
  };
  TimeSeriesEngine(const std::string& name, const std::string& user, const TablePtr& schema, Definition definition);

  void appendMsg(const TablePtr& message, long long sequence) override;
  void onTimer(long long nowMillis) override;
  TablePtr generateEngineStatTable() const override;
  void initEngineStat() override { rows_.store(0); }
  void finalize() override;

 private:
  struct KeyState;
  struct KeyChange;
  struct Pending;
  struct PendingInUse;
  // What closing windows takes: the windows, and the rows they gather (a row once for
  // each window and window size that holds it).
  struct WindowWork {
    long long windows = 0;
    long long rows = 0;
    long long keys = 0;  // whose windows close
  };
  // What a vector of a few rows takes, about (its object and its first storage).
  static constexpr long long kSmallVectorBytes = 96;
  // Closes the windows of the key of `change` whose end is at most `until`, over its
  // rows and those the change adds: the windows go into `pending`, the key's next
  // window and its rows after the change (when some are dropped) into `change`. The
  // key's state is left as it is.
  void closeWindows(const KeyState& s, KeyChange& change, long long until, Pending& pending) const;
  // Appends to `to` (made when null) rows `positions` (ascending) of column `c` of the
  // rows of `s` followed by those `change` adds.
  static void appendKeyRows(VectorPtr& to, const KeyState& s, const KeyChange& change, size_t c,
                            const std::vector<INDEX>& positions, Pending& pending);
  // Adds to `work` what closing the windows of a key whose next window ends at `nextEnd`
  // up to `until` takes, over the times of its rows, `kept` then `added`: with a fill
  // every step's window gives an output row, rows or not, so that a gap of many steps
  // closes as many windows; without, only windows that hold a row do, but a window far
  // longer than its step holds each row in many of them. An upper bound: where a row may
  // lie in a few windows only, a few per row; otherwise one pass over the times, which
  // for rows in time order counts at most a window and a gathered row more per row.
  // Refuses times whose windows would end past the largest time.
  void addWindowWork(long long nextEnd, long long until, const long long* kept, size_t keptCount,
                     const long long* added, size_t addedCount, WindowWork& work) const;
  // Refuses (MemoryException) the windows of `work` when the memory limit has no room
  // for them, before any is made; otherwise makes room for them in `pending`.
  void weighWindows(const WindowWork& work, Pending& pending) const;
  // The output rows of the closed windows (null without any); the last values they
  // leave their keys (ffill) go into `pending`.
  TablePtr outputOf(Pending& pending) const;
  // The bytes the rows a key keeps take.
  static long long keptBytes(const KeyState& s);
  // The bytes that keeping `pending` and appending `output` take.
  static long long keepingBytes(const Pending& pending, const TablePtr& output);
  // Keeps what a batch or a tick worked out; allocates only as the keys' rows grow. What
  // it changes is noted in `pending`: failing on the way, it takes back what it kept.
  void keep(Pending& pending);
  // Takes back what keep did, when the output rows can't be appended: every key as it
  // was before.
  void unkeep(Pending& pending) noexcept;
  // Keeps `pending` and appends `output` (when there is one), or neither.
  void keepWithOutput(Pending& pending, const TablePtr& output);
  // Forgets the keys numbered `count` and above (those of a refused batch).
  void forgetKeysFrom(int count);

  Definition def_;
  std::vector<INDEX> read_;               // the schema columns kept per row
  std::vector<long long> sizes_;          // the distinct window sizes
  std::vector<int> sizeOf_;               // metric -> position in sizes_
  long long maxWindow_ = 0;
  long long gatheredRowBytes_ = 0;        // the bytes of a row's read_ columns
  long long castRowBytes_ = 0;            // the bytes of an output row's columns cast to the output's types
  KeyIndex keys_;
  memory_budget::TrackedVector<KeyState> states_;
  std::vector<ConstantPtr> keyValues_;    // per key: a one-row table of its key columns
  std::vector<int> ids_;
  KeyRunsBuilder runs_;
  std::unique_ptr<Pending> pending_;      // the work of the batch or tick under way
  std::atomic<long long> rows_{0};
  std::atomic<long long> groups_{0};
  std::atomic<long long> memory_{0};  // the bytes of the rows the keys keep

 public:
  ~TimeSeriesEngine() override;
};

// createTimeSeriesEngine(name, windowSize, step, metrics, dummyTable, outputTable,
// [timeColumn], [useSystemTime], [keyColumn], [garbageSize], [outputWindowStart],
// [snapshotDir], [snapshotInterval], [fill]).
ConstantPtr createTimeSeriesEngine(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::streaming
