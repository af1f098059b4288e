// The onOrder and onTrade messages of the strategy callbacks, as dictionaries for script
// callbacks or as instances of compiled classes for compiled ones, and their delivery.
//
// Engines made by createBacktester pass one message per call; the others pass the order
// dictionary inside a one-element ANY list and a batch's trade dictionaries as one list.
// An event of a side order of a two-sided algorithm order is reported (dictionary form)
// as the state of its algorithm order. Messages are rewritten in place: the order message
// for every order, a trade dictionary for the next trade once no one holds it any more.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/backtest/common/backtest_config.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/core/user_order_info.h"

namespace vlm::BacktestPlugin {

// One trade as the onTrade messages report it.
struct BacktestTradeRecord {
  int direction = 0;
  long long orderId = 0;
  long long tradeQty = 0;
  long long totalVolume = 0;  // the order's traded quantity so far
  long long tradeTime = 0;
  long long seqNum = 0;
  long long tradeSeqNum = LLONG_MIN;
  double tradePrice = 0;
  double tradeValue = 0;
  double totalFee = 0;
  double totalValue = 0;  // the order's traded value so far
  double orderPrice = 0;
  std::string symbol;
  std::string label;
  std::string account;
};

// The trade of `order` at `tradePrice` x `tradeQty` (its value computed in double), with
// the order's totals.
BacktestTradeRecord makeTradeRecord(const UserOrderInfo& order, double orderPrice, long long tradeTime,
                                    double tradePrice, long long tradeQty, double totalFee);

// The settings of the engine's configuration that shape its messages.
struct MessageSettings {
  explicit MessageSettings(const BacktestConfig& config);
  // The cryptocurrency engine's: group 5, no flags.
  MessageSettings();

  int strategyGroup;
  bool createdByBacktester;
  bool multiAssetSubEngine;
  bool outputSeqNum;
  bool outputTradeSeqNum;
};

class OrderMessageBuilder {
 public:
  explicit OrderMessageBuilder(const BacktestConfig& config);
  // The cryptocurrency engine's builder: group 5, no flags, no message built.
  OrderMessageBuilder();

  // Stores onOrder; in compiled mode also makes the "onOrderMsg" class with its instance
  // and resolves the compiled onOrder (a function without one fails here).
  void setCallback(const FunctionDefPtr& onOrder, bool compiled);
  // Builds the message of `order` and calls onOrder(context, message) unless the
  // callback is absent. A side order's event updates its algorithm order in `algoOrders`.
  void buildMessage(Heap* heap, const UserOrderInfo& order, const ConstantPtr& context, UserOrderMap& algoOrders);
  // Fills the compiled instance and calls the compiled onOrder(jitContext, instance).
  FalcoreValue buildMessageJIT(Heap* heap, const UserOrderInfo& order, const FalcoreValue& jitContext);
  // The filled message (the dictionary, or the one-element list) without a call.
  ConstantPtr buildOrderMessage(const UserOrderInfo& order);
  // The algorithm-order message after applying the side order's event to its algorithm
  // order; "[PLUGIN::BACKTEST] Can't get mother order info, order id is <id>" when that
  // order is not in `algoOrders`.
  ConstantPtr buildAlgoOrderMessage(const UserOrderInfo& order, UserOrderMap& algoOrders);

  const std::vector<std::string>& keyNames() const { return keyNames_; }
  const Falcore::JITOstrelInstancePtr& instance() const { return instance_; }

 private:
  void createAlgoMessage();
  void fillOrderMessage(const UserOrderInfo& order);
  void fillOrderMessageJIT(const UserOrderInfo& order);
  // The filled message (the dictionary, or the one-element list), held by the builder.
  Constant* orderMessage(const UserOrderInfo& order);

  MessageSettings settings_;
  CallbackArguments arguments_;
  std::vector<std::string> keyNames_;
  std::vector<int> keyTypes_;
  VectorPtr listMessage_;
  std::optional<PooledMessage> message_;  // absent in the cryptocurrency engine's builder
  FunctionDefPtr onOrder_;
  VectorPtr algoListMessage_;
  DictionaryPtr algoMessage_;
  Falcore::JITOstrelInstancePtr instance_;
  CompiledEntry compiledOnOrder_ = Falcore::noopEntry();
};

class TradeMessageBuilder {
 public:
  explicit TradeMessageBuilder(const BacktestConfig& config);
  // The cryptocurrency engine's builder: group 5, no flags.
  TradeMessageBuilder();

  // Stores onTrade; in compiled mode also makes the "onTradeMsg" class with its instance
  // and resolves the compiled onTrade.
  void setCallback(const FunctionDefPtr& onTrade, bool compiled);
  // The trade the next buildMessageJIT delivers.
  void setCurrentTrade(const UserOrderInfo& order, double orderPrice, long long tradeTime, double tradePrice,
                       long long tradeQty, double totalFee);
  const BacktestTradeRecord& currentTrade() const { return currentTrade_; }
  // Delivers the current trade, with `account` and the sequence numbers, to the compiled
  // onTrade(jitContext, instance).
  FalcoreValue buildMessageJIT(Heap* heap, const FalcoreValue& jitContext, const std::string& account,
                               long long seqNum, long long tradeSeqNum);
  // The dictionary of one trade; a side order's trade gives its algorithm order's state
  // instead (the event applied, as for order messages; a new dictionary). `tradeDirection`
  // is the bond engines' direction key. Trade dictionaries are rewritten in place: one no
  // longer held (its callback returned, its batch delivered) reports the next trade.
  DictionaryPtr buildTradeMessageDict(const UserOrderInfo& order, double orderPrice, long long tradeTime,
                                      double tradePrice, long long tradeQty, double totalFee, long long seqNum,
                                      long long tradeSeqNum, UserOrderMap& algoOrders, int tradeDirection);
  // onTrade(context, message) (the message in a one-element list unless created by
  // createBacktester); nothing for an absent callback.
  void callOnTrade(Heap* heap, const ConstantPtr& context, const ConstantPtr& message);
  // The batch's trade dictionaries: one call per message when created by createBacktester,
  // else one call with the list; an empty batch calls nothing.
  void callOnTradeList(Heap* heap, const VectorPtr& messages, const ConstantPtr& context);
  // One compiled call per record, each with the record's own sequence numbers.
  void callOnTradeListJIT(Heap* heap, const std::vector<BacktestTradeRecord>& records, const FalcoreValue& jitContext);

  const Falcore::JITOstrelInstancePtr& instance() const { return instance_; }
  // Whether an onTrade callback is there to receive trade messages.
  bool hasCallback() const { return !isAbsentCallback(onTrade_.get()); }

 private:
  void fillTradeMessage(const BacktestTradeRecord& record, const std::string& account, long long seqNum,
                        long long tradeSeqNum);
  FalcoreValue callCompiled(Heap* heap, const FalcoreValue& jitContext);
  void setDictionaryKeys();
  // A trade dictionary nobody else holds, to rewrite for the next trade.
  PooledMessage& freeTradeMessage();
  void call(Heap* heap, const ConstantPtr& context, const ConstantPtr& message);

  MessageSettings settings_;
  FunctionDefPtr onTrade_;
  Falcore::JITOstrelInstancePtr instance_;
  CompiledEntry compiledOnTrade_ = Falcore::noopEntry();
  BacktestTradeRecord currentTrade_;
  CallbackArguments arguments_;
  std::vector<std::string> dictionaryKeyNames_;
  std::vector<int> dictionaryKeyTypes_;
  std::vector<PooledMessage> tradeMessages_;
  size_t nextTradeMessage_ = 0;
  std::optional<PooledMessage> overflowTradeMessage_;  // beyond the pool's size
};

}  // namespace vlm::BacktestPlugin
