// The option backtest engine: calls and puts on futures (underlyingAssetType 1), indexes
// (2) and exchange-traded funds (3), bought and written against option snapshots or
// minute and day bars. It is built on the futures engine, whose quotation flow, position
// books, simulator bookkeeping, position rows and result queries it shares; what differs
// is money: premiums are paid and received in cash, short positions hold an
// exchange-style margin computed from the underlying's kind and price, contracts take new
// strikes and multipliers from their ex-dates, and on the last trading day positions are
// exercised (as the multi-asset engine's option account) or closed.
//
// An exercise is computed first as a plan that changes nothing (`planExercise`), then
// booked (`bookExercise`); the multi-asset engine installs a gate that may refuse a plan
// its futures account cannot pay, in which case nothing is booked.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plugins/backtest/futures/future_backtest_engine.h"

namespace vlm::BacktestPlugin {

// A new strike and multiplier from an ex-date on.
struct ContractAdjustment {
  int exDate = 0;
  double adjStrikePrice = 0;
  double adjMultiplier = 0;
};

// What an exercise of one option would do: close `closeQty` lots with `closeDirection`
// (3 from the long book, 4 from the short book; 0 when nothing is closed) and open the
// futures positions of `record`.
struct ExercisePlan {
  std::string symbol;
  long long closeQty = 0;
  int closeDirection = 0;
  double closePrice = 0;  // the option's last price, at which the lots are closed
  ExerciseRecord record;
};

// The multi-asset engine's check of a plan against its futures account: a refusal text,
// or nothing when the exercise may be booked.
using ExerciseGate = std::function<std::optional<std::string>(const ExercisePlan&)>;

// The short-option margin of `qty` contracts (see option_margin.cpp): P the option's last
// price, S the underlying price, K the strike, u multiplier x tradeUnit, m the margin
// ratio; `isCall` selects the out-of-the-money amount.
double shortOptionMargin(int underlyingAssetType, bool isCall, double P, double S, double K, double u, double m,
                         long long qty);

class OptionBacktestEngine : public FutureBacktestEngine {
 public:
  // Data types 1, 3 and 4 only (checked before the reference table is read); the
  // reference table's option columns, with underlyingCode and the adjustment columns
  // when present; a stockDividend table is refused after a good reference table.
  OptionBacktestEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                       const TablePtr& securityReference);
  ~OptionBacktestEngine() override;

  // ---- reference data and adjustments (option_reference_data.cpp) --------------------------------
  void setOptionReferenceData(const std::vector<ConstantPtr>& columns, bool hasUnderlyingCode, bool hasAdjustments);
  std::unique_ptr<FuturePositionBook> makePositionBook(std::string_view symbol) override;
  OptionPositionBook& longBook(std::string_view symbol);
  OptionPositionBook& shortBook(std::string_view symbol);
  // Applies every adjustment whose exDate is not after `date` to the books and the
  // reference data, then forgets it.
  void getMultiplierAndStrike(int date);
  // Runs before beforeTrading of every trading day.
  void dailyHook(int day) override;
  void collectSymbols(std::unordered_map<std::string, int>& symbols) override;
  void setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice, bool fromSetPosition,
                       bool setPreviousDay) override;
  // Only a side holding a position now or at the day start is shown: a symbol opened and
  // closed within the day answers zeros.
  bool showsCompiledPosition(const std::string& symbol) override;
  // An option engine has one bar indicator (its "kline" or "snapshot_kline" subscription,
  // both asked for as "kline") and one snapshot indicator.
  TablePtr genIndicatorColumns(Heap* heap, const std::string& kind) override;

  // ---- quotations ---------------------------------------------------------------------------------
  // Records the rows' underlying prices, then the futures row work (last prices, matching).
  void processRows(Heap* heap, int first, int last) override;
  void updateBarQuotation(Heap* heap, const TablePtr& quotation, long long& start, long long end,
                          bool deferCallback) override;
  // Records the underlying price of a multi-asset batch row (the rows of one step give
  // their underlying prices before any of them is fed, as processRows does; the rows are
  // then fed as futures rows are).
  // `place`: where the caller found the symbol's underlying price last (npos for none).
  void takeUnderlyingPrice(const MarketQuotationSource& source, std::string_view symbol, int slot, size_t& place);
  // "[PLUGIN::BACKTEST] The underlying price of <symbol> is not exist." when none was quoted.
  double getUnderlyingPrice(const std::string& symbol) const;

  // ---- margin and valuation (option_valuation.cpp) -------------------------------------------------
  double computeShortMargin(const OptionPositionBook& book, const std::string& symbol, long long qty);
  // The frozen amounts of open sell-open and buy-close orders.
  double orderAmounts() const;
  double shortMargin();
  // frozenCash = short margin + order amounts; returns that occupied amount.
  double updateMarketValue();
  // Floating profit of both sides, or of the short side only.
  double computeFloatingPnl(bool includeLong);
  double computeLongMarketValue();
  ConstantPtr getAvailableCash() override;
  double getNetValue() override;
  // The option account's figures added to a multi-asset strategy's total portfolio; the
  // short options' floating profit is written, not added.
  void addToTotalPortfolios(StrategyPortfoliosData& totals) override;
  void onMinuteTimer() override;
  // Options have no maintenance check: the equity only.
  double checkMaintenanceMargin() override;
  void appendPortfolioRow(bool dayEnd, bool asDictionary, bool counted) override;
  ConstantPtr computeRealTimeTotalPortfolios() override;

  // ---- orders and fills (option_orders.cpp) --------------------------------------------------------
  ConstantPtr submitUserOrder(Heap* heap, const std::string& label, const ConstantPtr& message, int algoOrderType,
                              const std::string& strategy) override;
  // The first steps of every record: a two-sided order's children are checked, an
  // exercise is exercised, a bad direction fails, type 9 picks its direction. The book
  // the order trades, or null when the record is done.
  FuturePositionBook* admitOptionOrder(Heap* heap, UserOrderInfo& order);
  void checkOptionOrder(Heap* heap, std::vector<UserOrderInfo>& orders);
  void checkOptionOrderAlt(Heap* heap, std::vector<UserOrderInfo>& orders);
  void applyTrade(Heap* heap, const MatchResultRow& result, int direction, UserOrderInfo& order) override;
  // Submits and hands over the exercises the orders produced (multi-asset engine).
  ConstantPtr submitOrderAndTakeExercises(Heap* heap, const std::string& label, const ConstantPtr& message,
                                          int algoOrderType, std::vector<ExerciseRecord>& exercises);

  // With queue positions: the simulator's open orders as a table (in compiled mode too),
  // with user order ids and a "label" column also when nothing is open.
  ConstantPtr getOpenOrders(Heap* heap, const std::string& symbol, const std::vector<long long>& orderIds,
                            const std::string& label, bool withQueuePosition) override;

  // ---- exercise and the day end (option_exercise.cpp) ----------------------------------------------
  // The plan of exercising the net closable position of `symbol`; changes nothing.
  ExercisePlan planExercise(const std::string& symbol, const std::string& label);
  // Closes the plan's lots (reported as a filled order with the exercise order's id
  // `orderId`) and queues its record.
  void bookExercise(Heap* heap, const ExercisePlan& plan, long long orderId, long long time);
  // A user exercise order: planned, passed through the gate, booked or rejected.
  void exerciseOrder(Heap* heap, UserOrderInfo& order);
  void handleAfterTrade(Heap* heap, bool manual) override;
  // The day end of the multi-asset engine's option account, with its exercises.
  std::vector<ExerciseRecord> handleAfterTradeAndTakeExercises(Heap* heap, int tradeDate);

  // ---- state -------------------------------------------------------------------------------------
  PriceMap underlyingPrices;
  std::vector<ExerciseRecord> pendingExercises;
  // lastTradingDay -> (symbol, underlyingCode) of the options with an underlying code.
  std::unordered_map<int, std::vector<std::pair<std::string, std::string>>> expiringOptions;
  std::map<std::string, ContractAdjustment> contractAdjustments;
  ExerciseGate exerciseGate;

 private:
  // `place`: where the caller found the symbol last (npos for none).
  void recordUnderlyingPrice(std::string_view symbol, double price, size_t& place);
  // Books an opening fill of `qty` at `price` (premium paid for a long, the fee only for
  // a short) and a closing one (proceeds or realized amount less the fee).
  void payOpen(FuturePositionBook& book, bool isLong, double price, long long qty);
  void receiveClose(FuturePositionBook& book, bool isLong, double price, long long qty);
  // The cash a buy-open needs: notional plus fee.
  static double buyOpenRequirement(const FuturePositionBook& book, double price, long long qty);
  // The automatic exercise of the day's expiring options (in the money only).
  void exerciseExpiringOptions(Heap* heap, int day);
  // Closes the books whose last trading day is today at the last price, without fee.
  void closeExpiringPositions();

  // Expiring options found out of the money today: closed at 0.
  std::unordered_set<std::string> worthlessOptions_;
};

}  // namespace vlm::BacktestPlugin
