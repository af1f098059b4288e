// The process-wide registry of backtest engines: their names and the engines themselves,
// by handle, in maps whose readers take no lock. Creations, drops and stops hold the
// registry mutex (then a map's writer mutex); lookups only read.
//
// Every plugin function of the backtester is one operation of the registry: it gets the
// calling heap and the call's arguments, finds and locks the engine it works on (a
// try-lock: a busy engine is an error, never a wait), does its work and lets go of the
// lock and then of the engine on every exit.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugins/backtest/core/engine_lock.h"

namespace vlm {
struct FalcoreValue;
}  // namespace vlm

namespace vlm::BacktestPlugin {

using PluginArguments = std::vector<ConstantPtr>;

struct BacktestEngineRegistry {
  EngineNameMap engineNames;
  std::recursive_mutex registryMutex;
  EngineMap engines;

  // ---- the plugin functions ------------------------------------------------------------------
  ConstantPtr setUniverse(PluginArguments& args);
  ConstantPtr createBacktestEngine(Heap* heap, PluginArguments& args);
  ConstantPtr createBacktester(Heap* heap, PluginArguments& args);
  ConstantPtr destroyBacktestEngine(Heap* heap, PluginArguments& args);
  ConstantPtr submitOrder(Heap* heap, PluginArguments& args);
  ConstantPtr cancelOrder(Heap* heap, PluginArguments& args);
  ConstantPtr appendQuotationMsg(Heap* heap, PluginArguments& args);
  ConstantPtr getAvailableCash(Heap* heap, PluginArguments& args);
  ConstantPtr getTradeDetails(Heap* heap, PluginArguments& args);
  ConstantPtr getContextDict(PluginArguments& args);
  ConstantPtr getBacktestEngineList(Heap* heap);
  ConstantPtr subscribeIndicator(Heap* heap, PluginArguments& args);
  ConstantPtr triggerDailySettlement(Heap* heap, PluginArguments& args);
  ConstantPtr setSimulatorTradingMode(PluginArguments& args);
  ConstantPtr appendEndMarker(Heap* heap, PluginArguments& args);
  // Positions set from outside the quotation stream (engine_position_queries.cpp).
  ConstantPtr setPosition(PluginArguments& args);
  ConstantPtr updatePosition(Heap* heap, PluginArguments& args);
  // Result queries and settings (engine_results.cpp): the cryptocurrency engine answers
  // per account, the single-account engines through their virtual operations.
  ConstantPtr getPosition(Heap* heap, PluginArguments& args);
  ConstantPtr setRealTimeOutputTable(Heap* heap, PluginArguments& args);
  ConstantPtr setSecurityReferenceData(PluginArguments& args);
  ConstantPtr getTotalPortfolios(Heap* heap, PluginArguments& args);
  ConstantPtr getDailyTotalPortfolios(Heap* heap, PluginArguments& args);
  ConstantPtr getReturnSummary(Heap* heap, PluginArguments& args);
  ConstantPtr getDailyPosition(Heap* heap, PluginArguments& args);
  ConstantPtr backtestGetOpenOrders(Heap* heap, PluginArguments& args);
  ConstantPtr genIndicatorColumns(Heap* heap, PluginArguments& args);
  // The margin account's collateral (0), margin-buy (1) or securities-lending (2) positions.
  ConstantPtr getMarginPosition(PluginArguments& args, int kind);
  // getStockTotalPortfolios, getFuturesTotalPortfolios, getOptionTotalPortfolios: the
  // current total portfolio of an engine of `group`, refused for any other; today's
  // profit and last prices (account_queries.cpp).
  ConstantPtr getGroupTotalPortfolios(PluginArguments& args, int group, const char* function);
  ConstantPtr getTodayPnl(PluginArguments& args);
  ConstantPtr getLastestPrices(PluginArguments& args);
  // The configuration the engine was created with (engine_settings.cpp).
  ConstantPtr getConfig(PluginArguments& args);
  // The compiled variants behind the compiled accessors (compiled_accessors.cpp): the
  // engine is the first value; each result stays kept on the engine until the same
  // accessor's next call on it.
  ConstantPtr getPositionJIT(Heap* heap, FalcoreValue* values, int count);
  ConstantPtr getStockTotalPortfoliosJIT(FalcoreValue* values);
  ConstantPtr getFuturesTotalPortfoliosJIT(FalcoreValue* values);
  ConstantPtr getOptionTotalPortfoliosJIT(FalcoreValue* values);
  ConstantPtr getCryptocurrencyPortfolioJIT(Heap* heap, FalcoreValue* values, int count);
  ConstantPtr getCryptocurrencyPositionJIT(Heap* heap, FalcoreValue* values, int count);

  // ---- creation, callbacks and drop ----------------------------------------------------------
  // Parses the configuration, builds the engine of its strategy group and registers it.
  // `holder` keeps the new engine locked until the caller has installed the callbacks,
  // so that no other thread works on an engine without them.
  ConstantPtr createEngine(Heap* heap, PluginArguments& creation, int& strategyGroup, bool jit, bool backtester,
                           EngineLockHolder& holder);
  // The positional callbacks [engine, initialize, ..., finalized] and the dictionary form.
  void readEngineCallbacks(Heap* heap, PluginArguments& callbacks, int strategyGroup);
  void readEventCallbacks(Heap* heap, const ConstantPtr& engine, const ConstantPtr& eventCallbacks);
  // Drops every engine when the runtime stops: no owner check, a busy engine is asked to
  // stop and waited for; a failure is logged and the next engine is dropped.
  void dropAllBacktestEngines(Heap* heap);

  // ---- the maps ------------------------------------------------------------------------------
  // Adds the engine under `handle` to the name map, then to the engine map; a failure
  // removes the handle from both again.
  void registerEngine(long long handle, const std::string& name, const BacktestEnginePtr& engine);
  // Removes the handle from the name map, then from the engine map.
  void removeEngine(long long handle);
  // The handle registered under `name`; false when there is none.
  bool findHandleByName(const std::string& name, long long& handle) const;
  // Every (handle, name), oldest engine first.
  std::vector<std::pair<int64_t, std::string>> listEngines() const;

 private:
  // Closes a locked engine and takes it out of the maps; a close that fails only logs.
  void closeAndRemove(Heap* heap, long long handle, const std::string& name, BacktestEngine& engine);
};

// The registry, made on first use (safely against concurrent first callers) and kept
// until the process exits.
BacktestEngineRegistry& getBacktestEngineRegistry();

// The RESOURCE value a plugin function hands out for an engine: its handle and name;
// releasing it never drops the engine.
ConstantPtr makeEngineResource(long long handle, const std::string& name, Heap* heap);

// Fails with IllegalArgumentException(function, "[PLUGIN::BACKTEST] <function> needs at
// least <count> arguments.") when fewer are given.
void checkArgumentCount(const PluginArguments& args, size_t count, const char* function);

// Reads (engine, symbol[, account]) — the account only for a multi-asset engine — with at
// least `minimum` arguments; the symbol ("" when left out), the account into `account`.
std::string readSymbolArgument(const PluginArguments& args, const BacktestEngine& engine, int minimum = 1,
                               std::string* account = nullptr);

// Refuses an ended engine ("[PLUGIN::BACKTEST] The engine was terminated due to receiving
// the END quotation.") and a failed one ("... receiving an error.(Error msg: <message>)").
void checkEngineNotTerminated(const BacktestEngine& engine);
// Refuses an order or a cancel for an ended or failed engine, whose order would freeze
// cash that no day end gives back, as checkEngineNotTerminated does; but not from a
// callback of the feeding call still running (the last quotations and finalize of
// appendEndMarker).
void checkEngineTakesOrders(const BacktestEngine& engine);

// Refuses `operation` on an engine whose own appendQuotationMsg or appendEndMarker is
// running (so called from one of its callbacks): "[PLUGIN::BACKTEST] Can't <operation>
// during <running call>.". The running call keeps its rows, its day end and its engine.
void refuseDuringFeed(const BacktestEngine& engine, const char* operation);
// Marks `feed` as the feeding call in progress on `engine` until the scope ends.
class FeedScope {
 public:
  FeedScope(BacktestEngine& engine, const char* feed) : engine_(engine) { engine_.runningFeed = feed; }
  ~FeedScope() { engine_.runningFeed = nullptr; }
  FeedScope(const FeedScope&) = delete;
  FeedScope& operator=(const FeedScope&) = delete;

 private:
  BacktestEngine& engine_;
};

// Stops the engine `handle` names on behalf of another thread and returns its status
// row. When the engine is free this only reports it; when its own callback asks, it fails
// with "[PLUGIN::BACKTEST] Engine has been stopped by itself on callback.". When another
// thread is appending, the engine's stop request is raised, the registry mutex is let go,
// and the caller waits for the engine lock in a blocking region (the interpreter lock is
// released meanwhile); the appending thread ends its append with "[PLUGIN::BACKTEST]
// Engine has been stopped by other thread." at its next row.
TablePtr stopBacktestEngine(BacktestEngineRegistry& registry, const ConstantPtr& handle);

}  // namespace vlm::BacktestPlugin
