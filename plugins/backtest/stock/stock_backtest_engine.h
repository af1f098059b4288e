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
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/plugin_bases/quotation/quotation_handler.h"
#include "plugins/backtest/accounts/stock_position_book.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/quotation/jit_message_collector.h"
#include "plugins/backtest/quotation/quotation_source.h"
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
  // Rows [cursor, target) of the quotation to the simulator (fetching batches as needed);
  // returns `feedOnly`.
  bool feedWindowToSimulator(Heap* heap, long long cursor, long long target, bool feedOnly);
  // Slots [firstSlot, endSlot) of the cached batch to the simulator, by data type.
  void feedQuotationRow(Heap* heap, int firstSlot, int endSlot);
  void updateQuoteFromSnapshotRowOwn(Heap* heap, int firstSlot, int endSlot);
  void updateQuoteFromBarRowOwn(Heap* heap, int firstSlot, int endSlot);
  void updateQuoteFromTickRow(Heap* heap, int firstSlot, int endSlot);
  void callOnBarJIT(Heap* heap, const TablePtr& bars, const ConstantPtr& indicatorValues) override;
  void callOnSnapshotJIT(Heap* heap, const ConstantPtr& indicatorValues) override;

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

  // ---- state ---------------------------------------------------------------------------------
  long long lastFrequencyBucket = 0;
  std::unordered_set<std::string> xshgIntervalSymbols;
  std::unordered_set<std::string> xsheIntervalSymbols;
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
  void fireAlgoOrdersAndCancel(Heap* heap, long long time, double price);
  void setSymbolLimitPrices(int slot);
  void freezeClosingQuantity(UserOrderInfo& order);
  static std::string cashRefusal(double available);
  static std::string setPositionCashRefusal(double available);

  std::string symbolScratch;  // the symbol of the row being fed
  JITMessageCollector barCollector;  // compiled bars by symbol, kept between deliveries
};

}  // namespace vlm::BacktestPlugin
