// The base of every backtest engine: the parsed configuration, the engine lock, the
// strategy's context and callbacks, the account, the result layouts, the message pools
// and the simulator handles. An engine has no thread of its own: every plugin call locks
// it (a recursive try-lock, so a callback may call plugin functions on its own engine)
// and runs on the caller's thread; quotations drive all work.
//
// The asset engines derive from it and override the virtual operations below; an
// operation an engine does not override fails with "[PLUGIN::BACKTEST] Not implement
// function <name> in current strategy.".
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/plugin_bases/matching/match_engine.h"
#include "engine/util/util.h"
#include "plugins/backtest/accounts/backtest_trade_table.h"
#include "plugins/backtest/common/backtest_config.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/engine_info.h"
#include "plugins/backtest/common/message_builders.h"
#include "plugins/backtest/common/result_schemas.h"
#include "plugins/backtest/common/timer_schedule.h"
#include "plugins/backtest/common/user_input_checks.h"
#include "plugins/backtest/core/real_time_outputs.h"
#include "plugins/backtest/core/strategy_callbacks.h"
#include "plugins/backtest/core/user_order_info.h"
#include "plugins/backtest/quotation/dict_msg_instances.h"
#include "plugins/backtest/quotation/jit_msg_instances.h"
#include "plugins/backtest/quotation/quotation_columns.h"

namespace vlm::BacktestPlugin {

class UserPolicy;
struct PendingAlgoOrder;
struct StrategyPortfoliosData;
struct AccountBenchmark;

using MatchEnginePtr = MatchingEnginePlugin::MatchEnginePtr;

// The cash account: the initial cash, the cash and three amounts that move with frozen
// orders and settlement. Available cash is cash - frozenCash + pnl - margin.
struct AccountInfo {
  double initialCash = 0;
  double cash = 0;
  double frozenCash = 0;
  double pnl = 0;
  double margin = 0;
};

// An indicator subscription slot of one quotation kind: the name of its stream engine
// (empty while free), the engine and its output table.
struct IndicatorSpec {
  std::string streamEngineName;
  ConstantPtr stateEngine;
  TablePtr stateOutput;
  std::string timeColumn = "timestamp";
};

// A subscription recorded while the strategy's initialize runs.
struct PendingIndicator {
  std::string kind;
  std::string assetKind;
  ConstantPtr metrics;
};

// The run state of the deferred initialize and the indicator subscriptions.
struct IndicatorSubscriptions {
  // The quotation kinds, in slot order.
  static constexpr int KINDS = 7;
  bool initializePending = true;  // initialize has not run at the first append yet
  bool inInitialize = false;
  TablePtr initializeTable;       // the appended table while initialize runs
  std::vector<PendingIndicator> pending;
  std::string dataRetentionWindow = "0";
  IndicatorSpec specs[KINDS];  // snapshot, snapshot_kline, kline, tick, entrust, trade, transaction
};

// The compiled entries of a compiled strategy's callbacks; each starts as the no-op entry.
struct CompiledCallbacks {
  CompiledEntry initialize = Falcore::noopEntry();
  CompiledEntry onSnapshot = Falcore::noopEntry();
  CompiledEntry beforeTrading = Falcore::noopEntry();
  CompiledEntry onBar = Falcore::noopEntry();
  CompiledEntry finalize = Falcore::noopEntry();
  CompiledEntry afterTrading = Falcore::noopEntry();
};

// The next engine handle: process-wide, from 1, never given twice.
long long nextEngineHandle() noexcept;

class BacktestEngine {
 public:
  // The main constructor: a copy of `config`, the context dictionary with its reserved
  // keys, the result layouts and message builders, the account and the window.
  BacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config);
  // The accountless constructor of a cryptocurrency account engine, configured later by
  // applyConfig.
  BacktestEngine();
  virtual ~BacktestEngine();
  BacktestEngine(const BacktestEngine&) = delete;
  BacktestEngine& operator=(const BacktestEngine&) = delete;

  // ---- virtual operations --------------------------------------------------------------------
  // Checks the callbacks against the data type and stores them (onBar or onSnapshot may
  // be dropped, or onBar replaced by the placeholder). A sub-engine of a multi-asset
  // engine adopts `context`.
  virtual void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& context);
  // Stops the simulators, drops the indicator stream engines and marks the engine
  // dropped; BOOL true.
  virtual ConstantPtr close(Heap* heap);
  virtual void setCurrentTradeDate(int day) { currentTradeDate = day; }
  virtual void setLastQuotationTime(long long time) { lastQuotationTime = time; }
  virtual ConstantPtr getAvailableCash();
  virtual ConstantPtr getContextDict();
  virtual ConstantPtr getDailyTotalPortfolios(Heap* heap, const std::string& account);
  // Ends the run: status END, the day end (flag 0), then finalize.
  virtual void appendEndMarker(Heap* heap);
  // Adds the engine's instruments to a symbol -> asset kind map (multi-asset engine).
  virtual void collectSymbols(std::unordered_map<std::string, int>& symbols) {}
  virtual void addToTotalPortfolios(StrategyPortfoliosData& totals) {}
  virtual ConstantPtr getReturnSummary(Heap* heap);
  virtual void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& outputs);
  virtual ConstantPtr getOpenOrders(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                                    const std::string& label, bool outputQueuePosition);
  virtual ConstantPtr computeRealTimeTotalPortfolios();
  virtual void subscribeIndicatorImpl(Heap* heap, const TablePtr& quotation);
  virtual ConstantPtr submitUserOrder(Heap* heap, const std::string& label, const ConstantPtr& message, int orderType,
                                      const std::string& account);
  virtual ConstantPtr getPosition(Heap* heap, const std::string& symbol);
  virtual ConstantPtr getTodayTradingStatistics(const std::string& symbol);
  virtual void appendQuotationMsg(Heap* heap, const TablePtr& quotation);
  virtual ConstantPtr getTodayPnl(const std::string& symbol, const std::string& account);
  virtual void handleAfterTrade(Heap* heap, bool manual);
  virtual void handleAccountSettment(Heap* heap, bool counted);
  virtual void updateAllDates(int day);
  virtual void handleStockDiviend(int previousTradeDate);
  virtual void updateAllDatesSecurityReferenceData(int day);
  virtual void clearDataSource();
  virtual void setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice,
                               bool fromSetPosition, bool setPreviousDay);
  virtual ConstantPtr getPositionJIT(Heap* heap, const std::string& symbol);
  virtual void callOnSnapshotJIT(Heap* heap, const ConstantPtr& indicatorValues);
  virtual void callOnBarJIT(Heap* heap, const TablePtr& bars, const ConstantPtr& indicatorValues);
  virtual double computeTotalFee(const UserOrderInfo& order);
  virtual void setDataSource(Heap* heap, const TablePtr& quotation);
  virtual void updateSnapshotQuotation(Heap* heap, long long& start, long long end, long long timestamp,
                                       bool barClosed, bool deferCallback, long long barTime);
  virtual void updateBarQuotation(Heap* heap, const TablePtr& quotation, long long& start, long long end,
                                  bool deferCallback);
  virtual void cacheDataFromSource();
  virtual void updateTickQuotation(Heap* heap, int mode, const TablePtr& quotation, long long& start, long long end,
                                   int interval, bool deferCallback);
  virtual void updateInterestAndFee();
  virtual void submitAlgoSubOrder(Heap* heap, const PendingAlgoOrder& entry, const UserOrderInfo& mother,
                                  long long time);
  virtual double getCoefficient(const std::string& symbol, int direction);
  // Called at each passed minute boundary; nothing here.
  virtual void onMinuteTimer() {}
  // Called at the start of each trading day of a multi-asset engine; nothing here.
  virtual void dailyHook(int day) {}
  virtual double getNetValue() { return 0.0; }

  // ---- set-up (after the main constructor, as far as an engine needs them) ----------------------
  // The engine options of the configuration dictionary: isBacktestMode, dataRetentionWindow,
  // enableIndicatorOptimize, matchingMode 3, and for snapshots frequency and
  // callbackForSnapshot; the stockDividend table.
  void parseEngineConfig();
  // The columns of an order or trade output row and the empty trade-details table.
  void buildTradeOutputSchemas();
  // The columns `names` of a security table (SYMBOL passes for STRING), shared.
  static std::vector<ConstantPtr> readSecurityInfo(const TablePtr& table, const std::vector<std::string>& names,
                                                   const std::vector<int>& types);
  // A new simulator for the engine's strategy group and data type; every batch of its
  // results reaches `onResults`.
  MatchEnginePtr createMatchEngine(Heap* heap, const std::string& simulatorName, const std::string& exchange,
                                   const TradeRowsCallback& onResults);
  // The simulator configuration createMatchEngine passes (STRING -> DOUBLE); null for
  // the cryptocurrency and multi-asset groups.
  DictionaryPtr buildSimulatorConfig() const;
  // Gives an accountless engine its heap, name and configuration.
  void applyConfig(Heap* callerHeap, const std::string& engineName, const BacktestConfig& engineConfig);

  // ---- life cycle ---------------------------------------------------------------------------------
  // The first append: runs the strategy's initialize once, with its output swallowed.
  void runDeferredInitialize(Heap* callerHeap, const TablePtr& quotation);
  // With `error`: status FATAL and the last error; without: status END. Both terminate.
  void setRunState(bool error, const std::string& message = std::string());
  // "[PLUGIN::BACKTEST] Engine has been stopped by other thread." once another thread
  // asked the engine to stop.
  void checkNotStopped() const;
  void setHeap(Heap* newHeap) {
    if (!appending) heap = newHeap;
  }
  void setAppending(bool on) { appending = on; }
  // Marks an append in progress on `engine` with `heap` as its heap, until the scope ends
  // (also by an exception).
  class AppendScope {
   public:
    AppendScope(BacktestEngine& engine, Heap* appendingHeap) : engine_(engine) {
      engine_.heap = appendingHeap;
      engine_.appending = true;
    }
    ~AppendScope() { engine_.appending = false; }
    AppendScope(const AppendScope&) = delete;
    AppendScope& operator=(const AppendScope&) = delete;

   private:
    BacktestEngine& engine_;
  };
  void pushHeap(Heap* newHeap);
  void popHeap();
  // Shares the account (and, in a multi-asset strategy, the portfolio and benchmark
  // records) with other account engines.
  void attachSharedAccount(const std::shared_ptr<AccountInfo>& shared, bool accountFlag,
                           const std::shared_ptr<StrategyPortfoliosData>& sharedPortfolios,
                           const std::shared_ptr<AccountBenchmark>& sharedBenchmark);
  // Calls finalize with [context] (the compiled finalize in compiled mode).
  void callFinalize(Heap* callerHeap);

  long long handle() const noexcept { return handle_; }
  const std::string& getName() const noexcept { return name; }
  bool isJitMode() const noexcept { return config.jit; }
  bool isDropped() const noexcept { return dropped.load(std::memory_order_acquire); }

  // ---- state -------------------------------------------------------------------------------------
  std::recursive_mutex mutex;  // the engine lock; plugin calls try-lock it
  Heap* heap = nullptr;
  std::string name;
  BacktestConfig config;
  bool acceptingMatchResults = false;
  bool processingMatchResults = false;
  MatchEnginePtr matchEngine;
  MatchEnginePtr xshgMatchEngine;
  MatchEnginePtr xsheMatchEngine;
  MatchEnginePtr stockMatchEngine;
  long long windowStart = 0;
  long long windowEnd = 0;
  long long lastQuotationTime = 0;
  long long nextUserOrderId = 1;
  int currentTradeDate = 0;
  int firstTradeDate = 0;
  long long reservedValue = 0;
  std::deque<Heap*> heapStack;
  DictionaryPtr context = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  // Callbacks (onOrder and onTrade live in the message builders).
  FunctionDefPtr initialize;
  FunctionDefPtr beforeTrading;
  FunctionDefPtr onBar;
  FunctionDefPtr onTick;
  FunctionDefPtr onSnapshot;
  FunctionDefPtr afterTrading;
  FunctionDefPtr finalize;
  FunctionDefPtr onTransaction;
  FunctionDefPtr appendMsgFunction;
  FunctionDefPtr dropStreamEngineFunction;
  FunctionDefPtr createReactiveStateEngineFunction;
  TablePtr tradeOutputTable;
  TablePtr userOrderTable;
  std::vector<ConstantPtr> orderRowColumns;  // one-row buffers of an order output row
  BacktestEngineInfo info;
  ResultRecord portfolioSchema;
  PositionRowWriter positionSchema;
  TradingStatisticsRowWriter tradingStatisticsSchema;
  OrderMessageBuilder orderMessageBuilder;
  TradeMessageBuilder tradeMessageBuilder;
  StockDividendIndexes stockDividends;
  RealTimeOutputTables realTimeOutputTables;
  bool isBacktestMode = true;
  bool matchingModeThree = false;
  int quotationDate = 0;
  bool securityReferenceChanged = false;
  VectorPtr netValues = Util::createVector(DT_DOUBLE, 0, 0, true);
  VectorPtr benchmarkPrices = Util::createVector(DT_DOUBLE, 0, 0, true);
  VectorPtr benchmarkNetValues = Util::createVector(DT_DOUBLE, 0, 0, true);
  double benchmarkStartPrice = -DBL_MAX;
  bool hasBenchmark = false;
  bool beforeTradingDone = false;
  // [context, message, indicator values]
  std::vector<ConstantPtr> callbackArgs{Util::createNullConstant(DT_VOID), Util::createNullConstant(DT_VOID),
                                        Util::createNullConstant(DT_VOID)};
  ConstantPtr voidValue = Util::createNullConstant(DT_VOID);
  UserOrderMap userOrders;
  UserOrderMap retiredOrders;
  long long nextSeqNum = 1;
  long long nextTradeSeqNum = 1;
  int seqNumColumn = -1;
  int callbackForSnapshot = 0;
  long long snapshotFrequency = 0;
  bool subscriptionsOpen = true;  // until setCallbacks finishes
  bool appending = false;         // while appendQuotationMsg runs
  bool sharesAccount = false;
  VectorPtr rowIndexes = Util::createIndexVector(0, 0);
  VectorPtr barRowIndexes = Util::createIndexVector(0, 0);
  VectorPtr barCloseIndexes = Util::createIndexVector(0, 0);
  QuotationColumns quotationColumns;
  IndicatorSubscriptions indicatorState;
  TimerMap timerCallbacks;
  DayFrequencyTimer dayFrequencyTimer;
  DaySchedule timerSchedule;
  long long currentBarTime = 0;
  std::shared_ptr<UserPolicy> policy;
  std::shared_ptr<AccountInfo> account = std::make_shared<AccountInfo>();
  std::shared_ptr<StrategyPortfoliosData> portfolios;
  std::shared_ptr<AccountBenchmark> accountBenchmark;
  double realizedTotal = 0;
  CompiledContext jitContext;
  CompiledCallbacks compiledCallbacks;
  // The dictionary message pools of script callbacks.
  DictMsgInstances snapshotMessages;
  DictMsgInstances barMessages;
  DictMsgInstances tickMessages[3];
  // The compiled message pools.
  SnapshotJITMsgInstances snapshotJITMessages;
  BarJITMsgInstances barJITMessages;
  SnapshotJITMsgFromMESInstance simulatorSnapshotJITMessages;
  TickJITMsgInstances tickJITMessages[3];
  // Engines whose heap follows this engine's (a cryptocurrency engine's accounts).
  std::vector<BacktestEngine*> heapFollowers;
  // Set by close: lookups that raced with the drop refuse the engine.
  std::atomic<bool> dropped{false};

 protected:
  [[noreturn]] void notImplemented(const char* operation) const;

 private:
  void changeHeap(Heap* newHeap);
  void setReservedContextKeys();

  long long handle_ = nextEngineHandle();
};

}  // namespace vlm::BacktestPlugin
