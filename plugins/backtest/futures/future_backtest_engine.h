// The futures backtest engine: contracts with a multiplier, a trade unit, a margin ratio
// and a per-contract or per-value commission, traded on snapshots (data type 1) or on
// minute and day bars (3 and 4). Each contract has a long and a short position book;
// orders are filled at once at the order's or the last price (matching mode 3) or matched
// by one futures simulator fed row by row with prices in its integer units. Margin and
// floating profit follow the last prices, a maintenance check runs before every order
// and after every batch of fills, and each day ends with daily positions, trading
// statistics and a portfolio row.
//
// There is no thread of its own: every operation runs on the thread of the plugin call
// that holds the engine lock, and the simulator reports its results synchronously.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/backtest/accounts/future_position_book.h"
#include "plugins/backtest/common/result_rows.h"
#include "plugins/backtest/common/window_hints.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/quotation/held_quote_feed.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/matching_engine/futures/futures_bar_quote.h"
#include "plugins/matching_engine/futures/futures_snapshot_quote.h"

namespace vlm::BacktestPlugin {

// Position books of one side by symbol, in the order the symbols were first booked.
using FuturePositions = OrderedStringMap<std::unique_ptr<FuturePositionBook>>;

// An option exercise handed to the futures account: the futures contract and the
// quantities to open on each side.
struct ExerciseRecord {
  std::string underlyingCode;
  long long longQty = 0;
  long long shortQty = 0;
  std::string label;
};

// The objects compiled strategies receive: the reused position and portfolio instances,
// the open-order classes and the indicator class with its instances.
struct FutureEngineTables {
  Falcore::JITOstrelInstancePtr positionObject;   // "FuturePosition"
  Falcore::JITOstrelInstancePtr portfolioObject;  // "MarginlPortfolios"
  OstrelClassPtr openOrderDefaultClass;
  std::vector<Field> openOrderDefaultFields;
  OstrelClassPtr openOrderOPQClass;
  OstrelClassPtr indicatorClass;  // "FutureOnBarIndicator"
  std::vector<Falcore::JITOstrelInstancePtr> indicatorInstances;
};

// The valuation of the books at the last prices.
struct FuturesValuation {
  double floatingPnl = 0;
  double positionMargin = 0;
};

class FutureBacktestEngine : public BacktestEngine {
 public:
  // Builds the base, the quotation layout of the data type, the order-input table, the
  // reference data of `securityReference`, the compiled objects (compiled strategies) and
  // the simulator "<name>_backtest". A stockDividend table is refused.
  FutureBacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                       const TablePtr& securityReference);
  ~FutureBacktestEngine() override;

 protected:
  // The base and the quotation source only: an engine built on the futures engine (the
  // option engine) runs its own construction steps.
  FutureBacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                       std::unique_ptr<MarketQuotationSource> source);

 public:

  // The base checks; then initialize runs at once (not in a multi-asset engine), with
  // subscribeIndicator allowed only inside it.
  void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& context) override;
  // Stops the simulator and drops the indicator stream engines.
  ConstantPtr close(Heap* heap) override;
  void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& outputs) override;
  void subscribeIndicatorImpl(Heap* heap, const TablePtr& quotation) override;

  // ---- reference data (future_reference_data.cpp) -------------------------------------------------
  // Replaces the records of the symbols of `columns` (symbol, multiplier, marginRatio,
  // tradeUnit, priceUnit, priceTick, commission, deliveryCommissionMode); a later row of a
  // symbol wins; NaN and infinities are stored as the DOUBLE null.
  void setReferenceData(const std::vector<ConstantPtr>& columns);
  // Reads a reference table (a multi-asset table of 14 columns is reduced first); books
  // take the new values at the start of the next trading day.
  void setSecurityReferenceData(const TablePtr& table);
  // The eight futures columns of a multi-asset reference table.
  static TablePtr buildFuturesReferenceTable(const TablePtr& table);
  void updateAllDatesSecurityReferenceData(int day) override;
  // Every symbol with reference data maps to the futures group.
  void collectSymbols(std::unordered_map<std::string, int>& symbols) override;

  // ---- quotations (future_quotation_flow.cpp) ------------------------------------------------------
  void appendQuotationMsg(Heap* heap, const TablePtr& quotation) override;
  void setDataSource(Heap* heap, const TablePtr& quotation) override;
  void cacheDataFromSource() override;
  void clearDataSource() override;
  void updateAllDates(int day) override;
  void updateSnapshotQuotation(Heap* heap, long long& start, long long end, long long timestamp, bool barClosed,
                               bool deferCallback, long long barTime) override;
  void updateBarQuotation(Heap* heap, const TablePtr& quotation, long long& start, long long end,
                          bool deferCallback) override;
  // Rows [start, end) of the quotation, batch by batch, through processRows.
  void feedWindow(Heap* heap, long long start, long long end);
  void releaseHeldQuotes() override;
  void afterSimulatorReset() override { heldQuotes.simulatorReset(); }
  // An order or cancel request of `symbol` is going to the simulator: its held quotes go
  // first, and none are held for it until the simulator's reset.
  void beforeSimulatorOrder(const std::string& symbol) override;
  // Batch slots [first, last) of the cached batch, by data type.
  virtual void processRows(Heap* heap, int first, int last);
  void processSnapshotRows(Heap* heap, int first, int last);
  void processBarRows(Heap* heap, int first, int last);
  // One row of another engine's source (the multi-asset engine's): the last price, then
  // the simulator (or the limits in matching mode 3). Nothing else. `places`: where the
  // caller found the row's symbol last.
  void feedSnapshotRow(MarketQuotationSource& source, const std::string& symbol, int slot, QuotePlaces& places);
  // What feeding a bar row needs of the engine, the same for every row of a run: the
  // simulator's price scale and whether quotes wait in heldQuotes. The caller takes it
  // once for the rows it feeds together.
  struct BarFeed {
    double scale = 0;
    bool holding = false;
  };
  BarFeed barFeed() const { return {matchingModeThree ? 0.0 : priceScale(), holdsQuotesBack()}; }
  void feedBarRow(const MarketQuotationSource& source, const std::string& symbol, int slot, QuotePlaces& places,
                  const BarFeed& feed);
  // The simulator's price scale: prices reach it as integers of price x scale.
  double priceScale() const;

  // ---- compiled callbacks (future_compiled_callbacks.cpp) -------------------------------------------
  void callOnSnapshotJIT(Heap* heap, const ConstantPtr& indicatorValues) override;
  // onBar of bars cut from snapshots (callbackForSnapshot 1 and 2), and of minute and day bars.
  void callOnBarJIT(Heap* heap, const TablePtr& bars, const ConstantPtr& indicatorValues) override;
  // onBar of minute and day bars, with the kline indicator values of `bars` when the
  // caller computed them (the end marker's last bars), else computed here.
  void callFutureBarsJIT(Heap* heap, const TablePtr& bars, const TablePtr& computedValues);

  // ---- orders (future_orders.cpp) ------------------------------------------------------------------
  ConstantPtr submitUserOrder(Heap* heap, const std::string& label, const ConstantPtr& message, int algoOrderType,
                              const std::string& strategy) override;
  // Matching mode 3: each accepted order fills at once, in full.
  void checkOrder(Heap* heap, std::vector<UserOrderInfo>& orders, bool algorithm);
  // Simulator mode: opening orders freeze margin and fee, closing orders the quantity.
  void checkOrderAlt(Heap* heap, std::vector<UserOrderInfo>& orders, bool algorithm);
  void checkAlgoMotherOrder(Heap* heap, UserOrderInfo& mother);
  void rejectOrder(Heap* heap, UserOrderInfo& order, const std::string& reason);
  void submitAlgoSubOrder(Heap* heap, const PendingAlgoOrder& entry, const UserOrderInfo& mother,
                          long long time) override;
  // multiplier x tradeUnit of the symbol's book of the direction's side.
  double getCoefficient(const std::string& symbol, int direction) override;

  // ---- fills and positions (future_fills.cpp) ------------------------------------------------------
  // A new book of `symbol` from the reference data (an option book in the option engine).
  virtual std::unique_ptr<FuturePositionBook> makePositionBook(std::string_view symbol);
  FuturePositionBook& getOrCreateLongPosition(std::string_view symbol);
  FuturePositionBook& getOrCreateShortPosition(std::string_view symbol);
  // The long book for directions 1 and 3, the short book otherwise.
  FuturePositionBook& bookOf(std::string_view symbol, int direction);
  FuturePositionBook* findLongPosition(std::string_view symbol);
  FuturePositionBook* findShortPosition(std::string_view symbol);
  // Books every pending simulator result; a breached maintenance margin is raised once
  // the whole batch is booked.
  void processMatchResults(Heap* heap);
  virtual void applyTrade(Heap* heap, const MatchResultRow& result, int direction, UserOrderInfo& order);
  void setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice, bool fromSetPosition,
                       bool setPreviousDay) override;
  // The futures side of an option exercise: positions opened at the futures last price.
  void exerciseToFutures(Heap* heap, const ExerciseRecord& record);
  void addFuturesPosition(Heap* heap, const ExerciseRecord& record, FuturePositionBook& book, long long qty,
                          int direction, const std::string& label);
  ConstantPtr getPositionJIT(Heap* heap, const std::string& symbol) override;
  ConstantPtr buildPositionJIT(const std::string& symbol);
  // Whether the compiled position object shows the books of `symbol` (otherwise zeros):
  // the futures engine shows any symbol with a book.
  virtual bool showsCompiledPosition(const std::string& symbol);

  // ---- valuation (future_valuation.cpp) ------------------------------------------------------------
  FuturesValuation valuePositions();
  double computeFloatingPnl() { return valuePositions().floatingPnl; }
  double computePositionMargin() { return valuePositions().positionMargin; }
  // The frozen amounts of the open orders.
  double computeOrderMargin() const;
  // pnl = realized profit + floating profit, margin = order margin + position margin.
  void updatePortfolio();
  // cash - frozenCash + pnl - margin of the account as it stands.
  double availableCash() const;
  // The equity; "[PLUGIN::BACKTEST] Maintainance margin has exceeded." when the margin of
  // the open lots at their opening prices times maintenanceMargin is above it.
  virtual double checkMaintenanceMargin();
  ConstantPtr getAvailableCash() override;
  double getNetValue() override;
  // The futures account's figures added to a multi-asset strategy's total portfolio.
  void addToTotalPortfolios(StrategyPortfoliosData& totals) override;
  void onMinuteTimer() override;
  double computeTotalFee(const UserOrderInfo& order) override;
  // Writes the total-portfolio row: the day-end row (`dayEnd`) or the real-time answer
  // (as the dictionary with `asDictionary`); a counted day end adds to the winning days
  // and the net-value series.
  virtual void appendPortfolioRow(bool dayEnd, bool asDictionary, bool counted);
  ConstantPtr computeRealTimeTotalPortfolios() override;
  ConstantPtr computeRealTimePortfolioJIT();

  // ---- the day and the results (future_day_end.cpp) --------------------------------------------------
  void handleAfterTrade(Heap* heap, bool manual) override;
  void handleAccountSettment(Heap* heap, bool counted) override;
  // The stand-alone day end once the day's orders are released: afterTrading, the daily
  // positions and statistics, the portfolio row.
  void closeTradingDay(Heap* heap);
  void settleDay(bool counted);
  // The symbols with a long or a short book, long books' symbols first.
  const std::vector<std::string>& collectPositionSymbols();
  void buildPositionRow(std::string_view symbol, bool asDictionary, PositionRow& row);
  void buildTradingStatisticsRow(const std::string& symbol, TradingStatisticsRow& row);
  void appendDailyTradingStatistics();
  ConstantPtr getPosition(Heap* heap, const std::string& symbol) override;
  ConstantPtr getTodayTradingStatistics(const std::string& symbol) override;
  ConstantPtr getOpenOrders(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                            const std::string& label, bool withQueuePosition) override;
  // The simulator's open orders with user order ids in column 0 and a "label" column.
  TablePtr mapOpenOrderTable(const TablePtr& simulatorTable);
  // The simulator's open orders with queue positions; refused unless outputQueuePosition
  // is configured.
  TablePtr queuedSimulatorOrders(Heap* heap);
  ConstantPtr getReturnSummary(Heap* heap) override;

  // ---- state -------------------------------------------------------------------------------------
  DictionaryPtr referenceData;
  FuturePositions longPositions;
  FuturePositions shortPositions;
  std::unique_ptr<MarketQuotationSource> quotationSourceStore;
  MarketQuotationSource& quotationSource;
  MatchingEnginePlugin::FuturesSnapshotQuote snapshotQuote;
  FutureEngineTables jitObjects;
  bool dayCounted = false;
  // The strategy's messages carry the option layout's underlyingPrice (option engine).
  bool optionMessages = false;
  std::vector<std::string> positionSymbols;

 protected:
  // The compiled context, position and portfolio classes of these names, and the
  // open-order classes.
  struct CompiledClassNames {
    const char* context;
    const char* position;
    const char* portfolio;
  };
  void buildCompiledObjects(const CompiledClassNames& names, const std::vector<std::string>& portfolioNames,
                            const std::vector<int>& portfolioTypes);
  void createSimulator(Heap* heap);
  // A batch of simulator results (one column per entry).
  void onMatchResults(std::vector<ConstantPtr>& columns);
  // The symbol of batch slot `slot` into symbolScratch_; false when the universe leaves
  // the row out.
  bool admitRow(int slot);
  // The take-profit / stop-loss orders of the current row's symbol at `price`, then the
  // cancels they listed.
  void fireAlgoOrdersAndCancel(Heap* heap, long long time, double price) {
    if (pendingAlgoOrders.empty() && algoOrdersToCancel.empty()) return;
    fireAndCancelAlgoOrders(heap, time, price);
  }
  void fireAndCancelAlgoOrders(Heap* heap, long long time, double price);
  // Books an opening fill of `qty` at `price`: fee charged, lots opened.
  void openPosition(FuturePositionBook& book, double price, long long qty);
  // Books a closing fill: lots closed, profit and fee booked.
  void closePosition(FuturePositionBook& book, double price, long long qty, bool isLong);
  // The real-time position and total-portfolio rows after a fill.
  void appendRealTimeRows(const std::string& symbol);
  // The position table of `symbol` (one row), whatever form the engine answers in.
  TablePtr positionTableOf(const std::string& symbol);
  // A cash amount with six decimals, whatever the process locale.
  static std::string formatCash(double value);
  static std::string cashRefusal(double available);
  static std::string closeRefusal(long long qty, long long closable);

  std::string symbolScratch_;
  // What the rows at one place of a window of rows (its first, second, ... row) found
  // last: the places of their symbol in the last prices, heldQuotes and (options) the
  // underlying prices. Rows of a feed that lists its symbols in the same order at each
  // timestamp find them at once; a hint that no longer fits is looked up again (and
  // renewed) by its user.
  using RowPlaceHints = QuotePlaces;
  RowPlaceHints& rowPlaceHints(long long row) {
    return window_hints::hintAt(rowPlaceHints_, row - windowFirstRow_, RowPlaceHints{});
  }
  std::vector<RowPlaceHints> rowPlaceHints_;
  long long windowFirstRow_ = 0;

  // Whether quotes of contracts without orders wait in heldQuotes (not in matching mode 3,
  // which feeds the simulator nothing, nor the snapshots of a multi-asset engine's rows,
  // which are not read in place).
  bool holdsQuotesBack() const;
  // Forgets the held quotes unfed (after a failure to feed them at the end of an append).
  void dropHeldQuotes() { heldQuotes.dropAll(); }

  // ---- what heldQuotes feeds the simulator through (see HeldQuoteFeed) ----
  friend class HeldQuoteFeed<FutureBacktestEngine, MatchingEnginePlugin::FuturesBarQuote>;
  void processSnapshot(HeldSymbol& entry, const SnapshotRow& row, bool held);
  void processBar(HeldSymbol& entry, const MatchingEnginePlugin::FuturesBarQuote& bar);
  // A handler's first quote of a trading day's session (08:55 to 20:55) ends the orders of
  // the day before on commodity exchanges, which the handler notes: such a quote is not
  // held (one a trading day per contract).
  bool mayWait(const HeldSymbol& entry, long long time, bool bar) const;
  void reached(HeldSymbol& entry, long long time, bool bar);

  // The contracts of the simulator: their handlers' places and the quotes held back for
  // them (snapshots as rows of the table being appended, read in place).
  HeldQuoteFeed<FutureBacktestEngine, MatchingEnginePlugin::FuturesBarQuote> heldQuotes{*this};
  // The record held snapshots reach the simulator in: they may be handed over while the
  // simulator still reads snapshotQuote (an order sent from a callback its fills ran).
  MatchingEnginePlugin::FuturesSnapshotQuote heldSnapshotQuote;
};

}  // namespace vlm::BacktestPlugin
