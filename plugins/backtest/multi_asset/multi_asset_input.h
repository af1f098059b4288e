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
// its indicator argument. An account's rows of one time are handed to the callbacks when
// the account reaches a later time, its END row, or the next message: the rows of a
// message's last time are routed (prices, simulator) at once but delivered later.
//
// The input belongs to its owner engine (the multi-asset engine), runs on the caller's
// thread under the owner's lock and calls the account engines directly.
#pragma once

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_routing.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

// The quotation input of one account in the separate shape.
struct AccountQuotationState {
  explicit AccountQuotationState(int group);

  int strategyGroup = 0;
  QuotationColumns columns;
  std::unique_ptr<MarketQuotationSource> source;
  DictMsgInstances snapshotMessages;
  DictMsgInstances barMessages;
  long long pendingTime = 0;  // time of the last in-window row taken; 0: none yet
  TablePtr table;             // the account's table of the current message
  bool active = false;        // the current message has a table of this account
  int batchStart = 0;         // first row of the key-column batch
  int endRow = -1;            // first row past the window, or the END row; -1 until found
  int batchLength = 0;
  int rowCount = 0;
  int firstPendingRow = 0;  // first row not yet handed to a callback
  int batchIndex = 0;       // next row within the key-column batch
  TablePtr tableView;       // the rows of a snapshot delivery
  TablePtr carryTable;      // rows routed without a callback, delivered first next time
  VectorPtr selectedRows;   // rows routed in the current flush
  TablePtr klineResult;     // the kline indicator of the last bar flush
  ConstantPtr symbolColumn;
  ConstantPtr timeColumn;
  ConstantPtr tradingDayColumn;  // null for the stock account
  QuotationKeyBatch keys;
  TextSlot blockSymbols;     // the symbols of the source's current block
  int blockSymbolsStart = -1;  // the block they were read for

  // Clears the cursor for a new message (the carried rows and pools stay).
  void resetCursor();
};

// The snapshot and kline subscriptions of one account.
struct AccountIndicatorSpecs {
  IndicatorSpec snapshot;
  IndicatorSpec kline;
};

class MultiAssetQuotationInput {
 public:
  // `owner` is the multi-asset engine; its configuration, context, callbacks, universe,
  // message pools and run state are used. With the separate shape one account state is
  // made per account engine.
  MultiAssetQuotationInput(BacktestEngine& owner, StockBacktestEngine* stock, FutureBacktestEngine* futures,
                           OptionBacktestEngine* option);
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

  // ---- account cursors (multi_asset_quotation_cursor.cpp) -----------------------------------
  AccountQuotationState& quotationStateAt(int group);
  void loadAccountState(int group, AccountQuotationState& state);
  void loadAccountSource(AccountQuotationState& state);
  // (time, trading day) of the account's next row; (LLONG_MAX, 0) when it has none.
  std::pair<long long, int> peekAccountTime(AccountQuotationState& state);
  // Takes the account's rows at the current time; true when it met its END row.
  bool advanceAccount(Heap* heap, AccountQuotationState& state, int day);
  void flushAccountRows(Heap* heap, AccountQuotationState& state, int endRow, bool noCallbacks);
  void finishAccountMessage(Heap* heap, AccountQuotationState& state);
  void carryAccountRows(AccountQuotationState& state, int from, int to);
  void routeAccountRows(AccountQuotationState& state, int from, int to);

  // ---- callbacks (multi_asset_callbacks.cpp) ------------------------------------------------
  void deliverSnapshotMessages(Heap* heap, const TablePtr& table);
  void deliverBarMessages(Heap* heap, const TablePtr& table);
  ConstantPtr computeKlineIndicators(const TablePtr& table);
  void deliverAccountSnapshots(Heap* heap, const TablePtr& table, AccountQuotationState& state);
  void deliverMergedSnapshots(Heap* heap);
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
  AccountIndicatorSpecs& specsOf(int group) { return indicatorSpecs[group]; }
  // Any account has a subscription of that kind.
  bool anySubscribed(bool kline) const;
  // Drops every stream engine (the owner's close), snapshot before kline per account.
  void dropIndicatorEngines(Heap* heap);

  // ---- state ------------------------------------------------------------------------------
  BacktestEngine& owner;
  MultiAssetAccounts accounts;
  std::map<int, AccountIndicatorSpecs> indicatorSpecs;
  // The owner's real-time output tables of each account (set by setRealTimeOutputTable).
  std::map<int, RealTimeOutputTables> realTimeOutputTables;
  MultiQuotationSource unifiedSource;
  IndicatorInput indicatorInput;  // the unified callback tables' (never enabled)
  std::map<int, AccountQuotationState> accountStates;
  QuotationColumns indicatorColumns;
  IndicatorQuotationSource indicatorSource;
  DictMsgInstances indicatorMessages;
  DictionaryPtr messageDict;
  DictionaryPtr indicatorDict;
  long long nextTimestamp = LLONG_MAX;
  bool unified = true;
  // With a shared account: margin / (available cash + equity without cash) of the whole
  // strategy, 0 when that equity is 0 (the owner computes it from its accounts).
  std::function<double()> strategyMarginRatio;

 private:
  bool hasOption() const { return accounts.option != nullptr; }
  bool barData() const;
  std::string symbolScratch_;
};

}  // namespace vlm::BacktestPlugin
