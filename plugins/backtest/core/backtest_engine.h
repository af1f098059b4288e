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
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/plugin_bases/matching/match_engine.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/stock_user_orders.h"
#include "plugins/backtest/accounts/backtest_trade_table.h"
#include "plugins/backtest/accounts/trade_details_table.h"
#include "plugins/backtest/common/backtest_config.h"
#include "plugins/backtest/common/clock_sentinels.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/engine_info.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/message_builders.h"
#include "plugins/backtest/common/result_schemas.h"
#include "plugins/backtest/common/timer_schedule.h"
#include "plugins/backtest/common/user_input_checks.h"
#include "plugins/backtest/common/match_result_batch.h"
#include "plugins/backtest/common/row_selection.h"
#include "plugins/backtest/core/batch_memory.h"
#include "plugins/backtest/core/kept_list.h"
#include "plugins/backtest/core/order_field_buffers.h"
#include "plugins/backtest/core/order_id_map.h"
#include "plugins/backtest/core/ordered_string_map.h"
#include "plugins/backtest/core/quotation_flow_types.h"
#include "plugins/backtest/core/real_time_outputs.h"
#include "plugins/backtest/core/retired_orders.h"
#include "plugins/backtest/core/return_summary.h"
#include "plugins/backtest/core/strategy_callbacks.h"
#include "plugins/backtest/core/user_order_info.h"
#include "plugins/backtest/quotation/indicator_input.h"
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

// The slots of IndicatorSubscriptions::specs by quotation kind.
enum IndicatorKind : int {
  SNAPSHOT_INDICATOR = 0,
  SNAPSHOT_KLINE_INDICATOR = 1,
  KLINE_INDICATOR = 2,
  TICK_INDICATOR = 3,
  ENTRUST_INDICATOR = 4,
  TRADE_INDICATOR = 5,
  TRANSACTION_INDICATOR = 6,
};

// A simulator result row as the bookkeeping reads it.
struct MatchResultRow {
  long long simOrderId = 0;
  std::string symbol;
  int direction = 0;  // bonds: 1 bid, 2 ask
  double limitPrice = 0;
  long long tradeTime = 0;
  double tradePrice = 0;
  long long qty = 0;
  int status = 0;
};

// The price, quantity and direction a refused bond order of direction 3 reports.
struct OrderSideValues {
  double price = 0;
  long long qty = 0;
  int direction = 0;
};

// A set of texts that looks up string views without building strings.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;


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
  // Stops the engine's simulators that are still registered (see stopOwnSimulators).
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
  // Stops every simulator the engine made that is still registered: a creation that
  // failed after making them, or an engine released without close, leaves no simulator
  // behind (their names become free, and no result table calls back into a gone engine).
  void stopOwnSimulators(Heap* heap);
  virtual void setCurrentTradeDate(int day) { currentTradeDate = day; }
  virtual void setLastQuotationTime(long long time) { lastQuotationTime = time; }
  virtual ConstantPtr getAvailableCash();
  // The strategy's context: the user policy's, the compiled context instance of a
  // compiled strategy, or the context dictionary.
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
  // The quotation message of a multi-asset engine: a dictionary of tables.
  virtual void appendQuotationDict(Heap* heap, const DictionaryPtr& msg);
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
  // onBar of the bars cut from snapshots in callbackForSnapshot mode 2, for a compiled
  // strategy: their snapshot_kline values, then the engine's callOnBarJIT.
  void callOnSnapshotBarJIT(Heap* heap, const TablePtr& bars, const TablePtr& barCloses);
  // Calls the compiled onBar with the bars cut from snapshots (`bars`, a view of the rows
  // in `barRowIndexes`) as compiled snapshot instances by symbol and, with `values`, their
  // indicator instances of `indicatorClass` by symbol ("outputTable and barIndex must be
  // the same" when the counts differ); else the "no indicator" marker.
  void callBarsFromSnapshotsJIT(Heap* heap, const TablePtr& bars, const TablePtr& values,
                                std::vector<Falcore::JITOstrelInstancePtr>& indicatorInstances,
                                const OstrelClassPtr& indicatorClass);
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
  // Records an indicator subscription: at once through subscribeIndicatorImpl while the
  // first append's initialize runs, else while the engine is being created.
  virtual void subscribeIndicator(Heap* heap, const std::string& kind, const ConstantPtr& metrics,
                                  const std::string& asset);
  // The empty indicator result table of a quotation kind.
  virtual TablePtr genIndicatorColumns(Heap* heap, const std::string& kind);
  // Calls onMinuteTimer once whenever `time` passes the next minute boundary.
  virtual void checkTimer(long long time);
  // Applies the configuration's initial positions (stock and bond engines).
  virtual void loadInitialPositions(Heap* heap);
  // The plugin function setPosition: checks and applies a position before the first append.
  virtual void setPosition(const std::string& symbol, long long qty, double price, double lastPrice);
  // Delivers one order event to onOrder.
  virtual void callOnOrder(Heap* heap, const UserOrderInfo& order);
  // Books an order the engine filled itself at `price` and delivers the order and the trade.
  virtual void bookPositionUpdate(Heap* heap, UserOrderInfo& order, double price, double secondPrice);
  // Creates the three cache tables like `layout` (empty) when they do not exist yet.
  virtual void initQuotationCache(QuotationCache& cache, const TablePtr& layout);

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
  // Calls initialize with [context] (the compiled initialize with the compiled context in
  // compiled mode); an absent initialize is not called.
  void callInitialize(Heap* callerHeap);
  // Calls finalize with [context] (the compiled finalize in compiled mode).
  void callFinalize(Heap* callerHeap);

  // ---- quotation flow (quotation_flow.cpp, quotation_flow_steps.cpp) --------------------------
  // Hands an appended table to the bar handler, or for snapshots (data types 1 and 2) to
  // the snapshot handler or, with callbackForSnapshot 2, the snapshot-bar handler.
  // `sourceBatchEnd` is the end row of the batch the engine's quotation source holds.
  void dispatchQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd);
  // The handlers: rows inside the window are cut at day switches and timestamps (and bar
  // boundaries) and handed to the engine's update operations; the rows of the last
  // timestamp are processed without a callback and kept for the next table.
  void processSnapshotQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd);
  void processSnapshotBarQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd);
  void processBarQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd);
  // The end of a table: rows [start, firstRowPastEnd or rowCount) processed without a
  // callback, then cached; the data source is let go.
  void flushQuotationRange(Heap* callerHeap, const TablePtr& quotation, long long start, long long firstRowPastEnd,
                           long long rowCount, bool isBar, bool isTick);
  void cacheQuotationWindow(const TablePtr& quotation, long long start, long long end);
  void appendIndicatorWindow(IndicatorInput& input, bool second);
  // Delivers the rows of a timestamp kept at the end of the last table (the end of the
  // data reached without an END row).
  void deliverCachedQuotation(Heap* callerHeap);
  // The table a row walk takes, bound to quotationColumns: `quotation` itself, or a copy
  // without its rows outside the window when one of those lies between rows inside it.
  // The walks skip such rows at the ends of a table, but one in the middle would cut
  // short the rows pending before it (a row before the start) or be delivered with them
  // (a row past the end); in the copy each is skipped alone. END rows and rows of time 0
  // stay in it, for the walk to end or refuse. `dayWindow`: the window counts trading
  // days (the row's tradingDay, else its time's day); the other flags are
  // getQuotationKeyColumns's.
  TablePtr bindTableToWalk(const TablePtr& quotation, int assetKind, bool snapshot, bool bar, bool tick,
                           bool dayWindow);
  // The time of a row inside a window that counts trading days (futures, options,
  // cryptocurrencies): refuses a null time and one before the backtest's start by more
  // than the three days a night session may stand ahead of its trading day (a Friday
  // evening for a Monday), naming the row by symbol, trading day and column.
  void checkTradingDayRowTime(std::string_view symbol, int tradingDay, long long time, const char* column) const {
    constexpr long long NIGHT_SESSION_DAYS = 3;
    if (time != LLONG_MIN && time >= (config.startDate - NIGHT_SESSION_DAYS) * DAY_MILLISECONDS) [[likely]] return;
    refuseTradingDayRowTime(symbol, tradingDay, time, column);
  }
  // Its refusal; a row without a trading day (NO_TRADE_DATE) is named by symbol and column.
  [[noreturn, gnu::cold]] void refuseTradingDayRowTime(std::string_view symbol, int tradingDay, long long time,
                                                       const char* column) const;
  // Skips rows outside the window: before it (startRow moves on; the source reads its
  // next batch at its end) or after it (the first such row is kept).
  bool checkDataSourceWindow(long long row, long long time, long long& startRow, long long& firstRowPastEnd,
                             int sourceBatchEnd);
  // "[PLUGIN::BACKTEST] Invalid cache quotation data, may due to the inserted quotation
  // was not sorted by timestamp." unless batchStart <= start < batchEnd and end >= batchStart.
  void checkCachedQuotationRange(long long start, long long end, long long batchStart, long long batchEnd);
  // True when a universe is set and lacks `symbol`; otherwise `row` joins rowIndexes.
  bool filterByUniverse(std::string_view symbol, long long row);
  // Finds the context's tradeDate, tradeTime and barTime scalars, which the setters below
  // then rewrite in place (once per appended table, and whenever the context changes).
  void bindContextScalars();
  void setContextTradeDate(int date);
  // Also records the time in the status row and honours a stop request (script callbacks).
  void setContextTradeTime(long long time);
  void setContextBarTime(long long time);
  // Before the last bar cut from snapshots is delivered at the end of the data (it never
  // closed): its bar time becomes the context's.
  void startLastBar();
  // The day-end turnover: the share of today's symbols that were not held yesterday.
  void accumulateSymbolTurnover(const TextSet& symbols);
  // The same for an engine that tracks what it held itself: `added` of today's symbols
  // were not among the `previouslyHeld` of yesterday (no day counts when that is 0).
  void accumulateTurnover(long long added, size_t previouslyHeld);
  // Replaces the onTimer callbacks (the day-frequency form on day bars).
  void setOnTimer(const ConstantPtr& onTimer);

  // ---- callback data and calls (callback_delivery.cpp) --------------------------------------
  // The views over `quotation` the callback tables are built on (an engine's setDataSource
  // makes them for every appended table).
  void createCallbackViews(const TablePtr& quotation);
  CallbackTables buildSnapshotCallbackTables(IndicatorInput& snapshotInput, long long start, long long end,
                                             bool barClosed, bool& usedSnapshotCache, bool& usedBarCache,
                                             long long barTime);
  CallbackTables buildGroupedSnapshotTables(bool& usedBarCache, long long barTime);
  CallbackTables buildBarCallbackTables(const TablePtr& quotation, IndicatorInput& klineInput,
                                        bool& usedSnapshotCache);
  void resetCallbackTables(bool usedSnapshotCache, bool usedBarCache);
  void callOnSnapshot(Heap* callerHeap, const TablePtr& snapshots, bool barClosed, const TablePtr& bars,
                      const TablePtr& barCloses, long long time);
  void callOnSnapshotBar(Heap* callerHeap, const TablePtr& bars, const TablePtr& barCloses);
  void callOnBarData(Heap* callerHeap, const TablePtr& bars, long long time);
  // Compiled strategies: the bars with their "kline" indicator values, if subscribed.
  void callOnBarDataJIT(Heap* callerHeap, const TablePtr& bars);
  // The callbacks of the snapshot rows [start, end) an engine has just fed: onSnapshot
  // (with onBar when a bar closed), or in callbackForSnapshot mode 2 onBar of the bars cut
  // so far; start moves to end.
  void deliverSnapshotWindow(Heap* callerHeap, long long& start, long long end, long long timestamp, bool barClosed,
                             long long barTime);
  // onBar of the bar rows [start, end) an engine has just fed, by symbol (compiled: the
  // engine's callOnBarJIT), then the minute timer; start moves to end.
  void deliverBarWindow(Heap* callerHeap, const TablePtr& quotation, long long& start, long long end);
  // Runs the onTimer callbacks due at `time`: exactly at their time (bars) or once the
  // time has passed (snapshots).
  void fireTimers(Heap* callerHeap, const TablePtr& values, long long time, bool exact);
  void callTimerWithMessages(Heap* callerHeap, const TablePtr& values, const FunctionDefPtr& function);
  void callTimerPerMessage(Heap* callerHeap, const TablePtr& values, const FunctionDefPtr& function);
  void callBeforeTrading(Heap* callerHeap, int date, long long time);
  // afterTrading with the context (the compiled one in compiled mode).
  void callAfterTrading(Heap* callerHeap);
  // What an engine's setCallbacks does after the base's: initialize runs at once with the
  // context (not in a sub-engine of a multi-asset engine), then subscribeIndicator is
  // refused outside the deferred initialize.
  void runInitializeOnBinding(Heap* callerHeap);
  // The compiled context of a compiled strategy: an instance of a new class `className`
  // made from the configuration's context, with tradeDate the start date, tradeTime and
  // barTime 0 and engine the handle.
  void buildCompiledContext(const std::string& className);

  // ---- prices, benchmark, initial positions (last_prices.cpp) ---------------------------------
  using PriceMap = OrderedStringMap<double>;
  // "[PLUGIN::BACKTEST] Market data for symbol <s> has not been received yet, and its last
  // price is unavailable." when the map has no entry.
  double getLastPrice(std::string_view symbol, const PriceMap& prices) const;
  void updateLastPrice(std::string_view symbol, double price, bool refresh);
  // The same through `place`, the symbol's place in lastPrices kept by the caller (npos
  // at first): found again only when it is not the symbol's.
  void updateLastPrice(std::string_view symbol, double price, bool refresh, size_t& place);
  // Both write the price into `last`, the symbol's entry of lastPrices, through this.
  void storeLastPrice(std::string_view symbol, double price, bool refresh, double& last);
  // The limits (and, for bars, the low and high) of batch row `index` of `source`.
  void updatePriceFields(std::string_view symbol, const MarketQuotationSource& source, int index);
  // The same through `place`, the symbol's place in the limit prices (and, for bars, the
  // low and high prices) kept by the caller (npos at first): found again only when it is
  // not the symbol's in each of them.
  void updatePriceFields(std::string_view symbol, const MarketQuotationSource& source, int index, size_t& place);
  DictionaryPtr getLastestPrices(const std::string& symbol) const;
  // The compounded benchmark net value at `price` (the last price when not positive).
  double getBenchmarkNetValue(double price) const;
  void initBenchmarkStartPrice(std::string_view symbol);
  void recordBenchmarkDay();
  void checkInitialPosition(long long qty, double price, double lastPrice, bool skipLastPrice) const;

  // ---- user orders (user_order_checks.cpp) -----------------------------------------------------
  // Checks the message against its layout and appends one record per row, each with the
  // next user order id. A malformed message fails; records of batches checked before the
  // failing batch stay appended.
  void extractUserOrderInfo(const ConstantPtr& message, const std::string& label, int algoOrderType,
                            std::vector<UserOrderInfo>& orders);
  // The records of one submission, in a vector the engine keeps between submissions so its
  // storage is reused; a submission made while another is under way (from one of its
  // callbacks) gets a vector of its own. The records are let go when the submission ends.
  class SubmittedOrders {
   public:
    explicit SubmittedOrders(BacktestEngine& engine)
        : lent_(engine.submittedOrdersLent), borrowed_(!lent_),
          orders_(borrowed_ ? engine.submittedOrders : own_) {
      lent_ = true;
    }
    ~SubmittedOrders() {
      if (!borrowed_) return;
      orders_.clear();
      lent_ = false;
    }
    SubmittedOrders(const SubmittedOrders&) = delete;
    SubmittedOrders& operator=(const SubmittedOrders&) = delete;
    std::vector<UserOrderInfo>& get() { return orders_; }

   private:
    bool& lent_;
    const bool borrowed_;
    std::vector<UserOrderInfo> own_;
    std::vector<UserOrderInfo>& orders_;
  };
  // True for take-profit / stop-loss submissions (5, 6); fails for a type the engine refuses.
  bool checkAlgoOrderType(int algoOrderType) const;
  void checkOrderFields(std::string_view symbol, int direction, int orderType, double price, long long orderQty) const;
  bool checkStopPrices(bool isStopOrder, const UserOrderInfo& order, std::string& reason) const;
  // Quotation-only matching: true, with the reason, for a limit order without a positive
  // price or priced beyond a price limit (the simulator's refusals), and for an order
  // that the limit up (buy) or down (sell) price reached keeps from trading.
  bool checkPriceLimit(const UserOrderInfo& order, int direction, double price, std::string& reason) const;
  void checkAlgoOrderDirection(UserOrderInfo& order, long long closableQty) const;
  // 5 for a fee below 5 with enableMinimumPerTransactionFee; the fee otherwise.
  double applyMinimumCommission(double fee) const;

  // ---- simulator bookkeeping (order_bookkeeping.cpp) --------------------------------------------
  // Sends one order to its simulator; afterwards it is in userOrders and its simulator id
  // is mapped. Results the simulator reports meanwhile wait in pendingMatchResults.
  void insertOrdersToMatchEngine(Heap* callerHeap, UserOrderInfo& order, int sideDirection, bool isStopOrder);
  // Called just before an order or cancel request of `symbol` goes to a simulator.
  virtual void beforeSimulatorOrder(const std::string& symbol) {}
  // Hands the simulator every quote the engine held back from it (see HeldQuoteFeed),
  // oldest first per symbol: before anything else reads or resets the simulator, and at
  // the end of each append (held snapshots are rows of the table appended).
  virtual void releaseHeldQuotes() {}
  // After the day's reset of the simulators (every held quote reached them before).
  virtual void afterSimulatorReset() {}
  // Takes the orders `ids` out of userOrders; a few of their map nodes are kept for the
  // next inserted orders.
  void dropUserOrders(const std::vector<long long>& ids);
  // orders[id] = order. Ids grow with every new order, which then goes at the end of the
  // map without a search, in a kept node when there is one.
  void putUserOrder(UserOrderMap& orders, long long id, const UserOrderInfo& order);
  // One row per row of an appended batch of simulator results, added to `rows`. Rows of
  // `spares` (booked rows handed back by their batch) are refilled.
  static void splitMatchResultRows(const std::vector<ConstantPtr>& columns, std::vector<SimulatorResultRow>& rows,
                                   std::vector<SimulatorResultRow>* spares = nullptr);
  static std::vector<SimulatorResultRow> splitMatchResultRows(const std::vector<ConstantPtr>& columns,
                                                              std::vector<SimulatorResultRow>* spares = nullptr) {
    std::vector<SimulatorResultRow> rows;
    splitMatchResultRows(columns, rows, spares);
    return rows;
  }
  static MatchResultRow readMatchResultRow(const SimulatorResultRow& row);
  long long getUserOrderId(const MatchResultRow& result) const;
  // The order the result updates (updated), or null for a refused cancel of an order that
  // is gone.
  UserOrderInfo* getUserOrder(const MatchResultRow& result, long long userOrderId);
  void fillOrderStatusRow(const SimulatorResultRow& row, UserOrderInfo& order, long long& seqNum, long long& tradeSeqNum,
                          int bondSide);
  void retireUserOrder(long long userOrderId, UserOrderInfo& order, std::vector<long long>& retiredIds);
  // Books every pending simulator result, batch by batch: `book` applies each result to
  // its order's money and positions (not for an order that only reports its acceptance,
  // status 4), then the order-status row is written, a fill becomes a trade, a finished
  // order is retired and onOrder hears the order; onTrade gets each batch's trades and the
  // retired orders leave the open orders. Results that callbacks cause meanwhile are booked
  // by the same call. True when this call booked results; false when none were pending or
  // another call is already booking them.
  using ResultBooking = std::function<void(const MatchResultRow& result, int direction, UserOrderInfo& order)>;
  // With `sidedFills` (orders with a bid and an ask side) the order-status row and the trade
  // message carry the side each fill is on.
  bool bookMatchResults(Heap* callerHeap, const ResultBooking& book, bool sidedFills = false);
  // Keeps a batch the simulator reported (one column per entry; it reuses them) as rows of
  // their own; true when they are to be booked at once, false while an order is being
  // inserted (the check that inserts it books them afterwards).
  bool keepMatchResults(std::vector<ConstantPtr>& columns);
  void fillOrderRow(UserOrderInfo& order, bool rejected, long long& seqNum, long long& tradeSeqNum, double tradePrice,
                    const std::string& orderInfo, const OrderSideValues& sideValues);
  void getOrderLabel(long long simOrderId, long long& userOrderId, std::string& label, const std::string& symbol) const;

  // ---- algorithm orders (algo_orders.cpp) ----------------------------------------------------------
  void addPendingAlgoOrder(bool isStopOrder, UserOrderInfo& order);
  // One trigger pass over the waiting take-profit / stop-loss orders of `symbol` at
  // `price`; fills algoOrdersToCancel and sends the children of the orders that fire.
  void triggerAlgoOrders(Heap* callerHeap, const std::string& symbol, long long time, double price);
  UserOrderInfo initAlgoSubOrder(const PendingAlgoOrder& entry, const UserOrderInfo& mother, long long time);
  // The bid and ask children of a two-sided order; the mother joins userOrders.
  std::pair<UserOrderInfo, UserOrderInfo> createAlgoChildOrders(UserOrderInfo& mother);

  // ---- order events, cancels, day reset (order_events.cpp) ---------------------------------------
  void callOnTrade(Heap* callerHeap, MatchResultBatch& batch);
  ConstantPtr cancelOrder(Heap* callerHeap, const std::string& symbol, const std::vector<long long>& orderIds,
                          const std::string& label);
  // Cancels the open order of `orderId`, if there is one.
  void cancelOrderById(Heap* callerHeap, long long orderId);
  // Cancels the open order `found` of userOrders: the side orders of a two-sided order,
  // any other order through its simulator.
  void cancelOpenOrder(Heap* callerHeap, UserOrderMap::iterator found);
  // Sends the cancel of `order` to its simulator. What the request needs of the order is
  // read first: the quotes held back and the results the request brings may change the
  // order map, `order` included.
  void sendCancelRequest(Heap* callerHeap, const UserOrderInfo& order);
  // True when it did nothing (the strategy settles days itself). The quotes held back
  // reach the simulators first either way.
  bool resetMatchEngine(Heap* callerHeap, bool force);
  void writeOpenOrdersAtDayEnd();
  void clearDailyOrders();

  // ---- results (return_summary.cpp, open_orders.cpp) ------------------------------------------------
  void computeReturnSummary(Heap* callerHeap, ReturnSummaryRecord& record, bool withFeesAndBottom);
  // computeReturnSummary on a new record that, once beforeTrading ran today, counts the day
  // under way at the current net value (and benchmark net value).
  ReturnSummaryRecord summarizeReturnsToNow(Heap* callerHeap, bool withFeesAndBottom);
  VectorPtr computeDailyReturns(Heap* callerHeap, StatisticsFunctionTable& functions, const VectorPtr& series);
  // The summary's columns with the first eleven values written (after "strategy" with
  // `withStrategyColumn`); the cursor stands on the next column.
  TableRowWriter buildReturnSummary(const std::vector<Field>& columns, const ReturnSummaryRecord& record,
                                    bool withStrategyColumn);
  // Appends one day's portfolio row (one value per column) to the engine's daily portfolio
  // table and to a bound "dailyTotalPortfolios" output table.
  void appendDailyTotalPortfolios(const std::vector<ConstantPtr>& row);
  void appendDailyTotalPortfolios(const std::vector<VectorPtr>& row);
  // The layout a user's "dailyTotalPortfolios" output table must have: the engine's daily
  // portfolio table, or for an account of a multi-asset engine the 16 columns its rows are
  // widened to.
  TablePtr dailyPortfolioOutputLayout() const;
  TablePtr getDailyPosition(const std::string& symbol);
  TablePtr getDailyTradingStatistics(const std::string& symbol);
  void triggerDailySettlement(Heap* callerHeap);
  void setStockDividend(const TablePtr& table);
  void keepEventCallbacks(Heap* callerHeap, const ConstantPtr& callbacks);
  VectorPtr collectOpenOrders(const std::string& symbol, const std::vector<long long>& orderIds,
                              const std::string& label, int capacity) const;
  DictionaryPtr makeOpenOrderDict(long long orderId, const UserOrderInfo& order) const;
  TablePtr buildOpenOrderResult(const std::string& symbol, const std::vector<long long>& orderIds,
                                const std::string& label) const;
  VectorPtr buildQueuedOpenOrderInstances(const TablePtr& simulatorTable, const OstrelClassPtr& openOrderClass) const;
  // The simulator's open-order table with the user's order ids in column 0 and their
  // labels in a last column "label" (also when there are no rows).
  TablePtr mapQueuedOpenOrderTable(const TablePtr& simulatorTable) const;
  // The simulator's open-order table with `userIds` in place of column 0 and `labels` as a
  // last column "label".
  static TablePtr withUserIdsAndLabels(const TablePtr& simulatorTable, const VectorPtr& userIds,
                                       const VectorPtr& labels);

  // ---- indicator subscriptions (indicator_subscriptions.cpp) ------------------------------------------
  void checkIndicatorSubscription(const std::string& kind) const;
  TablePtr parseIndicatorMetrics(Heap* callerHeap, const ConstantPtr& metrics);
  void createSpecStreamEngine(Heap* callerHeap, const std::string& engineName, IndicatorSpec& spec,
                              const TablePtr& dummyTable, const TablePtr& outputTable, const ConstantPtr& metrics,
                              int assetIndex);
  void createIndicatorEngine(Heap* callerHeap, const std::string& kind, const ConstantPtr& metrics,
                             const TablePtr& dummyTable, const TablePtr& outputTable);
  void checkIndicatorOutputTable(Heap* callerHeap, const TablePtr& userTable, const IndicatorSpec& spec,
                                 const std::string& kind);
  TablePtr buildIndicatorColumns(Heap* callerHeap, const std::string& kind);
  // The empty result table of a subscribed indicator; the one-column "symbol" table for none.
  static TablePtr indicatorLayout(const IndicatorSpec* spec);
  void dropStreamEngine(Heap* callerHeap, const std::string& engineName);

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
  // The interval snapshot tables the stock tick simulators append to when the backtest
  // takes their snapshots every frequency interval (the appends close each interval's
  // trade totals); nothing reads them, so the engine empties them as it goes.
  std::vector<TablePtr> simulatorSnapshotOutputs;
  long long windowStart = 0;
  long long windowEnd = 0;
  long long lastQuotationTime = NO_QUOTATION_TIME;
  long long nextUserOrderId = 1;
  int currentTradeDate = NO_TRADE_DATE;
  // The trade date of the engine's results: currentTradeDate, 1970.01.01 before the
  // first quotation.
  int resultTradeDate() const { return reportedTradeDate(currentTradeDate); }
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
  // The trade details: every order row and result row, read through table().
  TradeDetailsTable tradeDetails;
  TablePtr userOrderTable;
  // The columns of userOrderTable (the table they were read from held beside them), which
  // every order sent to a simulator is written into.
  TablePtr userOrderColumnsTable;
  std::vector<ConstantPtr> userOrderColumns;
  // Positions in userOrderColumns of the columns a cancel request writes: symbol,
  // timestamp, orderType, orderId (-1 when the table has no such column).
  INDEX userOrderCancelColumns[4] = {-1, -1, -1, -1};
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
  int quotationDate = NO_TRADE_DATE;
  bool securityReferenceChanged = false;
  VectorPtr netValues = Util::createVector(DT_DOUBLE, 0, 0, true);
  VectorPtr benchmarkPrices = Util::createVector(DT_DOUBLE, 0, 0, true);
  VectorPtr benchmarkNetValues = Util::createVector(DT_DOUBLE, 0, 0, true);
  double benchmarkStartPrice = -DBL_MAX;
  bool hasBenchmark = false;
  bool beforeTradingDone = false;
  // The lists of the calls and appends made once a trading day (beforeTrading, afterTrading,
  // the simulator reset, the day's portfolio row).
  KeptList dayCallArguments;
  KeptList dayPortfolioRow;
  // [context, message, indicator values]
  std::vector<ConstantPtr> callbackArgs{Util::createNullConstant(DT_VOID), Util::createNullConstant(DT_VOID),
                                        Util::createNullConstant(DT_VOID)};
  ConstantPtr voidValue = Util::createNullConstant(DT_VOID);
  UserOrderMap userOrders;
  // Retired orders' nodes, reused by the next orders: enough for a bar that fills an
  // order of each of several hundred symbols (about 0.3 MB at most).
  static constexpr size_t MAX_SPARE_USER_ORDER_NODES = 512;
  std::vector<UserOrderMap::node_type> spareUserOrderNodes;
  RetiredOrders retiredOrders;
  long long nextSeqNum = 1;
  long long nextTradeSeqNum = 1;
  int seqNumColumn = -1;
  int callbackForSnapshot = 0;
  long long snapshotFrequency = 0;
  bool subscriptionsOpen = true;  // until setCallbacks finishes
  bool appending = false;         // while appendQuotationMsg runs
  // The feeding plugin call in progress on the engine ("appendQuotationMsg" or
  // "appendEndMarker"), null between calls: a callback it runs may not feed or drop the
  // engine under it.
  const char* runningFeed = nullptr;
  bool sharesAccount = false;
  VectorPtr rowIndexes = Util::createIndexVector(0, 0);
  // The same vector as a value: views and indicator windows take it without a count change.
  ConstantPtr rowIndexesValue{rowIndexes};
  VectorPtr barRowIndexes = Util::createIndexVector(0, 0);
  VectorPtr barCloseIndexes = Util::createIndexVector(0, 0);
  QuotationColumns quotationColumns;
  IndicatorSubscriptions indicatorState;
  TimerMap timerCallbacks;
  DayFrequencyTimer dayFrequencyTimer;
  DaySchedule timerSchedule;
  long long currentBarTime = NO_QUOTATION_TIME;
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
  // What the batches fed added to the memory count, to weigh the next one.
  BatchMemory batchMemory;
  // Set by close: lookups that raced with the drop refuse the engine.
  std::atomic<bool> dropped{false};

  // ---- state of the quotation flow, prices, orders and results -----------------------------------
  PriceMap lastPrices;
  PriceMap upLimitPrices;
  PriceMap downLimitPrices;
  PriceMap highPrices;
  PriceMap lowPrices;
  TextSet universe;        // empty: every symbol passes
  TextSet seenBarSymbols;  // symbols of the current minute bar (with a universe)
  TextSet heldSymbols;     // the turnover statistic's symbols of the previous day
  int settledDays = 0;
  int winningRateDays = 0;
  int winningDays = 0;
  int turnoverDays = 0;
  double turnoverSum = 0;
  double maxMarginRatio = 0;
  double totalFee = 0;
  double financialFee = 0;
  double secuLendingFee = 0;
  bool manualSettlement = false;    // set once by triggerDailySettlement
  bool withBottomNetValue = false;  // margin engines with a bottom net-value column
  ConstantPtr keptEventCallbacks;
  VectorPtr tradeDates;  // the margin engine's trading days
  int tradeDateCursor = 0;
  long long nextBarTime = NO_QUOTATION_TIME;
  long long nextMinuteBoundary = NO_QUOTATION_TIME;
  QuotationCache quotationCache;
  SymbolRowTracker pendingBarRows;  // the bars being cut from snapshots
  TablePtr snapshotView;
  TablePtr barView;
  TablePtr barCloseView;
  VectorPtr tickRowIndexes[3];  // tick rows by sourceType 0, 1, other
  TablePtr tickTables[3];
  std::unique_ptr<QuotationKeyBatch> keyBatch;
  UserOrderDefaults userOrderColumnMap;  // tuple position -> value of an empty element
  std::unique_ptr<OrderFieldBuffers> orderBuffer;
  std::vector<UserOrderInfo> submittedOrders;  // lent by SubmittedOrders
  bool submittedOrdersLent = false;
  OrderIdMap simulatorOrderIds;  // simulator id -> user order id
  OrderIdMap xshgSimulatorOrderIds;
  OrderIdMap xsheSimulatorOrderIds;
  std::vector<SimulatorResultRow> pendingMatchResults;
  std::vector<SimulatorResultRow> spareResultRows;  // booked rows, refilled by the next batches
  VectorPtr spareTradeMessages;  // a booked batch's emptied trade message list, for the next batch
  std::vector<long long> retiredInBatch;  // the orders a batch retires (refilled by every batch)
  std::unordered_map<std::string, std::vector<PendingAlgoOrder>> pendingAlgoOrders;
  UserOrderMap algoOrders;
  std::unordered_set<long long> cancelledAlgoOrders;
  std::vector<long long> algoOrdersToCancel;
  ConstantPtr contextTradeDate;
  ConstantPtr contextTradeTime;
  ConstantPtr contextBarTime;
  const Dictionary* contextScalarsOf = nullptr;  // the dictionary the three were found in
  std::vector<ConstantPtr> userOrderInsertArguments;  // [simulator, userOrderTable, INT 2]
  // The stock order row last sent (a cancel request rewrites its own fields only), as the
  // simulators that take it without the table (StockOrderInput) are handed it, and the
  // simulator of userOrderInsertArguments as one of them (nullptr: it takes the table),
  // found for the simulator and table there.
  MatchingEnginePlugin::StockUserOrderFields stockOrderRow;
  const Constant* stockOrderInputFor[2] = {nullptr, nullptr};
  MatchingEnginePlugin::StockOrderInput* stockOrderInput = nullptr;
  // The last answer of each compiled accessor, kept for the compiled caller that refers
  // to it without a reference of its own.
  ConstantPtr compiledAccessorResults[6];

 protected:
  [[noreturn]] void notImplemented(const char* operation) const;

 private:
  void changeHeap(Heap* newHeap);
  void setReservedContextKeys();

  long long handle_ = nextEngineHandle();
};

}  // namespace vlm::BacktestPlugin
