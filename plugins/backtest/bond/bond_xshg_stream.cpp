// The Shanghai exchange bond stream: quote rows (at most one bid and one ask level each)
// wait per symbol until a later timestamp or a trade closes them into books, which go to
// the simulator and then, one call per bond, to onSnapshot; trade rows become messages
// that reach onTransaction one by one, and each bond traded in a step takes the price and
// values of its own last trade.
#include <climits>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/dictionary.h"
#include "plugins/backtest/bond/bond_analytics.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/callback_arguments_reset.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/matching_engine/bond/xshex_bond_snapshot_engine.h"

namespace vlm::BacktestPlugin {

namespace bond_xshg_stream {

constexpr int QUOTE_ROW = 0;
constexpr int TRADE_ROW = 1;
// This number goes with each quote that sendReadyQuotes hands to the simulator.
constexpr int CFFEX_BOND_CHANNEL = 3;

// A copy of the message that later quotes do not rewrite.
DictionaryPtr detachedCopy(const DictionaryPtr& message) {
  DictionaryPtr copy = createStringAnyDictionary();
  ConstantPtr keys = message->keys();
  for (INDEX i = 0; i < keys->size(); ++i) {
    ConstantPtr key = keys->get(i);
    // Every value is fetched by its key, so the copy holds the same keys as the message at the
    // time of the call.
    copy->set(key, message->getMember(key)->getValue());
  }
  return copy;
}

// One side's level of a quote row, written into a kept record (its party text reuses the
// record's storage).
void setLevel(BondLevelRecord& level, std::string_view party, long long time, long long qty, double clean,
              double dirty, double yield, int id) {
  level.party.assign(party);
  level.time = time;
  level.qty = qty;
  level.clean = clean;
  level.dirty = dirty;
  level.yield = yield;
  level.id = id;
}

}  // namespace bond_xshg_stream

using namespace bond_xshg_stream;

// Takes the slots from `first` up to but not including `last` and only gathers state: levels and
// trades in pendingQuotes, messages, and the last trade per bond. Sending to the simulator and
// running callbacks is left to the other methods.
void BondBacktestEngine::feedXSHGBondRows(int first, int last) {
  BondQuotationSource& s = quotationSource;
  const bool transactionIndicator = indicatorState.specs[TRANSACTION_INDICATOR].active();
  for (int slot = first; slot < last; ++slot) {
    const std::string_view symbol = s.symbol[slot];
    // An empty universe admits every bond. A row outside the universe is dropped before anything
    // is touched, so it does not close waiting levels either.
    if (!universe.empty() && !universe.contains(symbol)) continue;
    const int kind = s.msgType[slot];
    // The slot counts within the source, the row within the whole input: with batchStart 1000,
    // slot 5 is row 1005.
    const long long row = s.batchStart + slot;
    if (kind == TRADE_ROW) {
      filterByUniverse(symbol, row);
      symbolScratch_.assign(symbol);
      // Only the list that fits the mode is filled: callOnTransactionJIT reads
      // transactionJITMessages, callOnTransaction reads rowMessages.
      if (config.jit) {
        transactionJITMessages.growIfFull();
        transactionJITMessages.fillBondMsg(s, symbolScratch_, slot);
      } else {
        // fillCount drops to 0 after each delivery while the messages stay in place, so growth is
        // needed only when one step holds more trades than any step before it.
        if (rowMessages.fillCount == rowMessages.capacity) {
          rowMessages.setSchema(bondTransactionColumnNames, bondTransactionColumnTypes);
          rowMessages.grow();
        }
        rowMessages.fillBondMsg(s, symbolScratch_, slot);
      }
      // The first trade of a bond creates its record and each later one overwrites it. With trades
      // at 100.1 and then 100.2 in one step, updateLatestFromTrades sees only 100.2.
      BondTradeRow& trade = lastTrades[symbol];
      if (trade.symbol.empty()) trade.symbol = symbolScratch_;
      trade.symbolName.assign(s.symbolName[slot]);
      trade.timestamp = s.timestamp[slot];
      trade.tradeTime = s.tradeTime[slot];
      trade.tradeClean = s.tradeClean[slot];
      trade.tradeAccruedInterest = s.tradeAccruedInterest[slot];
      trade.tradeDirty = s.tradeDirty[slot];
      trade.yield = s.yield[slot];
      trade.tradeVolume = s.tradeVolume[slot];
      trade.tradeValue = s.tradeValue[slot];
      trade.tradeType = s.tradeType[slot];
      // The flag lets a bond enter tradedSymbols once per step, however often it trades.
      // updateLatestFromTrades clears it again.
      if (!trade.tradedThisStep) {
        trade.tradedThisStep = true;
        // tradedCount is the live length of tradedSymbols, not size(): strings past it are left
        // over from earlier steps and are reused.
        if (tradedCount == tradedSymbols.size()) tradedSymbols.emplace_back();
        tradedSymbols[tradedCount++] = trade.symbol;
      }
      currentRow = trade;
      // A trade closes the levels waiting before it; its own trade waits for the next close.
      if (levelsPending) {
        // No time is compared here: a trade stamped the same as the waiting levels still closes
        // them. The close must come before addTrade below, or the trade would be counted into the
        // book that it follows.
        pendingQuotes.sortBondQuoteLevels();
        levelsPending = false;
      }
      pendingQuotes.addTrade(pendingQuotes.symbolBook(symbol), trade.timestamp, trade.tradeClean, trade.tradeVolume,
                             trade.yield);
      // Row numbers are gathered only while a transaction indicator is active.
      if (transactionIndicator) {
        int r = static_cast<int>(row);
        transactionRows->appendInt(&r, 1);
      }
    } else if (kind == QUOTE_ROW) {
      const long long time = s.timestamp[slot];
      // The comparison is strict, so quotes with equal timestamps join one group: of rows at 1000,
      // 1000 and 1500, the third closes the first two. pendingTime is shared by all bonds, so a
      // later row of any bond triggers the close.
      if (levelsPending && pendingQuotes.pendingTime < time) pendingQuotes.sortBondQuoteLevels();
      pendingQuotes.pendingTime = time;
      levelsPending = true;
      // The levels are written into kept records field by field: no record or text is
      // made per row.
      BondLevelRecord& bid = levelScratch_[0];
      BondLevelRecord& ask = levelScratch_[1];
      // An id of INT_MIN, the INT null, marks a side that the row does not carry. Its scratch
      // record still holds an older row's level, so the side is passed on as nullptr, not as the
      // record.
      const bool hasBid = s.bidId[slot] != INT_MIN, hasAsk = s.askId[slot] != INT_MIN;
      if (hasBid)
        setLevel(bid, s.bidParty[slot], s.bidTime[slot], s.bidQty[slot], s.bidClean[slot], s.bidDirty[slot],
                 s.bidYield[slot], s.bidId[slot]);
      if (hasAsk)
        setLevel(ask, s.askParty[slot], s.askTime[slot], s.askQty[slot], s.askClean[slot], s.askDirty[slot],
                 s.askYield[slot], s.askId[slot]);
      // The pointers lead into levelScratch_, which the next quote row overwrites, so they are
      // good for this call only.
      pendingQuotes.addQuote(pendingQuotes.symbolBook(symbol), s.accruedInterest[slot], hasBid ? &bid : nullptr,
                             hasAsk ? &ask : nullptr);
    } else {
      // An unknown type stops the feed at this row; the rows before it in the range have already
      // been taken in.
      throwBacktestError("Invalid msgType " + std::to_string(kind));
    }
  }
}

// Closes what still waits without needing a later row. Both conditions are asked because a trade
// clears levelsPending and then adds itself to the pending book, so the flag alone would miss it.
void BondBacktestEngine::flushPendingQuotes() {
  if (!levelsPending && !pendingQuotes.hasPending()) return;
  pendingQuotes.sortBondQuoteLevels();
  levelsPending = false;
}

// Must run before dispatchBondSnapshots or its JIT twin, since these empty the ready list and a
// quote not sent by then would never reach the simulator. In matching mode three nothing is sent.
void BondBacktestEngine::sendReadyQuotes() {
  if (matchingModeThree || !pendingQuotes.hasReady()) return;
  // The cast is not checked, so matchEngine has to hold this engine type whenever the mode is not
  // three.
  auto& simulator = *static_cast<MatchingEnginePlugin::XSHEXBondSnapshotEngine*>(matchEngine.get());
  for (ReadyBondQuote* ready : pendingQuotes.readyQuotes()) {
    // Quotes stay in the list after being sent, so the mark keeps a second call from sending them
    // twice.
    if (ready->sent) continue;
    simulator.processQuote(ready->book->symbol, ready->quote, CFFEX_BOND_CHANNEL);
    ready->sent = true;
  }
}

// Prices a bond from its quote until it has traded. updateLatestFromTrades sets `valid`, and from
// then on quotes leave these values alone; this method does not set it, so before the first trade
// each new quote refreshes them.
void BondBacktestEngine::updateLatestFromQuote(const ReadyBondQuote& ready) {
  const std::string& symbol = ready.book->symbol;
  BondLatestQuote& latest = getLatestQuote(symbol, false);
  if (latest.valid) return;
  const MatchingEnginePlugin::XBondQuote& q = ready.quote;
  updateLastPrice(symbol, positiveMid(firstOrZero(q.bidCleanPrices), firstOrZero(q.askCleanPrices)), true,
                  latest.pricePlace);
  // Yields are divided by 100 here as for trades: 2.5 is stored as 0.025. Prices are taken as they
  // are.
  latest.yield = positiveMid(firstOrZero(q.bidYields), firstOrZero(q.askYields)) / 100;
  latest.fullPrice = positiveMid(firstOrZero(q.bidDirtyPrices), firstOrZero(q.askDirtyPrices));
  latest.accruedInterest = q.accruedInterest;
}

// Moves the last trade of each bond traded in this step into its latest values. Both transaction
// callbacks call it first, so the strategy already sees the step's final prices at its first
// message.
void BondBacktestEngine::updateLatestFromTrades() {
  for (size_t i = 0; i < tradedCount; ++i) {
    // The result of find is used without a check because feedXSHGBondRows creates the record
    // before it lists the symbol.
    BondTradeRow& trade = lastTrades.find(tradedSymbols[i])->second;
    trade.tradedThisStep = false;
    BondLatestQuote& latest = getLatestQuote(trade.symbol, false);
    updateLastPrice(trade.symbol, trade.tradeClean, true, latest.pricePlace);
    latest.valid = true;
    latest.yield = trade.yield / 100;
    latest.accruedInterest = trade.tradeAccruedInterest;
    latest.fullPrice = trade.tradeDirty;
  }
  // Only the count is reset; the strings stay for the next step.
  tradedCount = 0;
}

// Runs the snapshot indicator on one quote by way of a one-row table built from the message filled
// just before, so messageColumns must already hold this bond's quote.
ConstantPtr BondBacktestEngine::feedSnapshotIndicator(Heap*, const std::string& symbol, long long time) {
  IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_INDICATOR];
  TablePtr values = computeIndicatorWindow(spec, messageColumns.buildSubscriptionRow(symbol, time));
  // One row goes in, so exactly one must come out; no table or any other size ends the backtest
  // with an error.
  if (!values || values->size() != 1) throwBacktestError("Fail to subscribe snapshot quotation of xshg bond.");
  appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::SNAPSHOT], values);
  ConstantPtr row = values->get(0);
  finishIndicatorStep(spec);
  messageColumns.clearSubscriptionRow();
  return row;
}

// Runs onSnapshot for the ready quotes, either once per quote or, with msgAsPiecesOnSnapshot, once
// for all of them with dictionaries keyed by symbol. Latest prices are updated before each message
// is filled.
void BondBacktestEngine::dispatchBondSnapshots(Heap* callerHeap) {
  if (!pendingQuotes.hasReady()) return;
  CallbackArgumentsReset reset{*this};
  const bool pieces = config.msgAsPiecesOnSnapshot;
  DictionaryPtr messages, indicators;
  if (pieces) {
    messages = createStringAnyDictionary();
    indicators = createStringAnyDictionary();
  }
  const bool withIndicator = indicatorState.specs[SNAPSHOT_INDICATOR].active();
  for (ReadyBondQuote* ready : pendingQuotes.readyQuotes()) {
    const std::string& symbol = ready->book->symbol;
    updateLatestFromQuote(*ready);
    messageColumns.fill(*ready);
    // The context shows the quote's own time while its indicator and callback run, and gets the
    // former time back afterwards.
    const long long saved = info.snapshotTimestamp;
    setContextTradeTime(ready->quote.time);
    ConstantPtr row;
    if (withIndicator) {
      setArgument(callbackArgs[2], voidValue);  // the previous quote's row is let go first
      row = feedSnapshotIndicator(callerHeap, symbol, ready->quote.time);
    }
    const ConstantPtr& indicator = withIndicator ? row : voidValue;
    if (pieces) {
      // messageDict is filled anew for each bond, so storing it directly would leave every symbol
      // with the last bond's values.
      messages->set(Util::createString(symbol), detachedCopy(messageColumns.messageDict));
      indicators->set(Util::createString(symbol), indicator);
    } else {
      // The engine's argument list is reused: a pointer already in place is not set again.
      std::vector<ConstantPtr>& args = callbackArgs;
      setArgument(args[0], context);
      setArgument(args[1], messageColumns.messageDict);
      setArgument(args[2], indicator);
      invokeCallback(onSnapshot, callerHeap, args);
    }
    setContextTradeTime(saved);
  }
  // Cleared only after the loop, which reads symbols and quotes through the list's pointers. In
  // pieces mode this comes before the call, which needs only the copies.
  pendingQuotes.clearReady();
  if (pieces) {
    std::vector<ConstantPtr> args{context, messages, indicators};
    invokeCallback(onSnapshot, callerHeap, args);
  }
}

// The compiled counterpart of dispatchBondSnapshots. It makes one call per ready quote and does
// not read msgAsPiecesOnSnapshot.
void BondBacktestEngine::dispatchBondSnapshotsJIT(Heap* callerHeap) {
  if (!pendingQuotes.hasReady()) return;
  const bool withIndicator = indicatorState.specs[SNAPSHOT_INDICATOR].active();
  FalcoreValue result;
  for (ReadyBondQuote* ready : pendingQuotes.readyQuotes()) {
    const std::string& symbol = ready->book->symbol;
    updateLatestFromQuote(*ready);
    messageColumns.fill(*ready);
    const long long saved = info.snapshotTimestamp;
    setContextTradeTime(ready->quote.time);
    FalcoreValue indicator = noIndicator();
    if (withIndicator) {
      IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_INDICATOR];
      TablePtr values = computeIndicatorWindow(spec, messageColumns.buildSubscriptionRow(symbol, ready->quote.time));
      if (!values || values->size() != 1) throwBacktestError("Fail to subscribe snapshot quotation of xshg bond.");
      appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::SNAPSHOT], values);
      // The single row checked above becomes an instance in snapshotIndicators, which is why
      // front() is the one to pass.
      makeJITInstancesBySymbol(values, jitObjects.snapshotIndicators, jitObjects.snapshotIndicatorClass);
      indicator = Falcore::toFalcoreValue(jitObjects.snapshotIndicators.front());
      finishIndicatorStep(spec);
      messageColumns.clearSubscriptionRow();
    }
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance),
                            Falcore::toFalcoreValue(messageColumns.jitMessage), indicator};
    compiledCallbacks.onSnapshot(&result, callerHeap, args, 3);
    setContextTradeTime(saved);
  }
  pendingQuotes.clearReady();
}

// Delivers the step's trades in the order they were fed. Prices are updated first, even when the
// strategy has no onTransaction.
void BondBacktestEngine::callOnTransaction(Heap* callerHeap) {
  if (rowMessages.fillCount == 0) return;
  updateLatestFromTrades();
  const int count = rowMessages.fillCount;
  // The count is kept aside and reset before the callbacks, so an error in one of them does not
  // leave the same trades to be delivered again.
  rowMessages.fillCount = 0;
  if (!isAbsentCallback(onTransaction.get())) {
    CallbackArgumentsReset reset{*this};
    IndicatorSpec& spec = indicatorState.specs[TRANSACTION_INDICATOR];
    TablePtr values;
    if (spec.active()) {
      values = computeIndicatorWindow(spec, transactionInput);
      appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::TRANSACTION], values);
    }
    for (int k = 0; k < count; ++k) {
      // Indicator row k belongs to trade k. With 3 trades and 2 indicator rows, the third trade
      // gets voidValue.
      ConstantPtr indicator = values && k < values->size() ? values->get(k) : voidValue;
      std::vector<ConstantPtr> args{context, rowMessages.messages[static_cast<size_t>(k)], indicator};
      invokeCallback(onTransaction, callerHeap, args);
    }
    if (spec.active()) finishIndicatorStep(spec);
  }
  // Done outside the branch so that the input is also emptied when there is no callback to read
  // it.
  if (transactionInput) transactionInput->clear();
}

// Follows callOnTransaction with compiled instances: latest prices first, then the indicator over
// the whole step, then one call per trade.
void BondBacktestEngine::callOnTransactionJIT(Heap* callerHeap) {
  const uint64_t count = transactionJITMessages.fillCount;
  if (count == 0) return;
  updateLatestFromTrades();
  transactionJITMessages.fillCount = 0;
  IndicatorSpec& spec = indicatorState.specs[TRANSACTION_INDICATOR];
  TablePtr values;
  if (spec.active()) {
    values = computeIndicatorWindow(spec, transactionInput);
    appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::TRANSACTION], values);
    makeJITInstancesBySymbol(values, jitObjects.transactionIndicators, jitObjects.transactionIndicatorClass);
  }
  FalcoreValue result;
  for (uint64_t k = 0; k < count; ++k) {
    // Rows and instances are matched by position; a trade past the end of the indicator table gets
    // noIndicator().
    FalcoreValue indicator = values && static_cast<INDEX>(k) < values->size()
                                 ? Falcore::toFalcoreValue(jitObjects.transactionIndicators[static_cast<size_t>(k)])
                                 : noIndicator();
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance),
                            Falcore::toFalcoreValue(transactionJITMessages.instances[static_cast<size_t>(k)]),
                            indicator};
    jitObjects.onTransaction(&result, callerHeap, args, 3);
  }
  if (spec.active()) finishIndicatorStep(spec);
  if (transactionInput) transactionInput->clear();
}

}  // namespace vlm::BacktestPlugin
