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
  AT_ORDER_ID, AT_SYMBOL, AT_TRADE_PRICE, AT_TRADE_QTY, AT_TRADE_VALUE, AT_TOTAL_FEE, AT_TOTAL_VOLUME, AT_TOTAL_VALUE, AT_DIRECTION, AT_TRADE_TIME,
  AT_ORDER_PRICE, AT_LABEL, AT_FIRST_OPTIONAL,
};

double finiteOrNull(double v) { return std::isfinite(v) ? v : DOUBLE_NULL; }

// The keys of trade dictionaries, made once as STRING scalars that are only read.
enum TradeKey {
  K_ORDER_ID, K_SYMBOL, K_TRADE_PRICE, K_TRADE_QTY, K_TRADE_VALUE, K_TOTAL_FEE, K_TOTAL_VOLUME, K_TOTAL_VALUE,
  K_DIRECTION, K_BID_TOTAL_QTY, K_BID_TOTAL_VALUE, K_ASK_TOTAL_QTY, K_ASK_TOTAL_VALUE, K_TRADE_TIME, K_ORDER_PRICE,
  K_LABEL, K_ACCOUNT, K_SEQ_NUM, K_TRADE_SEQ_NUM, K_COUNT,
};
const ConstantPtr& tradeKey(TradeKey key) {
  static const std::vector<ConstantPtr> keys = [] {
    static const char* const names[K_COUNT] = {
        "orderId",       "symbol",      "tradePrice",  "tradeQty",      "tradeValue", "totalFee",   "totalVolume",
        "totalValue",    "direction",   "bidTotalQty", "bidTotalValue", "askTotalQty", "askTotalValue", "tradeTime",
        "orderPrice",    "label",       "account",     "seqNum",        "tradeSeqNum"};
    std::vector<ConstantPtr> made;
    for (const char* name : names) {
      made.push_back(Util::createString(name));
      made.back()->setStatic(true);
    }
    return made;
  }();
  return keys[key];
}

}  // namespace

MessageSettings::MessageSettings(const BacktestConfig& config)
    : strategyGroup(config.strategyGroup),
      createdByBacktester(config.createdByBacktester),
      multiAssetSubEngine(config.multiAssetSubEngine),
      outputSeqNum(config.outputSeqNum),
      outputTradeSeqNum(config.outputTradeSeqNum) {}

MessageSettings::MessageSettings()
    : strategyGroup(CRYPTO_GROUP),
      createdByBacktester(false),
      multiAssetSubEngine(false),
      outputSeqNum(false),
      outputTradeSeqNum(false) {}

BacktestTradeRecord makeTradeRecord(const UserOrderInfo& order, double orderPrice, long long tradeTime,
                                    double tradePrice, long long tradeQty, double totalFee) {
  BacktestTradeRecord r;
  r.orderId = order.orderId;
  r.symbol = order.symbol;
  r.label = order.label;
  r.direction = order.direction;
  r.totalVolume = order.tradeQty;
  r.totalValue = order.tradeValue;
  r.orderPrice = orderPrice;
  r.tradeTime = tradeTime;
  r.tradePrice = tradePrice;
  r.tradeQty = tradeQty;
  r.totalFee = totalFee;
  r.tradeValue = static_cast<double>(tradeQty) * tradePrice;
  return r;
}

TradeMessageBuilder::TradeMessageBuilder(const BacktestConfig& config)
    : settings_(config), arguments_(2) {}

TradeMessageBuilder::TradeMessageBuilder()
    : arguments_(2) {}

void TradeMessageBuilder::setCallback(const FunctionDefPtr& onTrade, bool compiled) {
  // As for onOrder: resolved first, and kept only beside its function.
  CompiledEntry entry = compiled ? getJITFunction(onTrade, "onTrade") : Falcore::noopEntry();
  onTrade_ = onTrade;
  compiledOnTrade_ = entry;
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
  instance_ = createBacktestClass("onTradeMsg", makeJITFields(names, types), true).instance;
  instance_->markPooled();
}

void TradeMessageBuilder::setCurrentTrade(const UserOrderInfo& order, double orderPrice, long long tradeTime,
                                          double tradePrice, long long tradeQty, double totalFee) {
  currentTrade_ = makeTradeRecord(order, orderPrice, tradeTime, tradePrice, tradeQty, totalFee);
}

void TradeMessageBuilder::fillTradeMessage(const BacktestTradeRecord& r, long long seqNum, long long tradeSeqNum) {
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
  int next = AT_FIRST_OPTIONAL;
  if (settings_.multiAssetSubEngine) m.writeText(next++, r.account);
  if (settings_.outputSeqNum) m.writeLong(next++, seqNum);
  if (settings_.outputTradeSeqNum) m.writeLong(next++, tradeSeqNum);
}

FalcoreValue TradeMessageBuilder::callCompiled(Heap* heap, const FalcoreValue& jitContext) {
  FalcoreValue args[2] = {jitContext, FalcoreValue()};
  args[1].payload.object = instance_.get();
  instance_->setTemporary(false);
  FalcoreValue result;
  compiledOnTrade_(&result, heap, args, 2);
  return result;
}

FalcoreValue TradeMessageBuilder::buildMessageJIT(Heap* heap, const FalcoreValue& jitContext,
                                                  const std::string& account, long long seqNum,
                                                  long long tradeSeqNum) {
  if (!instance_) return FalcoreValue();
  BacktestTradeRecord record = currentTrade_;
  record.account = account;
  fillTradeMessage(record, seqNum, tradeSeqNum);
  return callCompiled(heap, jitContext);
}

void TradeMessageBuilder::callOnTradeListJIT(Heap* heap, const std::vector<BacktestTradeRecord>& records,
                                             const FalcoreValue& jitContext) {
  if (!instance_) return;
  for (const BacktestTradeRecord& record : records) {
    fillTradeMessage(record, record.seqNum, record.tradeSeqNum);
    callCompiled(heap, jitContext);
  }
}

DictionaryPtr TradeMessageBuilder::buildTradeMessageDict(const UserOrderInfo& order, double orderPrice,
                                                         long long tradeTime, double tradePrice, long long tradeQty,
                                                         double totalFee, long long seqNum, long long tradeSeqNum,
                                                         UserOrderMap& algoOrders, int tradeDirection) {
  DictionaryPtr m = createStringAnyDictionary();
  if (order.motherAlgoType == 8) {
    setAlgoOrderMessageKeys(m, applySideOrderEvent(order, algoOrders), settings_.outputSeqNum, settings_.outputTradeSeqNum);
    return m;
  }
  auto set = [&](TradeKey key, const ConstantPtr& value) { m->set(tradeKey(key), value); };
  set(K_ORDER_ID, Util::createLong(order.orderId));
  set(K_SYMBOL, Util::createString(order.symbol));
  set(K_TRADE_PRICE, Util::createDouble(tradePrice));
  set(K_TRADE_QTY, Util::createLong(tradeQty));
  set(K_TRADE_VALUE, Util::createDouble(finiteOrNull(static_cast<double>(tradeQty) * tradePrice)));
  set(K_TOTAL_FEE, Util::createDouble(totalFee));
  if (settings_.strategyGroup == BOND_GROUP) {
    set(K_BID_TOTAL_QTY, Util::createLong(order.bidTradeQty));
    set(K_BID_TOTAL_VALUE, Util::createDouble(order.bidTradeValue));
    set(K_ASK_TOTAL_QTY, Util::createLong(order.askTradeQty));
    set(K_ASK_TOTAL_VALUE, Util::createDouble(order.askTradeValue));
    set(K_DIRECTION, Util::createInt(tradeDirection));
  } else {
    set(K_TOTAL_VOLUME, Util::createLong(order.tradeQty));
    set(K_TOTAL_VALUE, Util::createDouble(order.tradeValue));
    set(K_DIRECTION, Util::createInt(order.direction));
  }
  set(K_TRADE_TIME, Util::createTemporal(DT_TIMESTAMP, tradeTime));
  set(K_ORDER_PRICE, Util::createDouble(orderPrice));
  set(K_LABEL, Util::createString(order.label));
  if (settings_.multiAssetSubEngine) set(K_ACCOUNT, Util::createString(order.account));
  if (settings_.outputSeqNum) set(K_SEQ_NUM, Util::createLong(seqNum));
  if (settings_.outputTradeSeqNum) set(K_TRADE_SEQ_NUM, Util::createLong(tradeSeqNum));
  return m;
}

void TradeMessageBuilder::call(Heap* heap, const ConstantPtr& context, const ConstantPtr& message) {
  arguments_.assign({context, message});
  onTrade_->call(heap, arguments_);
}

void TradeMessageBuilder::callOnTrade(Heap* heap, const ConstantPtr& context, const ConstantPtr& message) {
  if (isAbsentCallback(onTrade_.get())) return;
  if (settings_.createdByBacktester) {
    call(heap, context, message);
    return;
  }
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
  for (INDEX i = 0; i < messages->size(); ++i) call(heap, context, messages->get(i));
}

}  // namespace vlm::BacktestPlugin
