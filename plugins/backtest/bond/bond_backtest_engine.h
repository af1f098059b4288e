// The bond backtest engine: interbank (CFETS) bonds on quotes with levels, prices and
// yields (data type 2) or on minute and day bars (3 and 4, quotation-only matching), and
// Shanghai exchange bonds on a stream of quote levels and trades assembled into books
// (data type 2, created by createBacktester). Orders have a bid side, an ask side or both;
// cash and closable quantity are reserved at admission, fills are booked into cash and one
// position book per bond, and each day end values the positions with accrued interest,
// duration, convexity and DV01 from the engine's bond analytics builtins.
//
// There is no thread of its own: every operation runs on the thread of the plugin call
// that holds the engine lock, and the simulator reports its results synchronously.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/backtest/accounts/bond_position_book.h"
#include "plugins/backtest/bond/bond_analytics.h"
#include "plugins/backtest/bond/bond_quotation_columns.h"
#include "plugins/backtest/common/field.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/result_rows.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/quotation/bond_quotation_source.h"
#include "plugins/backtest/quotation/bond_quote_input.h"
#include "plugins/backtest/quotation/jit_message_collector.h"
#include "plugins/backtest/quotation/xshg_bond_book.h"
#include "plugins/matching_engine/core/handler_place.h"

namespace vlm::BacktestPlugin {

// The latest values of a bond: set from a trade or a bar (`valid`), else from quotes.
// Yields are fractions (quote and trade yields are divided by 100).
struct BondLatestQuote {
  bool valid = false;
  double yield = 0;
  double accruedInterest = 0;
  double fullPrice = 0;
  size_t pricePlace = static_cast<size_t>(-1);  // the bond's place in lastPrices, once known
  // The bond's handler in the simulator, per quote channel (symbolSource).
  std::array<MatchingEnginePlugin::HandlerPlace, 4> simulatorPlaces;
};

// A Shanghai exchange bond trade row.
struct BondTradeRow {
  std::string symbol;
  std::string symbolName;
  long long timestamp = 0;
  long long tradeTime = 0;
  double tradeClean = 0;
  double tradeAccruedInterest = 0;
  double tradeDirty = 0;
  double yield = 0;
  long long tradeVolume = 0;
  double tradeValue = 0;
  int tradeType = 0;
  bool tradedThisStep = false;
};

// The account figures of a portfolio row.
struct BondPortfolioValues {
  double cash = 0;
  double totalMarketValue = 0;
  double totalEquity = 0;
  double netValue = 0;
  double totalReturn = 0;
  double ratio = 0;
  double pnl = 0;
  double totalProfit = 0;
};

// The valuation of one bond position.
struct BondMeasures {
  double lastPrice = 0;
  double yield = 0;
  double accruedInterest = 0;
  double fullPrice = 0;
  double duration = 0;
  double convexity = 0;
  double dv01 = 0;
};

// A bond being valued: its symbol, book and reference data, last price and latest values.
struct BondValuationInput {
  const std::string* symbol = nullptr;
  const BondPositionBook* book = nullptr;
  const BondReference* reference = nullptr;
  double lastPrice = 0;
  const BondLatestQuote* latest = nullptr;
};

// What the engine keeps of each book, in the order of `positions`, so a day end reaches
// the book's reference data, last price and latest values without hashing its symbol:
// the places of its entries in the maps that hold them (found on first use).
// A book's place in one of the engine's symbol maps, with the map's generation it was found in.
struct KeptPlace {
  size_t place = OrderedStringMap<double>::npos;
  size_t generation = 0;
};

struct BondBookSlots {
  const BondReference* reference = nullptr;
  KeptPlace lastPrice, latest;
  bool heldAtDayEnd = false;  // held at the last day end (the turnover statistic)
};

// The compiled objects of a compiled strategy.
struct BondJITObjects {
  Falcore::JITOstrelInstancePtr positionObject;   // "BondPosition"
  Falcore::JITOstrelInstancePtr portfolioObject;  // "BondTotalPortfolios"
  OstrelClassPtr openOrderClass;                  // "BondOpenOrder"
  std::vector<Field> openOrderFields;
  OstrelClassPtr snapshotIndicatorClass;     // "BondOnSnapshotIndicator"
  OstrelClassPtr barIndicatorClass;          // "BondOnBarIndicator"
  OstrelClassPtr transactionIndicatorClass;  // "BondTransactionIndicator"
  JITInstancePool snapshotIndicators;
  JITInstancePool barIndicators;
  JITInstancePool transactionIndicators;
  CompiledEntry onTransaction = Falcore::noopEntry();
};

class BondBacktestEngine : public BacktestEngine {
 public:
  // Checks the configuration, builds the order-input row, the simulator "<name>_backtest"
  // (market "CFFEX" for Shanghai exchange bonds, "CCFX" otherwise), the reference data of
  // `securityReference`, the message objects and the analytics functions.
  BondBacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                     const TablePtr& securityReference);
  ~BondBacktestEngine() override;

  bool xshgMode() const { return config.bondMarket == 1; }

  // ---- construction, callbacks, outputs (bond_engine_construction.cpp) --------------------------
  void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& context) override;
  ConstantPtr close(Heap* heap) override;
  ConstantPtr getContextDict() override;
  void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& outputs) override;
  void subscribeIndicatorImpl(Heap* heap, const TablePtr& quotation) override;
  // Every bond of the reference data is of the bond group (4).
  void collectSymbols(std::unordered_map<std::string, int>& symbols) override;

  // ---- quotations (bond_quotation_flow.cpp) ------------------------------------------------------
  void appendQuotationMsg(Heap* heap, const TablePtr& quotation) override;
  // A CFETS table in the layout of createBacktestEngine's callers: 15 columns by position,
  // reordered into the quote layout (LONG[] settlement types become INT[]).
  TablePtr convertOldBondQuotation(Heap* heap, const TablePtr& quotation);
  void setDataSource(Heap* heap, const TablePtr& quotation) override;
  // The date of the last row of the quotations being appended (INT_MIN when unknown).
  void noteLastQuotationDate(const TablePtr& quotation);
  void cacheDataFromSource() override;
  void clearDataSource() override;
  void updateSnapshotQuotation(Heap* heap, long long& start, long long end, long long timestamp, bool barClosed,
                               bool deferCallback, long long barTime) override;
  void updateBarQuotation(Heap* heap, const TablePtr& quotation, long long& start, long long end,
                          bool deferCallback) override;
  // The end: the Shanghai exchange books still waiting reach onSnapshot before the day end.
  void appendEndMarker(Heap* heap) override;
  // Rows [start, end) of the table fed batch by batch.
  void feedRows(Heap* heap, long long start, long long end);
  void feedBondRows(Heap* heap, int first, int last);
  void feedCfetsBondRows(Heap* heap, int first, int last);
  void feedBarRows(int first, int last);
  // The bond's latest values updated from the CFETS row just read; returns them.
  BondLatestQuote& updateLatestFromCfetsRow(std::string_view symbol, int slot);
  void updateLatestFromBar(std::string_view symbol, int slot);
  void callBondOnBar(Heap* heap, const TablePtr& bars, long long barTime);
  void callOnSnapshotJIT(Heap* heap, const ConstantPtr& indicatorValues) override;
  void callOnBarJIT(Heap* heap, const TablePtr& bars, const ConstantPtr& indicatorValues) override;
  // The latest values of `symbol`: made (invalid, zeros) when absent unless `mustExist`,
  // which fails with "[PLUGIN::BACKTEST] The lastest info of <symbol> is not exist.".
  BondLatestQuote& getLatestQuote(std::string_view symbol, bool mustExist);

  // ---- the Shanghai exchange stream (bond_xshg_stream.cpp) ----------------------------------------
  void feedXSHGBondRows(int first, int last);
  // The waiting levels and trades become ready books (after the end of the data).
  void flushPendingQuotes();
  void sendReadyQuotes();
  void dispatchBondSnapshots(Heap* heap);
  void dispatchBondSnapshotsJIT(Heap* heap);
  void callOnTransaction(Heap* heap);
  void callOnTransactionJIT(Heap* heap);
  void updateLatestFromQuote(const ReadyBondQuote& ready);
  // Every bond traded in the step takes the price and values of its own last trade.
  void updateLatestFromTrades();
  // The snapshot indicator's row of the message just filled.
  ConstantPtr feedSnapshotIndicator(Heap* heap, const std::string& symbol, long long time);

  // ---- analytics and portfolio values (bond_valuation.cpp) -----------------------------------------
  // bondDuration declares the 10-to-11-argument form.
  bool tenArgumentAnalytics() const;
  // True when the three analytics are the engine's builtins in their ten-argument form,
  // so the day end may measure bonds through analyticsCache with the same numbers.
  bool builtinAnalytics() const;
  // The arguments of the analytics builtins for the bonds at their yields, as of the
  // current trade date: one element per bond (NaN and infinite yields as the DOUBLE null).
  std::vector<ConstantPtr> analyticsArguments(const std::vector<const BondReference*>& references,
                                              const std::vector<double>& yields) const;
  // Duration and convexity (and the dirty price) of the bonds of `arguments`: one call of
  // each builtin for them all.
  void computeDurationConvexity(Heap* heap, const std::vector<ConstantPtr>& arguments, std::vector<double>& duration,
                                std::vector<double>& convexity);
  void computeDirtyPrice(Heap* heap, const std::vector<ConstantPtr>& arguments, std::vector<double>& dirty);
  // The measures of the bonds `symbols` (each with a book): last price and yield, accrued
  // interest and full price (the CFETS accrual and bondDirtyPrice, or a Shanghai bond's
  // latest values), duration, convexity and DV01.
  void measureBonds(Heap* heap, const std::vector<BondValuationInput>& bonds, std::vector<BondMeasures>& measures);
  BondPortfolioValues computeBondPortfolioValues(bool realTime);
  // The portfolio row: the day-end row, or the real-time answer (a dictionary with
  // `asDictionary`, else one-row columns).
  void writeBondPortfolioRow(bool realTime, bool asDictionary);
  ConstantPtr computeRealTimeTotalPortfolios() override;
  double getNetValue() override;

  // ---- orders (bond_orders.cpp) -----------------------------------------------------------------
  ConstantPtr submitUserOrder(Heap* heap, const std::string& label, const ConstantPtr& message, int algoOrderType,
                              const std::string& account) override;
  // Quotation-only matching: every order fills at once at its price or the last price.
  void checkOrder(Heap* heap, std::vector<UserOrderInfo>& orders);
  // One order checked against cash and closable quantity, reserved and sent on.
  void admitOrder(Heap* heap, UserOrderInfo& order);
  void reportRejectedBondOrder(Heap* heap, UserOrderInfo& order, const std::string& reason);
  double computeTotalFee(const UserOrderInfo& order) override;
  DictionaryPtr openOrderToDictionary(long long orderId, const UserOrderInfo& order) const;
  // An amount with six decimals ("%f"), whatever the process locale.
  static std::string cashText(double value);

  // ---- fills (bond_fills.cpp) -----------------------------------------------------------------
  void onMatchResult(std::vector<ConstantPtr>& columns);
  void processMatchResults(Heap* heap);
  void bookMatchResult(Heap* heap, const MatchResultRow& result, UserOrderInfo& order);
  // The real-time position and portfolio rows of `symbol` after a change.
  void appendRealTimeRows(Heap* heap, const std::string& symbol);

  // ---- positions and the day (bond_positions.cpp) --------------------------------------------------
  void loadSecurityReference(const TablePtr& table);
  // The book of `symbol`, made from its reference data; "[PLUGIN::BACKTEST] There is no
  // security reference data for symbol <s>." without any.
  BondPositionBook& getOrCreatePosition(std::string_view symbol);
  BondPositionBook* findPosition(std::string_view symbol);
  void setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice, bool payWithCash,
                       bool lastDay) override;
  // The plugin function updatePosition: buys `qty` (> 0) or sells -qty at `price` (the last
  // price when 0) at once, outside backtest mode; the id of the order it books.
  ConstantPtr updatePosition(Heap* heap, const std::string& symbol, long long qty, double price);
  void updateAllDates(int day) override;
  void handleAfterTrade(Heap* heap, bool manual) override;
  void writeDailyPositions(Heap* heap);
  // Room in the daily position table for `rows` more rows before they are appended.
  void reserveDailyPositionRows(INDEX rows);
  // The slots of every book, those of books made since the last call added.
  std::vector<BondBookSlots>& syncBookSlots();
  // The last price and latest values of the book at `place` in `positions`, through its
  // slots; the errors of getLastPrice and getLatestQuote(symbol, true) when absent.
  double bookLastPrice(size_t place);
  const double* bookLastPriceIfAny(size_t place);  // null when the bond has no price yet
  const BondLatestQuote& bookLatestQuote(size_t place);

  // ---- results (bond_results.cpp) ---------------------------------------------------------------
  // The valuation input of `symbol` (a bond with a book), found by its symbol.
  BondValuationInput valuationInput(const std::string& symbol);
  // The position rows of `bonds` valued at their last prices, the analytics called once
  // for them all. The rows' symbols are views of the inputs' symbols.
  void valuePositions(Heap* heap, const std::vector<BondValuationInput>& bonds, bool asDictionary,
                      std::vector<PositionRow>& rows);
  void valuePosition(Heap* heap, const std::string& symbol, bool asDictionary, PositionRow& row);
  ConstantPtr getPosition(Heap* heap, const std::string& symbol) override;
  ConstantPtr getPositionJIT(Heap* heap, const std::string& symbol) override;
  ConstantPtr getOpenOrders(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                            const std::string& label, bool withQueuePosition) override;
  ConstantPtr getReturnSummary(Heap* heap) override;

  // ---- state -------------------------------------------------------------------------------------
  BondQuotationSource quotationSource;
  DictMsgInstances rowMessages;      // the step's Shanghai exchange trades (script strategies)
  JITMsgInstances transactionJITMessages;  // the same for compiled strategies
  OrderedStringMap<BondLatestQuote> latestQuotes;
  OrderedStringMap<BondReference> bondReferences;
  OrderedStringMap<std::unique_ptr<BondPositionBook>> positions;
  XshgBondQuoteBook pendingQuotes;
  bool levelsPending = false;
  BondQuotationColumns messageColumns;
  FunctionDefPtr durationFunction;
  FunctionDefPtr convexityFunction;
  FunctionDefPtr dirtyPriceFunction;
  BondAnalyticsCache analyticsCache;
  BondTradeRow currentRow;                  // the last trade row
  OrderedStringMap<BondTradeRow> lastTrades;  // the last trade row of each bond
  std::vector<std::string> tradedSymbols;     // the bonds traded this step: the first tradedCount
  size_t tradedCount = 0;
  MatchingEnginePlugin::XBondQuote matchQuote;
  BondLevelScratch levelBuffers;
  TablePtr currentQuotation;     // the table being appended
  TablePtr transactionInput;     // the step's trade rows for a transaction indicator
  VectorPtr transactionRows = Util::createIndexVector(0, 0);  // trade rows of the batch being fed
  JITMessageCollector barCollector;  // compiled bars by symbol, kept between deliveries
  BondJITObjects jitObjects;
  double initialPositionValue = 0;

 private:
  void checkConfiguration();
  void buildCompiledObjects();
  void createSimulator(Heap* heap);
  void resolveAnalyticsFunctions(Heap* heap);
  // The symbol of batch slot `slot`; false when the universe leaves the row out.
  bool admitRow(int slot, std::string_view& symbol);
  std::string symbolScratch_;
  BondLevelRecord levelScratch_[2];  // the bid and ask level of the quote row being read
  StepPlaces cfetsLatestPlaces_;  // latestQuotes places of the CFETS rows of a timestamp
  std::vector<BondBookSlots> bookSlots_;  // one per book of `positions`, in its order
  size_t heldAtDayEnd_ = 0;               // the books held at the last day end
  // The day end's scratch, kept from day to day.
  std::vector<size_t> heldPlaces_;
  std::vector<BondValuationInput> heldBonds_;
  std::vector<BondMeasures> measures_;
  std::vector<PositionRow> positionRows_;
  std::vector<VectorPtr> dayColumns_;
  std::vector<size_t> symbolColumnPlaces_;  // the books whose symbols dayColumns_[0] holds
  std::vector<ConstantPtr> dayValues_, portfolioValues_;  // the lists the day's table rows are appended from
  RowsInPlace dayRowsInPlace_;  // what the daily position table and the day's rows written into it exchange
  int lastQuotationDate_ = INT_MIN;  // see noteLastQuotationDate
};

}  // namespace vlm::BacktestPlugin
