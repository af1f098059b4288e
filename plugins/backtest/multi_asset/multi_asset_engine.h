// The multi-asset backtest engine: one strategy trading stocks, futures and options
// together. It holds up to three complete account engines (sub-engines) — a stock, a
// futures and an option engine, one per asset type that has cash — keyed by strategy
// group (0 stock, 2 futures, 3 option) and always visited in that order. The accounts
// are separate (one cash amount each) or one shared cash account. The engine routes
// every order, query and quotation row to the sub-engine of its asset type, sums the
// accounts into the strategy's total portfolio, and shares one context dictionary with
// every sub-engine so that all callbacks see the same strategy state. It trades nothing
// itself and has no simulator of its own.
//
// Before an option lot is closed by an exercise, the option sub-engine asks this engine
// (its exercise gate) whether the futures account can carry the futures positions the
// exercise opens; a refused exercise changes nothing.
#pragma once

#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/engine_lock.h"
#include "plugins/backtest/core/strategy_portfolios.h"
#include "plugins/backtest/multi_asset/multi_asset_account_state.h"

namespace vlm::BacktestPlugin {

class FutureBacktestEngine;
class OptionBacktestEngine;
class MultiAssetQuotationInput;
struct ExercisePlan;

// The strategy group of an account string: "stock"/"stocks" 0, "futures" 2,
// "option"/"options" 3 (exact, case-sensitive). An empty string is stock with
// `emptyIsStock`, else "[PLUGIN::BACKTEST] Argument account can't be empty."; any other
// string fails with "[PLUGIN::BACKTEST] Invalid account string <s>.".
int parseAccountString(const std::string& account, bool emptyIsStock = false);

class MultiBacktestEngine : public BacktestEngine {
 public:
  // Checks the configuration, reads the cash accounts and the security reference
  // (`securityReference`: the third creation argument, or null / VOID when none was
  // given) and builds a sub-engine for every asset type whose account has cash.
  MultiBacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                      const ConstantPtr& securityReference);
  ~MultiBacktestEngine() override;

  // ---- accounts and reference data (multi_asset_accounts.cpp, multi_asset_reference.cpp) --------
  // The account records by strategy group; sets sharesAccount (and, shared, the engine's
  // own account record).
  std::map<int, std::shared_ptr<AccountInfo>> setupAccounts(const DictionaryPtr& cash);
  // (0, VOID), (2, futures reference or VOID), (3, option reference or VOID).
  std::vector<std::pair<int, ConstantPtr>> loadSecurityReference(const ConstantPtr& reference,
                                                                 const std::vector<int>& groups);
  // The plugin function setSecurityReferenceData: the futures account only.
  void setSecurityReferenceData(const TablePtr& table, const std::string& account);

  // ---- sub-engines and forwarding (multi_asset_engine.cpp) ---------------------------------------
  // The sub-engine of `group`; "[PLUGIN::BACKTEST] <operation>: the engine of strategy
  // <stock|futures|option> doesn't exist." when there is none.
  BacktestEngine& getSubEngine(int group, const char* operation) const;
  BacktestEngine* findSubEngine(int group) const;
  ConstantPtr close(Heap* heap) override;
  void setCurrentTradeDate(int day) override;
  void setLastQuotationTime(long long time) override;
  void checkTimer(long long time) override;
  void loadInitialPositions(Heap* heap) override;
  void updateAllDates(int day) override;
  void handleStockDiviend(int day) override;
  void updateAllDatesSecurityReferenceData(int day) override;
  void dailyHook(int day) override;
  double getNetValue() override;
  ConstantPtr makeVoid() const;

  // ---- queries (multi_asset_queries.cpp) ----------------------------------------------------------
  ConstantPtr getPosition(Heap* heap, const std::string& symbol, const std::string& account);
  ConstantPtr getOpenOrders(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                            const std::string& label, bool outputQueuePosition, const std::string& account);
  ConstantPtr getLastPrice(const std::string& symbol, const std::string& account);
  ConstantPtr getAvailableCash(const std::string& account);
  ConstantPtr getTodayPnl(const std::string& symbol, const std::string& account) override;
  // Every account's rows (stock first) when `account` is empty, else that account's.
  TablePtr getDailyPosition(const std::string& symbol, const std::string& account);
  TablePtr getTradeDetails(Heap* heap, const std::string& account);
  void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& stock, const RealTimeOutputTables& futures,
                              const RealTimeOutputTables& option);

  // ---- orders (multi_asset_orders.cpp) ------------------------------------------------------------
  ConstantPtr submitUserOrder(Heap* heap, const std::string& label, const ConstantPtr& message, int algoOrderType,
                              const std::string& assetType) override;
  // Checks and completes the 12-element order tuple in place; the account's group.
  int submitOrder(const ConstantPtr& message, const std::string& assetType);
  ConstantPtr cancelOrder(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                          const std::string& label, const std::string& account);
  void setPosition(const std::string& symbol, long long qty, double price, double lastPrice,
                   const std::string& account);
  // The check the option sub-engine runs before it books an exercise: a refusal text when
  // the futures account is missing or cannot pay for the positions the exercise opens.
  std::optional<std::string> checkExercise(const ExercisePlan& plan) const;

  // ---- total portfolios (multi_asset_portfolios.cpp) ---------------------------------------------
  // `account`: an account string or "strategy".
  ConstantPtr getTotalPortfolios(const std::string& account);
  // Fills one row of the portfolio record from the accounts' figures (shared cash account;
  // the day end's account rows). `previous` receives realizedPnl, totalMarketValue,
  // floatingPnl and the short-option profit of an account row.
  void getAccountTotalPortfolios(const std::string& account, bool daily, bool dictionary, double* previous);
  // Fills the strategy row from summed account figures (separate accounts).
  void fillStrategyPortfolioRow(const StrategyPortfoliosData& sums, bool dictionary, bool realTime);
  // Every account's figures added up, in group order.
  StrategyPortfoliosData sumAccounts() const;

  // ---- callbacks (multi_asset_callbacks.cpp) ------------------------------------------------------
  void setCallbacks(Heap* heap, StrategyCallbacks& callbacks, const DictionaryPtr& context) override;

  // ---- quotation input, indicators, day end and results (multi_asset_input_hooks.cpp,
  // multi_asset_day_end.cpp, multi_asset_results.cpp) --------------------------------------------
  void appendQuotationDict(Heap* heap, const DictionaryPtr& msg) override;
  // The last step reaches the callbacks through the multi-asset delivery, then the day
  // ends and finalize runs.
  void appendEndMarker(Heap* heap) override;
  void setDataSource(Heap* heap, const TablePtr& quotation) override;
  void cacheDataFromSource() override;
  void clearDataSource() override;
  void updateSnapshotQuotation(Heap* heap, long long& start, long long end, long long timestamp, bool barClosed,
                               bool deferCallback, long long barTime) override;
  void updateBarQuotation(Heap* heap, const TablePtr& quotation, long long& start, long long end,
                          bool deferCallback) override;
  void subscribeIndicator(Heap* heap, const std::string& kind, const ConstantPtr& metrics,
                          const std::string& account) override;
  void subscribeIndicatorImpl(Heap* heap, const TablePtr& quotation) override;
  TablePtr genIndicatorColumns(const std::string& kind, const std::string& account);
  // The day end: every account's after-trade step (option exercises into the futures
  // account), afterTrading once, each account's settlement, the strategy's daily row.
  void handleAfterTrade(Heap* heap, bool manual) override;
  ConstantPtr getDailyTotalPortfolios(Heap* heap, const std::string& account) override;
  ConstantPtr getReturnSummary(Heap* heap, const std::string& account);
  // The quotation input, made on first use.
  MultiAssetQuotationInput& quotationInput();
  std::shared_ptr<MultiAssetQuotationInput> quotationInput_;

  // ---- state --------------------------------------------------------------------------------------
  std::map<int, BacktestEnginePtr> subEngines;  // by strategy group; owns the sub-engines
  // The sub-engines in group order, for the steps that visit every one of them at each row.
  std::vector<BacktestEngine*> subEngineList;
  BacktestEngine* stockEngine = nullptr;
  FutureBacktestEngine* futuresEngine = nullptr;
  OptionBacktestEngine* optionEngine = nullptr;
  // Per account: the "snapshot" (first) and "kline" (second) indicator subscriptions.
  std::map<int, std::pair<IndicatorSpec, IndicatorSpec>> indicatorSpecs;
  // The real-time output tables given to each account by setRealTimeOutputTable.
  std::map<int, RealTimeOutputTables> accountOutputTables;
  // Set when quotation rows of the group have reached its sub-engine (keys 0, 2, 3, 4).
  std::map<int, bool> assetDataReceived;
  // The group (2 or 3) of every futures and option symbol of the reference data.
  std::unordered_map<std::string, int> symbolStrategyGroups;
  MultiQuotationSource unifiedSource;
  IndicatorSpec indicatorInputSpec;
  FunctionDefPtr unionAllFunction;
  std::vector<ConstantPtr> dailyPositionColumns;  // 13 reused entries
  TablePtr dailyPositionTable;                    // empty, the 13 daily-position columns
  TablePtr returnSummaryTable;                    // empty: assetType + the return summary
  std::vector<ConstantPtr> finalizeArgs;
  long long nextTimestamp = INT64_MAX;
  std::map<int, AccountQuotationState> accountStates;  // separate quotation input only
  QuotationColumns indicatorColumns;
  IndicatorQuotationSource indicatorSource;
  DictMsgInstances indicatorMessages;
  DictionaryPtr messageDict;
  DictionaryPtr indicatorDict;
  // The values kept from each account's last daily row (the daily account rows are
  // portfolioSchema.accountPortfolioTables): realizedPnl, totalMarketValue, floatingPnl, short-option pnl.
  std::map<int, std::array<double, 4>> accountPreviousValues;
  // The default value of each order-tuple position, made at its first use.
  std::array<ConstantPtr, 12> orderTupleDefaults;

 private:
  void checkConfig() const;
  void buildSubEngines(Heap* heap, const ConstantPtr& securityReference);
  void checkDataType();
  // Adds the account's rows to `result`, the asset type column holding `name`.
  void appendAccountRows(const TablePtr& result, const TablePtr& rows, const std::string& name);
  // Appends the rows of `rows` to args[0] by column name ("unionAll"), filling the null
  // cells of column `column` with `name`.
  void unionAccountRows(Heap* heap, std::vector<ConstantPtr>& args, const TablePtr& rows, const std::string& name, int column);
};

}  // namespace vlm::BacktestPlugin
