// The stock backtest engine: Shanghai and Shenzhen equities traded against the
// matching-engine simulator. Tick data (data types 0, 5 and 6) drives one simulator per
// exchange, bars and snapshots (1 to 4) a single one. The engine checks the strategy's
// orders against cash and closable shares, freezes what an order needs, books the
// simulator's fills into cash, fees, realized profit and one position book per symbol,
// settles each day, and applies dividends, bonus shares and allotments on their dates.
//
// There is no thread of its own: every operation runs on the thread of the plugin call
// that holds the engine lock, and the simulators report their results synchronously.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/plugin_bases/quotation/quotation_handler.h"
#include "plugins/backtest/accounts/stock_position_book.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/ordered_symbol_map.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_quote.h"

namespace vlm::BacktestPlugin {

using StockPositions = OrderedSymbolMap<std::unique_ptr<StockPositionBook>>;

class StockBacktestEngine : public BacktestEngine {
 public:
  // Builds the base, the quotation layouts of the data type, the order-input table, the
  // result layouts, the compiled context (compiled strategies) and the simulators.
  StockBacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config);
  ~StockBacktestEngine() override;

  // The base checks; then the compiled callbacks are resolved (compiled strategies) and
  // initialize runs at once, with subscribeIndicator allowed only inside it.
  void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& context) override;
  // The compiled context instance of a compiled strategy, else the context dictionary.
  ConstantPtr getContextDict() override;
  void cacheDataFromSource() override;
  void clearDataSource() override;

  // ---- dividends and previous close prices --------------------------------------------------
  // Applies the configured corporate actions to the held positions: the record date of
  // `day` (0: the day before the current trade date), and the ex, pay and listing dates of
  // the current trade date.
  void handleStockDiviend(int day) override;
  // Hands the previous close prices of `day` to the Shenzhen tick simulator (when the
  // configuration has a previous-close table). A day the table lacks fails with
  // "[PLUGIN::BACKTEST] Can't get previous price of day <date>." when `mustExist`, else
  // is skipped (an append that continues a day already under way).
  void setPrevClosePrices(Heap* heap, int day, bool mustExist = true);

  // ---- orders ------------------------------------------------------------------------------
  static constexpr double MINIMUM_FEE = 5.0;  // per transaction, with enableMinimumPerTransactionFee
  // cash - frozenCash + pnl - margin.
  double availableCash() const;
  // `fee` raised to the minimum per transaction when the configuration asks for one.
  double minimumFee(double fee) const;
  // The fee of the order's cumulative traded value.
  double computeTotalFee(const UserOrderInfo& order) override;
  // commission (plus tax for closing directions 3 and 4) of `value`, raised to the
  // minimum per transaction when configured.
  double tradeFee(double value, int direction) const;
  // The closable quantity of a closing direction (3: long shares, 4: short shares).
  long long closableQuantity(const StockPositionBook& book, int direction) const;
  // The order-admission checks of an opening order valued at `price` (order type 5: the
  // order's own price): the cash it needs, or a refusal text.
  bool checkOpeningCash(const UserOrderInfo& order, double price, double& need, std::string& refusal) const;
  // The checks of a closing order: a refusal text, or the quantity to freeze.
  bool checkClosingPosition(const UserOrderInfo& order, bool algorithm, std::string& refusal);

  // The position book of `symbol`; null when the symbol was never held.
  StockPositionBook* findPosition(std::string_view symbol) { return positionBook(symbol); }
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
  double totalFee = 0;
  double realizedPnl = 0;
  // Batches of simulator results (one entry per column) waiting to be booked.
  std::vector<std::vector<ConstantPtr>> pendingMatchResults;

 private:
  StockPositionBook* positionBook(std::string_view symbol);
  void setupQuotationSchemas(Heap* heap);
  void buildContextClass();
  void createSimulators(Heap* heap);
  // A batch of results the simulator reported.
  void onMatchResult(std::vector<ConstantPtr>& columns);
};

}  // namespace vlm::BacktestPlugin
