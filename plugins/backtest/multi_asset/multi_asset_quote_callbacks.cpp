// onSnapshot and onBar of a multi-asset engine: one call for the whole strategy with the
// messages of every account, their subscribed indicator values (each account's stream
// engine keeps only its own rows), the indicator rows copied to the accounts' real-time
// output tables, and after each bar step the margin-ratio bookkeeping.
#include <algorithm>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/callback_arguments_reset.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/multi_asset/multi_asset_input.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_callbacks {

// Strategy groups, not account types: 1 is absent, so an asset type must pass through
// groupOfMessage before it can be compared with these.
constexpr int ACCOUNT_GROUPS[] = {0, 2, 3};

// The group of a message's account type: 0 stock, 1 futures, any other option.
int groupOfMessage(int assetType) { return assetType == 0 ? 0 : assetType == 1 ? 2 : 3; }

// The first of a pair is the snapshot subscription, the second the bar one. The result refers into
// the owner's specs, so changes made through it last beyond the step.
IndicatorSpec& specOfKind(std::pair<IndicatorSpec, IndicatorSpec>& specs, bool kline) {
  return kline ? specs.second : specs.first;
}

// A Void standing for a missing indicator row.
const ConstantPtr& missingIndicator() {
  // Built at the first request and shared by every message without a row, so a step with many such
  // messages allocates nothing for them.
  static const ConstantPtr value = Util::createNullConstant(DT_VOID);
  return value;
}

}  // namespace multi_asset_callbacks

using namespace multi_asset_callbacks;

// An account counts as subscribed once its spec of this kind holds a stream engine; one such
// account is enough to make the whole step feed indicators.
bool MultiAssetQuotationInput::anySubscribed(bool kline) const {
  for (const auto& [group, specs] : owner.indicatorSpecs)
    if ((kline ? specs.second : specs.first).stateEngine) return true;
  return false;
}

namespace multi_asset_callbacks {

// Appends `table` to every subscribed stream engine of the kind; the row cursor of each
// account's output table starts at 0.
void feedIndicators(MultiAssetQuotationInput& input, bool kline, const TablePtr& table, std::map<int, int>& cursors) {
  // An account without a stream engine gets no cursor, and nextIndicatorRow takes the missing
  // cursor as the sign that its messages have no indicator row.
  cursors.clear();
  for (int group : ACCOUNT_GROUPS) {
    IndicatorSpec& spec = specOfKind(input.specsOf(group), kline);
    if (!spec.stateEngine) continue;
    computeIndicatorWindow(spec, table);
    cursors[group] = 0;
  }
  // Copied to the real-time tables while each stateOutput holds this step's rows, so this has to
  // come before the caller runs clearIndicatorOutputs.
  input.outputIndicatorRows(kline);
}

// Ends the step for each subscribed engine of the kind. Call it only after the last read of
// stateOutput, whether by cursor or through a dictionary.
void clearIndicatorOutputs(MultiAssetQuotationInput& input, bool kline) {
  for (auto& [group, specs] : input.owner.indicatorSpecs) {
    IndicatorSpec& spec = specOfKind(specs, kline);
    if (spec.stateEngine) finishIndicatorStep(spec);
  }
}

// The next indicator row of the account of `assetType`, or the missing-indicator Void.
ConstantPtr nextIndicatorRow(MultiAssetQuotationInput& input, bool kline, int assetType, std::map<int, int>& cursors) {
  // Each account has its own cursor, so its messages must come in the order of its output rows.
  // Asset types 0, 1, 0 take stock row 0, futures row 0, then stock row 1; types 2, 3 and 4 all
  // advance the option cursor.
  const int group = groupOfMessage(assetType);
  auto cursor = cursors.find(group);
  if (cursor == cursors.end()) return missingIndicator();
  const TablePtr& output = specOfKind(input.specsOf(group), kline).stateOutput;
  if (!output || cursor->second >= output->size()) return missingIndicator();
  return output->get(cursor->second++);
}

}  // namespace multi_asset_callbacks

// Two ways to deliver: with msgAsPiecesOnSnapshot the strategy gets one call with dictionaries of
// messages and indicator rows, otherwise one call for each pooled message with its own row.
void MultiAssetQuotationInput::deliverSnapshotMessages(Heap* heap, const TablePtr& table) {
  if (!table || table->size() == 0) return;
  CallbackArgumentsReset reset{owner};
  std::vector<ConstantPtr>& args = owner.callbackArgs;
  args[0] = owner.context;
  args[2] = owner.voidValue;
  DictMsgInstances& pool = owner.snapshotMessages;
  const bool subscribed = anySubscribed(false);
  std::map<int, int> cursors;
  if (owner.config.msgAsPiecesOnSnapshot) {
    pool.collectInto(owner.messageDict);
    args[1] = owner.messageDict;
    if (subscribed) {
      feedIndicators(*this, false, table, cursors);
      for (auto& [group, specs] : owner.indicatorSpecs)
        if (specs.first.stateEngine) addTableRowsToSymbolDict(specs.first.stateOutput, owner.indicatorDict);
      // The rows already stand in indicatorDict, so the engines can be finished before the
      // callback. The loop further down reads stateOutput between calls and therefore finishes
      // them after its last message.
      clearIndicatorOutputs(*this, false);
      args[2] = owner.indicatorDict;
    }
    invokeCallback(owner.onSnapshot, heap, args);
    // Both dictionaries belong to the engine and are filled again next step; without clearing,
    // symbols that have no new snapshot would be delivered again.
    owner.messageDict->clear();
    if (subscribed) owner.indicatorDict->clear();
    return;
  }
  if (subscribed) feedIndicators(*this, false, table, cursors);
  for (int i = 0; i < pool.fillCount; ++i) {
    args[1] = pool.messages[static_cast<size_t>(i)];
    if (subscribed) args[2] = nextIndicatorRow(*this, false, pool.assetTypes[static_cast<size_t>(i)], cursors);
    invokeCallback(owner.onSnapshot, heap, args);
  }
  if (subscribed) clearIndicatorOutputs(*this, false);
  pool.fillCount = 0;
}

void MultiAssetQuotationInput::deliverBarMessages(Heap* heap, const TablePtr& table) {
  // Stands before the empty-table return, so the seen symbols are forgotten even in a step that
  // brings no bars.
  if (owner.config.dataType == 3 && !owner.universe.empty()) owner.seenBarSymbols.clear();
  if (!table || table->size() == 0) return;
  CallbackArgumentsReset reset{owner};
  std::vector<ConstantPtr>& args = owner.callbackArgs;
  args[0] = owner.context;
  args[2] = owner.voidValue;
  const bool subscribed = anySubscribed(true);
  ConstantPtr indicator;
  // Indicator messages that are already filled take precedence, and the stream engines are not fed
  // in that step. computeKlineIndicators reads the fill count and asset types of barMessages, so
  // it runs before that pool is collected.
  if (owner.indicatorMessages.fillCount > 0) indicator = owner.indicatorMessages.collect(true);
  else if (subscribed) indicator = computeKlineIndicators(table);
  args[1] = owner.barMessages.collect(true);
  if (indicator) args[2] = indicator;
  invokeCallback(owner.onBar, heap, args);
  // Taken after the callback, so the ratio reflects the accounts as the strategy left them.
  updateMaxMarginRatio();
}

// Returns a dictionary from symbol to indicator row. Table row i and bar message i are taken as
// the same instrument: the symbol comes from column 0 of the table, the account from the message's
// asset type.
ConstantPtr MultiAssetQuotationInput::computeKlineIndicators(const TablePtr& table) {
  std::map<int, int> cursors;
  feedIndicators(*this, true, table, cursors);
  DictionaryPtr values = createStringAnyDictionary();
  const DictMsgInstances& pool = owner.barMessages;
  ConstantPtr symbols = table->getColumn(0);
  // Bounded by both sides: 5 table rows with 3 pooled messages give 3 entries, and neither the
  // table nor the pool is read past its end.
  const INDEX rows = std::min<INDEX>(table->size(), pool.fillCount);
  for (INDEX i = 0; i < rows; ++i) {
    ConstantPtr row = nextIndicatorRow(*this, true, pool.assetTypes[static_cast<size_t>(i)], cursors);
    values->set(Util::createString(symbols->getString(i)), row);
  }
  clearIndicatorOutputs(*this, true);
  return values;
}

// Handles the rows of a single account. In pieces mode it makes no call: it only gathers indicator
// rows into indicatorDict, and deliverMergedSnapshots later makes one call for all accounts.
void MultiAssetQuotationInput::deliverAccountSnapshots(Heap* heap, const TablePtr& table,
                                                       AccountQuotationState& state) {
  if (!table || table->size() == 0) return;
  CallbackArgumentsReset reset{owner};
  std::vector<ConstantPtr>& args = owner.callbackArgs;
  args[0] = owner.context;
  args[2] = owner.voidValue;
  IndicatorSpec& spec = specsOf(state.strategyGroup).first;
  TablePtr values = computeIndicatorWindow(spec, table);
  if (spec.stateEngine) {
    auto outputs = owner.accountOutputTables.find(state.strategyGroup);
    if (outputs != owner.accountOutputTables.end())
      appendRowIfTableSet(outputs->second.tables[RealTimeOutputTables::SNAPSHOT], values);
  }
  DictMsgInstances& pool = state.snapshotMessages;
  if (owner.config.msgAsPiecesOnSnapshot) {
    if (spec.stateEngine) {
      addTableRowsToSymbolDict(values, owner.indicatorDict);
      finishIndicatorStep(spec);
    }
    // The pool's fillCount stays as it is, because collectAccountMessages still has to read these
    // messages and resets the count itself.
    return;
  }
  for (int i = 0; i < pool.fillCount; ++i) {
    args[1] = pool.messages[static_cast<size_t>(i)];
    if (values && i < values->size()) args[2] = values->get(i);
    invokeCallback(owner.onSnapshot, heap, args);
  }
  // Waits for the end of the loop, since the calls above take their rows from values.
  if (spec.stateEngine) finishIndicatorStep(spec);
  pool.fillCount = 0;
}

// Merges the pools of all accounts into messageDict for one callback and empties them, doing as
// little dictionary work as it can.
void MultiAssetQuotationInput::collectAccountMessages(bool bars) {
  // A step with the symbols of the previous one, on the same messages, finds the
  // dictionary as it must be: nothing is rebuilt.
  const DictionaryPtr& merged = owner.messageDict;
  auto poolOf = [bars](AccountQuotationState& state) -> DictMsgInstances& {
    return bars ? state.barMessages : state.snapshotMessages;
  };
  INDEX filled = 0;
  for (auto& [group, state] : owner.accountStates) filled += poolOf(state).fillCount;
  // The record answers at once for the keys and messages of the last step, in the same
  // order, in a dictionary nothing changed since; otherwise each key is looked up.
  bool recorded = merged_.unchanged(*merged, static_cast<size_t>(filled));
  // k counts on across the accounts: with 2 stock messages and 3 futures messages, the futures
  // ones are compared with record entries 2 to 4.
  size_t k = 0;
  for (auto& [group, state] : owner.accountStates) {
    const DictMsgInstances& pool = poolOf(state);
    for (int i = 0; recorded && i < pool.fillCount; ++i, ++k)
      recorded = merged_.holds(k, pool.symbols[static_cast<size_t>(i)], pool.messages[static_cast<size_t>(i)].get());
  }
  bool same = recorded;
  if (!recorded) {
    // Equal size alone is not enough; each key must also lead to the very same message object.
    // Pointers are compared, not contents, so a message refilled in place still counts as
    // unchanged.
    same = merged->size() == filled;
    for (auto& [group, state] : owner.accountStates) {
      const DictMsgInstances& pool = poolOf(state);
      for (int i = 0; same && i < pool.fillCount; ++i) {
        keyScratch_->setString(pool.symbols[static_cast<size_t>(i)]);
        same = merged->getMember(keyScratch_).get() == pool.messages[static_cast<size_t>(i)].get();
      }
    }
    if (!same) merged->clear();
    // The record is rewritten even when the dictionary proved right, so that the next step with
    // this order of symbols can skip the lookups.
    merged_.restart();
    for (auto& [group, state] : owner.accountStates) {
      DictMsgInstances& pool = poolOf(state);
      for (int i = 0; i < pool.fillCount; ++i)
        merged_.add(pool.symbols[static_cast<size_t>(i)], pool.messages[static_cast<size_t>(i)].get());
      if (!same) pool.collectInto(merged);
    }
    // Sealed only after the dictionary has its final contents, because unchanged() later judges
    // the dictionary against this state.
    merged_.seal(*merged);
  }
  for (auto& [group, state] : owner.accountStates) poolOf(state).fillCount = 0;
}

void MultiAssetQuotationInput::deliverMergedSnapshots(Heap* heap) {
  collectAccountMessages(false);
  if (owner.messageDict->size() == 0) return;
  CallbackArgumentsReset reset{owner};
  std::vector<ConstantPtr>& args = owner.callbackArgs;
  args[0] = owner.context;
  args[1] = owner.messageDict;
  args[2] = owner.indicatorDict->size() > 0 ? ConstantPtr(owner.indicatorDict) : owner.voidValue;
  invokeCallback(owner.onSnapshot, heap, args);
  // Only the indicators are cleared. messageDict keeps its entries, which is what lets
  // collectAccountMessages reuse it in the next step.
  owner.indicatorDict->clear();
}

// Bar results wait in each account's klineResult until this call, which writes them to the output
// tables, merges them by symbol and then calls onBar once.
void MultiAssetQuotationInput::deliverMergedBars(Heap* heap) {
  collectAccountMessages(true);
  for (auto& [group, state] : owner.accountStates) {
    IndicatorSpec& spec = specsOf(group).second;
    if (spec.stateEngine && state.klineResult) {
      auto outputs = owner.accountOutputTables.find(group);
      if (outputs != owner.accountOutputTables.end())
        appendRowIfTableSet(outputs->second.tables[RealTimeOutputTables::KLINE], state.klineResult);
      addTableRowsToSymbolDict(state.klineResult, owner.indicatorDict);
      finishIndicatorStep(spec);
      // Dropped once used, so a later step without a new result for this account does not output
      // the same rows again.
      state.klineResult = TablePtr();
    }
  }
  if (owner.messageDict->size() == 0) return;
  CallbackArgumentsReset reset{owner};
  std::vector<ConstantPtr>& args = owner.callbackArgs;
  args[0] = owner.context;
  args[1] = owner.messageDict;
  // Remembered before the callback, because it decides both what is passed and whether the
  // dictionary is cleared afterwards. Stream engine rows come first here, then indicator messages,
  // then the Void.
  const bool hadIndicators = owner.indicatorDict->size() > 0;
  if (hadIndicators) args[2] = owner.indicatorDict;
  else if (owner.indicatorMessages.fillCount > 0) args[2] = owner.indicatorMessages.collect(true);
  else args[2] = owner.voidValue;
  invokeCallback(owner.onBar, heap, args);
  if (hadIndicators) owner.indicatorDict->clear();
  updateMaxMarginRatio();
}

void MultiAssetQuotationInput::outputIndicatorRows(bool kline) {
  for (auto& [group, outputs] : owner.accountOutputTables) {
    // Looked up with find, so an account without subscriptions does not gain an empty spec entry.
    auto specs = owner.indicatorSpecs.find(group);
    if (specs == owner.indicatorSpecs.end()) continue;
    const IndicatorSpec& spec = specOfKind(specs->second, kline);
    if (!spec.stateEngine) continue;
    appendRowIfTableSet(outputs.tables[kline ? RealTimeOutputTables::KLINE : RealTimeOutputTables::SNAPSHOT],
                        spec.stateOutput);
  }
}

void MultiAssetQuotationInput::updateMaxMarginRatio() {
  if (owner.sharesAccount) {
    const StrategyPortfoliosData sums = owner.sumAccounts();
    const AccountInfo& a = *owner.account;
    // With cash 1000, frozen 100, pnl 50, margin 200 and sums.equity 400, equity is 1150; a
    // sums.margin of 230 then gives a ratio of 0.2. Zero equity counts as ratio 0 instead of
    // dividing.
    const double equity = a.cash - a.frozenCash + a.pnl - a.margin + sums.equity;
    const double ratio = equity == 0 ? 0.0 : sums.margin / equity;
    owner.maxMarginRatio = std::max(owner.maxMarginRatio, ratio);
    return;
  }
  // Separate accounts have no common ratio here: the futures and option engines do their own
  // minute work, and either may be absent.
  if (accounts.futures) accounts.futures->onMinuteTimer();
  if (accounts.option) accounts.option->onMinuteTimer();
}

}  // namespace vlm::BacktestPlugin
