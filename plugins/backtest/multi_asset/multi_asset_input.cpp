// The quotation messages of a multi-asset engine, in both shapes, and the replay of the
// separate shape. See multi_asset_input.h.
#include "plugins/backtest/multi_asset/multi_asset_input.h"

#include <algorithm>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/quotation/cached_row_walk.h"
#include "plugins/backtest/stock/held_symbol.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_input {

// With unified input these are the sole keys a message may hold. In the separate shape only
// "indicator" is special, and the other keys must name an account.
const char* const UNIFIED_KEY = "multiAsset";
const char* const INDICATOR_KEY = "indicator";

// The account engines in group order.
std::vector<BacktestEngine*> enginesOf(const MultiAssetAccounts& accounts) {
  std::vector<BacktestEngine*> engines;
  // A group without an engine is left out, so callers can use the pointers without a null check.
  for (int group : {0, 2, 3})
    if (BacktestEngine* e = accounts.engineOf(group)) engines.push_back(e);
  return engines;
}

}  // namespace multi_asset_input

using namespace multi_asset_input;

// The engine pointers and the unified flag are copied once, here. The owner must have its account
// engines and configuration in place before the input is made, as a later change of either is not
// seen.
MultiAssetQuotationInput::MultiAssetQuotationInput(MultiBacktestEngine& ownerEngine)
    : owner(ownerEngine),
      indicatorInput(ownerEngine.indicatorInputSpec.input),
      unified(ownerEngine.config.multiAssetQuoteUnifiedInput) {
  accounts.stock = static_cast<StockBacktestEngine*>(owner.stockEngine);
  accounts.futures = owner.futuresEngine;
  accounts.option = owner.optionEngine;
  // Points at the owner's own record instead of a copy, so what is written through it is visible
  // to the owner.
  accounts.received = &owner.assetDataReceived;
}

MultiAssetQuotationInput::~MultiAssetQuotationInput() = default;

bool MultiAssetQuotationInput::barData() const { return isBarData(owner.config.dataType); }

// ---- the message ------------------------------------------------------------------------------

void MultiAssetQuotationInput::appendQuotationMsg(Heap* heap, const DictionaryPtr& msg) {
  TablePtr unifiedTable;
  if (unified) {
    ConstantPtr keys = msg->keys();
    for (INDEX i = 0; i < keys->size(); ++i) {
      const std::string key = keys->getString(i);
      if (key != UNIFIED_KEY && key != INDICATOR_KEY)
        throwBacktestError("Can't recognize the key '" + key +
                           "', only support key 'multiAsset' and 'indicator' when multiAssetQuoteUnifiedInput is true.");
    }
    // The lookup runs only for a dictionary with string or symbol keys. With another key type the
    // table stays null and the next check reports it as not found.
    ConstantPtr table = msg->getKeyType() == DT_STRING || msg->getKeyType() == DT_SYMBOL
                            ? lookupKey(msg, UNIFIED_KEY)
                            : ConstantPtr();
    if (!table || table->isNull()) throwBacktestError("Failed to get the quotation table for key multiAsset.");
    if (!table->isTable()) throwBacktestError("The value for key multiAsset should be a table.");
    unifiedTable = table.as<Table>();
    ConstantPtr indicator = lookupKey(msg, INDICATOR_KEY);
    // Loaded before the strategy's initialize runs, so a subscription made there finds the
    // indicator source loaded and throws. An indicator table and indicator subscriptions exclude
    // each other.
    if (indicator && indicator->isTable()) appendIndicatorTable(indicator.as<Table>());
    owner.runDeferredInitialize(heap, unifiedTable);
  } else {
    splitMessageDictionary(heap, msg);
  }
  std::vector<BacktestEngine*> engines = enginesOf(accounts);
  for (BacktestEngine* e : engines) e->setHeap(heap);
  for (BacktestEngine* e : engines) e->setAppending(true);
  // The destructor runs on a normal return and on a throw alike, so no account engine stays in the
  // appending state. It may run while another exception is in flight, and one escaping from it
  // would end the program, hence the catch of everything.
  struct EndAppend {
    std::vector<BacktestEngine*>& engines;
    ~EndAppend() {
      for (BacktestEngine* e : engines) {
        e->setAppending(false);
        // (After a failure only: the append's own end hands the held bars over where a
        // failure can report. Bars are held as copies: those left wait for the next need.)
        try {
          e->releaseHeldQuotes();
        } catch (...) {
        }
      }
    }
  } endAppend{engines};
  if (unified) {
    owner.dispatchQuotation(heap, unifiedTable, owner.unifiedSource.batchEnd);
    owner.indicatorSource.clearCachedColumns();
  } else {
    BacktestEngine::AppendScope scope(owner, heap);
    replaySeparateInput(heap);
  }
  // The sub-engines' simulators get the bars held back for symbols without orders.
  for (BacktestEngine* e : engines) e->releaseHeldQuotes();
}

void MultiAssetQuotationInput::splitMessageDictionary(Heap* heap, const DictionaryPtr& msg) {
  for (auto& [group, state] : owner.accountStates) state.resetCursor();
  if (msg->getKeyType() != DT_STRING && msg->getKeyType() != DT_SYMBOL)
    throwBacktestError("The key type of msg should be string.");
  ConstantPtr keys = msg->keys();
  ConstantPtr values = msg->values();
  TablePtr indicator;
  TablePtr lastTable;
  for (INDEX i = 0; i < keys->size(); ++i) {
    ConstantPtr value = values->get(i);
    if (!value->isTable()) throwBacktestError("The value form of msg should be table.");
    const std::string key = keys->getString(i);
    // Put aside, since the table can only be judged once initialize has made its subscriptions.
    if (key == INDICATOR_KEY) {
      indicator = value.as<Table>();
      continue;
    }
    const int group = parseAccountString(key);
    auto found = owner.accountStates.find(group);
    if (found == owner.accountStates.end()) throwBacktestError("Doesn't support asset type " + key + ".");
    AccountQuotationState& state = found->second;
    state.table = value.as<Table>();
    state.active = true;
    state.columns.bindTable(state.table);
    // Made from the first table an account receives and kept for later messages. It starts empty
    // with that table's columns, ready for the rows carried from one message to the next.
    if (!state.carryTable) state.carryTable = createEmptyTableLike(state.table);
    lastTable = state.table;
  }
  // A message holding nothing but an indicator table ends here. Otherwise the last account table
  // in key order goes to initialize: with the keys stock, indicator, futures it is the futures
  // table.
  if (!lastTable) throwBacktestError("Failed to get quotation table from stock, option or futures.");
  owner.runDeferredInitialize(heap, lastTable);
  // Must follow initialize: subscriptions made there are then known, and a message that also
  // brings an indicator table is refused. The call is made for a null table too, because it drops
  // the mark of an earlier message's table.
  appendIndicatorTable(indicator);
}

void MultiAssetQuotationInput::appendIndicatorTable(const TablePtr& table) {
  owner.indicatorSource.loaded = false;
  if (!table) return;
  if (!barData()) throwBacktestError("Append indicator market data should in 3 or 4 data type.");
  if (anySubscribed(false) || anySubscribed(true))
    throwBacktestError("Cannot append a message with the key indicator once subscribe the indicator.");
  owner.indicatorColumns.bindTable(table);
  owner.indicatorSource.load(table, owner.indicatorColumns);
  // Bar messages before the first indicator table gave the indicator messages the bare
  // symbol and timestamp keys; they take the table's columns now (later tables must
  // keep its layout, which bindTable checks).
  DictMsgInstances& pool = owner.indicatorMessages;
  const QuotationColumns& columns = owner.indicatorColumns;
  // Comparing the number of keys is enough to spot the bare layout. A pool with 2 keys and a table
  // with 7 columns differ, so the schema is rebuilt; the next table, again with 7, leaves the pool
  // as it is.
  if (pool.schemaReady &&
      pool.keyNames.size() != columns.expectedNames.size() + columns.extendNames.size()) {
    pool.resetSchema();
  }
  pool.initSchema(columns, false, false);
}

// Merges the accounts by time. Each pass finds the earliest waiting time, hands on older rows,
// takes the rows at that time from the active accounts, delivers what is due, and then does the
// day and timer work. The tables must already be bound by splitMessageDictionary.
void MultiAssetQuotationInput::replaySeparateInput(Heap* heap) {
  owner.bindContextScalars();
  for (auto& [group, state] : owner.accountStates)
    if (state.active) loadAccountState(group, state);
  std::vector<BacktestEngine*> engines = enginesOf(accounts);
  const bool snapshotPieces = !barData() && owner.config.msgAsPiecesOnSnapshot;
  owner.nextTimestamp = LLONG_MAX;
  while (!owner.accountStates.empty()) {
    owner.nextTimestamp = LLONG_MAX;
    int day = NO_TRADE_DATE;
    for (auto& [group, state] : owner.accountStates) {
      if (!state.active) continue;
      auto [time, rowDay] = peekAccountTime(state);
      // The comparison is strict, so on equal times the account visited first supplies the trading
      // day. With next times 1000, 1000 and 2000 the step is at 1000, and the third account waits
      // for a later pass.
      if (time < owner.nextTimestamp) {
        owner.nextTimestamp = time;
        day = rowDay;
      }
    }
    // LLONG_MAX is what peekAccountTime gives for an account without rows, so here the active
    // accounts are all used up.
    if (owner.nextTimestamp == LLONG_MAX) break;
    // Rows of an earlier time are complete once the replay reaches a later one: every
    // account hands them on now, rows at this time or not, so that one callback holds
    // every account's rows of a time and each account's prices are current before the
    // next day end.
    for (auto& [group, state] : owner.accountStates)
      if (state.active) flushEarlierRows(heap, state);
    // A step ends the backtest as soon as one account meets its END row; the other
    // accounts still take their rows of the step first.
    bool ended = false;
    for (auto& [group, state] : owner.accountStates)
      if (state.active && advanceAccount(heap, state, day)) ended = true;
    // Both deliveries come before the day change below, so the callbacks for the last rows of a
    // day run before that day's handleAfterTrade.
    if (snapshotPieces) deliverMergedSnapshots(heap);
    if (barData()) deliverMergedBars(heap);
    if (ended) {
      owner.handleAfterTrade(heap, false);
      owner.callFinalize(heap);
      break;
    }
    // A step outside the backtest window starts no day and runs no timer.
    if (day < owner.windowStart || day > owner.windowEnd) continue;
    // The same day again is fine, a smaller one is not: after day 11, day 10 throws.
    if (owner.currentTradeDate > day) throwBacktestError("The order of market trading date should be increasive.");
    // quotationDate is the day last started. For steps on days 10, 10 and 11, the first starts day
    // 10, the second skips this block, and the third ends day 10 and starts day 11. Before the
    // first day there is nothing to end.
    if (owner.quotationDate != day) {
      // Saved before currentTradeDate is overwritten, because the date update and the dividend
      // step need the old day.
      const int previous = owner.currentTradeDate;
      if (owner.quotationDate != NO_TRADE_DATE) {
        owner.handleAfterTrade(heap, false);
        owner.updateAllDates(previous);
      }
      owner.currentTradeDate = day;
      for (BacktestEngine* e : engines) e->setCurrentTradeDate(day);
      if (owner.config.initialPositions) {
        owner.loadInitialPositions(heap);
        // Cleared after loading, so the positions are booked on the first day started and not
        // again on later ones.
        owner.config.initialPositions = TablePtr();
      }
      if (owner.config.stockDividend) owner.handleStockDiviend(previous);
      // The context gets the new day and time first, so the strategy's before-trading callback
      // sees them.
      owner.setContextTradeDate(day);
      owner.setContextTradeTime(owner.nextTimestamp);
      owner.callBeforeTrading(heap, day, owner.nextTimestamp);
      // Tested after the callback, so a change made in it still takes effect on this day. Clearing
      // the flag keeps the update from being repeated the next day.
      if (owner.securityReferenceChanged) {
        owner.updateAllDatesSecurityReferenceData(day);
        owner.securityReferenceChanged = false;
      }
      // Set last: if a step above throws, the day does not count as started.
      owner.quotationDate = day;
    }
    // Timers are checked before the last quotation time moves on to this step. The stock engine
    // takes no part in this check.
    for (BacktestEngine* e : engines)
      if (e != accounts.stock) e->checkTimer(owner.nextTimestamp);
    for (BacktestEngine* e : engines) e->setLastQuotationTime(owner.nextTimestamp);
    owner.lastQuotationTime = owner.nextTimestamp;
    owner.setContextTradeTime(owner.nextTimestamp);
  }
  // Reached after either break, so an END row does not skip it.
  for (auto& [group, state] : owner.accountStates)
    if (state.active) finishAccountMessage(heap, state);
  owner.indicatorSource.clearCachedColumns();
}

// ---- the unified shape --------------------------------------------------------------------------

void MultiAssetQuotationInput::setDataSource(Heap*, const TablePtr& table) {
  owner.createCallbackViews(table);
  owner.unifiedSource.load(owner.config, table, hasOption(), owner.quotationColumns);
}

void MultiAssetQuotationInput::cacheDataFromSource() { owner.unifiedSource.fetchNextBatch(owner.config, hasOption()); }

void MultiAssetQuotationInput::takeUnderlyingPrices(const MarketQuotationSource& src, const std::string_view* symbols,
                                                    int from, int to, const int* assetTypes, long long lastTime) {
  // Without an option account no row needs an underlying price.
  if (!accounts.option) return;
  for (int i = from; i < to; ++i) {
    // Rows from one going back in time on are refused when routed: they give nothing.
    if (src.timestamp[i] < lastTime) return;
    // lastTime is a copy, so this early pass does not move lastRoutedTime_, which the routing
    // still needs.
    lastTime = src.timestamp[i];
    // A null assetTypes means that the rows all belong to the option account.
    if (assetTypes && accountTypeToGroup(assetTypes[i]) != OPTION_GROUP) continue;
    if (!owner.universe.empty() && !owner.universe.contains(symbols[i])) continue;
    // A reference into the stored hints: a place written through it is still there when a later
    // time is read.
    size_t& place = underlyingPlaces_.next(src.timestamp[i]).underlyingPrice;
    accounts.option->takeUnderlyingPrice(src, symbols[i], i, place);
  }
}

void MultiAssetQuotationInput::appendRowRange(const VectorPtr& rows, int first, int count) {
  // Also stops a negative count, which would turn into a huge size in the resize below.
  if (count <= 0) return;
  rowScratch_.resize(static_cast<size_t>(count));
  // With first 100 and count 3 this gives 100, 101, 102.
  for (int k = 0; k < count; ++k) rowScratch_[static_cast<size_t>(k)] = first + k;
  rows->appendInt(rowScratch_.data(), count);
}

void MultiAssetQuotationInput::routeUnifiedRows(int from, int to) {
  MultiQuotationSource& src = owner.unifiedSource;
  const bool bars = barData();
  // The rows of every account make one time line: a row earlier than one routed before
  // would reach the strategy after later ones. The rows before it are routed, then the
  // append fails.
  int end = from;
  // Equal times are in order. If the last routed time is 10 and the batch has 10, 11, 9, 12, end
  // stops at the 9: two rows are routed and the throw after the loop follows.
  for (long long last = lastRoutedTime_; end < to && src.timestamp[end] >= last; ++end) last = src.timestamp[end];
  takeUnderlyingPrices(src, src.symbol.data, from, end, src.assetType.data, lastRoutedTime_);
  const bool everySymbol = owner.universe.empty();
  // Without a universe every row joins the step's rows: all of them at once.
  if (everySymbol) appendRowRange(owner.rowIndexes, src.batchStart + from, end - from);
  const bool indicatorRows = owner.indicatorSource.loaded;
  accounts.startRouting();
  for (int i = from; i < end; ++i) {
    const int row = src.batchStart + i;
    const std::string_view symbol = src.symbol[i];
    // Set before the universe filter, so a filtered row counts in the order check too. Being a
    // member, it also holds the order across batches and messages.
    lastRoutedTime_ = src.timestamp[i];
    if (!everySymbol && owner.filterByUniverse(symbol, row)) continue;
    holdSymbol(symbolScratch_, symbol);
    if (!bars) {
      DictMsgInstances& pool = owner.snapshotMessages;
      pool.growIfFull(owner.quotationColumns, false);
      pool.fillMultiMsg(src, symbolScratch_, row, i);
    } else {
      DictMsgInstances& pool = owner.barMessages;
      // A pool of capacity 0 counts as full, so its first row sets up the schemas as well. The
      // indicator pool gets its schema here even when no indicator table has come.
      if (pool.fillCount == pool.capacity) {
        owner.indicatorMessages.initSchema(owner.indicatorColumns, false, false);
        pool.initSchema(owner.quotationColumns, false, false);
        pool.grow();
      }
      pool.fillMultiBarColumns(src, symbolScratch_, row, i);
    }
    if (indicatorRows) owner.indicatorMessages.fillIndicatorMsg(owner.indicatorSource, src.timestamp[i]);
    owner.currentBarTime = src.timestamp[i];
    const int group = accountTypeToGroup(src.assetType[i]);
    if (group < 0) throwBacktestError("Invalid account type in quotation table.");
    accounts.routeRow(group, src, symbolScratch_, i, bars);
  }
  if (end < to) throwUnsortedQuotation();
}

void MultiAssetQuotationInput::updateSnapshotQuotation(Heap* heap, long long& start, long long end, bool barClosed,
                                                       bool deferCallback, long long barTime) {
  owner.checkCachedQuotationRange(start, end, owner.unifiedSource.batchStart, owner.unifiedSource.batchEnd);
  // start and end are table rows, while routeUnifiedRows takes slots of the cached batch. The
  // second function loads the next batch, so a range can run past the cached one.
  walkCachedRows(
      owner.unifiedSource, start, end, [&](int from, int to) { routeUnifiedRows(from, to); },
      [&] { cacheDataFromSource(); });
  // The rows are routed by now, so the accounts have their prices, but their delivery is left for
  // later.
  if (deferCallback) return;
  bool usedSnapshotCache = false, usedBarCache = false;
  CallbackTables tables = owner.buildSnapshotCallbackTables(indicatorInput, start, end, barClosed,
                                                            usedSnapshotCache, usedBarCache, barTime);
  deliverSnapshotMessages(heap, tables.snapshots);
  // Follows the delivery because the tables just handed over may rest on these caches.
  owner.resetCallbackTables(usedSnapshotCache, usedBarCache);
  // Moves the caller's own position, so the next range begins after the rows delivered here.
  start = end;
}

void MultiAssetQuotationInput::updateBarQuotation(Heap* heap, long long& start, long long end, bool deferCallback) {
  owner.checkCachedQuotationRange(start, end, owner.unifiedSource.batchStart, owner.unifiedSource.batchEnd);
  walkCachedRows(
      owner.unifiedSource, start, end, [&](int from, int to) { routeUnifiedRows(from, to); },
      [&] { cacheDataFromSource(); });
  if (deferCallback) return;
  bool usedSnapshotCache = false;
  // Unlike the snapshot builder, this one gets no row range and reports only the snapshot cache,
  // so the reset below passes false for the bar cache.
  CallbackTables tables = owner.buildBarCallbackTables(TablePtr(), indicatorInput, usedSnapshotCache);
  deliverBarMessages(heap, tables.bars);
  owner.resetCallbackTables(usedSnapshotCache, false);
  start = end;
}

}  // namespace vlm::BacktestPlugin
