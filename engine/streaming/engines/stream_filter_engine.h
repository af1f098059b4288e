// The filter engine ("StreamFilter"): routes the rows of every appended batch to
// handlers. Each filter picks rows by a condition (code over the input columns, the
// values of the key column, or none for every row) and optionally by a time range on
// the time column, and hands them to its handler: a table (appended to) or a function
// (called with the rows). The rows are picked under the engine's lock; handlers run
// after it is released, in order, every one of them even when one fails; the first
// failure is then raised.
#pragma once

#include <atomic>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"
#include "engine/streaming/engines/metric_program.h"

namespace vlm::streaming {

class StreamFilterEngine : public AbstractStreamEngine {
 public:
  struct Filter {
    MetricProgramPtr condition;  // code over the input columns
    ConstantPtr keyValues;       // or values of the key column
    ConstantPtr timeRange;       // a pair on the time column, or empty
    ConstantPtr handler;         // a table or a function
    std::string text;            // the condition as written ("" for every row)
  };
  struct Definition {
    std::vector<Filter> filters;
    INDEX timeColumn = -1;
    INDEX keyColumn = -1;
  };
  StreamFilterEngine(const std::string& name, const std::string& user, const TablePtr& schema, Definition definition);

  void appendMsg(const TablePtr& message, long long sequence) override;
  TablePtr generateEngineStatTable() const override;
  void initEngineStat() override { rows_.store(0); }
  void finalize() override;

 private:
  Definition def_;
  std::atomic<long long> rows_{0};
};

// streamFilter(name, dummyTable, filter, [timeColumn], [keyColumn]).
ConstantPtr createStreamFilter(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::streaming
