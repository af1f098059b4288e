// The quotation input of a multi-asset engine. Quotations arrive in one of two shapes:
//
// - unified (multiAssetQuoteUnifiedInput true): one table under "multiAsset" whose rows
//   carry their account type; the engine base walks it (days, times, the END row) and
//   calls back the owner's update operations, which route each row to its account engine
//   and deliver the rows of one time to onSnapshot or onBar;
// - separate: one table per account ("stock", "futures", "option"), each read through the
//   account's own cursor; the replay merges the accounts' rows by time and runs the
//   trading-day steps itself.
//
// Both shapes may carry an "indicator" table (bar data only) whose rows reach onBar as
// its indicator argument. The rows of one time are handed to the callbacks, every
// account's together, when the replay reaches a later time, an END row, or the next
// message: the rows of a message's last time are routed (prices, simulator) at once but
// delivered later.
//
// The input belongs to its owner engine (the multi-asset engine), runs on the caller's
// thread under the owner's lock and calls the account engines directly.
#pragma once

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins/backtest/multi_asset/multi_asset_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_routing.h"
#include "plugins/backtest/quotation/container_record.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

class MultiAssetQuotationInput {
 public:
  // `owner` is the multi-asset engine: its accounts, account states, indicator
  // subscriptions, sources, pools, configuration, context, callbacks and run state.
  explicit MultiAssetQuotationInput(MultiBacktestEngine& owner);
  ~MultiAssetQuotationInput();
  MultiAssetQuotationInput(const MultiAssetQuotationInput&) = delete;
  MultiAssetQuotationInput& operator=(const MultiAssetQuotationInput&) = delete;

  // ---- the message (multi_asset_input.cpp) ---------------------------------------------------
  // The whole append: checks the message, runs the strategy's first initialize, replays.
  void appendQuotationMsg(Heap* heap, const DictionaryPtr& msg);
  // Separate shape: checks the keys and binds each account's table.
  void splitMessageDictionary(Heap* heap, const DictionaryPtr& msg);
  // The "indicator" table (null: none this time).
  void appendIndicatorTable(const TablePtr& table);
  void replaySeparateInput(Heap* heap);

  // ---- the unified shape, called back by the engine base (multi_asset_input.cpp) -----------
  void setDataSource(Heap* heap, const TablePtr& table);
  void cacheDataFromSource();
  void updateSnapshotQuotation(Heap* heap, long long& start, long long end, bool barClosed, bool deferCallback,
                               long long barTime);
  void updateBarQuotation(Heap* heap, long long& start, long long end, bool deferCallback);
  // Batch slots [from, to) of the unified source to their accounts.
  void routeUnifiedRows(int from, int to);
  // The underlying prices of the option rows among batch rows [from, to) (those with an
  // option account type when `assetTypes` is given), recorded before any of the rows is
  // routed: the option account is valued after each routed row, and a short option quoted
  // later in the same step must already have its price. Stops at a row earlier than the
  // one before it (or than `lastTime`).
  void takeUnderlyingPrices(const MarketQuotationSource& src, const std::string_view* symbols, int from, int to,
                            const int* assetTypes, long long lastTime);

  // ---- account cursors (multi_asset_quotation_cursor.cpp) -----------------------------------
  AccountQuotationState& quotationStateAt(int group);
  void loadAccountState(int group, AccountQuotationState& state);
  void loadAccountSource(AccountQuotationState& state);
  // (time, trading day) of the account's next row; (LLONG_MAX, 0) when it has none.
  std::pair<long long, int> peekAccountTime(AccountQuotationState& state);
  // Takes the account's rows at the current time; true when it met its END row.
  bool advanceAccount(Heap* heap, AccountQuotationState& state, int day);
  void flushAccountRows(Heap* heap, AccountQuotationState& state, int endRow, bool noCallbacks);
  // Hands on the account's pending rows when they are of a time before the step's.
  void flushEarlierRows(Heap* heap, AccountQuotationState& state);
  void finishAccountMessage(Heap* heap, AccountQuotationState& state);
  // The end marker's delivery of the step the last message left waiting (routed, not yet
  // delivered), in the shape of every other step: the unified shape's kept rows, or each
  // account's carried rows.
  void deliverKeptStep(Heap* heap);
  void carryAccountRows(AccountQuotationState& state, int from, int to);
  void routeAccountRows(AccountQuotationState& state, int from, int to);

  // ---- callbacks (multi_asset_quote_callbacks.cpp) ---------------------------------------------
  void deliverSnapshotMessages(Heap* heap, const TablePtr& table);
  void deliverBarMessages(Heap* heap, const TablePtr& table);
  ConstantPtr computeKlineIndicators(const TablePtr& table);
  void deliverAccountSnapshots(Heap* heap, const TablePtr& table, AccountQuotationState& state);
  void deliverMergedSnapshots(Heap* heap);
  // Every account's filled snapshot (or bar) messages into the owner's message dictionary
  // by symbol, a later one replacing an earlier; the pools start again.
  void collectAccountMessages(bool bars);
  void deliverMergedBars(Heap* heap);
  // The indicator rows of `kline` or snapshot subscriptions to the accounts' real-time
  // output tables.
  void outputIndicatorRows(bool kline);
  // After each bar step: the strategy's margin ratio (shared account) or each futures
  // and option account's own.
  void updateMaxMarginRatio();

  // ---- indicators (multi_asset_indicators.cpp) ---------------------------------------------
  void subscribeIndicator(Heap* heap, const std::string& kind, const ConstantPtr& metrics, const std::string& account);
  void subscribeIndicatorImpl(Heap* heap, const TablePtr& table);
  TablePtr genIndicatorColumns(const std::string& kind, const std::string& account);
  std::pair<IndicatorSpec, IndicatorSpec>& specsOf(int group) { return owner.indicatorSpecs[group]; }
  // Any account has a subscription of that kind.
  bool anySubscribed(bool kline) const;

  // ---- state ------------------------------------------------------------------------------
  MultiBacktestEngine& owner;
  MultiAssetAccounts accounts;
  IndicatorInput& indicatorInput;  // the unified callback tables' (never enabled)
  bool unified = true;

 private:
  bool hasOption() const { return accounts.option != nullptr; }
  bool barData() const;
  // Appends the row numbers first, first + 1, ... (`count` of them) to the index vector `rows`.
  void appendRowRange(const VectorPtr& rows, int first, int count);
  long long lastRoutedTime_ = LLONG_MIN;  // time of the last unified row routed
  std::string symbolScratch_;
  std::vector<int> rowScratch_;  // the step's row numbers, appended at once
  // Where the option row at each place of its time found its underlying price last.
  window_hints::TimestampHints<QuotePlaces> underlyingPlaces_;
  ConstantPtr keyScratch_ = Util::createString("");
  // What collectAccountMessages last found or filed in the merged message dictionary.
  ContainerRecord merged_;
};

}  // namespace vlm::BacktestPlugin
