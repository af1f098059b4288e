/*
 * Builds the order and trade messages once and then only rewrites the values inside them, so an
 * event needs no new dictionary. The constructor creates the scalars and files the same objects
 * under the keys of both dictionaries, and fill copies an order into them. Because the two
 * messages share scalars, one fill updates both. Fill has to run before a message is handed to a
 * callback, otherwise the message still describes the previous event.
 */
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/crypto/crypto_order.h"

namespace vlm::BacktestPlugin {

namespace crypto_message_holder {

// Must equal the scale of the raw values given to setDecimal, since these are stored without
// rescaling: raw 150000000 reads as 1.5 at scale 8.
constexpr int kMessageDecimalScale = 8;

// The second argument of createConstant carries the decimal scale and is 0 for the other types.
ConstantPtr pooledScalar(int type) {
  ConstantPtr value = Util::createConstant(type, type == DT_DECIMAL128 ? kMessageDecimalScale : 0);
  value->setPooled(true);
  value->setTemporary(false);
  return value;
}

void setDecimal(const ConstantPtr& scalar, decimal128 value) { scalar->setDecimal128(0, kMessageDecimalScale, value.raw()); }

}  // namespace crypto_message_holder

using namespace crypto_message_holder;

CryptoMessageHolder::CryptoMessageHolder()
    : orderId(pooledScalar(DT_LONG)),
      symbol(pooledScalar(DT_STRING)),
      price(pooledScalar(DT_DECIMAL128)),
      direction(pooledScalar(DT_INT)),
      label(pooledScalar(DT_STRING)),
      tradeQty(pooledScalar(DT_DECIMAL128)),
      tradeValue(pooledScalar(DT_DECIMAL128)),
      updateTime(pooledScalar(DT_TIMESTAMP)),
      timestamp(pooledScalar(DT_TIMESTAMP)),
      qty(pooledScalar(DT_DECIMAL128)),
      status(pooledScalar(DT_INT)),
      tradePrice(pooledScalar(DT_DECIMAL128)),
      totalFee(pooledScalar(DT_DECIMAL128)),
      totalVolume(pooledScalar(DT_DECIMAL128)),
      totalValue(pooledScalar(DT_DECIMAL128)),
      orderMessage(createStringAnyDictionary()),
      tradeMessage(createStringAnyDictionary()),
      orderMessageList(Util::createVector(DT_ANY, 0, 1)),
      tradeMessageList(Util::createVector(DT_ANY, 0, 1)) {
  // Pairs each key with the address of a member scalar; the initializer list has already created
  // the scalars when the body runs.
  const std::pair<const char*, const ConstantPtr*> orderKeys[] = {
      {"orderId", &orderId},   {"symbol", &symbol},       {"timestamp", &timestamp},   {"qty", &qty},
      {"price", &price},       {"status", &status},       {"direction", &direction},   {"tradeQty", &tradeQty},
      {"tradeValue", &tradeValue}, {"label", &label},     {"updateTime", &updateTime}};
  for (const auto& [key, value] : orderKeys) orderMessage->set(Util::createString(key), *value);
  orderMessageList->append(orderMessage);
  // Some scalars appear under another name here: updateTime is shown as "tradeTime" and price as
  // "orderPrice".
  const std::pair<const char*, const ConstantPtr*> tradeKeys[] = {
      {"orderId", &orderId},       {"symbol", &symbol},           {"tradePrice", &tradePrice},
      {"tradeQty", &tradeQty},     {"tradeValue", &tradeValue},   {"totalFee", &totalFee},
      {"totalVolume", &totalVolume}, {"totalValue", &totalValue}, {"direction", &direction},
      {"tradeTime", &updateTime},  {"orderPrice", &price},        {"label", &label}};
  for (const auto& [key, value] : tradeKeys) tradeMessage->set(Util::createString(key), *value);
  tradeMessageList->append(tradeMessage);
}

// Every scalar is overwritten on each call, so no value of an earlier order remains.
void CryptoMessageHolder::fill(long long id, const CryptoOrder& order) {
  orderId->setLong(id);
  symbol->setString(order.symbol);
  setDecimal(price, order.price);
  direction->setInt(order.direction);
  label->setString(order.label);
  setDecimal(tradeQty, order.tradeQty);
  // The value of the latest fill alone, without a contract multiplier: price 2.5 and quantity 4
  // give 10.
  setDecimal(tradeValue, order.tradePrice * order.tradeQty);
  updateTime->setLong(order.updateTime);
  timestamp->setLong(order.timestamp);
  setDecimal(qty, order.orderQty);
  status->setInt(order.orderStatus);
  setDecimal(tradePrice, order.tradePrice);
  setDecimal(totalFee, order.totalFee);
  setDecimal(totalVolume, order.filledQty);
  setDecimal(totalValue, order.totalValue);
}

}  // namespace vlm::BacktestPlugin
