// The account cursors of the separate quotation input. Two cursors run over an account's
// table: the key-column cursor (symbol, time and trading day, read 1024 rows at a time)
// that decides which rows belong to the step being replayed, and the block cursor of the
// account's quotation source, whose block the routing reads. Blocks start at multiples of
// 1024, so a row's place in its block is the row number modulo 1024.
#include <algorithm>
#include <climits>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/multi_asset/multi_asset_input.h"
#include "plugins/backtest/quotation/cached_row_walk.h"
#include "plugins/backtest/stock/held_symbol.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_cursor {

// The cast is unchecked: the view has to be a SubTable. That holds for tableView, which
// loadAccountSource creates as one.
SubTable& subTableOf(const TablePtr& view) { return *static_cast<SubTable*>(view.get()); }

// The index vector takes ints, so the row number must fit in one, as the account's rowCount does.
void appendRowIndex(const VectorPtr& v, long long row) {
  int r = static_cast<int>(row);
  v->appendInt(&r, 1);
}

// Reads the next key-column batch; false when the table has no rows left.
bool readKeyBatch(AccountQuotationState& s) {
  // Moves on by the length of the previous batch. A table of 2500 rows gives batches starting at
  // 0, 1024 and 2048, the last with 452 rows; the next call finds nothing left at 2500.
  s.batchStart += s.batchLength;
  const int left = s.rowCount - s.batchStart;
  s.batchLength = std::min(left, QUOTATION_BATCH_ROWS);
  s.batchIndex = 0;
  if (s.batchLength <= 0) {
    // A zero length keeps batchStart in place, so further calls at the end of the table return
    // false again without moving.
    s.batchLength = 0;
    return false;
  }
  readSlot(s.symbolColumn, s.batchStart, s.batchLength, s.keys.symbols);
  readSlot(s.timeColumn, s.batchStart, s.batchLength, s.keys.times);
  if (s.tradingDayColumn) readSlot(s.tradingDayColumn, s.batchStart, s.batchLength, s.keys.days);
  return true;
}

}  // namespace multi_asset_cursor

using namespace multi_asset_cursor;

// The group is written on each access because routing and the indicator window read it from the
// state alone.
AccountQuotationState& MultiAssetQuotationInput::quotationStateAt(int group) {
  AccountQuotationState& state = owner.accountStates[group];
  state.strategyGroup = group;
  return state;
}

// The state's table and columns must be set before this call. The key columns looked up here serve
// the row cursor, while the source loaded first serves the block cursor.
void MultiAssetQuotationInput::loadAccountState(int group, AccountQuotationState& state) {
  loadAccountSource(state);
  const bool bars = barData();
  QuotationKeyColumns keys = getQuotationKeyColumns(state.table, group, state.columns, !bars, bars, false, 0);
  state.symbolColumn = keys.symbol;
  state.timeColumn = keys.time;
  state.tradingDayColumn = keys.tradingDay;
  state.rowCount = static_cast<int>(state.table->size());
}

void MultiAssetQuotationInput::loadAccountSource(AccountQuotationState& state) {
  // The view starts empty and is later pointed at the rows to deliver by reset, so one object
  // serves every step.
  state.tableView = new SubTable(state.table, 0, 0);
  state.source->load(owner.config, owner.callbackForSnapshot, state.table, state.columns);
  // No block starts at -1, so the first routing after a load has to read the block's symbols anew.
  state.blockSymbolsStart = -1;
}

// Looks at the account's next row without consuming it, though it may read a new key batch. A
// table with no rows left answers LLONG_MAX, which sorts behind any real time. END rows are exempt
// from both time checks.
std::pair<long long, int> MultiAssetQuotationInput::peekAccountTime(AccountQuotationState& state) {
  if (state.batchIndex >= state.batchLength && !readKeyBatch(state)) return {LLONG_MAX, 0};
  const int i = state.batchIndex;
  const long long t = state.keys.times[i];
  if (t == 0 && state.keys.symbols[i] != "END")
    throwBacktestError("The value of market data's timestamp can't be zero.");
  // A null time has no place among the other accounts' times: refused, as in one table.
  if (t == NO_QUOTATION_TIME && state.keys.symbols[i] != "END")
    owner.refuseTradingDayRowTime(state.keys.symbols[i], state.tradingDayColumn ? state.keys.days[i] : NO_TRADE_DATE,
                                  t, barData() ? "tradeTime" : "timestamp");
  // The trading day column decides the day when there is one; otherwise the day is derived from
  // the time.
  const int day = state.tradingDayColumn ? state.keys.days[i] : static_cast<int>(MatchingEnginePlugin::dayOf(t));
  return {t, day};
}

// Consumes the account's rows at the current step's time and returns true only when an END row was
// reached. Rows are marked as pending here and delivered by a later flush, once a row of another
// time or the end shows that the group is complete.
bool MultiAssetQuotationInput::advanceAccount(Heap* heap, AccountQuotationState& state, int day) {
  const long long T = owner.nextTimestamp;
  while (true) {
    if (state.batchIndex >= state.batchLength && !readKeyBatch(state)) return false;
    const int row = state.batchStart + state.batchIndex;
    const std::string_view symbol = state.keys.symbols[state.batchIndex];
    // An END row ends the run at its own time, after the rows before it were delivered.
    if (symbol == "END" && state.keys.times[state.batchIndex] <= T) {
      owner.setRunState(false);
      // An end already set by a row past the window is kept, so rows behind the window aren't
      // delivered by the END row either.
      if (state.endRow == -1) state.endRow = row;
      flushAccountRows(heap, state, state.endRow, false);
      return true;
    }
    // The first row with another time stays unconsumed, and the cursor waits on it for a later
    // step.
    if (state.keys.times[state.batchIndex] != T) return false;
    if (owner.universe.empty() || owner.universe.contains(symbol)) {
      // Rows before the window are skipped by moving the pending start past them. The source's
      // block must follow: after row 1023 is skipped the next row is 1024, the end of the first
      // block, so the second one is fetched.
      if (day < owner.windowStart) {
        state.firstPendingRow = row + 1;
        if (row + 1 == state.source->batchEnd) state.source->fetchNextBatch(owner.config, owner.callbackForSnapshot);
      } else if (day > owner.windowEnd) {
        // Only the first row past the window sets the end; later ones must not move it.
        if (state.endRow == -1) state.endRow = row;
      } else {
        // Each account's table is in time order, but the steps merge them: a step before
        // the previous one means some account's rows go back in time.
        if (T < owner.lastQuotationTime) throwUnsortedQuotation();
        // If rows 10 to 12 share a time and row 13 has the next one, reaching row 13 flushes the
        // range from 10 up to but not including 13. The pending time may change only after that
        // flush, since routing stamps indicator messages with it.
        if (state.pendingTime != NO_QUOTATION_TIME && state.pendingTime != T) flushAccountRows(heap, state, row, false);
        state.pendingTime = T;
      }
    }
    ++state.batchIndex;
  }
}

// Routes the rows from firstPendingRow up to endRow, then delivers them together with rows carried
// over from an earlier message. The end is exclusive, and an empty range can still deliver carried
// rows.
void MultiAssetQuotationInput::flushAccountRows(Heap* heap, AccountQuotationState& state, int endRow,
                                                bool noCallbacks) {
  MarketQuotationSource& src = *state.source;
  state.selectedRows->clear();
  if (endRow > state.firstPendingRow) {
    // The range is checked against the cached block before the walk, which then splits it at block
    // borders and fetches the following blocks as needed.
    owner.checkCachedQuotationRange(state.firstPendingRow, endRow, src.batchStart, src.batchEnd);
    walkCachedRows(
        src, state.firstPendingRow, endRow, [&](int from, int to) { routeAccountRows(state, from, to); },
        [&] { src.fetchNextBatch(owner.config, owner.callbackForSnapshot); });
  }
  // Leaving here keeps firstPendingRow and the carried rows untouched; the caller carries the same
  // rows over afterwards.
  if (noCallbacks) return;
  TablePtr rows;
  if (!barData()) {
    // With a universe the view lists the selected rows one by one; without one the pending rows
    // are contiguous and a plain range is enough.
    if (!owner.universe.empty()) subTableOf(state.tableView).reset(state.selectedRows);
    else subTableOf(state.tableView).reset(state.firstPendingRow, std::max(0, endRow - state.firstPendingRow));
    rows = state.tableView;
  } else {
    subTableOf(state.tableView).reset(state.selectedRows);
    rows = state.tableView;
  }
  const bool carried = state.carryTable && state.carryTable->size() > 0;
  // Carried rows are older, so the new ones are appended behind them. From here on the rows to
  // deliver are the carry table itself, which is why it is cleared only after delivery.
  if (carried) {
    appendRow(state.carryTable, rows);
    rows = state.carryTable;
  }
  if (!barData()) {
    deliverAccountSnapshots(heap, rows, state);
  } else if (rows->size() > 0) {
    state.klineResult = computeIndicatorWindow(specsOf(state.strategyGroup).second, rows);
  }
  if (carried) state.carryTable->clear();
  state.firstPendingRow = endRow;
}

// Completes an account whose pending rows are older than the current step, even if it has no row
// at this step. Pending rows of the current time are left to grow.
void MultiAssetQuotationInput::flushEarlierRows(Heap* heap, AccountQuotationState& state) {
  if (state.pendingTime == NO_QUOTATION_TIME || state.pendingTime >= owner.nextTimestamp) return;
  // The cursor stands on the account's first row of a later time: every row before it
  // (up to the end of the window) is pending.
  int end = state.batchStart + state.batchIndex;
  // Rows past the window's end were consumed by the cursor too, so the range is cut back to the
  // recorded end.
  if (state.endRow != -1) end = std::min(end, state.endRow);
  flushAccountRows(heap, state, end, false);
  state.pendingTime = NO_QUOTATION_TIME;
}

// Closes a message whose last time may continue in the next one. With 500 rows and the pending
// start at 480, rows 480 to 499 are routed now without callbacks, then copied to the carry table
// to be delivered later.
void MultiAssetQuotationInput::finishAccountMessage(Heap* heap, AccountQuotationState& state) {
  const int a = state.firstPendingRow;
  if (state.endRow == -1) state.endRow = state.rowCount;
  const int b = state.endRow;
  if (a != b) flushAccountRows(heap, state, b, true);
  carryAccountRows(state, a, b);
  state.source->clearCachedColumns();
}

// Delivers what earlier messages left behind when no further rows are to be joined to it. Unified
// input keeps those rows in the quotation cache, separate input in each account's carry table.
void MultiAssetQuotationInput::deliverKeptStep(Heap* heap) {
  const bool bars = barData();
  if (unified) {
    const TablePtr rows = owner.quotationCache.snapshotRows;
    if (bars) deliverBarMessages(heap, rows);
    else deliverSnapshotMessages(heap, rows);
    owner.resetCallbackTables(true, false);
    return;
  }
  for (auto& [group, state] : owner.accountStates) {
    if (!state.carryTable || state.carryTable->size() == 0) continue;
    if (bars) state.klineResult = computeIndicatorWindow(specsOf(group).second, state.carryTable);
    else deliverAccountSnapshots(heap, state.carryTable, state);
    state.carryTable->clear();
  }
  // The merged delivery comes after the loop because it needs the results of all accounts.
  if (bars) deliverMergedBars(heap);
  else if (owner.config.msgAsPiecesOnSnapshot) deliverMergedSnapshots(heap);
}

// Appends to the carry table, so rows of several messages can gather there. Symbols are read from
// the column itself, since the range may lie outside the key batch currently loaded.
void MultiAssetQuotationInput::carryAccountRows(AccountQuotationState& state, int from, int to) {
  if (to - from <= 0) return;
  state.selectedRows->clear();
  for (int row = from; row < to; ++row) {
    if (!owner.universe.empty() && !owner.universe.contains(state.symbolColumn->getString(row))) continue;
    appendRowIndex(state.selectedRows, row);
  }
  if (state.selectedRows->size() == 0) return;
  TablePtr rows = new SubTable(state.table, state.selectedRows);
  if (!state.carryTable) state.carryTable = createEmptyTableLike(state.table);
  appendRow(state.carryTable, rows);
}

// The bounds are positions within the source's current block, not table rows: in a block starting
// at 2048, position 5 is row 2053. Each selected row fills a message from the pool and is then
// routed to its account.
void MultiAssetQuotationInput::routeAccountRows(AccountQuotationState& state, int from, int to) {
  MarketQuotationSource& src = *state.source;
  if (to <= from) return;
  // The walk can call this several times for one block, so the symbols are read again only when
  // the block has changed.
  if (state.blockSymbolsStart != src.batchStart) {
    readSlot(state.symbolColumn, src.batchStart, src.batchSize(), state.blockSymbols);
    state.blockSymbolsStart = src.batchStart;
  }
  const bool bars = barData();
  const int group = state.strategyGroup;
  // The option account's underlying prices are taken for the whole range before its rows are
  // routed.
  if (group == OPTION_GROUP) takeUnderlyingPrices(src, state.blockSymbols.data, from, to, nullptr, LLONG_MIN);
  accounts.startRouting();
  const bool everySymbol = owner.universe.empty();
  // Without a universe every row is selected: all of them at once.
  if (everySymbol) appendRowRange(state.selectedRows, src.batchStart + from, to - from);
  const bool indicatorRows = owner.indicatorSource.loaded;
  for (int i = from; i < to; ++i) {
    const int row = src.batchStart + i;
    const std::string_view symbol = state.blockSymbols[i];
    if (!everySymbol) {
      if (!owner.universe.contains(symbol)) continue;
      appendRowIndex(state.selectedRows, row);
    }
    holdSymbol(symbolScratch_, symbol);
    if (!bars) {
      DictMsgInstances& pool = state.snapshotMessages;
      // The schema is set before the pool grows, and this runs only when the pool is full, so most
      // rows skip it.
      if (pool.fillCount == pool.capacity) {
        pool.initSchema(state.columns, owner.callbackForSnapshot != 0, true);
        pool.grow();
      }
      pool.fillMultiSnapshotMsg(src, symbolScratch_, row, i, group);
    } else {
      DictMsgInstances& pool = state.barMessages;
      if (pool.fillCount == pool.capacity) {
        owner.indicatorMessages.initSchema(owner.indicatorColumns, false, false);
        pool.initSchema(state.columns, false, true);
        pool.grow();
      }
      pool.fillMultiBarMsg(src, symbolScratch_, row, i, group);
      // One indicator message is filled for each bar message, which keeps the two pools in step
      // row by row.
      if (indicatorRows) owner.indicatorMessages.fillIndicatorMsg(owner.indicatorSource, state.pendingTime);
    }
    accounts.routeRow(group, src, symbolScratch_, i, bars);
  }
}

}  // namespace vlm::BacktestPlugin
