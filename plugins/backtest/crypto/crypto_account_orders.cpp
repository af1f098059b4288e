// The account's order entry: the checks, the book's freeze, the simulator insertion, the
// refusal of an order the book cannot take, the open-order query and cancel requests.
#include "engine/tables/sub_table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/crypto/crypto_account_calls.h"
#include "plugins/backtest/crypto/crypto_schemas.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/crypto/crypto_bar_engine.h"
#include "plugins/matching_engine/crypto/crypto_snapshot_engine.h"

namespace vlm::BacktestPlugin {

namespace crypto_account_orders {

using MatchingEnginePlugin::CryptoMidLowSnapshotEngine;
using MatchingEnginePlugin::CryptoSnapshotEngine;
using MatchingEnginePlugin::UserOrderRecord;

// Hands one order record to the simulator of the quotation kind (bars or snapshots).
void insertIntoSimulator(const MatchEnginePtr& simulator, int quoteKind, const std::string& symbol,
                         UserOrderRecord& record) {
  // Kind 2 means bars; the other kinds go to the snapshot simulator. The casts pick the type from
  // quoteKind alone, so quoteKind has to agree with the simulator that was created.
  if (quoteKind == 2)
    simulator.cast<CryptoMidLowSnapshotEngine>()->insertUserOrder(symbol, record);
  else
    simulator.cast<CryptoSnapshotEngine>()->insertUserOrder(symbol, record);
}

// Gives callers the usual open-order layout with no rows, so they can read its columns even when
// no simulator exists.
TablePtr emptyOpenOrderTable() {
  // The names are computed once and shared by later calls, while the column vectors below are
  // created anew for each table.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const vlm::Field& f : cryptoOpenOrderColumns) n.push_back(f.name);
    return n;
  }();
  std::vector<ConstantPtr> columns;
  for (const vlm::Field& f : cryptoOpenOrderColumns)
    columns.push_back(Util::createVector(f.type, 0, 0, true, f.type == DT_DECIMAL128 ? decimal128::SCALE : 0));
  return Util::createTable(names, columns);
}

}  // namespace crypto_account_orders

using namespace crypto_account_orders;

// Bad arguments throw before anything is recorded, whereas an order the book cannot take is
// recorded as rejected and reported through the callback. Both a refused and an accepted order
// return 0, so the caller learns of a refusal from the order's status, not from the return value.
int CryptocurrencyEngine::submitOrder(long long orderId, CryptoOrder& order) {
  SecurityManager& b = book();
  auto found = b.accounts.find(order.symbol);
  if (found == b.accounts.end())
    throwBacktestArgumentError("submitOrder", "unknown symbol " + order.symbol + " in " + accountName + " account");
  order.timestamp = currentTimestamp;
  const int direction = order.direction;
  // Directions 1 and 3 act on the long side, and 1 and 2 open a position. Direction 3, for
  // instance, gives isLong true and isOpen false: it sells out of a long position. A spot account
  // therefore takes only 1 and 3.
  const bool isLong = direction == 1 || direction == 3;
  const bool isOpen = direction == 1 || direction == 2;
  if (isSpot() && !isLong) throwBacktestArgumentError("submitOrder", "spot does not support sell_open/buy_close");
  if (direction < 1 || direction > 4)
    throwBacktestArgumentError("submitOrder", "Invalid order direction " + std::to_string(direction) +
                                                  ", should be 1, 2, 3 or 4.");
  // The simulator, the prices and the clock of the account start with the first
  // quotation table: an order sent before it (from initialize) is refused while nothing
  // is recorded yet.
  if (!matchEngine)
    throwBacktestArgumentError("submitOrder", "The " + accountName +
                                                  " account takes orders only after its first quotation.");
  // Only an opening market order takes the mark price. A closing market order keeps the price it
  // was sent with, so that price must also be above zero to pass the next check.
  if (isOpen && order.orderType == 0) order.price = found->second.markPrice;
  if (!(order.price > decimal128())) throwBacktestArgumentError("submitOrder", "order price should greater than zero.");
  OpenOrder check;
  check.isLong = isLong;
  check.isOpen = isOpen;
  check.qty = order.orderQty;
  check.price = order.price;
  // The test comes before any change to openOrders or the book, so a refused order leaves nothing
  // to undo there. The same check object is used for the freeze below, which keeps the tested and
  // the frozen order alike.
  if (!b.checkOrder(order.symbol, check)) {
    rejectOrder(orderId, order);
    return 0;
  }
  // The order is in openOrders and in the book before the simulator sees it, so a lookup by id
  // during the simulator call can already find it.
  openOrders.emplace(orderId, order);
  b.addOpenOrder(static_cast<int>(orderId), order.symbol, check);
  UserOrderRecord record;
  record.orderId = orderId;
  record.orderType = order.orderType;
  // The record carries quantity and price as raw scaled integers, not as decimal128 objects.
  record.orderQty = order.orderQty.raw();
  record.workingPrice = order.price.raw();
  record.direction = direction;
  record.timeInForce = order.validity;
  record.timestamp = order.timestamp;
  callSimulator([&] { insertIntoSimulator(matchEngine, quoteKind, order.symbol, record); });
  return 0;
}

// Runs for an order that never entered openOrders. Status and time are set first because the
// history entry, the trade details row and the message are all taken from the order. The message
// is filled before the callback so that the policy sees this order and not an earlier one.
void CryptocurrencyEngine::rejectOrder(long long orderId, CryptoOrder& order) {
  order.orderStatus = -1;
  order.updateTime = currentTimestamp;
  orderHistory.emplace_back(orderId, order);
  outputTradeDetails(orderId, order);
  messageHolder.fill(orderId, order);
  if (policy) policy->onOrder(heap, orderMessage());
}

// Asks the simulator for its open orders, narrowed by symbol there, and filters by id and label
// here. An empty argument means no filter.
TablePtr CryptocurrencyEngine::getOpenOrders(const std::vector<long long>& orderIds, const std::string& symbol,
                                             const std::string& label) {
  if (!matchEngine) return emptyOpenOrderTable();
  std::vector<ConstantPtr> arguments{matchEngine};
  if (!symbol.empty()) arguments.push_back(Util::createString(symbol));
  TablePtr open = MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin()
                      .getOpenOrders(heap, arguments)
                      .as<Table>();
  if (!open) throwBacktestError("The simulator of the " + accountName + " account gave no open-order table.");
  // Without an id or label filter the simulator's table is returned as it came.
  if (orderIds.empty() && label.empty()) return open;
  // Collects the positions of the rows to keep. If column 0 holds the ids 5, 7 and 9 and the
  // caller asks for 7 and 9, kept becomes 1, 2.
  VectorPtr kept = Util::createIndexVector(0, 0);
  ConstantPtr ids = open->getColumn(0);
  for (INDEX r = 0; r < ids->size(); ++r) {
    long long id = ids->getLong(r);
    if (!orderIds.empty() && std::find(orderIds.begin(), orderIds.end(), id) == orderIds.end()) continue;
    if (!label.empty()) {
      // The label is looked up in the account's own openOrders by id; a row whose id is not there
      // is dropped.
      auto order = openOrders.find(id);
      if (order == openOrders.end() || order->second.label != label) continue;
    }
    int position = static_cast<int>(r);
    kept->appendInt(&position, 1);
  }
  return new SubTable(open, kept);
}

// Empty filters match everything, so a call with no ids, symbol or label requests the cancel of
// every open order. Given ids that are not open are skipped silently.
void CryptocurrencyEngine::cancelOrders(const std::vector<long long>& orderIds, const std::string& symbol,
                                        const std::string& label) {
  auto matches = [&](const CryptoOrder& order) {
    return (label.empty() || order.label == label) && (symbol.empty() || order.symbol == symbol);
  };
  // The ids are gathered first, so no iterator into openOrders is held while the cancel requests
  // run.
  std::vector<long long> ids;
  if (orderIds.empty()) {
    for (const auto& [id, order] : openOrders)
      if (matches(order)) ids.push_back(id);
  } else {
    for (long long id : orderIds) {
      auto found = openOrders.find(id);
      if (found != openOrders.end() && matches(found->second)) ids.push_back(id);
    }
  }
  for (long long id : ids) cancelOpenOrder(id);
}

// Sends a cancel request and does not itself erase the order from openOrders or release its
// freeze. Without an open order of this id, or without a simulator, it does nothing.
void CryptocurrencyEngine::cancelOpenOrder(long long orderId) {
  auto found = openOrders.find(orderId);
  if (found == openOrders.end() || !matchEngine) return;
  UserOrderRecord request;
  request.orderId = orderId;
  // Type 6 marks the record as a cancel, which needs the order's id but no price or quantity.
  request.orderType = 6;
  request.timestamp = currentTimestamp;
  // Copied, so the name stays valid even if the openOrders entry disappears during the simulator
  // call.
  const std::string symbol = found->second.symbol;
  callSimulator([&] { insertIntoSimulator(matchEngine, quoteKind, symbol, request); });
}

}  // namespace vlm::BacktestPlugin
