/*
 * Delivers a strategy's events to compiled entries, with messages as class instances filled from
 * the quotation table. setQuotationTable makes the message classes and binds the table;
 * addMessageRows fills pooled instances, counts them in barCount or snapshotCount and feeds the
 * indicator; onBar or onSnapshot hands them over and sets the count back to 0. Bars go out
 * together in one dictionary, snapshots one call at a time. setCallbacks has to run before the
 * callbacks and the context setters, since it creates the context instance they use.
 */
#include "plugins/backtest/core/user_policy_jit.h"

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/types/data_type.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/jit_class.h"

namespace vlm::BacktestPlugin {

namespace user_policy_jit {

FalcoreValue objectValue(const ConstantPtr& value) { return Falcore::toFalcoreValue(value); }

// The class of an indicator's messages, from the columns of its rows.
void ensureResultClass(Indicator& indicator, const TablePtr& rows, const char* className) {
  // The class is made once and then kept, so later rows must have the same columns in the same
  // order as the first ones.
  if (indicator.resultClass || !rows) return;
  std::vector<Field> fields;
  for (INDEX i = 0; i < rows->columns(); ++i) fields.push_back({rows->getColumnName(i), rows->getColumnType(i), 0});
  indicator.resultClass = createJitClass(fields, className);
}

}  // namespace user_policy_jit

using namespace user_policy_jit;

// Fills the third argument when there is no indicator, so the bar and snapshot entries get three
// arguments either way.
FalcoreValue noIndicator() {
  FalcoreValue v;
  v.type = FalcoreValue::BOOL;
  v.flags = 0;
  v.payload.i64 = 0;
  v.payload.i8 = -128;
  return v;
}

std::vector<Field> makeFieldsFromTable(const TablePtr& table) {
  std::vector<Field> fields;
  for (INDEX i = 0; i < table->columns(); ++i) {
    int type = table->getColumnType(i);
    // An array column is described by its element type and a flag of 1: DT_ARRAY_BASE + DT_DOUBLE
    // becomes DT_DOUBLE with 1, while a plain DT_DOUBLE column keeps its type with 0.
    if (type > DT_ARRAY_BASE) fields.push_back({table->getColumnName(i), type - DT_ARRAY_BASE, 1});
    else fields.push_back({table->getColumnName(i), type, 0});
  }
  return fields;
}

// Turns indicator rows into one instance per row, keyed by the text in column 0. The remaining
// columns are expected to be DOUBLE or timestamps: whatever is not DT_DOUBLE is read as long and
// stored as a TIMESTAMP. Attributes are set by column position, so `cls` must have been made from
// the same layout.
DictionaryPtr buildIndicatorMessages(const TablePtr& indicators, const OstrelClassPtr& cls) {
  const INDEX n = indicators->size();
  DictionaryPtr messages = createStringAnyDictionary();
  std::vector<Falcore::JITOstrelInstancePtr> instances;
  instances.reserve(static_cast<size_t>(n));
  // The instances all exist before any value is read, because the loop below goes column by column
  // and returns to each row once per column.
  for (INDEX r = 0; r < n; ++r) instances.push_back(createJitInstance(cls));
  std::string texts[Util::BUF_SIZE];
  double doubles[Util::BUF_SIZE];
  long long longs[Util::BUF_SIZE];
  for (INDEX c = 0; c < indicators->columns(); ++c) {
    ConstantPtr column = indicators->getColumn(c);
    const bool isDouble = column->getType() == DT_DOUBLE;
    for (INDEX start = 0; start < n; start += Util::BUF_SIZE) {
      // The last chunk may be short: for n = 2 * BUF_SIZE + 5 the chunks are BUF_SIZE, BUF_SIZE
      // and 5 rows, and row start + i is the one that buffer element i belongs to.
      int m = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, n - start));
      if (c == 0) column->getString(start, m, texts);
      else if (isDouble) column->getDouble(start, m, doubles);
      else column->getLong(start, m, longs);
      for (int i = 0; i < m; ++i) {
        Falcore::JITOstrelInstance& instance = *instances[static_cast<size_t>(start + i)];
        if (c == 0) {
          ConstantPtr key = Util::createString(texts[i]);
          instance.setAttribute(0, key);
          messages->set(key, instances[static_cast<size_t>(start + i)]);
          continue;
        }
        FalcoreValue value;
        if (isDouble) {
          value.type = FalcoreValue::DOUBLE;
          value.payload.f64 = doubles[i];
        } else {
          value.type = FalcoreValue::TIMESTAMP;
          value.payload.i64 = longs[i];
        }
        // Nullness is taken from the column itself and set after the payload, so an empty cell
        // does not reach the strategy as an ordinary number.
        Falcore::setNull(value, column->isNull(start + i));
        instance.setAttributeChecked(c, value);
      }
    }
  }
  return messages;
}

void UserPolicyJIT::setCallbacks(CallbackMap& callbacks, const ConstantPtr& context) {
  ConstantPtr holder = context;
  contextInstance = createContextClass(holder, "Context");
  // The context class needs an "engine" attribute; the strategy gets the engine's handle through
  // it, as script strategies do through their dictionary.
  int engineIndex = contextInstance->getClass()->getAttributeIndex("engine");
  FalcoreValue handle;
  handle.type = FalcoreValue::LONG;
  handle.payload.i64 = engine->handle();
  contextInstance->setAttributeChecked(engineIndex, handle);
  contextValue = objectValue(contextInstance);
  for (int id : {INITIALIZE, FINALIZE, BEFORE_TRADING, AFTER_TRADING, ON_ORDER, ON_TRADE, ON_BAR, ON_SNAPSHOT}) {
    const FunctionDefPtr& function = callbacks.at(id);
    callbackFunctions[static_cast<size_t>(id)] = function;
    // An absent callback resolves to the entry that calls nothing.
    compiledCallbacks[static_cast<size_t>(id)] = getJITFunction(function, callbackNames[static_cast<size_t>(id)]);
  }
}

void UserPolicyJIT::call(int id, Heap* callerHeap, FalcoreValue* args, int count) {
  const CompiledEntry& entry = compiledCallbacks[static_cast<size_t>(id)];
  if (!entry) return;
  // The strategy's own values count against the memory limit (batch_memory.h).
  memory_budget::Enforced strategy;
  // The entry writes its return value here, and it is ignored.
  FalcoreValue result{};
  entry(&result, callerHeap, args, count);
}

// The setters write straight into the context instance by attribute index, so they need
// setCallbacks to have created it.
void UserPolicyJIT::setTradeDate(int date) { contextInstance->writeInt(tradeDateIndex, date); }
void UserPolicyJIT::setTradeTime(long long time) { contextInstance->writeLong(tradeTimeIndex, time); }
void UserPolicyJIT::setBarTime(long long time) { contextInstance->writeLong(barTimeIndex, time); }

void UserPolicyJIT::initialize(Heap* callerHeap) { call(INITIALIZE, callerHeap, &contextValue, 1); }
void UserPolicyJIT::beforeTrading(Heap* callerHeap) { call(BEFORE_TRADING, callerHeap, &contextValue, 1); }
void UserPolicyJIT::afterTrading(Heap* callerHeap) { call(AFTER_TRADING, callerHeap, &contextValue, 1); }
void UserPolicyJIT::finalize(Heap* callerHeap) {
  call(FINALIZE, callerHeap, &contextValue, 1);
  dropIndicatorEngines(callerHeap);
}

void UserPolicyJIT::onOrder(Heap* callerHeap, const ConstantPtr& message) {
  FalcoreValue args[2] = {contextValue, objectValue(message)};
  call(ON_ORDER, callerHeap, args, 2);
}
void UserPolicyJIT::onTrade(Heap* callerHeap, const ConstantPtr& message) {
  FalcoreValue args[2] = {contextValue, objectValue(message)};
  call(ON_TRADE, callerHeap, args, 2);
}

void UserPolicyJIT::setQuotationTable(Heap* callerHeap, const TablePtr& table) {
  std::vector<Field> fields = makeFieldsFromTable(table);
  // Both classes come from the same columns, so bar and snapshot messages have the same attributes
  // in the same order.
  barSpec.createClass(fields, "bar");
  snapshotSpec.createClass(fields, "snapshot");
  quotationTable = table;
  barSpec.bindTable(table);
  snapshotSpec.bindTable(table);
  for (const std::shared_ptr<Indicator>& indicator : {barIndicator, snapshotIndicator})
    if (indicator && indicator->optimized) prepareIndicatorInput(callerHeap, indicator->input, table, ALL_ROWS);
}

void UserPolicyJIT::addIndicator(const ConstantPtr& streamEngine, const TablePtr& resultTable,
                                 const IndicatorInput& input, int kind, const std::string& streamEngineName,
                                 const TablePtr& outputTable, const std::string& messageKind) {
  // The base call has to come first: it fills the slot that is dereferenced below.
  UserPolicy::addIndicator(streamEngine, resultTable, input, kind, streamEngineName, outputTable, messageKind);
  // An optimized indicator has no result table yet: its class is made from its first rows.
  if (kind == 0 && resultTable) ensureResultClass(*barIndicator, resultTable, "kline");
  if (kind == 1 && resultTable) ensureResultClass(*snapshotIndicator, resultTable, "snapshot");
}

void UserPolicyJIT::addMessageRows(const ConstantPtr& rows, ConstantPtr& indicatorRows, bool isBar, int) {
  const int n = static_cast<int>(rows->size());
  if (isBar) {
    // The count so far is the position of the next free instance. Batches of 3 and then 2 rows are
    // placed from 0 and from 3 and leave a count of 5, which the next onBar delivers as one set.
    readTableRowsToJIT(barSpec, barMessages, barCount, rows);
    barCount += n;
  } else {
    readTableRowsToJIT(snapshotSpec, snapshotMessages, snapshotCount, rows);
    snapshotCount += n;
  }
  const std::shared_ptr<Indicator>& indicator = isBar ? barIndicator : snapshotIndicator;
  if (!indicator) return;
  if (!indicatorRows) indicatorRows = rows;
  if (indicator->optimized) indicator->input.setWindowByIndex(indicatorRows);
  else appendRow(indicator->streamEngine.as<Table>(), new SubTable(quotationTable, indicatorRows));
}

void UserPolicyJIT::onSnapshot(Heap* callerHeap, DictMsgInstances*, bool, long long) {
  const int n = snapshotCount;
  if (n == 0) return;
  // A local copy keeps the indicator alive through the calls even if the slot is emptied
  // meanwhile.
  std::shared_ptr<Indicator> indicator = snapshotIndicator;
  FalcoreValue args[3] = {contextValue, FalcoreValue{}, noIndicator()};
  if (indicator) {
    TablePtr values = indicator->optimized ? indicator->input.window : indicator->resultTable;
    INDEX rows = values ? values->size() : 0;
    // Messages and values are paired by index in the loop below, so a differing count stops the
    // batch before the strategy sees any of it.
    if (rows != n)
      throwBacktestError("Compute indicator failed. msg size: " + std::to_string(n) + ", indicator size " +
                         std::to_string(rows));
    appendRowIfTableSet(indicator->outputTable, values);
    // This makes the class of an optimized indicator from its first batch; in stream mode
    // addIndicator has normally made it already.
    ensureResultClass(*indicator, values, "snapshot");
    makeJITInstancesBySymbol(values, indicatorValues, indicator->resultClass);
  }
  for (int i = 0; i < n; ++i) {
    args[1] = objectValue(snapshotMessages[static_cast<size_t>(i)]);
    if (indicator) args[2] = objectValue(indicatorValues[static_cast<size_t>(i)]);
    call(ON_SNAPSHOT, callerHeap, args, 3);
  }
  // The instances stay in the pool, and the next batch fills them again from position 0.
  snapshotCount = 0;
  if (indicator && !indicator->optimized && indicator->resultTable) indicator->resultTable->clear();
}

void UserPolicyJIT::onBar(Heap* callerHeap, DictMsgInstances*, long long) {
  const int n = barCount;
  if (n == 0) return;
  std::shared_ptr<Indicator> indicator = barIndicator;
  DictionaryPtr bars = createStringAnyDictionary();
  for (int i = 0; i < n; ++i) {
    const Falcore::JITOstrelInstancePtr& instance = barMessages[static_cast<size_t>(i)];
    // The key is attribute 0, so the first column of the quotation table must be the one that
    // identifies a bar. Two bars with the same key leave a single entry.
    bars->set(Falcore::JITOstrelInstance::getMemberValue(instance->value(0)), instance);
  }
  FalcoreValue args[3] = {contextValue, objectValue(bars), noIndicator()};
  // Declared outside the block so that the dictionary is still held while the entry runs.
  ConstantPtr indicatorMessages;
  if (indicator) {
    TablePtr values;
    if (!indicator->optimized) {
      values = indicator->resultTable;
    } else {
      IndicatorInput& input = indicator->input;
      values = input.window;
      // Rows held back from earlier go first and the current window follows: 3 pending rows and 2
      // in the window give 5. `values` is used after pendingRows is cleared, so it must be a table
      // of its own.
      if (input.pendingRows && input.pendingRows->size() > 0) {
        values = input.pendingRows->getValue().as<Table>();
        appendRow(values, input.window);
        input.pendingRows->clear();
      }
    }
    // The comparison is with the dictionary's entries, not with barCount, so the indicator must
    // give one row for each distinct key.
    if (!values || values->size() != bars->size()) throwBacktestError("Compute indicator failed.");
    appendRowIfTableSet(indicator->outputTable, values);
    ensureResultClass(*indicator, values, "kline");
    indicatorMessages = buildIndicatorMessages(values, indicator->resultClass);
    args[2] = objectValue(indicatorMessages);
  }
  call(ON_BAR, callerHeap, args, 3);
  barCount = 0;
  // Emptied after delivery so that the next batch's size check counts only its own rows.
  if (indicator && !indicator->optimized && indicator->resultTable) indicator->resultTable->clear();
}

}  // namespace vlm::BacktestPlugin
