// What a strategy asks of the cryptocurrency engine: orders given as tuples, cancel
// requests, indicator subscriptions by contract type, indicator layouts and real-time
// output tables by account.
#include "engine/plugin_bases/matching/order_time.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/plugin_argument_reader.h"
#include "plugins/backtest/crypto/cryptocurrency.h"

namespace vlm::BacktestPlugin {

namespace cryptocurrency_requests {

// The pointer is tested first, so a null message answers false instead of being dereferenced. A
// vector of one fixed type is no tuple either: only type ANY can hold strings, times and decimals
// side by side.
bool isTuple(const ConstantPtr& msg) { return msg && msg->isVector() && msg->getType() == DT_ANY; }

// The order of a tuple's first twelve fields: symbol, symbolSource, timestamp, orderType,
// price, lowerLimit, upperLimit, orderQty, direction, slippage, validity, expireTime.
CryptoOrder readOrderTuple(const ConstantPtr& msg, const std::string& label) {
  std::vector<ConstantPtr> fields;
  for (INDEX i = 0; i < msg->size(); ++i) fields.push_back(msg->get(i));
  // The reader is given no index below, so each read takes its place from the reads before it. The
  // twelve calls must keep the order of the tuple's fields: swapping two would put, say, the lower
  // limit into the price without any type error. Fields after the twelfth are never read.
  PluginArgumentReader reader(fields);
  CryptoOrder order;
  long long timestamp = 0;
  // Decimals arrive as raw integers and become decimal128 further down through fromRaw, which is
  // given no scale. The raw values must therefore already be at decimal128's own scale.
  int128 price = 0, lowerLimit = 0, upperLimit = 0, orderQty = 0, slippage = 0;
  readPluginArgumentString(reader, order.symbol);
  readPluginArgumentString(reader, order.symbolSource);
  readPluginArgumentTime(reader, timestamp, "timestamp");
  readPluginArgumentInt(reader, order.orderType);
  readPluginArgumentDecimal128(reader, price);
  readPluginArgumentDecimal128(reader, lowerLimit);
  readPluginArgumentDecimal128(reader, upperLimit);
  readPluginArgumentDecimal128(reader, orderQty);
  readPluginArgumentInt(reader, order.direction);
  readPluginArgumentDecimal128(reader, slippage);
  readPluginArgumentInt(reader, order.validity);
  readPluginArgumentTime(reader, order.expireTime, "expireTime");
  // One check after the last read covers all twelve fields. The order is still a local here, so
  // the throw drops whatever was filled in.
  if (reader.exhausted()) throwBacktestArgumentError("submitOrder", "order tuple should have at least 12 fields.");
  // A null expiry is none; a null order time is no time.
  if (timestamp == LONG_NULL) throwBacktestError(MatchingEnginePlugin::orderTimeNullRefusal("timestamp"));
  order.timestamp = timestamp;
  order.price = decimal128::fromRaw(price);
  order.lowerLimit = decimal128::fromRaw(lowerLimit);
  order.upperLimit = decimal128::fromRaw(upperLimit);
  order.orderQty = decimal128::fromRaw(orderQty);
  order.slippage = decimal128::fromRaw(slippage);
  order.label = label;
  return order;
}

}  // namespace cryptocurrency_requests

using namespace cryptocurrency_requests;

// Places one order with the first account the name selects and answers its id as an index vector.
// With nextOrderId at 7, the order gets id 7, the counter moves to 8, and the answer starts at 7
// with length 8 - 7 = 1.
ConstantPtr Cryptocurrency::submitOrder(const std::string& accountType, const std::string& label,
                                        const ConstantPtr& msg) {
  if (!isTuple(msg))
    throwBacktestArgumentError("submitOrder", "order msg must be a tuple in cryptocurrency backtest.");
  const long long firstId = nextOrderId;
  // The tuple is read before the counter moves, so a refused tuple uses up no order id.
  CryptoOrder order = readOrderTuple(msg, label);
  const long long orderId = nextOrderId++;
  getAccount(accountType).front()->submitOrder(orderId, order);
  return Util::createIndexVector(static_cast<INDEX>(firstId), static_cast<INDEX>(nextOrderId - firstId));
}

// Unlike submitOrder, which takes the first account only, a cancel request goes to every account
// the name selects, each receiving the same ids, symbol and label.
void Cryptocurrency::cancelOrder(const std::string& accountType, const std::string& label,
                                 const std::vector<long long>& orderIds, const std::string& symbol) {
  for (CryptocurrencyEngine* account : getAccount(accountType)) account->cancelOrders(orderIds, symbol, label);
}

void Cryptocurrency::accountSubscribeIndicator(const std::string& marketDataType, const ConstantPtr& indicators,
                                               const std::string& contractTypeName) {
  // prepareFirstTable starts the indicator engines of the accounts and then sets this flag. A
  // subscription added later would come after that one start, so it is refused.
  if (prepared) throwBacktestError("Invoke subscribeIndicator should in initialize function.");
  auto found = contractTypeByName.find(contractTypeName);
  if (found == contractTypeByName.end())
    throwBacktestArgumentError("accountSubscribeIndicator", "unknown contractType: " + contractTypeName);
  accountOfContract(found->second).addIndicatorSubscription(marketDataType, indicators);
}

TablePtr Cryptocurrency::genCryptoIndicatorColumns(Heap* callerHeap, const std::string& marketDataType,
                                                   const std::string& accountType) {
  // The name "stock" stands for the default account here; other names are looked up as given, and
  // an unknown one is refused before it can index the accounts.
  const std::string& name = accountType == "stock" ? defaultAccountName : accountType;
  auto found = accountIndexByName.find(name);
  if (found == accountIndexByName.end())
    throwBacktestArgumentError("genCryptoIndicatorColumns", "Invalid accountType: " + accountType);
  return accounts[static_cast<size_t>(found->second)].genIndicatorColumns(callerHeap, marketDataType);
}

void Cryptocurrency::setRealTimeOutputTable(Heap* callerHeap, const RealTimeOutputTables& spot,
                                            const RealTimeOutputTables& futures, const RealTimeOutputTables& option) {
  // The array must follow the order of the accounts (spot 0, futures 1, option 2), since the loop
  // pairs both by index alone. It only borrows the caller's tables for the length of this call.
  const RealTimeOutputTables* given[ACCOUNT_COUNT] = {&spot, &futures, &option};
  for (int i = 0; i < ACCOUNT_COUNT; ++i) {
    CryptocurrencyEngine& account = accounts[static_cast<size_t>(i)];
    // The layouts are set before the account is handed its output tables, so they are in place
    // during that call. They are the specs the result queries build their tables from.
    account.tradeDetailsTable = tradeSpec;
    account.positionTable = positionSpec;
    account.dailyPositionTable = dailyPositionSpec;
    account.portfolioTable = equitySpec;
    account.setRealTimeOutputTable(callerHeap, *given[i]);
  }
}

}  // namespace vlm::BacktestPlugin
