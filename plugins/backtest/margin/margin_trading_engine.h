// The margin-trading (security credit account) backtest engine: one credit account on
// Shanghai stocks, with cash, a line of credit and, per symbol, a collateral position
// (bought with own cash), a margin-buy position (bought with borrowed money) and a
// securities-lending position (borrowed shares sold short). Orders are checked against
// eligibility by date, cash, the margin guarantee balance, the credit line and the
// concentration limits of the account's guarantee-ratio bracket, then matched by one
// Shanghai stock simulator (snapshots or bars) or, with quotation-only matching, filled at
// once. The day end charges interest and lending fees per calendar day (a 360-day year),
// writes the daily position and total-portfolio rows, and a guarantee ratio below the
// margin call line ends the run.
//
// There is no thread of its own: every operation runs on the thread of the plugin call
// that holds the engine lock, and the simulator reports its results synchronously.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/values/containers.h"
#include "plugins/backtest/accounts/margin_secu_position_book.h"
#include "plugins/backtest/accounts/margin_trading_position_book.h"
#include "plugins/backtest/accounts/secu_lending_position_book.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/quotation/jit_message_collector.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_quote.h"

namespace vlm::BacktestPlugin {

// Books by symbol, in the order the symbols were first booked.
using CollateralBooks = OrderedStringMap<std::unique_ptr<MarginSecuPositionBook>>;
using MarginBuyBooks = OrderedStringMap<std::unique_ptr<MarginTradingPositionBook>>;
using LendingBooks = OrderedStringMap<std::unique_ptr<SecuLendingPositionBook>>;
// Symbol -> the INT day numbers on which a right holds; dates are only ever added.
using EligibleDates = std::unordered_map<std::string, std::unordered_set<int>>;

// An initial ("bottom") position kept unchanged for the whole run beside the books, with
// its dividends and financing costs.
struct BottomPositionRecord {
  long long quantity = 0;
  double markPrice = 0;  // the last price the record was marked at
  double costPrice = 0;
  double pendingCashDividend = 0;
  double recordPrice = 0;
  double pendingAllotmentPayment = 0;
  long long bonusShares = 0;
};
using BottomRecords = OrderedStringMap<BottomPositionRecord>;

// One valuation of the account: the values of a total-portfolio row, by column.
struct MarginAccountValues {
  enum : int {
    LINE_OF_CREDIT = 0, AVAILABLE_CASH, LAST_DAY_MARGIN_DEBT, LAST_DAY_SECU_LENDING_DEBT, MARGIN_SECU_MARKET_VALUE,
    MARGIN_DEBT, SECU_LENDING_SELL_VALUE, MARGIN_BALANCE, SECU_LENDING_DEBT, FINANCIAL_FEE, SECU_LENDING_FEE,
    MAINTENANCE_MARGIN, AVAILABLE_MARGIN_BALANCE, TOTAL_MARKET_VALUE, TOTAL_EQUITY, NET_VALUE, TOTAL_RETURN, YIELD,
    PNL, BOTTOM_NET_VALUE, COUNT
  };
  double values[COUNT] = {};
  double& operator[](int i) { return values[i]; }
  double operator[](int i) const { return values[i]; }
};

// The kinds of position the position queries answer for.
enum class MarginPositionKind : int { COLLATERAL = 0, MARGIN_BUY = 1, LENDING = 2 };

class MarginTradingEngine : public BacktestEngine {
 public:
  // Builds the base, the credit-account reference data of `securityReferenceTable`, the
  // quotation layout of the data type, the order input, the trading calendar, the
  // simulator and, for compiled strategies, the compiled classes. Refuses data types
  // other than 1, 3 and 4 and queue positions.
  MarginTradingEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                      const TablePtr& securityReferenceTable);
  ~MarginTradingEngine() override;

  // ---- callbacks, subscriptions, close (margin_engine_construction.cpp) ------------------------
  void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& context) override;
  void subscribeIndicatorImpl(Heap* heap, const TablePtr& quotation) override;
  ConstantPtr close(Heap* heap) override;

  // ---- reference data (margin_reference_data.cpp) ------------------------------------------------
  // Rows of the ten-column reference layout (checked by the caller) added by symbol and
  // date; true flags add their dates, false flags remove none.
  void setSecurityReferenceData(const TablePtr& table);
  bool isEligible(const EligibleDates& dates, const std::string& symbol) const;
  // The symbol's tradingMargin (forMarginBuy) or lendingMargin on `date`.
  double getMarginRatios(const std::string& symbol, int date, bool forMarginBuy) const;

  // ---- quotations (margin_quotation_flow.cpp) -------------------------------------------------------
  void appendQuotationMsg(Heap* heap, const TablePtr& quotation) override;
  void setDataSource(Heap* heap, const TablePtr& quotation) override;
  void cacheDataFromSource() override;
  void clearDataSource() override;
  void updateSnapshotQuotation(Heap* heap, long long& start, long long end, long long timestamp, bool barClosed,
                               bool deferCallback, long long barTime) override;
  void updateBarQuotation(Heap* heap, const TablePtr& quotation, long long& start, long long end,
                          bool deferCallback) override;
  // Every book rolls over to a new trading day.
  void updateAllDates(int day) override;
  // Every book takes the ratios of `day`.
  void updateAllDatesSecurityReferenceData(int day) override;

  // ---- the account (margin_account.cpp) -------------------------------------------------------------
  // Cash less the books' owed amounts, as a DOUBLE (null when not finite).
  ConstantPtr getAvailableCash() override;
  double getNetValue() override;
  double computeTotalFee(const UserOrderInfo& order) override;
  // The fee rate of a direction's trades: commission for buys (1, 3, 8), commission and
  // tax for sales (2, 4, 6) and repayments (5).
  double feeRate(int direction) const;
  // Cash less the books' owed amounts, plus the lending surplus when asked.
  double computeAvailableCash(bool includeSurplus) const;
  // Margin debts, frozen amounts, interest, lending debts at the last price and fees.
  double totalDebt() const;
  double totalLongMarketValue() const;
  double positionsNetValue() const;
  // Assets over debts; 1000 when there are no debts.
  double computeGuaranteeRatio() const;
  double computeMarginGuaranteeBalance() const;
  // The guarantee ratio, or (below the margin call line) the end of the run: the day end,
  // finalize, then "[PLUGIN::BACKTEST] maintenanceMargin is ..., which is less than margin
  // call line ... at <date>.".
  double checkMarginCall(Heap* heap);
  void computeAccountValues(MarginAccountValues& out, bool realTime);
  // One total-portfolio row into the result record (realTime false: the day-end row with
  // its side effects; true: the real-time row or dictionary).
  void appendPortfolioRow(bool realTime, bool dictionaryForm);
  ConstantPtr computeRealTimeTotalPortfolios() override;
  // Cash the open orders hold frozen.
  double frozenOrderCash() const;
  // The lending surplus and the cash dividends recorded but not yet paid.
  double frozenFunds() const;
  double lastPriceOf(std::string_view symbol) const { return getLastPrice(symbol, lastPrices); }
  // The last price of a book's symbol; 0 for a book that holds nothing (every value it
  // enters is a quantity times it), so a book never priced needs no price.
  double markOf(const std::string& symbol, const MarginSecuPositionBook& book) const;
  double markOf(const std::string& symbol, const MarginTradingPositionBook& book) const;
  double markOf(const std::string& symbol, const SecuLendingPositionBook& book) const;

  // ---- concentration limits (margin_concentration.cpp) ------------------------------------------------
  double longHoldingValue(const std::string& symbol) const;
  double computeConcentration(long long qty, double price, const std::string& symbol) const;
  double computeShortConcentration(const std::string& symbol, long long qty, double price) const;
  bool checkLongConcentration(double ratio, long long qty, double price, const std::string& symbol,
                              double& after) const;
  bool checkShortConcentration(double ratio, long long qty, double price, const std::string& symbol,
                               double& after) const;
  void checkBottomPositions(Heap* heap, const std::vector<std::string>& symbols);

  // ---- orders (margin_orders.cpp) ---------------------------------------------------------------------
  ConstantPtr submitUserOrder(Heap* heap, const std::string& label, const ConstantPtr& message, int algoOrderType,
                              const std::string& account) override;
  void rejectOrder(Heap* heap, UserOrderInfo& order, const std::string& reason);
  MarginSecuPositionBook& getOrCreateSecuPosition(const std::string& symbol);
  MarginTradingPositionBook& getOrCreateTradingPosition(const std::string& symbol);
  SecuLendingPositionBook& getOrCreateLendingPosition(const std::string& symbol);
  MarginSecuPositionBook* findSecuPosition(std::string_view symbol) const;
  MarginTradingPositionBook* findTradingPosition(std::string_view symbol) const;
  SecuLendingPositionBook* findLendingPosition(std::string_view symbol) const;

  // ---- fills (margin_trade_booking.cpp) ------------------------------------------------------------------
  void processMatchResults(Heap* heap);
  // Books one simulator result of `order`: a fill moves the books and cash, any other
  // state gives back what the order still holds.
  void applyTrade(const MatchResultRow& result, int direction, UserOrderInfo& order);
  // A fill of `qty` at `price` of an accepted order (`finalFill`: nothing of it stays open).
  void applyFill(UserOrderInfo& order, long long qty, double price, bool finalFill);
  void appendRealTimePositions(const UserOrderInfo& order);

  // ---- position queries and results (margin_results.cpp) --------------------------------------------
  ConstantPtr getMarginPosition(MarginPositionKind kind, const ConstantPtr& symbolList);
  void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& outputs) override;
  ConstantPtr getOpenOrders(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                            const std::string& label, bool includeUpdateOrderLastPosition) override;
  ConstantPtr getReturnSummary(Heap* heap) override;

  // ---- the day (margin_day_end.cpp) -------------------------------------------------------------------
  void handleAfterTrade(Heap* heap, bool manual) override;
  // One calendar day of interest, lending fees and growth of owed amounts.
  void updateInterestAndFee() override;
  void revalueAfterTrade();

  // ---- dividends and initial positions (margin_dividends.cpp, margin_initial_positions.cpp) ---------
  void handleStockDiviend(int previousTradeDate) override;
  void loadInitialPositions(Heap* heap) override;
  double computeBottomValue(bool persist);
  void accrueInterest();

  // ---- compiled callbacks (margin_compiled_callbacks.cpp) ---------------------------------------------
  void callOnSnapshotJIT(Heap* heap, const ConstantPtr& indicatorValues) override;
  void callOnBarJITDirect(Heap* heap, const TablePtr& bars);

  // ---- state ----------------------------------------------------------------------------------------
  CollateralBooks secuPositions;
  MarginBuyBooks tradingPositions;
  LendingBooks secuLendingPositions;
  double lendingSurplusFunds = 0;  // net result of closed short positions, spent first on debts
  DictionaryPtr securityReference;  // symbol -> (INT date -> row dictionary)
  EligibleDates marginableDates;
  EligibleDates marginTradingDates;
  EligibleDates secuLendingDates;
  BottomRecords bottomSecuPositions;
  BottomRecords bottomTradingPositions;
  BottomRecords bottomSecuLendingPositions;
  double bottomAccruedInterest = 0;
  double bottomPositionValue = 0;  // the account value when the initial positions were loaded
  double bottomAccumulatedValue = 0;
  double bottomDividendCash = 0;
  int dividendCursor = NO_TRADE_DATE;  // the last calendar date whose dividend steps ran
  StockQuotationSource quotationSource;
  MatchingEnginePlugin::StockSnapshotQuote snapshotQuote;
  JITMessageCollector barCollector;  // compiled bars by symbol, kept between deliveries

  // The compiled classes of compiled strategies.
  struct CompiledClasses {
    Falcore::JITOstrelInstancePtr portfolio;  // "MarginlPortfolios"
    OstrelClassPtr openOrder;                 // "MarginlOpenOrder"
    std::vector<Field> openOrderFields;
    Falcore::JITOstrelInstancePtr positions[3];  // by MarginPositionKind
    OstrelClassPtr snapshotIndicator;           // "MarginOnSnapshotIndicator"
    OstrelClassPtr barIndicator;                // "MarginOnBarIndicator"
    JITInstancePool snapshotIndicatorInstances;
    JITInstancePool barIndicatorInstances;
  } jitClasses;

 private:
  DictionaryPtr buildSecurityReference(const TablePtr& table);
  void initMarginInfoTable();
  void loadTradingCalendar(Heap* heap);
  void createSimulator(Heap* heap);
  void initJITClasses();
  void onMatchResult(std::vector<ConstantPtr>& columns);
  // Rows [cursor, target) of the quotation to the simulator, batch by batch.
  void feedRows(long long cursor, long long target);
  void readBatchSymbols();
  void feedSnapshotRows(int firstSlot, int endSlot);
  void feedBarRows(int firstSlot, int endSlot);
  // The symbol of batch slot `slot` into symbolScratch; false when the universe leaves
  // the row out.
  bool admitRow(int slot);
  // The checks and reservations of one order, by direction; an accepted order goes to the
  // simulator or is booked at once.
  void checkOrder(Heap* heap, UserOrderInfo& order);
  void checkCollateralBuy(Heap* heap, UserOrderInfo& order, double ratio);
  void checkMarginBuy(Heap* heap, UserOrderInfo& order, double ratio);
  void checkShortSell(Heap* heap, UserOrderInfo& order, double ratio);
  // The margin buy's or short sale's guarantee balance and credit line; false (the order
  // refused) when either fails.
  bool checkBorrowing(Heap* heap, UserOrderInfo& order, double price);
  // A buy's long concentration limit; false (the order refused) when it is exceeded.
  bool passesLongConcentration(Heap* heap, UserOrderInfo& order, double ratio, double price);
  void checkCollateralMarginBuyClose(Heap* heap, UserOrderInfo& order);
  void checkMarginBuyClose(Heap* heap, UserOrderInfo& order);
  void checkLendingClose(Heap* heap, UserOrderInfo& order);
  void checkRepay(Heap* heap, UserOrderInfo& order);
  void checkClosePositions(Heap* heap, UserOrderInfo& order);
  // An accepted order with its reservation made: to the simulator, or booked at once.
  void dispatchAccepted(Heap* heap, UserOrderInfo& order);
  void bookRepayment(Heap* heap, UserOrderInfo& order);
  void bookDirectReturn(Heap* heap, UserOrderInfo& order);
  double orderPrice(const UserOrderInfo& order) const;
  // Cash below zero after an operation becomes the owed amount of `book`.
  void moveShortfallToOwed(MarginPositionBase& book);
  // The dividend steps of calendar date `day` (record steps of `recordDay`).
  void dividendsOfDay(int recordDay, int day);

  std::string symbolScratch;
};

}  // namespace vlm::BacktestPlugin
