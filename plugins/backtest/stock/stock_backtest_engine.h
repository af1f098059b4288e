// The stock backtest engine: Shanghai and Shenzhen equities traded against the
// matching-engine simulator. Order-by-order data (data types 0, 5 and 6) drives one
// simulator per exchange, bars and snapshots (1 to 4) a single one. The engine checks the
// strategy's orders against cash and closable shares, freezes what an order needs, books
// the simulator's fills into cash, fees, realized profit and one position book per
// symbol, settles each day, and applies dividends, bonus shares and allotments on their
// dates.
//
// There is no thread of its own: every operation runs on the thread of the plugin call
// that holds the engine lock, and the simulators report their results synchronously.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/plugin_bases/quotation/quotation_handler.h"
#include "plugins/backtest/accounts/stock_position_book.h"
#include "plugins/backtest/common/result_rows.h"
#include "plugins/backtest/common/symbol_row_pool.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/quotation/jit_message_collector.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/backtest/quotation/held_quote_feed.h"
#include "plugins/backtest/stock/interval_symbols.h"
#include "plugins/backtest/stock/replay_symbols.h"
#include "plugins/backtest/stock/replayed_ticks.h"
#include "plugins/backtest/stock/stock_quotes.h"
#include "plugins/matching_engine/core/handler_place.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_quote.h"

namespace vlm::BacktestPlugin {

// Position books by symbol, in the order the symbols were first booked.
using StockPositions = OrderedStringMap<std::unique_ptr<StockPositionBook>>;

class StockBacktestEngine : public BacktestEngine {
 public:
  static constexpr double MINIMUM_FEE = 5.0;  // per transaction, with enableMinimumPerTransactionFee

  // Builds the base, the quotation layouts of the data type, the order-input table, the
  // result layouts, the compiled context (compiled strategies) and the simulators.
  StockBacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config);
  ~StockBacktestEngine() override;

  // The base checks; then the compiled callbacks are resolved (compiled strategies) and
  // initialize runs at once, with subscribeIndicator allowed only inside it.
  void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& context) override;

  // ---- quotations (stock_quotation_flow.cpp, stock_tick_flow.cpp) -------------------------------
  // Snapshots and bars go through the base's quotation flow, order-by-order data with a
  // frequency (5) or with snapshot rows (6) through handleMixedQuotation.
  void appendQuotationMsg(Heap* heap, const TablePtr& quotation) override;
  void setDataSource(Heap* heap, const TablePtr& quotation) override;
  void cacheDataFromSource() override;
  void clearDataSource() override;
  void updateSnapshotQuotation(Heap* heap, long long& start, long long end, long long timestamp, bool barClosed,
                               bool deferCallback, long long barTime) override;
  void updateBarQuotation(Heap* heap, const TablePtr& quotation, long long& start, long long end,
                          bool deferCallback) override;
  void updateTickQuotation(Heap* heap, int mode, const TablePtr& quotation, long long& start, long long end,
                           int interval, bool deferCallback) override;
  // The rows of data types 5 and 6, one by one across frequency intervals and days.
  void handleMixedQuotation(Heap* heap, const TablePtr& quotation);
  // ---- callbacks of data types 5 and 6 (stock_tick_callbacks.cpp) ----------------------------------
  // Rows [start, end) of the quotation (after the rows of the window kept from the last
  // table), by kind: entrust, trade, snapshot; rows the universe leaves out are dropped,
  // and ticks when neither onTick nor a tick indicator takes them. A kind without rows
  // is an empty pointer.
  void splitTickWindow(const TablePtr& quotation, long long start, long long end, TablePtr (&windows)[3]);
  // The window's entrust and trade rows to onTick, then its snapshots to onSnapshot: the
  // data's own (data type 6) or, with `simulatorSnapshots`, each simulator's at the end
  // of frequency interval `interval`.
  void deliverTickWindow(Heap* heap, bool simulatorSnapshots, const TablePtr& quotation, long long start,
                         long long end, long long interval);
  // The snapshots of the symbols that had rows in the interval (the list is emptied).
  TablePtr takeSimulatorSnapshots(bool shanghai, long long time);
  // The rows as the callback's messages: the table, one call per row dictionary
  // (createBacktester), or one dictionary of each symbol's last row; with the values of
  // indicator slot `indicator` (-1: none) in the same form.
  void callTickMessages(Heap* heap, const FunctionDefPtr& callback, const TablePtr& rows, int indicator);
  // onTick or a tick, entrust or trade indicator takes the entrust and trade rows.
  bool takesTicks() const;
  // The indicator slot of entrust or trade rows ("tick" first); -1 when none is subscribed.
  int tickIndicatorOf(bool entrusts) const;
  // The real-time output table of an indicator slot's values.
  static int realTimeOutputOf(int indicator);

  // The start of trading day `day` at `time` for order-by-order data: initial positions,
  // previous closes, corporate actions, the context's date and time, beforeTrading.
  void beginTickDay(Heap* heap, int day, long long time);

  // ---- replay of text messages, data type 0 (stock_tick_replay.cpp) ---------------------------------
  // The columns of one block of replayed rows: timestamp, kind, body, symbol.
  struct ReplayBlock {
    LongSlot times;
    TextSlot kinds;
    TextSlot bodies;
    TextSlot symbols;
    // The times [dayFirst, dayEnd) of one day, checked before dividing a row's time.
    long long dayFirst = 0;
    long long dayEnd = 0;
  };
  // Walks the rows of (timestamp, kind, body, symbol): ticks and snapshots batched by
  // timestamp, or, with a positive frequency, ticks batched by interval and the
  // simulators' snapshots at each interval's end. "END" ends the backtest.
  void appendTickReplay(Heap* heap, const TablePtr& quotation);
  // One row of each form; false after "END". The steps of a row below (replayRowHandler,
  // appendReplayedTick, acceptReplayRow, opensReplayDay, flushTickHandlers) are inline in
  // stock_tick_replay.cpp, for its row loop alone: a call of an exported member costs
  // more there than most of the steps themselves.
  bool replayTickOrSnapshotRow(Heap* heap, const ReplayBlock& block, int i);
  bool replayIntervalTickRow(Heap* heap, const ReplayBlock& block, int i);
  // The tick handler of the row's exchange, and the row's entry in replaySymbols; null
  // for a row the universe or the backtest window leaves out. A zero timestamp fails.
  QuotationHandler* replayRowHandler(const ReplayBlock& block, int i, ReplaySymbols::Symbol*& symbol);
  void acceptReplayRow(long long time);
  // The tick of `body` to the pending ticks of the exchange of `handler`: as a row of the
  // handler when a strategy takes the ticks as messages, else read straight into the
  // simulator's form (the handler reading, or refusing, only a body in an unusual form).
  void appendReplayedTick(QuotationHandler& handler, std::string_view body);
  // A row of a new day: the pending batches and the day end of the last day first.
  void beginReplayDay(Heap* heap, long long time);
  // The pending batches, the day end and finalize.
  void endTickReplay(Heap* heap);
  void appendEndMarker(Heap* heap) override;
  // Whether `time` falls on another day than the last row's.
  bool opensReplayDay(long long time);
  // The frequency interval of `time`: (time - 1) / frequency, rounded down.
  long long frequencyBucketOf(long long time) const;
  // Each exchange's pending ticks to its simulator and onTick, Shanghai first.
  void flushTickHandlers(Heap* heap);
  void flushTickHandler(Heap* heap, bool shanghai);
  void emitTickMsg(Heap* heap, bool shanghai, const TablePtr& rows);
  // Entrust rows to the "entrust" stream engine, trade rows to the "trade" one.
  void buildIndicatorWindowTable(const TablePtr& rows, int sourceTypeColumn);
  // The simulators' snapshots as the message, with the "snapshot" indicator columns
  // joined ("[PLUGIN::BACKTEST] Wrong indicator size." for another row count).
  ConstantPtr snapshotMessageWithIndicators(const TablePtr& snapshots);
  // The pending snapshots to the last prices and onSnapshot.
  void emitSnapshotBarMsg(Heap* heap);
  // Last prices from a snapshot message (table or dictionary by symbol); the simulators'
  // snapshot tables hold the price in another column.
  void updateLastPricesFromTable(const ConstantPtr& message, bool fromSimulator);
  void updateReplayedLastPrice(const std::string& symbol, double price, bool fromSimulator);
  // Every row of a simulator snapshot table stamped with `time`.
  static void stampSnapshotTimes(const TablePtr& snapshots, long long time);
  // The end of frequency interval `interval`: its ticks out, then the simulators'
  // snapshots of the symbols that traded in it to onSnapshot.
  void buildSnapshotFromMatchingEngine(Heap* heap, long long interval);

  // Rows [cursor, target) of the quotation to the simulator (fetching batches as needed);
  // returns `feedOnly`.
  bool feedWindowToSimulator(Heap* heap, long long cursor, long long target, bool feedOnly);
  // Slots [firstSlot, endSlot) of the cached batch to the simulator, by data type.
  void feedQuotationRow(Heap* heap, int firstSlot, int endSlot);
  void updateQuoteFromSnapshotRowOwn(Heap* heap, int firstSlot, int endSlot);
  // Has the simulator copy the snapshot levels this engine's quotes lent it (the end of
  // an append: the table may go).
  void keepLentSnapshotLevels();
  void releaseHeldQuotes() override;
  void afterSimulatorReset() override { heldQuotes.simulatorReset(); }
  bool holdsQuotes() const { return heldQuotes.holdsAny(); }
  // Forgets the held quotes unfed (after a failure to feed them at the end of an append).
  void dropHeldQuotes();
  // An order or cancel request of `symbol` is going to the simulator: its held quotes go
  // first, and none are held for it until the simulator's reset.
  void beforeSimulatorOrder(const std::string& symbol) override;
  void updateQuoteFromBarRowOwn(Heap* heap, int firstSlot, int endSlot);
  void updateQuoteFromTickRow(Heap* heap, int firstSlot, int endSlot);
  // One row of another engine's source (the multi-asset engine's): the last price, then
  // the simulator (or the limits in matching mode 3). Nothing else.
  void updateQuoteFromSnapshotRow(MarketQuotationSource& source, const std::string& symbol, int slot,
                                  QuotePlaces& places);
  void updateQuoteFromBarRow(const MarketQuotationSource& source, const std::string& symbol, int slot,
                             QuotePlaces& places);
  // The bar callback: by symbol (script) or as compiled instances.
  void callBarStep(Heap* heap, const TablePtr& bars, long long lastBarTime);
  void callOnBarJIT(Heap* heap, const TablePtr& bars, const ConstantPtr& indicatorValues) override;
  void callOnSnapshotJIT(Heap* heap, const ConstantPtr& indicatorValues) override;

  // ---- indicator subscriptions (stock_indicators.cpp) ------------------------------------------------
  // The pending subscriptions, in order: an optimized input (snapshots and bars with
  // enableIndicatorOptimize) or a reactive-state stream engine per kind.
  void subscribeIndicatorImpl(Heap* heap, const TablePtr& quotation) override;
  // Compiled strategies: the class whose instances carry one symbol's values of `kind`.
  void createCompiledIndicatorClass(const std::string& kind, const TablePtr& output);
  struct CompiledIndicatorClasses {
    OstrelClassPtr onBar;  // "kline" and "snapshot_kline"
    std::vector<Falcore::JITOstrelInstancePtr> onBarInstances;
    OstrelClassPtr onSnapshot;
    std::vector<Falcore::JITOstrelInstancePtr> onSnapshotInstances;
    OstrelClassPtr tick;
    std::vector<Falcore::JITOstrelInstancePtr> tickInstances;
    OstrelClassPtr entrust;
    std::vector<Falcore::JITOstrelInstancePtr> entrustInstances;
    OstrelClassPtr trade;
    std::vector<Falcore::JITOstrelInstancePtr> tradeInstances;
  } compiledIndicators;

  // ---- compiled callbacks of order-by-order data (stock_tick_compiled.cpp) -------------------------
  // The message classes of data types 0 and 5 that do not follow the quotation table.
  void initFixedTickMessagePools();
  // The message classes of data types 5 and 6 over the bound quotation columns.
  void initTickMessagePools();
  // Batch slot `slot` (an entrust, trade or snapshot row) into the pool of its kind.
  void fillTickMessage(int kind, int slot);
  // The values of indicator slot `indicator` (-1: none) for `rows` in the compiled
  // instances of the slot's class, one per row; null when the slot has none. With
  // `toOutputTable` the rows also go to the slot's real-time output table.
  // "[PLUGIN::BACKTEST] Wrong indicator size." when the values are not one per row.
  const std::vector<Falcore::JITOstrelInstancePtr>* compiledIndicatorValues(int indicator, const TablePtr& rows,
                                                                             bool toOutputTable);
  // The compiled callback once per filled message of `pool`, in order, each with the
  // indicator instance of its position (none: the no-indicator marker); the pool is then
  // emptied.
  void callPerMessageJIT(Heap* heap, const CompiledEntry& callback, JITMsgInstances& pool,
                         const std::vector<Falcore::JITOstrelInstancePtr>* indicators);
  // Data types 5 and 6: a window's entrust and trade rows (null: none) to onTick, with the
  // tick, entrust or trade values.
  void callTickMessagesJIT(Heap* heap, const TablePtr& rows, bool entrusts);
  // Snapshot rows in `pool` (the window's, or filled here from a simulator snapshot
  // table) to onSnapshot, with the snapshot values.
  void callTickSnapshotsJIT(Heap* heap, JITMsgInstances& pool, const TablePtr& rows, bool toOutputTable);
  // Data type 0: a batch of replayed ticks to onTick one message at a time, in data order,
  // with the tick values or the entrust or trade values of its kind.
  void emitTickMsgJIT(Heap* heap, const TablePtr& rows, int sourceTypeColumn);
  // The optimized inputs over a new quotation table.
  void prepareIndicatorInputs(Heap* heap, const TablePtr& quotation);

  // ---- orders (stock_orders.cpp, stock_order_checks.cpp) ---------------------------------------
  ConstantPtr submitUserOrder(Heap* heap, const std::string& label, const ConstantPtr& message, int algoOrderType,
                              const std::string& strategy) override;
  void submitAlgoSubOrder(Heap* heap, const PendingAlgoOrder& entry, const UserOrderInfo& mother,
                          long long time) override;
  // Quotation-only matching: each order fills at once, completely, at its own price
  // (order type 5) or the last price.
  void checkOrder(Heap* heap, std::vector<UserOrderInfo>& orders, bool algorithm);
  // Records the order as refused with `reason` and reports it to onOrder.
  void rejectOrder(Heap* heap, UserOrderInfo& order, const std::string& reason);
  // cash - frozenCash + pnl - margin.
  double availableCash() const;
  // `fee` raised to the minimum per transaction when the configuration asks for one.
  double minimumFee(double fee) const;
  // commission (plus tax for closing directions 3 and 4) of `value`, with the minimum.
  double tradeFee(double value, int direction) const;
  // The fee of the order's cumulative traded value.
  double computeTotalFee(const UserOrderInfo& order) override;
  // The closable quantity of a closing direction (3: long shares, 4: short shares).
  long long closableQuantity(const StockPositionBook& book, int direction) const;
  // An opening order valued at `price`: the cash it needs (value and commission), or a
  // refusal when that is more than the available cash.
  bool checkOpeningCash(const UserOrderInfo& order, double price, double& need, std::string& refusal) const;
  // A closing order: a refusal for an algorithm order, a symbol never held, or more
  // shares than are closable.
  bool checkClosingPosition(const UserOrderInfo& order, bool algorithm, std::string& refusal);

  // ---- fills, positions and the day (stock_fills.cpp, stock_day_end.cpp) --------------------------
  // Books every pending simulator result: positions, cash, onOrder, then onTrade.
  void processMatchResults(Heap* heap);
  void closePositionForTrade(const MatchResultRow& result, int direction, UserOrderInfo& order);
  void setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice, bool pay,
                       bool setPreviousDay) override;
  void handleAfterTrade(Heap* heap, bool manual) override;
  // Every position rolls over to the new day at its last price.
  void updateAllDates(int day) override;

  // ---- dividends and previous close prices (stock_dividends.cpp) -----------------------------------
  // Applies the configured corporate actions to the held positions: the record date of
  // `day` (0: the day before the current trade date), and the ex, pay and listing dates of
  // the current trade date.
  void handleStockDiviend(int day) override;
  // Hands the previous close prices of `day` to the Shenzhen tick simulator (when the
  // configuration has a previous-close table). A day the table lacks fails with
  // "[PLUGIN::BACKTEST] Can't get previous price of day <date>." when `mustExist`, else
  // is skipped (an append that continues a day already under way).
  void setPrevClosePrices(Heap* heap, int day, bool mustExist = true);

  // The position book of `symbol`; null when the symbol was never booked.
  StockPositionBook* findPosition(std::string_view symbol);
  StockPositionBook& positionFor(std::string_view symbol);

  // ---- positions and today's profit (stock_positions.cpp) -------------------------------------------
  // One symbol: its row (the dictionary of createBacktester engines, else a one-row table;
  // the compiled instance of a compiled strategy), the empty answer for a symbol never
  // booked; no symbol: the table of every symbol with a position, in every mode.
  ConstantPtr getPosition(Heap* heap, const std::string& symbol) override;
  ConstantPtr getPositionJIT(Heap* heap, const std::string& symbol) override;
  // Per symbol: the profit since the day start and the profit of today's trades.
  ConstantPtr getTodayPnl(const std::string& symbol, const std::string& account) override;
  void buildPositionRow(const StockPositionBook& book, std::string_view symbol, bool asDictionary,
                        PositionRow& row) const;
  // The daily position rows of every symbol held at the day end; with `countDay` a day on
  // which any book held or traded shares counts toward the winning rate.
  void writeDailyPositions(bool countDay);

  // ---- valuation and the return summary (stock_valuation.cpp) ---------------------------------------
  struct PortfolioTotals {
    double cash = 0;  // free cash
    double marketValue = 0;
    double totalEquity = 0;
    double netValue = 0;
    double totalReturn = 0;
    double ratio = 0;  // the day's return
    double pnl = 0;    // the day's profit
  };
  double sumPositionMarketValue() const;
  double sumUnrealizedPnl() const;
  double sumPendingCashDividend() const;
  double sumFrozenOrderCash() const;
  // With `realTime` false and `countDay`, a day of positive profit counts as won and the
  // net value joins the series.
  void computePortfolioTotals(PortfolioTotals& totals, bool realTime, bool countDay);
  // The portfolio record: the daily row (`realTime` false; with the benchmark columns),
  // or the real-time answer, as a dictionary with `dictionaryMode`.
  void writePortfolioRow(bool realTime, bool dictionaryMode, bool countDay);
  ConstantPtr computeRealTimeTotalPortfolios() override;
  void handleAccountSettment(Heap* heap, bool countDay) override;
  double getNetValue() override;
  // The stock account's figures added to a multi-asset strategy's total portfolio.
  void addToTotalPortfolios(StrategyPortfoliosData& totals) override;
  ConstantPtr getReturnSummary(Heap* heap) override;

  // ---- open orders, output tables, compiled results (stock_open_orders.cpp, stock_outputs.cpp) -----
  ConstantPtr getOpenOrders(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                            const std::string& label, bool outputQueuePosition) override;
  void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& outputs) override;
  // After a fill of `symbol`: its position row and the real-time portfolio row go to the
  // bound output tables.
  void writeRealTimeOutputs(Heap* heap, const std::string& symbol);
  // The compiled result classes and the one instance of each the queries rewrite.
  void buildResultClasses();
  struct CompiledResults {
    Falcore::JITOstrelInstancePtr normalPosition;
    Falcore::JITOstrelInstancePtr totalPortfolios;
    Falcore::JITOstrelInstancePtr todayPnl;
    OstrelClassPtr openOrderDefaultClass;
    std::vector<Field> openOrderDefaultFields;
    OstrelClassPtr openOrderQueueClass;
  } compiledResults;
  // Set by the daily position rows when the day counts toward the winning rate.
  bool dayHadPositions = false;

  // ---- state ---------------------------------------------------------------------------------
  long long lastFrequencyBucket = 0;
  bool collectingSnapshots = false;  // replay: the batch under way holds snapshots
  std::unique_ptr<ReplayBlock> replayBlock;
  // What splitTickWindow reads a window of data types 5 and 6 with: the symbol and kind
  // columns of the table (kept while the table is), and the rows of each kind.
  struct TickWindowSlots {
    TablePtr table;
    ConstantPtr symbolColumn;
    ConstantPtr kindColumn;
    TextSlot symbols;
    IntSlot kinds;
    std::vector<int> rows[3];
  };
  std::unique_ptr<TickWindowSlots> windowSlots;
  // While updateTickQuotation feeds a window to the simulators: the rows of each kind
  // (entrust, trade, anything else) as they are fed, before the universe filter, so that
  // splitTickWindow need not read the kinds again. Null otherwise.
  std::vector<int>* fedTickRows = nullptr;
  IntervalSymbols xshgIntervalSymbols;
  IntervalSymbols xsheIntervalSymbols;
  ReplaySymbols replaySymbols;
  // The simulators' snapshots of an interval of replayed messages by symbol, rewritten in
  // place from interval to interval.
  SymbolRowPool intervalSnapshotRows;
  StockPositions positions;
  QuotationHandler snapshotQuotationHandler;
  QuotationHandler xshgQuotationHandler;
  QuotationHandler xsheQuotationHandler;
  StockQuotationSource quotationSource;
  MatchingEnginePlugin::StockSnapshotQuote snapshotQuote;
  double initialPositionValue = 0;

 private:
  void setupQuotationSchemas(Heap* heap);
  void createSimulators(Heap* heap);
  // A batch of results the simulator reported (one column per entry).
  void onMatchResult(std::vector<ConstantPtr>& columns);
  // The symbols of the cached batch (the source reads the other columns).
  void readBatchSymbols();
  // The symbol of batch slot `slot` into symbolScratch; false when the universe leaves
  // the row out.
  bool admitRow(int slot);
  void fillSnapshotMessage(int slot, int row);
  // The take-profit / stop-loss orders of the current row's symbol at `price`, then the
  // cancels they listed.
  void fireAlgoOrdersAndCancel(Heap* heap, long long time, double price) {
    if (!pendingAlgoOrders.empty() || !algoOrdersToCancel.empty()) fireAlgoOrders(heap, time, price);
  }
  void fireAlgoOrders(Heap* heap, long long time, double price);
  void setSymbolLimitPrices(int slot);
  void freezeClosingQuantity(UserOrderInfo& order);
  static std::string cashRefusal(double available);
  static std::string setPositionCashRefusal(double available);

  // The last-price entry hint of the row `place` rows into the window being fed: the rows
  // of one timestamp after another mostly come with the same symbols in the same order.
  size_t& lastPriceHint(long long place);
  // The entry index hint of the row `place` rows into the window.
  uint32_t& heldQuoteHint(long long place);
  // Fetches the held-quote entry the row `place` rows into the window most likely takes
  // (rows of snapshots and bars are this far ahead of the one being fed).
  void prefetchHeldQuote(long long place) const;
  static constexpr int HELD_QUOTE_PREFETCH_ROWS = 8;

  std::string symbolScratch;  // the symbol of the row being fed
  ReplayedTicks xshgReplayedTicks, xsheReplayedTicks;  // replay: pending ticks by exchange
  SymbolPlaces tickHandlerPlaces[2];  // order-by-order rows: handler places by exchange
  // The tick simulators' locks (Shanghai, Shenzhen) held over a batch of rows, null outside
  // one: a tick fed meanwhile uses them instead of locking its simulator again.
  std::unique_lock<MatchingEnginePlugin::Mutex>* heldTickLocks = nullptr;
  // Holds both tick simulators for its scope (neither in matching mode 3, which feeds them
  // nothing) and lends the locks as heldTickLocks.
  class TickBatchLocks {
   public:
    explicit TickBatchLocks(StockBacktestEngine& engine);
    ~TickBatchLocks();
    TickBatchLocks(const TickBatchLocks&) = delete;
    TickBatchLocks& operator=(const TickBatchLocks&) = delete;

   private:
    StockBacktestEngine& engine_;
    std::unique_lock<MatchingEnginePlugin::Mutex>* previous_;
    std::unique_lock<MatchingEnginePlugin::Mutex> locks_[2];
  };
  // The lock of the tick simulator of one exchange: the batch's, else `own`, taken now.
  std::unique_lock<MatchingEnginePlugin::Mutex>& tickSimulatorLock(bool shanghai,
                                                                    std::unique_lock<MatchingEnginePlugin::Mutex>& own);
  // Whether quotes of symbols without orders wait in heldQuotes (not with matching mode
  // 3, which feeds the simulator nothing, nor with "mutualTrigger", where every snapshot
  // moves every handler's clock, nor the snapshots of a multi-asset engine's rows, which
  // are not read in place).
  bool holdsQuotesBack() const;

  // ---- what heldQuotes feeds the simulator through (see HeldQuoteFeed) ----
  friend class HeldQuoteFeed<StockBacktestEngine, MatchingEnginePlugin::StockBarQuote>;
  void processSnapshot(HeldSymbol& entry, const SnapshotRow& row, bool held);
  void processBar(HeldSymbol& entry, const MatchingEnginePlugin::StockBarQuote& bar);
  // A snapshot after the close (15:00) is not held, nor any later one until the
  // simulator's reset: it freezes the handler's quotes. Bars may always wait.
  bool mayWait(const HeldSymbol& entry, long long time, bool bar) const;
  void reached(HeldSymbol& entry, long long time, bool bar);

  long long feedWindowFirst = 0;         // the first row of the window being fed
  std::vector<size_t> lastPriceHints;    // by place in the window
  std::vector<uint32_t> heldQuoteHints;  // by place in the window: the symbol's entry
  // The symbols of the snapshot or bar simulator: their handlers' places and the quotes
  // held back for them (snapshots as rows of the snapshot table being appended, read in
  // place).
  HeldQuoteFeed<StockBacktestEngine, MatchingEnginePlugin::StockBarQuote> heldQuotes{*this};
  // The record held snapshots reach the simulator in: they may be handed over while the
  // simulator still reads snapshotQuote (an order sent from a callback its fills ran).
  MatchingEnginePlugin::StockSnapshotQuote heldSnapshotQuote;
  JITMessageCollector barCollector;  // compiled bars by symbol, kept between deliveries
};

}  // namespace vlm::BacktestPlugin
