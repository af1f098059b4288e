/*
 * Builds the trade messages a strategy's onTrade callback receives and makes the call, along two
 * paths. Compiled callbacks get one class instance, rewritten for each trade from the record kept
 * by setCurrentTrade or from a list of records. Other callbacks get dictionaries, mostly drawn
 * from a pool, passed on singly or in a vector. On both paths values are written by position, so
 * the code that lists the names and the code that writes the values must keep the same order.
 */
#include <cmath>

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

// The compiled trade message's attributes, the same for every group.
enum TradeAttribute {
  // These are positions in the name list of setCallback: orderId is 0 and label 11, so the
  // optional attributes start at 12. A name added in one place alone shifts the later writes to
  // wrong attributes.
  AT_ORDER_ID, AT_SYMBOL, AT_TRADE_PRICE, AT_TRADE_QTY, AT_TRADE_VALUE, AT_TOTAL_FEE, AT_TOTAL_VOLUME, AT_TOTAL_VALUE, AT_DIRECTION, AT_TRADE_TIME,
  AT_ORDER_PRICE, AT_LABEL, AT_FIRST_OPTIONAL,
};

// Infinity and NaN, as from a price that is itself not finite, become the engine's null.
double finiteOrNull(double v) { return std::isfinite(v) ? v : DOUBLE_NULL; }

// At most this many trade dictionaries are kept for reuse; a batch holding more takes new
// ones beyond them.
constexpr size_t kMaxPooledTradeMessages = 1024;

}  // namespace

MessageSettings::MessageSettings(const BacktestConfig& config)
    : strategyGroup(config.strategyGroup),
      createdByBacktester(config.createdByBacktester),
      multiAssetSubEngine(config.multiAssetSubEngine),
      outputSeqNum(config.outputSeqNum),
      outputTradeSeqNum(config.outputTradeSeqNum) {}

// Without a configuration the layout is the non-bond one with no optional keys, and callOnTrade
// wraps messages in a vector because createdByBacktester is false.
MessageSettings::MessageSettings()
    : strategyGroup(CRYPTO_GROUP),
      createdByBacktester(false),
      multiAssetSubEngine(false),
      outputSeqNum(false),
      outputTradeSeqNum(false) {}

namespace {
// Writes the trade into `r`, reusing its texts' storage.
void writeTradeRecord(BacktestTradeRecord& r, const UserOrderInfo& order, double orderPrice, long long tradeTime,
                      double tradePrice, long long tradeQty, double totalFee) {
  r.orderId = order.orderId;
  r.symbol = order.symbol;
  r.label = order.label;
  r.direction = order.direction;
  // The totals are what the order holds at this moment, while tradeQty below is the argument, so
  // it matters whether the order is updated before or after this call.
  r.totalVolume = order.tradeQty;
  r.totalValue = order.tradeValue;
  r.orderPrice = orderPrice;
  r.tradeTime = tradeTime;
  r.tradePrice = tradePrice;
  r.tradeQty = tradeQty;
  r.totalFee = totalFee;
  r.tradeValue = static_cast<double>(tradeQty) * tradePrice;
}
}  // namespace

// account, seqNum and tradeSeqNum are not filled here; callOnTradeListJIT reads them from the
// record, so whoever queues it has to set them.
BacktestTradeRecord makeTradeRecord(const UserOrderInfo& order, double orderPrice, long long tradeTime,
                                    double tradePrice, long long tradeQty, double totalFee) {
  BacktestTradeRecord r;
  writeTradeRecord(r, order, orderPrice, tradeTime, tradePrice, tradeQty, totalFee);
  return r;
}

TradeMessageBuilder::TradeMessageBuilder(const BacktestConfig& config)
    : settings_(config) {
  setDictionaryKeys();
}

TradeMessageBuilder::TradeMessageBuilder() {
  setDictionaryKeys();
}

// Needs settings_ already filled, as both constructors ensure. The names and types are handed to
// each pooled dictionary when it is made.
void TradeMessageBuilder::setDictionaryKeys() {
  auto add = [&](const char* name, int type) {
    dictionaryKeyNames_.push_back(name);
    dictionaryKeyTypes_.push_back(type);
  };
  add("orderId", DT_LONG);
  add("symbol", DT_STRING);
  add("tradePrice", DT_DOUBLE);
  add("tradeQty", DT_LONG);
  add("tradeValue", DT_DOUBLE);
  add("totalFee", DT_DOUBLE);
  // Bonds report both sides, which gives 14 fixed keys instead of 12 and moves direction from
  // position 8 to 10; buildTradeMessageDict branches on the same test.
  if (settings_.strategyGroup == BOND_GROUP) {
    add("bidTotalQty", DT_LONG);
    add("bidTotalValue", DT_DOUBLE);
    add("askTotalQty", DT_LONG);
    add("askTotalValue", DT_DOUBLE);
  } else {
    add("totalVolume", DT_LONG);
    add("totalValue", DT_DOUBLE);
  }
  add("direction", DT_INT);
  add("tradeTime", DT_TIMESTAMP);
  add("orderPrice", DT_DOUBLE);
  add("label", DT_STRING);
  if (settings_.multiAssetSubEngine) add("account", DT_STRING);
  if (settings_.outputSeqNum) add("seqNum", DT_LONG);
  if (settings_.outputTradeSeqNum) add("tradeSeqNum", DT_LONG);
}

PooledMessage& TradeMessageBuilder::freeTradeMessage() {
  // The first dictionary is free unless a message is being delivered; while a batch holds
  // several, the search goes on from the one taken last.
  size_t count = tradeMessages_.size();
  // With 3 dictionaries and nextTradeMessage_ 2 the order tried is 0, 2, 0, 1, so each is looked
  // at before the pool grows. With an empty pool the loop runs once with at 0, and the modulo by
  // zero is never evaluated.
  for (size_t tried = 0; tried <= count; ++tried) {
    size_t at = tried == 0 ? 0 : (nextTradeMessage_ + tried - 1) % count;
    if (at < count && !tradeMessages_[at].inUse()) {
      nextTradeMessage_ = at + 1;
      return tradeMessages_[at];
    }
  }
  if (count < kMaxPooledTradeMessages) {
    tradeMessages_.emplace_back(dictionaryKeyNames_, dictionaryKeyTypes_);
    nextTradeMessage_ = count + 1;
    return tradeMessages_.back();
  }
  // Reached when the full pool is in use. The slot is rebuilt each time, which ends the builder's
  // own hold on the previous overflow message.
  overflowTradeMessage_.emplace(dictionaryKeyNames_, dictionaryKeyTypes_);
  return *overflowTradeMessage_;
}

void TradeMessageBuilder::setCallback(const FunctionDefPtr& onTrade, bool compiled) {
  // As for onOrder: resolved first, and kept only beside its function.
  CompiledEntry entry = compiled ? getJITFunction(onTrade, "onTrade") : Falcore::noopEntry();
  onTrade_ = onTrade;
  compiledOnTrade_ = entry;
  // An uncompiled callback is served by dictionaries and needs no message class; its compiled
  // entry is the no-op one.
  if (!compiled) return;
  std::vector<std::string> names = {"orderId",     "symbol",     "tradePrice", "tradeQty",  "tradeValue", "totalFee",
                                    "totalVolume", "totalValue", "direction",  "tradeTime", "orderPrice", "label"};
  std::vector<int> types = {DT_LONG,   DT_STRING, DT_DOUBLE, DT_LONG,      DT_DOUBLE, DT_DOUBLE,
                            DT_LONG,   DT_DOUBLE, DT_INT,    DT_TIMESTAMP, DT_DOUBLE, DT_STRING};
  auto add = [&](const char* name, int type) {
    names.push_back(name);
    types.push_back(type);
  };
  if (settings_.multiAssetSubEngine) add("account", DT_STRING);
  if (settings_.outputSeqNum) add("seqNum", DT_LONG);
  if (settings_.outputTradeSeqNum) add("tradeSeqNum", DT_LONG);
  // Setting a compiled callback again makes a new class and replaces the instance of the previous
  // one.
  instance_ = createBacktestClass("onTradeMsg", makeJITFields(names, types), true).instance;
  instance_->markPooled();
}

// Keeps one trade for buildMessageJIT; a second call before delivery overwrites the first.
void TradeMessageBuilder::setCurrentTrade(const UserOrderInfo& order, double orderPrice, long long tradeTime,
                                          double tradePrice, long long tradeQty, double totalFee) {
  writeTradeRecord(currentTrade_, order, orderPrice, tradeTime, tradePrice, tradeQty, totalFee);
}

void TradeMessageBuilder::fillTradeMessage(const BacktestTradeRecord& r, const std::string& account, long long seqNum,
                                           long long tradeSeqNum) {
  Falcore::JITOstrelInstance& m = *instance_;
  m.writeLong(AT_ORDER_ID, r.orderId);
  m.writeText(AT_SYMBOL, r.symbol);
  m.writeDouble(AT_TRADE_PRICE, r.tradePrice);
  m.writeLong(AT_TRADE_QTY, r.tradeQty);
  m.writeDouble(AT_TRADE_VALUE, r.tradeValue);
  m.writeDouble(AT_TOTAL_FEE, r.totalFee);
  m.writeLong(AT_TOTAL_VOLUME, r.totalVolume);
  m.writeDouble(AT_TOTAL_VALUE, r.totalValue);
  m.writeInt(AT_DIRECTION, r.direction);
  m.writeLong(AT_TRADE_TIME, r.tradeTime);
  m.writeDouble(AT_ORDER_PRICE, r.orderPrice);
  m.writeText(AT_LABEL, r.label);
  // Positions close up when an option is off: with all three on, tradeSeqNum is at 14, and with it
  // alone at 12. The order of the tests must match the additions in setCallback.
  int next = AT_FIRST_OPTIONAL;
  if (settings_.multiAssetSubEngine) m.writeText(next++, account);
  if (settings_.outputSeqNum) m.writeLong(next++, seqNum);
  if (settings_.outputTradeSeqNum) m.writeLong(next++, tradeSeqNum);
}

FalcoreValue TradeMessageBuilder::callCompiled(Heap* heap, const FalcoreValue& jitContext) {
  FalcoreValue args[2] = {jitContext, FalcoreValue()};
  // The argument carries a bare pointer, so instance_ has to keep the object alive until the call
  // returns.
  args[1].payload.object = instance_.get();
  instance_->setTemporary(false);
  FalcoreValue result;
  compiledOnTrade_(&result, heap, args, 2);
  return result;
}

FalcoreValue TradeMessageBuilder::buildMessageJIT(Heap* heap, const FalcoreValue& jitContext,
                                                  const std::string& account, long long seqNum,
                                                  long long tradeSeqNum) {
  // No instance means no compiled callback was ever set, and the caller gets an empty value.
  if (!instance_) return FalcoreValue();
  fillTradeMessage(currentTrade_, account, seqNum, tradeSeqNum);
  return callCompiled(heap, jitContext);
}

void TradeMessageBuilder::callOnTradeListJIT(Heap* heap, const std::vector<BacktestTradeRecord>& records,
                                             const FalcoreValue& jitContext) {
  if (!instance_) return;
  // The records share one instance, so each call must finish before the next fill; the results of
  // the calls are dropped.
  for (const BacktestTradeRecord& record : records) {
    fillTradeMessage(record, record.account, record.seqNum, record.tradeSeqNum);
    callCompiled(heap, jitContext);
  }
}

DictionaryPtr TradeMessageBuilder::buildTradeMessageDict(const UserOrderInfo& order, double orderPrice,
                                                         long long tradeTime, double tradePrice, long long tradeQty,
                                                         double totalFee, long long seqNum, long long tradeSeqNum,
                                                         UserOrderMap& algoOrders, int tradeDirection) {
  // These orders have their own key set, so they get a new dictionary outside the pool, and this
  // is the one branch that uses algoOrders.
  if (order.motherAlgoType == 8) {
    DictionaryPtr m = createStringAnyDictionary();
    setAlgoOrderMessageKeys(m, applySideOrderEvent(order, algoOrders), settings_.outputSeqNum, settings_.outputTradeSeqNum);
    return m;
  }
  PooledMessage& m = freeTradeMessage();
  m.beginWrites();
  size_t i = 0;
  // Each helper writes the next position, so the calls below must follow setDictionaryKeys key by
  // key, in order and in type.
  auto integer = [&](long long x) { m.ownedValue(i++).setLong(x); };
  auto int32 = [&](int x) { m.ownedValue(i++).setInt(x); };
  auto real = [&](double x) { m.ownedValue(i++).setDouble(x); };
  auto text = [&](const std::string& x) { m.ownedValue(i++).setString(x); };
  integer(order.orderId);
  text(order.symbol);
  real(tradePrice);
  integer(tradeQty);
  real(finiteOrNull(static_cast<double>(tradeQty) * tradePrice));
  real(totalFee);
  // A bond order can trade on both sides, so the direction comes from the caller's tradeDirection
  // here and from the order otherwise.
  if (settings_.strategyGroup == BOND_GROUP) {
    integer(order.bidTradeQty);
    real(order.bidTradeValue);
    integer(order.askTradeQty);
    real(order.askTradeValue);
    int32(tradeDirection);
  } else {
    integer(order.tradeQty);
    real(order.tradeValue);
    int32(order.direction);
  }
  integer(tradeTime);
  real(orderPrice);
  text(order.label);
  if (settings_.multiAssetSubEngine) text(order.account);
  if (settings_.outputSeqNum) integer(seqNum);
  if (settings_.outputTradeSeqNum) integer(tradeSeqNum);
  return m.dictionary();
}

void TradeMessageBuilder::call(Heap* heap, const ConstantPtr& context, const ConstantPtr& message) {
  // A trade dictionary is taken again for a later trade once no one holds it: the list
  // does not keep it.
  arguments_.callWithMessageLent(*onTrade_, heap, context.get(), message.get());
}

void TradeMessageBuilder::callOnTrade(Heap* heap, const ConstantPtr& context, const ConstantPtr& message) {
  // call() dereferences onTrade_ without a check of its own, so an absent callback has to be
  // stopped here.
  if (isAbsentCallback(onTrade_.get())) return;
  if (settings_.createdByBacktester) {
    call(heap, context, message);
    return;
  }
  // Strategies not created by the backtester take a list of trades, even for a single one.
  VectorPtr list = Util::createVector(DT_ANY, 0, 1);
  list->append(message);
  call(heap, context, list);
}

void TradeMessageBuilder::callOnTradeList(Heap* heap, const VectorPtr& messages, const ConstantPtr& context) {
  if (messages->size() == 0 || isAbsentCallback(onTrade_.get())) return;
  if (!settings_.createdByBacktester) {
    call(heap, context, messages);
    return;
  }
  // Here the callback takes one message at a time, so a batch of 3 trades makes 3 calls, in list
  // order.
  for (INDEX i = 0; i < messages->size(); ++i) call(heap, context, messages->get(i));
}

}  // namespace vlm::BacktestPlugin
