// The cryptocurrency backtest engine: one strategy over three accounts (spot, futures and
// option, each a CryptocurrencyEngine with its own book and simulator) on one clock. It
// reads the contract terms and funding schedule, routes each quotation row to the account
// of its contract type, settles funding and the trading days of every account, routes
// orders and queries by account name, and gathers the accounts' results.
//
// Its strategy runs through a user policy shared by the three accounts; initialize runs
// once, when the engine is created, so subscriptions exist before any data.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/backtest/crypto/crypto_account.h"
#include "plugins/backtest/crypto/crypto_quotation_reader.h"

namespace vlm::BacktestPlugin {

// Makes a heap the engine's (and its accounts') current heap until the scope ends, also
// when it ends by an exception.
class EngineHeapScope {
 public:
  EngineHeapScope(BacktestEngine& engine, Heap* heap) : engine_(engine) { engine_.pushHeap(heap); }
  ~EngineHeapScope() { engine_.popHeap(); }
  EngineHeapScope(const EngineHeapScope&) = delete;
  EngineHeapScope& operator=(const EngineHeapScope&) = delete;

 private:
  BacktestEngine& engine_;
};

enum CryptoContractType : int { SPOT_CONTRACT = 0, FUTURES_CONTRACT = 1, PERPETUAL_CONTRACT = 2, OPTION_CONTRACT = 3 };

class Cryptocurrency : public BacktestEngine {
 public:
  static constexpr int ACCOUNT_COUNT = 3;

  Cryptocurrency(Heap* heap, const std::string& name, const BacktestConfig& config);
  ~Cryptocurrency() override;

  // ---- creation (cryptocurrency.cpp) ---------------------------------------------------------
  // The contract terms of the security table and the configuration's "fundingRate" table.
  void setSecurityInfo(const TablePtr& securityInfo);
  // Checks the market-data callback of the data type, reads each account's cash from the
  // configuration's "cash" dictionary and gives every account the strategy's policy.
  void setCallbacks(CallbackMap& callbacks);
  // The accounts an account name selects: all three for "", else the named one;
  // IllegalArgumentException("getAccount", "[PLUGIN::BACKTEST] unknown accountType: <name>").
  std::vector<CryptocurrencyEngine*> getAccount(const std::string& accountName);
  // Stops the accounts' simulators (the policy's indicator engines go with the engine).
  ConstantPtr close(Heap* heap) override;

  // ---- quotations and the clock (cryptocurrency_clock.cpp) ------------------------------------
  void appendQuotationMsg(Heap* heap, const TablePtr& quotation) override;
  // The end of the data: the pending rows, then every account's expiry, settlement and
  // finish, then finalize.
  void appendEndMarker(Heap* heap) override;
  void finishData();

  // ---- orders, subscriptions, outputs (cryptocurrency_requests.cpp) ----------------------------
  ConstantPtr submitOrder(const std::string& accountType, const std::string& label, const ConstantPtr& msg);
  void cancelOrder(const std::string& accountType, const std::string& label, const std::vector<long long>& orderIds,
                   const std::string& symbol);
  void accountSubscribeIndicator(const std::string& marketDataType, const ConstantPtr& indicators,
                                 const std::string& contractTypeName);
  TablePtr genCryptoIndicatorColumns(Heap* heap, const std::string& marketDataType, const std::string& accountType);
  void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& spot, const RealTimeOutputTables& futures,
                              const RealTimeOutputTables& option);

  // ---- results (cryptocurrency_results.cpp) -----------------------------------------------------
  ConstantPtr getPosition(const std::string& accountType, const std::string& symbol);
  ConstantPtr getEquity(const std::string& accountType);
  TablePtr getDailyPosition(const std::string& accountType);
  TablePtr getTradeDetails(const std::string& accountType);
  TablePtr getDailyTotalPortfolios(const std::string& accountType);
  TablePtr getReturnSummary(const std::string& accountType);

  // ---- state ------------------------------------------------------------------------------------
  bool prepared = false;
  std::map<std::string, int> accountIndexByName{{"spot", 0}, {"futures", 1}, {"option", 2}};
  std::map<std::string, int> contractTypeByName{{"spot", 0}, {"futures", 1}, {"perp", 2}, {"option", 3}};
  std::map<int, int> accountByContractType{{0, 0}, {1, 1}, {2, 1}, {3, 2}};
  std::string defaultAccountName = "spot";
  std::array<CryptocurrencyEngine, ACCOUNT_COUNT> accounts;
  std::vector<int> pendingRows;
  long long nextOrderId = 1;
  int startDate = 0;
  int endDate = 0;
  int tradeDate = NO_TRADE_DATE;
  long long currentTimestamp = NO_QUOTATION_TIME;
  int quoteMode = 3;
  CryptoQuotationReader quotation;
  TableSpec positionSpec;
  TableSpec dailyPositionSpec;
  TableSpec orderSpec;
  TableSpec tradeSpec;
  TableSpec equitySpec;
  Falcore::JITOstrelInstancePtr positionInstance;
  Falcore::JITOstrelInstancePtr equityInstance;
  std::unique_ptr<DecimalResultRow> positionRow;  // getPosition's dictionary of one symbol
  std::unordered_map<std::string, std::vector<FundingEntry>> fundingSchedule;

 private:
  // The account of a contract type; an unknown one writes "unknown contract type: <n>" to
  // the log and fails with "[PLUGIN::BACKTEST] unknown contract type: <n>".
  CryptocurrencyEngine& accountOfContract(int contractType);
  // The first table: the simulators, the indicator engines, the end of subscriptions.
  void prepareFirstTable(const TablePtr& table);
  void appendSnapshot();
  void appendBars();
  // A row inside the window: a time of 0, a null or early time (checkTradingDayRowTime)
  // and a trading day before the current one are refused.
  void checkRowTime(std::string_view symbol, int tradingDay, long long time, const char* column) const;
  // A new trading day: the previous one settled on every account, then the new date set
  // and beforeTrading called.
  void startTradingDay(int day, bool settlePrevious);
  // A new quotation time: the policy's clock, the stop check and every account's funding.
  void advanceTime(long long time);
  void flushSnapshots();
  void flushBars();
  // Hands the pending rows to the policy without a callback; they reach the strategy with
  // the next message.
  void handOverPendingRows(bool isBar);
  void addPendingRowsToPolicy(bool isBar);
  // The message pool of script strategies receiving dictionaries; null for the others.
  DictMsgInstances* messagePool(bool isBar);
  void endOfData();

  bool rowsHandedOver = false;  // rows kept by the policy wait for the next callback
  VectorPtr messageRows = Util::createIndexVector(0, 0);  // the rows of the next message
  BacktestConfig accountConfig;  // the configuration the accounts were made with
};

}  // namespace vlm::BacktestPlugin
