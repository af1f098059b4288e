// The simulator engine base. A simulator engine matches user orders against the market
// data of one data type; it is a stream engine (so a named table of kind 19 that can be
// registered by name, read as a table and fed by subscriptions) and is driven by the
// simulator manager's operations.
//
// Derived engines implement the eight simulator operations, each under the engine
// mutex (recursive: an operation may call another). Engine code never needs the Python
// interpreter lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/plugin_bases/matching/engine_argument.h"
#include "engine/streaming/engines/abstract_stream_engine.h"

namespace vlm::MatchingEnginePlugin {

// The engine mutex and the manager mutex are recursive.
using Mutex = std::recursive_mutex;

class MatchEngine : public AbstractStreamEngine {
 public:
  MatchEngine(const std::string& name, const std::string& engineType, const std::string& user,
              const TablePtr& schemaTable, const EngineArgument& argument);
  ~MatchEngine() override;

  // The shared VOID value returned where no result is asked for.
  static ConstantPtr void_;

  // ---- stream-engine face ----------------------------------------------------------
  // Rows appended to the engine as a table (a subscription, append!) are market data.
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using AbstractStreamEngine::append;
  void appendMsg(const TablePtr& message, long long sequence) override;
  // Kind 1: market data (appendQuotes, result VOID); kind 2: user orders
  // (appendUserOrders, result the LONG vector of their ids).
  virtual ConstantPtr appendMsg(const ConstantPtr& data, int kind);
  // One row: name, user, status, lastErrMsg, numSymbols.
  TablePtr generateEngineStatTable() const override;
  void initEngineStat() override {}
  // Marks the engine dropped; derived engines also release their handlers.
  void finalize() override;

  // ---- the simulator operations ------------------------------------------------------
  virtual void reset(bool cancelOrders) = 0;
  virtual ConstantPtr getAllSymbol() = 0;
  virtual void resetSymbol(const std::string& symbol) = 0;
  // The open user orders of `symbol`, of every symbol for "".
  virtual TablePtr getOpenOrders(const std::string& symbol) = 0;
  virtual void setSymbolLimitPrice(const std::string& symbol, double upLimitPrice, double downLimitPrice) = 0;
  virtual void appendQuotes(const ConstantPtr& data) = 0;
  // The ids of the inserted orders (a cancel request's is its target's) when `returnIds`,
  // else void_.
  virtual ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) = 0;
  // Order-book snapshots; only engines that keep a book offer them.
  virtual TablePtr getSnapshot(const ConstantPtr& symbols, bool allSymbols);

  // Validates a pair of limits as setSymbolLimitPrice would, without storing anything.
  virtual void checkSymbolLimitPrice(double upLimitPrice, double downLimitPrice) const {}

  // ---- services for derived engines and the manager -----------------------------------
  // Inserted market data as a table named with the quote column names, and its columns.
  void getColumnForTick(std::vector<ConstantPtr>& out, const ConstantPtr& data, const EngineArgument& argument) const;
  // A price-limit table: three columns by position (symbol as STRING or SYMBOL, up and
  // down limits numeric, a null meaning 0). Every row is checked before any is applied.
  // Engines whose limits have another unit (crypto) replace it.
  virtual void setLimitData(const TablePtr& table);

  Mutex& engineMutex() const noexcept { return engineMutex_; }
  const EngineArgument& argument() const noexcept { return engineArgument; }
  const ConstantPtr& getPrevCloseDict() const noexcept { return prevCloseDict; }
  void setPrevCloseDict(const ConstantPtr& dict) { prevCloseDict = dict; }
  bool isRegisteredWithStreamEngineManager() const noexcept { return registeredWithStreamEngineManager; }
  void setRegisteredWithStreamEngineManager(bool registered) { registeredWithStreamEngineManager = registered; }
  // Whether the simulator manager has the engine (what SimulatorManager::findEngine of it
  // answers), read without the manager's mutex: the manager sets it as it adds or
  // removes the engine.
  bool registeredWithManager() const noexcept { return registeredWithManager_.load(std::memory_order_acquire); }

 protected:
  EngineArgument engineArgument;
  long long nextOrderId = 1;  // the id of the next new user order; 1 after reset
  long long clockOffset = 0;  // ns added to the wall clock when an order's receive time is stamped
  ConstantPtr prevCloseDict;  // symbol -> previous close (DOUBLE); may be unset
  std::vector<std::string> openOrderNames;
  std::vector<int> openOrderTypes;
  std::vector<int> openOrderScales;  // decimal scales of the open-order columns (crypto); empty: none
  bool registeredWithStreamEngineManager = false;

 private:
  mutable Mutex engineMutex_;
  friend class SimulatorManager;
  std::atomic<bool> registeredWithManager_{false};
};

using MatchEnginePtr = ObjectPtr<MatchEngine>;

}  // namespace vlm::MatchingEnginePlugin
