#include <typeinfo>

#include "engine/util/util.h"
#include "engine/values/any_vector.h"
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

// Keeps `list` when it still holds `message` alone (a strategy may have rewritten it),
// else makes it a new list of it.
void keepListOf(VectorPtr& list, const DictionaryPtr& message) {
  // listOf makes an ANY vector: its item is read there without taking a reference.
  const Vector& kept = *list;
  if (kept.size() == 1) {
    const Constant* first =
        typeid(kept) == typeid(AnyVector) ? static_cast<const AnyVector&>(kept).item(0).get() : kept.get(0).get();
    if (first == message.get()) return;
  }
  list = listOf(message);
}

// Writes the values of the order message through `w` in key order (the cancellation
// rules applied): w.i64, w.i32, w.f64 and w.text each write the next key.
template <class Writer>
void writeOrderValues(const MessageSettings& settings, const UserOrderInfo& o, Writer& w) {
  bool cancelled = o.status == 2;
  long long cancelledQty = static_cast<long long>(o.cancelledQty);
  w.i64(o.orderId);
  w.text(o.symbol);
  w.i64(o.orderTime);
  if (settings.strategyGroup == BOND_GROUP) {
    w.i64(o.bidQty);
    w.f64(o.bidPrice);
    w.i64(cancelled ? (o.cancelledOnBid ? cancelledQty : 0) : o.bidTradeQty);
    w.i64(o.askQty);
    w.f64(o.askPrice);
    w.i64(cancelled ? (o.cancelledOnBid ? 0 : cancelledQty) : o.askTradeQty);
    w.i32(o.status);
    w.i32(o.direction);
    w.f64(cancelled ? 0 : o.bidTradeValue);
    w.f64(cancelled ? 0 : o.askTradeValue);
  } else {
    w.i64(o.orderQty);
    w.f64(o.price);
    w.i32(o.status);
    w.i32(o.direction);
    w.i64(cancelled ? cancelledQty : o.tradeQty);
    w.f64(cancelled ? 0 : o.tradeValue);
  }
  w.text(o.label);
  w.i64(o.updateTime);
  if (settings.strategyGroup == FUTURES_GROUP) w.text(o.symbolSource);
  if (settings.multiAssetSubEngine) w.text(o.account);
  if (settings.outputSeqNum) w.i64(o.seqNum);
  if (settings.outputTradeSeqNum) w.i64(o.tradeSeqNum);
}

// Writes into the pooled dictionary's scalars, putting back the keys a strategy changed.
struct DictionaryWriter {
  explicit DictionaryWriter(PooledMessage& m) : message(m) { message.beginWrites(); }
  PooledMessage& message;
  size_t next = 0;
  void i64(long long v) { message.ownedValue(next++).setLong(v); }
  void i32(int v) { message.ownedValue(next++).setInt(v); }
  void f64(double v) { message.ownedValue(next++).setDouble(v); }
  void text(const std::string& v) { message.ownedValue(next++).setString(v); }
};

// Writes into the compiled instance's attributes.
struct InstanceWriter {
  Falcore::JITOstrelInstance& instance;
  int next = 0;
  void i64(long long v) { instance.writeLong(next++, v); }
  void i32(int v) { instance.writeInt(next++, v); }
  void f64(double v) { instance.writeDouble(next++, v); }
  void text(const std::string& v) { instance.writeText(next++, v); }
};

}  // namespace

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
  DictionaryWriter writer{*message_};
  writeOrderValues(settings_, order, writer);
}

void OrderMessageBuilder::fillOrderMessageJIT(const UserOrderInfo& order) {
  InstanceWriter writer{*instance_};
  writeOrderValues(settings_, order, writer);
}

Constant* OrderMessageBuilder::orderMessage(const UserOrderInfo& order) {
  fillOrderMessage(order);
  const DictionaryPtr& message = message_->dictionary();
  if (settings_.createdByBacktester) return message.get();
  keepListOf(listMessage_, message);
  return listMessage_.get();
}

ConstantPtr OrderMessageBuilder::buildOrderMessage(const UserOrderInfo& order) { return orderMessage(order); }

ConstantPtr OrderMessageBuilder::buildAlgoOrderMessage(const UserOrderInfo& order, UserOrderMap& algoOrders) {
  const UserOrderInfo& algo = applySideOrderEvent(order, algoOrders);
  if (!algoMessage_) createAlgoMessage();
  setAlgoOrderMessageKeys(algoMessage_, algo, settings_.outputSeqNum, settings_.outputTradeSeqNum);
  if (settings_.createdByBacktester) return algoMessage_;
  keepListOf(algoListMessage_, algoMessage_);
  return algoListMessage_;
}

void OrderMessageBuilder::buildMessage(Heap* heap, const UserOrderInfo& order, const ConstantPtr& context,
                                       UserOrderMap& algoOrders) {
  if (order.motherAlgoType == 8) {
    ConstantPtr message = buildAlgoOrderMessage(order, algoOrders);
    if (!isAbsentCallback(onOrder_.get())) arguments_.call(*onOrder_, heap, context.get(), message.get());
    return;
  }
  // Without a callback no one reads the message. It stays the builder's for the call: no
  // reference is counted for it.
  if (isAbsentCallback(onOrder_.get())) return;
  arguments_.call(*onOrder_, heap, context.get(), orderMessage(order));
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
