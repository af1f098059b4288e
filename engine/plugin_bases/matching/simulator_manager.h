// The simulator manager: the process-wide registry of simulator engines and the
// operations through which Python and the backtester drive them. One registry exists
// per process, whatever manager object reaches it; the plugin's manager (a subclass that
// can create engines) is the one in use.
//
// Every operation takes the calling heap and an argument vector whose first element is
// the engine; an engine that is not registered raises "must pass a engine to <op>".
// Locks: the manager mutex is taken before an engine's mutex, never the reverse; the
// manager mutex is released before an engine operation runs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/plugin_bases/matching/config.h"
#include "engine/plugin_bases/matching/engine_argument.h"
#include "engine/plugin_bases/matching/match_engine.h"

namespace vlm {
class Heap;
}

namespace vlm::MatchingEnginePlugin {

class SimulatorManager {
 public:
  SimulatorManager();
  virtual ~SimulatorManager();
  SimulatorManager(const SimulatorManager&) = delete;
  SimulatorManager& operator=(const SimulatorManager&) = delete;

  // The process-wide manager: the one installed by the plugin, else a plain manager
  // over the same registry.
  static SimulatorManager& getInstance();
  // Makes `manager` the one getInstance returns (the plugin installs itself once).
  static void installInstance(SimulatorManager* manager);

  // Creates an engine; the plain manager cannot.
  virtual ConstantPtr createMatchEngine(Heap* heap, std::vector<ConstantPtr>& args);

  // ---- operations (engine first) -------------------------------------------------------
  // [engine, data, INT 1 or 2]: 1 market data -> VOID; 2 user orders -> their ids.
  ConstantPtr insertMsg(Heap* heap, std::vector<ConstantPtr>& args);
  // [engine] or [engine, symbol]: the open orders of one symbol or of all.
  ConstantPtr getOpenOrders(Heap* heap, std::vector<ConstantPtr>& args);
  // [engine], [engine, symbol] or [engine, STRING vector]: order-book snapshots.
  ConstantPtr getSnapshotTable(Heap* heap, std::vector<ConstantPtr>& args);
  // [engine] or [engine, BOOL cancelOrders] -> true.
  ConstantPtr resetMatchEngine(Heap* heap, std::vector<ConstantPtr>& args);
  // [engine] -> the symbols that have a handler.
  ConstantPtr getAllSymbol(Heap* heap, std::vector<ConstantPtr>& args);
  // [] -> an ordered dictionary from engine name to engine, in creation order.
  ConstantPtr getAllMatchEngine(Heap* heap, std::vector<ConstantPtr>& args);
  // [engine, STRING->DOUBLE dictionary] -> true; the previous closes of the symbols.
  ConstantPtr setPrevClose(Heap* heap, std::vector<ConstantPtr>& args);
  ConstantPtr extractInfo(Heap* heap, std::vector<ConstantPtr>& args);

  // ---- the registry ----------------------------------------------------------------------
  // Holds the registry lock; recursive, so registry operations may run under it.
  Mutex& mutex();
  // Adds the engine (a new entry goes last in creation order; the same engine again
  // keeps its place).
  void registerEngine(const MatchEnginePtr& engine);
  // Removes the engine's entry, if any.
  void unregisterEngine(const MatchEngine* engine);
  // The registered engine that `value` is, or an empty pointer (by address).
  MatchEnginePtr findEngine(const ConstantPtr& value) const;
  // As findEngine; an unregistered value raises "must pass a engine to <operation>".
  MatchEnginePtr requireEngine(const std::vector<ConstantPtr>& args, const char* operation) const;
  // The same check for a caller that holds the engine (a backtester's order to its own
  // simulator): raises when the manager no longer has it, without the registry's mutex.
  static void requireRegistered(const MatchEngine& engine, const char* operation);
  // The registered engines in creation order.
  std::vector<MatchEnginePtr> engines() const;

  // ---- creation helpers --------------------------------------------------------------------
  static void getConfigFromArgument(const ConstantPtr& dict, Config& config);

  // ---- column lists, built once and read without locks ---------------------------------------
  static const std::vector<std::string> SNAPSHOT_OUTPUT_NAMES;
  static const std::vector<int> SNAPSHOT_OUTPUT_TYPES;
  static const std::vector<std::string> OPEN_ORDER_NAMES;
  static const std::vector<int> OPEN_ORDER_TYPES;
  static const std::vector<std::string> OPEN_ORDER_NAMES_WITH_POSITION;
  static const std::vector<int> OPEN_ORDER_TYPES_WITH_POSITION;
  static const std::vector<int> CRYPTO_OPEN_ORDER_TYPES;
  static const std::vector<int> CRYPTO_OPEN_ORDER_TYPES_WITH_POSITION;
};

}  // namespace vlm::MatchingEnginePlugin
