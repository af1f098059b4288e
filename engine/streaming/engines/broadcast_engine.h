// The broadcast engine ("StreamBroadcastEngine"): every appended batch, bound to the
// engine's schema by name, is appended to each of its outputs (tables or engines) in
// order. Every output gets the batch even when an earlier one refused it; the first
// refusal is then raised.
#pragma once

#include <atomic>
#include <vector>

#include "engine/streaming/engines/abstract_stream_engine.h"

namespace vlm::streaming {

class BroadcastEngine : public AbstractStreamEngine {
 public:
  BroadcastEngine(const std::string& name, const std::string& user, const TablePtr& schema, std::vector<TablePtr> outputs);

  void appendMsg(const TablePtr& message, long long sequence) override;
  TablePtr generateEngineStatTable() const override;
  void initEngineStat() override { rows_.store(0); }
  void finalize() override;

 private:
  std::vector<TablePtr> outputs_;  // set at creation, cleared by finalize under the engine lock
  std::atomic<long long> rows_{0};
};

// createStreamBroadcastEngine(name, dummyTable, outputTables).
ConstantPtr createStreamBroadcastEngine(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::streaming
