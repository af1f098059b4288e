// One account of a cryptocurrency backtest (spot, futures or option): a backtest engine
// with its own decimal book, its own simulator, its open orders, order history, daily
// records and real-time output tables. The Cryptocurrency engine owns three of them,
// drives their clock and routes orders and quotations to them; everything runs on the
// thread that holds the owner's lock.
//
// Order events come back from the simulator through the account's trade table. They are
// queued while the account is inside a simulator call and applied, row by row with their
// callbacks, as soon as that call returns, so that a callback may submit or cancel orders
// without re-entering the simulator while it is writing its results.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plugins/backtest/accounts/security_manager.h"
#include "plugins/backtest/common/decimal_result_rows.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/crypto/crypto_order.h"
#include "plugins/backtest/crypto/crypto_quote_rows.h"
#include "plugins/backtest/quotation/table_spec.h"
#include "plugins/matching_engine/crypto/crypto_quotes.h"

namespace vlm::BacktestPlugin {

// Zero, the value a default decimal128 holds.
inline const decimal128 kZero;

enum CryptoAccountType : int { SPOT_ACCOUNT = 0, FUTURES_ACCOUNT = 1, OPTION_ACCOUNT = 2 };

// The figures of one account at one moment.
struct AccountPortfolio {
  decimal128 margin;
  decimal128 floatingPnl;
  decimal128 realizedPnl;
  decimal128 totalPnl;
  decimal128 cash;
  decimal128 marketValue;
  decimal128 totalEquity;
  decimal128 pnl;
  decimal128 totalFee;
  decimal128 totalFundingFee;
  double marginRatio = 0;
  double netValue = 0;
  double totalReturn = 0;
  double ratio = 0;
};

struct DailyAccountRecord {
  int tradeDate = 0;
  AccountPortfolio portfolio;
};

// The position of one symbol.
struct AccountPosition {
  decimal128 lastDayLongPosition, longPosition, longPositionAvgPrice, todayBuyVolume, todayBuyValue;
  decimal128 lastDayShortPosition, shortPosition, shortPositionAvgPrice, todaySellVolume, todaySellValue;
};

// One order event of the simulator, as the account applies it.
struct CryptoOrderEvent {
  long long orderId = 0;
  long long time = 0;
  decimal128 price;
  decimal128 qty;
  int status = 0;
  bool taker = false;
};

// The configuration an account gives its simulator (STRING -> DOUBLE): data type 13 for
// snapshots, 14 and 15 for minute and day bars, matching mode 2 on data type 2, and the
// account's settings.
DictionaryPtr cryptoSimulatorConfig(const BacktestConfig& config);
// The simulator's order-event columns from the account's: the eleventh becomes
// sysReceiveTime (NANOTIMESTAMP) and orderTradeFlag (INT) follows the rest.
std::vector<std::pair<std::string, int>> cryptoSimulatorOutputColumns(const std::vector<vlm::Field>& accountColumns);

// Appends the fourteen figures, in the order of the equity columns after tradeDate and
// accountType.
void pushAccountNetValue(TableRowWriter& writer, const AccountPortfolio& portfolio);

class CryptocurrencyEngine : public BacktestEngine {
 public:
  CryptocurrencyEngine();
  ~CryptocurrencyEngine() override;

  // ---- construction (crypto_account.cpp) ---------------------------------------------------
  // Configures the base and creates the book of the account type: 0 "spot" (a SpotManager,
  // no maintenance margin), 1 "futures" and 2 "option" (a FutureManager); another type
  // leaves the account without name and book.
  void createSecurityManager(Heap* heap, const std::string& engineName, const BacktestConfig& config,
                             int accountType, int quoteKind);
  void setTradeDate(int date);
  // The book's cash as a DECIMAL128 scalar of scale 8.
  ConstantPtr getAvailableCash() override;
  // The running maximum margin ratio after taking the current one into account.
  virtual double updateMaxMarginRatio();
  // Stops the simulator; nothing when there is none.
  void stopMatchEngine();
  bool isSpot() const { return accountName == "spot"; }
  SecurityManager& book() const;

  // ---- simulator and order events (crypto_account_events.cpp) ------------------------------
  // A new simulator whose order events come back to this account. Matching mode 3 is
  // refused; mode 4 becomes 3 in the account's configuration.
  MatchEnginePtr getMatchEngine(const std::string& simulatorName, const std::string& exchange,
                                const std::vector<vlm::Field>& outputColumns);
  // The trade table's callback: the batch's rows are queued (applied at once when no
  // simulator call is under way).
  void handleTradeTable(std::vector<ConstantPtr>& columns);
  // Applies one event to its open order, the book and the outputs, then calls onOrder (and
  // onTrade for a fill). Events of orders that are not open change nothing.
  void onTrade(const CryptoOrderEvent& event);
  void checkMaintenanceMargin();

  // ---- orders (crypto_account_orders.cpp) ---------------------------------------------------
  int submitOrder(long long orderId, CryptoOrder& order);
  void rejectOrder(long long orderId, CryptoOrder& order);
  TablePtr getOpenOrders(const std::vector<long long>& orderIds, const std::string& symbol,
                         const std::string& label);
  void cancelOrders(const std::vector<long long>& orderIds, const std::string& symbol, const std::string& label);
  void cancelOpenOrder(long long orderId);

  // ---- prices, funding, day end (crypto_account_clock.cpp) ----------------------------------
  // Marks the book at the row's last price and hands the snapshot to the simulator;
  // returns the book's non-zero code instead when the mark leaves the cash negative.
  int updatePrice(const CryptoSnapshotRow& row);
  // Hands the bar to the simulator, then marks the book at its close; the book's code.
  int updateBar(const CryptoBarRow& row);
  // The funding step of a new quotation time: entries before the first time are passed
  // over, those due by `time` are booked.
  void advanceTime(long long time);
  void settleDay();
  void expireOpenOrders();
  void finishAccount();
  long long startIndicatorEngines(const TablePtr& quotation);

  // ---- results and outputs (crypto_account_results.cpp) -------------------------------------
  AccountPortfolio computePortfolio() const;
  void writePositionRows(TableRowWriter& writer) const;
  // One row of the trade layout: the order's latest event, with this account's name.
  void writeTradeRow(TableRowWriter& writer, long long orderId, const CryptoOrder& order) const;
  AccountPosition getAccountPosition(const std::string& symbol) const;
  void writeDailyPositionRows(TableRowWriter& writer) const;
  void outputDailyPositions();
  void outputDailyPortfolio(int date, const AccountPortfolio& portfolio);
  void setRealTimeOutputTable(Heap* heap, const RealTimeOutputTables& tables) override;
  void outputTradeDetails(long long orderId, const CryptoOrder& order);
  void outputPositions();
  void outputPortfolio();
  void addIndicatorSubscription(const std::string& kind, const ConstantPtr& metrics);
  TablePtr genIndicatorColumns(Heap* heap, const std::string& kind) override;

  // ---- state ----------------------------------------------------------------------------------
  std::string accountName = "[no account type]";
  std::shared_ptr<SecurityManager> securityManager;
  decimal128 startingEquity;
  int tradeDate = NO_TRADE_DATE;
  long long currentTimestamp = NO_QUOTATION_TIME;
  decimal128 maintenanceMargin = decimal128::fromRaw(75000000);
  std::map<long long, CryptoOrder> openOrders;  // ascending ids: submission order
  std::set<std::string> lastSettlementSymbols;
  CryptoMessageHolder messageHolder;
  std::vector<DailyAccountRecord> dailyRecords;
  std::vector<std::pair<long long, CryptoOrder>> orderHistory;
  int quoteKind = 0;
  // Quotation kind -> (metrics, output table), until the first quotation.
  std::map<std::string, std::pair<ConstantPtr, TablePtr>> indicatorSubscriptions;
  bool tradedToday = false;
  TableSpec tradeDetailsTable;
  TableSpec positionTable;
  TableSpec dailyPositionTable;
  TableSpec portfolioTable;

 private:
  // Runs `call` into the simulator and then applies the events it reported.
  template <class Call>
  void callSimulator(Call&& call);
  // Applies the queued events in order; a nested call leaves them to the outer one. After
  // the last one, a fill that left the cash negative or a margin below the maintenance
  // level fails.
  void applyQueuedEvents();
  // The message a callback receives: the dictionary (engines made by createBacktester) or
  // the one-element list holding it.
  ConstantPtr orderMessage() const;
  ConstantPtr tradeMessage() const;
  // The earliest funding entry not yet booked, over the book's symbols.
  void refreshNextFunding();

  std::deque<CryptoOrderEvent> queuedEvents;
  int simulatorCalls = 0;       // simulator calls under way
  bool applyingEvents = false;  // applyQueuedEvents is running
  bool cashShort = false;       // an opening fill of the current batch left the cash negative
  long long nextFundingTime = 0;
  bool fundingStarted = false;
  size_t dailyPositionRowsWritten = 0;  // rows this account wrote to the .dailyPosition output
  MatchingEnginePlugin::CryptoSnapshotQuote snapshotRecord;
  MatchingEnginePlugin::CryptoBarQuote barRecord;
};

}  // namespace vlm::BacktestPlugin
