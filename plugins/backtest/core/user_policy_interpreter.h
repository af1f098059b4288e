// The script policy: callbacks are engine functions called with the context dictionary,
// the messages of a batch (a table view, one dictionary per message, or dictionaries by
// symbol) and their indicator values.
#pragma once

#include <string>
#include <vector>

#include "plugins/backtest/core/user_policy.h"
#include "engine/values/containers.h"

namespace vlm::BacktestPlugin {

class UserPolicyInterpreter : public UserPolicy {
 public:
  UserPolicyInterpreter(BacktestEngine* owner, bool messagesAsTable) : UserPolicy(owner), msgAsTable(messagesAsTable) {}

  ConstantPtr getContext() override { return ConstantPtr(context); }
  void setTradeDate(int date) override;
  void setTradeTime(long long time) override;
  void setBarTime(long long time) override;
  void setQuotationTable(Heap* heap, const TablePtr& table) override;
  void addMessageRows(const ConstantPtr& rows, ConstantPtr& indicatorRows, bool isBar, int isSnapshot) override;
  void keepMessageRows() override;
  // The context must be a STRING -> ANY dictionary holding tradeDate, tradeTime and
  // barTime; "engine" is set to the engine's handle. "[PLUGIN::BACKTEST] onBar and
  // onSnaphot are both null" when neither is given.
  void setCallbacks(CallbackMap& callbacks, const ConstantPtr& givenContext) override;
  void initialize(Heap* heap) override;
  void finalize(Heap* heap) override;
  void beforeTrading(Heap* heap) override;
  void afterTrading(Heap* heap) override;
  void onOrder(Heap* heap, const ConstantPtr& message) override;
  void onTrade(Heap* heap, const ConstantPtr& message) override;
  void onBar(Heap* heap, DictMsgInstances* pool, long long time) override;
  void onSnapshot(Heap* heap, DictMsgInstances* pool, bool pieces, long long time) override;

  FunctionDefPtr initializeFunction;
  FunctionDefPtr finalizeFunction;
  FunctionDefPtr beforeTradingFunction;
  FunctionDefPtr afterTradingFunction;
  FunctionDefPtr onOrderFunction;
  FunctionDefPtr onTradeFunction;
  FunctionDefPtr onBarFunction;
  FunctionDefPtr onSnapshotFunction;
  DictionaryPtr context;
  ConstantPtr tradeDate;
  ConstantPtr tradeTime;
  ConstantPtr barTime;
  std::vector<ConstantPtr> callbackArgs;  // the context between calls
  bool msgAsTable;
  TablePtr quotationTable;
  TablePtr keptMessages;
  TablePtr messageView;

 private:
  void callBarOrSnapshot(Heap* heap, const FunctionDefPtr& callback, const std::shared_ptr<Indicator>& indicator,
                         DictMsgInstances* pool, bool pieces, long long time, bool isBar);
  // The onTimer functions due at `time` go to dueTimers, each marked fired.
  void collectDueTimers(long long time, bool exact);
};

}  // namespace vlm::BacktestPlugin
