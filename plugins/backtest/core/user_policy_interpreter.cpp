/*
 * Delivers a strategy's events to its script callbacks, with the context dictionary as first
 * argument, followed by a batch's messages and indicator values. A batch moves through shared
 * state: setQuotationTable binds the table, addMessageRows points a view at the batch's rows and
 * feeds the indicator, keepMessageRows starts a copy that later batches add to, and onBar or
 * onSnapshot delivers the result and clears what was kept. setCallbacks has to run before any
 * callback, because it puts the context into callbackArgs. Timers found due at the batch's time
 * run before the callback and see the same arguments.
 */
#include "plugins/backtest/core/user_policy_interpreter.h"

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/core/quotation_flow_types.h"
#include "plugins/backtest/quotation/dict_msg_instances.h"

namespace vlm::BacktestPlugin {

namespace user_policy_interpreter {

ConstantPtr newVoid() { return ConstantPtr(new Void()); }

// The callback arguments go back to the context alone however a call ends.
struct ContextOnly {
  std::vector<ConstantPtr>& args;
  ~ContextOnly() { args.resize(1); }
};

}  // namespace user_policy_interpreter

using namespace user_policy_interpreter;

void UserPolicyInterpreter::setCallbacks(CallbackMap& callbacks, const ConstantPtr& givenContext) {
  if (!givenContext || !givenContext->isDictionary())
    throwBacktestArgumentError("setCallbacks", "context must be a dictionary.");
  context = givenContext.as<Dictionary>();
  callbackArgs.push_back(context);
  // The three entries are looked up once and held; the setters below write into the held objects
  // instead of setting the keys again, and do nothing when an entry is null.
  tradeDate = lookupKey(context, "tradeDate");
  tradeTime = lookupKey(context, "tradeTime");
  barTime = lookupKey(context, "barTime");
  context->set(Util::createString("engine"), Util::createLong(engine->handle()));
  FunctionDefPtr* members[] = {&initializeFunction,   &finalizeFunction, &beforeTradingFunction, &afterTradingFunction,
                               &onOrderFunction,      &onTradeFunction,  &onBarFunction,         &onSnapshotFunction};
  const int ids[] = {INITIALIZE, FINALIZE, BEFORE_TRADING, AFTER_TRADING, ON_ORDER, ON_TRADE, ON_BAR, ON_SNAPSHOT};
  // The two arrays are paired by position, so a new callback needs an entry at the same place in
  // both and a higher loop bound.
  for (int i = 0; i < 8; ++i) *members[i] = callbacks[ids[i]];
  if (!onBarFunction && !onSnapshotFunction)
    throwBacktestArgumentError("setCallbacks", "onBar and onSnaphot are both null");
}

void UserPolicyInterpreter::setTradeDate(int date) {
  if (tradeDate) tradeDate->setInt(date);
}
void UserPolicyInterpreter::setTradeTime(long long time) {
  if (tradeTime) tradeTime->setLong(time);
}
void UserPolicyInterpreter::setBarTime(long long time) {
  if (barTime) barTime->setLong(time);
}

void UserPolicyInterpreter::initialize(Heap* callerHeap) { invokeCallback(initializeFunction, callerHeap, callbackArgs); }
void UserPolicyInterpreter::beforeTrading(Heap* callerHeap) {
  invokeCallback(beforeTradingFunction, callerHeap, callbackArgs);
}
void UserPolicyInterpreter::afterTrading(Heap* callerHeap) {
  invokeCallback(afterTradingFunction, callerHeap, callbackArgs);
}
void UserPolicyInterpreter::finalize(Heap* callerHeap) {
  invokeCallback(finalizeFunction, callerHeap, callbackArgs);
  // The engines are dropped only after the user's function has run, so it still finds them in
  // place.
  dropIndicatorEngines(callerHeap);
}

void UserPolicyInterpreter::onOrder(Heap* callerHeap, const ConstantPtr& message) {
  // A local argument list leaves callbackArgs alone, so a report delivered during a bar or
  // snapshot call does not disturb that call's messages and indicator values.
  std::vector<ConstantPtr> args{context, message};
  invokeCallback(onOrderFunction, callerHeap, args);
}
void UserPolicyInterpreter::onTrade(Heap* callerHeap, const ConstantPtr& message) {
  std::vector<ConstantPtr> args{context, message};
  invokeCallback(onTradeFunction, callerHeap, args);
}

void UserPolicyInterpreter::setQuotationTable(Heap* callerHeap, const TablePtr& table) {
  quotationTable = table;
  messageView = new SubTable(table, 0, 0);
  // Only indicators already subscribed are prepared here, so addIndicator has to come before this
  // call for an optimized one.
  for (const std::shared_ptr<Indicator>& indicator : {barIndicator, snapshotIndicator})
    if (indicator && indicator->optimized) prepareIndicatorInput(callerHeap, indicator->input, table, ALL_ROWS);
}

void UserPolicyInterpreter::addMessageRows(const ConstantPtr& rows, ConstantPtr& indicatorRows, bool, int isSnapshot) {
  // reset replaces the view's rows, so without keptMessages only the latest batch would be
  // delivered.
  static_cast<SubTable*>(messageView.get())->reset(rows);
  if (keptMessages) appendRow(keptMessages, messageView);
  const std::shared_ptr<Indicator>& indicator = isSnapshot ? snapshotIndicator : barIndicator;
  if (!indicator) return;
  if (!indicatorRows) indicatorRows = rows;
  if (indicator->optimized) {
    indicator->input.setWindowByIndex(indicatorRows);
    if (indicator->keptResult) appendRow(indicator->keptResult, indicator->input.window);
  } else {
    // Stream mode needs no kept copy: its results stay in resultTable until the delivering call
    // clears it.
    appendRow(indicator->streamEngine.as<Table>(), new SubTable(quotationTable, indicatorRows));
  }
}

// Starts the copy with the batch now in the view; later addMessageRows calls append to it. With 3
// rows in the view and 2 rows added afterwards, keptMessages holds 5 rows while messageView shows
// only the last 2.
void UserPolicyInterpreter::keepMessageRows() {
  keptMessages = createEmptyTableLike(quotationTable);
  appendRow(keptMessages, messageView);
  if (barIndicator && barIndicator->optimized && barIndicator->input.result) {
    barIndicator->keptResult = createEmptyTableLike(barIndicator->input.result);
    appendRow(barIndicator->keptResult, barIndicator->input.window);
  }
}

void UserPolicyInterpreter::onBar(Heap* callerHeap, DictMsgInstances* pool, long long time) {
  callBarOrSnapshot(callerHeap, onBarFunction, barIndicator, pool, false, time, true);
}

void UserPolicyInterpreter::onSnapshot(Heap* callerHeap, DictMsgInstances* pool, bool pieces, long long time) {
  callBarOrSnapshot(callerHeap, onSnapshotFunction, snapshotIndicator, pool, pieces, time, false);
}

// Bars pass `exact` as true, snapshots as false. An entry set for time of day 100 fires for a bar
// batch only at 100, and for a snapshot batch at 101 or later, not at 100 itself. Clearing
// `active` keeps a fired entry from being collected again. With timerByDate the day alone decides.
void UserPolicyInterpreter::collectDueTimers(long long time, bool exact) {
  dueTimers.clear();
  const int day = static_cast<int>(MatchingEnginePlugin::dayOf(time));
  const int timeOfDay = MatchingEnginePlugin::timeOfDay(time);
  if (timerByDate) {
    if (timerDates.contains(day)) dueTimers.push_back(dateTimerCallback);
    return;
  }
  auto found = timerSchedule.find(day);
  if (found == timerSchedule.end()) return;
  for (TimerEntry& entry : found->second) {
    if (!entry.active) continue;
    if (exact ? timeOfDay != entry.timeOfDay : timeOfDay <= entry.timeOfDay) continue;
    dueTimers.push_back(entry.function);
    entry.active = false;
  }
}

void UserPolicyInterpreter::callBarOrSnapshot(Heap* callerHeap, const FunctionDefPtr& callback,
                                              const std::shared_ptr<Indicator>& indicatorSlot, DictMsgInstances* pool,
                                              bool pieces, long long time, bool isBar) {
  // The parameter refers to the policy's own slot; this copy keeps the indicator alive until the
  // end even if a callback empties that slot.
  std::shared_ptr<Indicator> indicator = indicatorSlot;
  ContextOnly reset{callbackArgs};
  callbackArgs.resize(1);
  if (time != NO_QUOTATION_TIME) collectDueTimers(time, isBar);
  else dueTimers.clear();
  auto runDueTimers = [&] {
    for (const FunctionDefPtr& timer : dueTimers) invokeCallback(timer, callerHeap, callbackArgs);
  };
  const TablePtr messages = keptMessages ? keptMessages : messageView;
  // Positions are fixed: context, messages, indicator values. A void holds a place that is filled
  // by index further down or stays empty.
  callbackArgs.push_back(msgAsTable ? ConstantPtr(messages) : newVoid());
  TablePtr values;
  if (indicator) {
    values = indicator->optimized ? (indicator->keptResult ? indicator->keptResult : indicator->input.window)
                                  : indicator->resultTable;
    INDEX messageRows = messages ? messages->size() : 0, indicatorRows = values ? values->size() : 0;
    // Values are matched to messages by row, so the counts must agree; a null table counts as 0
    // rows.
    if (indicatorRows != messageRows)
      throwBacktestError("Compute indicator failed. msg size: " + std::to_string(messageRows) + ", indicator size " +
                         std::to_string(indicatorRows));
    callbackArgs.push_back(msgAsTable ? ConstantPtr(values) : newVoid());
    appendRowIfTableSet(indicator->outputTable, values);
  } else {
    callbackArgs.push_back(newVoid());
  }
  if (msgAsTable) {
    // Due timers run in every form of delivery, before the callback.
    runDueTimers();
    invokeCallback(callback, callerHeap, callbackArgs);
  } else if (pool && pieces) {
    for (int i = 0; i < pool->fillCount; ++i) {
      // Message i of the pool goes with row i of the indicator values.
      callbackArgs[1] = pool->messages[static_cast<size_t>(i)];
      if (values) callbackArgs[2] = values->get(i);
      runDueTimers();
      invokeCallback(callback, callerHeap, callbackArgs);
    }
    pool->fillCount = 0;
  } else if (pool) {
    if (values) callbackArgs[2] = tableRowsToSymbolDict(values);
    callbackArgs[1] = pool->collect(true);
    runDueTimers();
    invokeCallback(callback, callerHeap, callbackArgs);
  } else {
    if (values && !pieces) callbackArgs[2] = tableRowsToSymbolDict(values);
    callbackArgs[1] = tableRowsToSymbolDict(messages);
    runDueTimers();
    invokeCallback(callback, callerHeap, callbackArgs);
  }
  // Leftovers would break the next batch's count check: 3 old result rows plus 2 new ones make 5
  // against 2 messages.
  keptMessages.clear();
  if (!indicator) return;
  if (indicator->optimized) indicator->keptResult.clear();
  else if (indicator->resultTable) indicator->resultTable->clear();
}

}  // namespace vlm::BacktestPlugin
