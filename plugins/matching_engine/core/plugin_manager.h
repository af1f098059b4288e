// The simulator's manager: the one SimulatorManager of the process that can create
// engines. Python's MatchingEngineSimulator and the backtester reach every simulator
// operation through it (getPlugin); engines leave its registry when they are finalized.
#pragma once

#include <string>
#include <vector>

#include "engine/plugin_bases/matching/simulator_manager.h"

namespace vlm::MatchingEnginePlugin {

class MatchingEngineSimulatorPlugin : public SimulatorManager {
 public:
  // The process-wide manager, built on first use.
  static MatchingEngineSimulatorPlugin& getPlugin();

  // [name, exchange, config, dummy quote table, quote column map, dummy user-order
  // table, user-order column map, order-details table (, composite table (, snapshot
  // table))] -> the new engine, registered.
  ConstantPtr createMatchEngine(Heap* heap, std::vector<ConstantPtr>& args) override;
  // [engine] -> true: the engine ends (its handlers are released).
  ConstantPtr dropMatchEngine(Heap* heap, std::vector<ConstantPtr>& args);
  // [engine] ends the engine; [engine, symbol] drops that symbol's handler.
  ConstantPtr stopMatchEngine(Heap* heap, std::vector<ConstantPtr>& args);
  // [engine, table] -> true: price limits per symbol.
  ConstantPtr setLimitPrice(Heap* heap, std::vector<ConstantPtr>& args);

  // The simulator options a configuration dictionary gives ("outputSeqNum",
  // "mutualTrigger", "immediateOrderConfirmation") for the configured data type.
  static SimulatorOptions readConfigOptions(const Config& config, const ConstantPtr& dict);

 private:
  MatchingEngineSimulatorPlugin();
  // Ends an engine: through the stream-engine registry when it is registered there,
  // else directly.
  void endEngine(const MatchEnginePtr& engine);
};

}  // namespace vlm::MatchingEnginePlugin
