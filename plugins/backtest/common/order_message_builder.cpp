#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/algo_order_messages.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/message_builders.h"
#include "plugins/backtest/common/script_classes.h"

namespace vlm::BacktestPlugin {

namespace {

struct Key {
  const char* name;
  int type;
};
// The order message of every group but bonds, and of bonds.
const std::vector<Key> kOrderKeys = {{"orderId", DT_LONG},     {"symbol", DT_STRING},   {"timestamp", DT_TIMESTAMP},
                                     {"qty", DT_LONG},         {"price", DT_DOUBLE},    {"status", DT_INT},
                                     {"direction", DT_INT},    {"tradeQty", DT_LONG},   {"tradeValue", DT_DOUBLE},
                                     {"label", DT_STRING},     {"updateTime", DT_TIMESTAMP}};
const std::vector<Key> kBondOrderKeys = {
    {"orderId", DT_LONG},        {"symbol", DT_STRING},       {"timestamp", DT_TIMESTAMP}, {"bidQty", DT_LONG},
    {"bidPrice", DT_DOUBLE},     {"bidTotalVolume", DT_LONG}, {"askQty", DT_LONG},         {"askPrice", DT_DOUBLE},
    {"askTotalVolume", DT_LONG}, {"status", DT_INT},          {"direction", DT_INT},       {"bidTradeValue", DT_DOUBLE},
    {"askTradeValue", DT_DOUBLE}, {"label", DT_STRING},       {"updateTime", DT_TIMESTAMP}};

// A pooled ANY list holding `message` alone.
VectorPtr listOf(const DictionaryPtr& message) {
  VectorPtr list = Util::createVector(DT_ANY, 0, 1);
  list->append(message);
  list->setPooled(true);
  return list;
}

// `list` when it still holds `message` alone (a strategy may have rewritten it), else a
// new list of it.
VectorPtr keptListOf(const VectorPtr& list, const DictionaryPtr& message) {
  if (list->size() == 1 && list->get(0).get() == message.get()) return list;
  return listOf(message);
}

}  // namespace

// One value per key, in key order: the numbers and the texts of the order message.
struct OrderMessageBuilder::Values {
  long long integers[19];
  double doubles[19];
  const std::string* texts[19];
};

OrderMessageBuilder::Values OrderMessageBuilder::valuesOf(const UserOrderInfo& o) const {
  Values v{};
  size_t i = 0;
  auto integer = [&](long long x) { v.integers[i++] = x; };
  auto real = [&](double x) { v.doubles[i++] = x; };
  auto text = [&](const std::string& x) { v.texts[i++] = &x; };
  bool cancelled = o.status == 2;
  long long cancelledQty = static_cast<long long>(o.cancelledQty);
  integer(o.orderId);
  text(o.symbol);
  integer(o.orderTime);
  if (settings_.strategyGroup == BOND_GROUP) {
    integer(o.bidQty);
    real(o.bidPrice);
    integer(cancelled ? (o.cancelledOnBid ? cancelledQty : 0) : o.bidTradeQty);
    integer(o.askQty);
    real(o.askPrice);
    integer(cancelled ? (o.cancelledOnBid ? 0 : cancelledQty) : o.askTradeQty);
    integer(o.status);
    integer(o.direction);
    real(cancelled ? 0 : o.bidTradeValue);
    real(cancelled ? 0 : o.askTradeValue);
  } else {
    integer(o.orderQty);
    real(o.price);
    integer(o.status);
    integer(o.direction);
    integer(cancelled ? cancelledQty : o.tradeQty);
    real(cancelled ? 0 : o.tradeValue);
  }
  text(o.label);
  integer(o.updateTime);
  if (settings_.strategyGroup == FUTURES_GROUP) text(o.symbolSource);
  if (settings_.multiAssetSubEngine) text(o.account);
  if (settings_.outputSeqNum) integer(o.seqNum);
  if (settings_.outputTradeSeqNum) integer(o.tradeSeqNum);
  return v;
}

OrderMessageBuilder::OrderMessageBuilder(const BacktestConfig& config)
    : settings_(config) {
  for (const Key& key : settings_.strategyGroup == BOND_GROUP ? kBondOrderKeys : kOrderKeys) {
    keyNames_.push_back(key.name);
    keyTypes_.push_back(key.type);
  }
  auto add = [&](const char* name, int type) {
    keyNames_.push_back(name);
    keyTypes_.push_back(type);
  };
  if (settings_.strategyGroup == FUTURES_GROUP) add("symbolSource", DT_STRING);
  if (settings_.multiAssetSubEngine) add("account", DT_STRING);
  if (settings_.outputSeqNum) add("seqNum", DT_LONG);
  if (settings_.outputTradeSeqNum) add("tradeSeqNum", DT_LONG);

  message_.emplace(keyNames_, keyTypes_);
  listMessage_ = listOf(message_->dictionary());
  if (config.enableAlgoOrder) createAlgoMessage();
}

// The algorithm-order dictionary and its list, whose keys every side-order event rewrites.
void OrderMessageBuilder::createAlgoMessage() {
  algoMessage_ = createStringAnyDictionary();
  algoMessage_->setPooled(true);
  algoListMessage_ = listOf(algoMessage_);
}

OrderMessageBuilder::OrderMessageBuilder() = default;

void OrderMessageBuilder::setCallback(const FunctionDefPtr& onOrder, bool compiled) {
  // The compiled entry is resolved first, so a callback without one leaves the builder as
  // it was, and it is kept only beside the function it belongs to.
  CompiledEntry entry = compiled ? getJITFunction(onOrder, "onOrder") : Falcore::noopEntry();
  onOrder_ = onOrder;
  compiledOnOrder_ = entry;
  if (!compiled) return;
  instance_ = createBacktestClass("onOrderMsg", makeJITFields(keyNames_, keyTypes_), true).instance;
  instance_->markPooled();
}

void OrderMessageBuilder::fillOrderMessage(const UserOrderInfo& order) {
  Values v = valuesOf(order);
  message_->restoreKeys();
  for (size_t i = 0; i < keyTypes_.size(); ++i) {
    Constant& scalar = message_->value(i);
    switch (keyTypes_[i]) {
      case DT_INT: scalar.setInt(static_cast<int>(v.integers[i])); break;
      case DT_DOUBLE: scalar.setDouble(v.doubles[i]); break;
      case DT_STRING: scalar.setString(*v.texts[i]); break;
      default: scalar.setLong(v.integers[i]); break;
    }
  }
}

void OrderMessageBuilder::fillOrderMessageJIT(const UserOrderInfo& order) {
  Values v = valuesOf(order);
  for (size_t i = 0; i < keyTypes_.size(); ++i) {
    int at = static_cast<int>(i);
    switch (keyTypes_[i]) {
      case DT_INT: instance_->writeInt(at, static_cast<int>(v.integers[i])); break;
      case DT_DOUBLE: instance_->writeDouble(at, v.doubles[i]); break;
      case DT_STRING: instance_->writeText(at, *v.texts[i]); break;
      default: instance_->writeLong(at, v.integers[i]); break;
    }
  }
}

ConstantPtr OrderMessageBuilder::buildOrderMessage(const UserOrderInfo& order) {
  fillOrderMessage(order);
  const DictionaryPtr& message = message_->dictionary();
  if (settings_.createdByBacktester) return message;
  listMessage_ = keptListOf(listMessage_, message);
  return listMessage_;
}

ConstantPtr OrderMessageBuilder::buildAlgoOrderMessage(const UserOrderInfo& order, UserOrderMap& algoOrders) {
  const UserOrderInfo& algo = applySideOrderEvent(order, algoOrders);
  if (!algoMessage_) createAlgoMessage();
  setAlgoOrderMessageKeys(algoMessage_, algo, settings_.outputSeqNum, settings_.outputTradeSeqNum);
  if (settings_.createdByBacktester) return algoMessage_;
  algoListMessage_ = keptListOf(algoListMessage_, algoMessage_);
  return algoListMessage_;
}

void OrderMessageBuilder::buildMessage(Heap* heap, const UserOrderInfo& order, const ConstantPtr& context,
                                       UserOrderMap& algoOrders) {
  ConstantPtr message = order.motherAlgoType == 8 ? buildAlgoOrderMessage(order, algoOrders) : buildOrderMessage(order);
  if (isAbsentCallback(onOrder_.get())) return;
  arguments_.call(*onOrder_, heap, context.get(), message.get());
}

FalcoreValue OrderMessageBuilder::buildMessageJIT(Heap* heap, const UserOrderInfo& order, const FalcoreValue& jitContext) {
  FalcoreValue result;
  if (!instance_) return result;
  fillOrderMessageJIT(order);
  FalcoreValue args[2] = {jitContext, FalcoreValue()};
  args[1].payload.object = instance_.get();
  instance_->setTemporary(false);
  compiledOnOrder_(&result, heap, args, 2);
  return result;
}

}  // namespace vlm::BacktestPlugin
