// Orders and trades told to the strategy, orders the engine fills itself, cancels, and
// the end of a trading day for the orders: open orders reported with status -3 and the
// day's order maps emptied (user order ids keep counting).
#include <climits>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/order_bookkeeping.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace order_events {

MatchingEnginePlugin::MatchingEngineSimulatorPlugin& simulators() {
  return MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin();
}

FalcoreValue compiledContext(const BacktestEngine& e) { return Falcore::toFalcoreValue(e.jitContext.instance); }

}  // namespace order_events

using namespace order_events;

// Both callbacks choose by config.jit: compiled strategies get the compiled context, others the
// interpreted context, and here also the map of open orders.
void BacktestEngine::callOnOrder(Heap* callerHeap, const UserOrderInfo& order) {
  if (config.jit) orderMessageBuilder.buildMessageJIT(callerHeap, order, compiledContext(*this));
  else orderMessageBuilder.buildMessage(callerHeap, order, context, userOrders);
}

// The two modes read different members of the batch, tradeRecords under jit and tradeMessages
// otherwise, so whoever fills the batch must fill the one that matches config.jit.
void BacktestEngine::callOnTrade(Heap* callerHeap, MatchResultBatch& batch) {
  if (config.jit) tradeMessageBuilder.callOnTradeListJIT(callerHeap, batch.tradeRecords, compiledContext(*this));
  else tradeMessageBuilder.callOnTradeList(callerHeap, batch.tradeMessages, context);
}

// Fills an order in full at `price` with no call to a simulator: the order row is written first,
// then status and traded amounts are set on `o`, then the order callback and the trade callback
// run in that order. `o` is changed in place, so the callbacks and the fee see the filled state.
void BacktestEngine::bookPositionUpdate(Heap* callerHeap, UserOrderInfo& o, double price, double secondPrice) {
  const bool bond = config.strategyGroup == BOND_GROUP;
  // Two-sided bond orders (direction 3 elsewhere in these methods) are refused before anything is
  // written; the trade message below relies on this when it treats any direction but 1 as 2.
  if (bond && o.direction != 1 && o.direction != 2)
    throwBacktestError("Invalid bond order direction to update position.");
  long long seqNum = 0, tradeSeqNum = LLONG_MIN;
  fillOrderRow(o, false, seqNum, tradeSeqNum, price, std::string(), OrderSideValues());
  o.status = 1;
  if (bond) {
    o.bidTradeQty = o.bidQty;
    o.askTradeQty = o.askQty;
    o.bidTradeValue = static_cast<double>(o.bidQty) * price;
    o.askTradeValue = static_cast<double>(o.askQty) * price;
  } else {
    o.tradeQty += o.orderQty;
    // Futures and option values are notionals, as the simulator's fills are booked.
    double value = static_cast<double>(o.orderQty) * price;
    // For example, 2 contracts at 3500 with a coefficient of 300 add 2,100,000 to tradeValue, not
    // 7,000.
    if (config.strategyGroup == FUTURES_GROUP || config.strategyGroup == OPTION_GROUP)
      value *= getCoefficient(o.symbol, o.direction);
    o.tradeValue += value;
  }
  callOnOrder(callerHeap, o);
  const double fee = computeTotalFee(o);
  // In the margin group the trade message carries secondPrice as the order's price, while the fill
  // itself stays at `price`; other groups ignore secondPrice.
  const double orderPrice = config.strategyGroup == MARGIN_GROUP ? secondPrice : price;
  // Bond trades take the dictionary message below even under jit.
  if (config.jit && !bond) {
    tradeMessageBuilder.setCurrentTrade(o, orderPrice, o.orderTime, price, o.orderQty, fee);
    tradeMessageBuilder.buildMessageJIT(callerHeap, compiledContext(*this), o.account, seqNum, tradeSeqNum);
    return;
  }
  DictionaryPtr message = tradeMessageBuilder.buildTradeMessageDict(
      o, bond ? price : orderPrice, o.orderTime, price, bond ? o.bidQty + o.askQty : o.orderQty, fee, seqNum,
      tradeSeqNum, userOrders, bond ? (o.direction == 1 ? 1 : 2) : -1);
  tradeMessageBuilder.callOnTrade(callerHeap, context, message);
}

// An empty label or symbol matches any order, and an empty id list selects from all open orders.
// An id that is unknown or does not match is passed over without an error.
ConstantPtr BacktestEngine::cancelOrder(Heap* callerHeap, const std::string& symbol,
                                        const std::vector<long long>& orderIds, const std::string& label) {
  auto matches = [&](const UserOrderInfo& o) {
    return (label.empty() || o.label == label) && (symbol.empty() || o.symbol == symbol);
  };
  // The open order of `id` when it matches (end otherwise); a matching algorithm order
  // still waiting for its trigger is marked cancelled instead.
  auto openOrder = [&](long long id) {
    auto open = userOrders.find(id);
    // An id found among the open orders is settled here: if label or symbol differ, algoOrders is
    // not consulted for it.
    if (open != userOrders.end()) return matches(open->second) ? open : userOrders.end();
    auto waiting = algoOrders.find(id);
    if (waiting != algoOrders.end() && matches(waiting->second)) cancelledAlgoOrders.insert(id);
    return userOrders.end();
  };
  if (orderIds.size() == 1) {
    // The usual call names one order: it is cancelled as found, with no list of ids.
    auto open = openOrder(orderIds[0]);
    if (open != userOrders.end()) cancelOpenOrder(callerHeap, open);
    return Util::voidConstant();
  }
  // The orders are chosen first: cancelling one may change the map.
  std::vector<long long> selected;
  if (orderIds.empty()) {
    for (const auto& [id, o] : userOrders)
      if (matches(o)) selected.push_back(id);
  } else {
    for (long long id : orderIds)
      if (openOrder(id) != userOrders.end()) selected.push_back(id);
  }
  // Each id is looked up again, since an earlier cancel may have removed its order; one that is
  // gone is skipped.
  for (long long id : selected) cancelOrderById(callerHeap, id);
  return Util::voidConstant();
}

void BacktestEngine::cancelOrderById(Heap* callerHeap, long long orderId) {
  if (!appending) heap = callerHeap;
  auto found = userOrders.find(orderId);
  if (found != userOrders.end()) cancelOpenOrder(callerHeap, found);
}

// `found` must point at a live entry. It is not used again after a request is sent, because the
// request may change the map.
void BacktestEngine::cancelOpenOrder(Heap* callerHeap, UserOrderMap::iterator found) {
  if (!appending) heap = callerHeap;
  const long long orderId = found->first;
  if (found->second.algoOrderType == 8) {
    // A two-sided order: its side orders are cancelled, the order itself never reached a
    // simulator. Copies, since a cancel may change the map.
    const long long bid = found->second.bidOrderId, ask = found->second.askOrderId;
    // Each side is searched just before its request, so a side already gone, or removed by the
    // first cancel, is skipped.
    for (long long side : {bid, ask}) {
      auto child = userOrders.find(side);
      if (child != userOrders.end()) sendCancelRequest(callerHeap, child->second);
    }
    return;
  }
  if (found->second.algoOrderType == 5 || found->second.algoOrderType == 6) cancelledAlgoOrders.insert(orderId);
  sendCancelRequest(callerHeap, found->second);
}

// Sends a cancel as an order message of type 6 carrying the simulator's order id, not the user's.
// An order with status 2 sends nothing.
void BacktestEngine::sendCancelRequest(Heap* callerHeap, const UserOrderInfo& order) {
  if (order.status == 2) return;
  // Copied before the calls below, which may change the map `order` lives in; `order` is not read
  // after this.
  const std::string symbol = order.symbol;
  const long long simOrderId = order.simOrderId;
  if (config.strategyGroup == STOCK_GROUP || config.strategyGroup == MARGIN_GROUP) {
    const std::vector<ConstantPtr>& arguments = userOrderArguments(*this, symbol);
    if (MatchingEnginePlugin::StockOrderInput* input = stockOrderInputOf(*this, arguments)) {
      // The request's own fields; the others keep those of the order row sent last, as
      // the table's columns would.
      stockOrderRow.timestamp = lastQuotationTime;
      stockOrderRow.orderType = 6;
      stockOrderRow.orderId = simOrderId;
      beforeSimulatorOrder(symbol);
      sendStockOrderRow(*this, *input, arguments, symbol);
      return;
    }
  }
  const TablePtr& table = userOrderTableOf(*this);
  const std::vector<ConstantPtr>& columns = userOrderColumnsOf(*this);
  // `k` indexes both the positions and the names, so the two arrays must keep one order: symbol,
  // time, type, order id. A negative position falls back to a lookup by name.
  auto column = [&](int k) -> Constant& {
    INDEX at = userOrderCancelColumns[k];
    return at >= 0 ? *columns[static_cast<size_t>(at)] : *table->getColumn(CANCEL_REQUEST_COLUMNS[k]);
  };
  // Row 0 is overwritten in place; columns not set here keep the values of the previous message.
  column(0).setString(0, symbol);
  column(1).setLong(0, lastQuotationTime);
  column(2).setInt(0, 6);
  column(3).setLong(0, simOrderId);
  beforeSimulatorOrder(symbol);
  simulators().insertMsg(callerHeap, userOrderArguments(*this, symbol));
}

// Returns true when manual settlement holds the reset back, false once it is done. Held quotes are
// released and beforeTradingDone cleared in either case.
bool BacktestEngine::resetMatchEngine(Heap* callerHeap, bool force) {
  beforeTradingDone = false;
  releaseHeldQuotes();
  if (manualSettlement && !force) return true;
  auto reset = [&](const MatchEnginePtr& simulator) {
    if (!simulator) return;
    KeptList::Lease arguments(dayCallArguments);
    arguments->push_back(simulator);
    simulators().resetMatchEngine(callerHeap, *arguments);
  };
  // The same split as simulatorIdMap: a stock engine on data types 0, 5 or 6 has one simulator per
  // exchange, and both are reset. A simulator that was not created is skipped.
  if (config.strategyGroup != STOCK_GROUP) {
    reset(matchEngine);
  } else if (config.dataType == 0 || config.dataType == 5 || config.dataType == 6) {
    reset(xshgMatchEngine);
    reset(xsheMatchEngine);
  } else {
    reset(stockMatchEngine);
  }
  afterSimulatorReset();
  recordBenchmarkDay();
  return false;
}

void BacktestEngine::writeOpenOrdersAtDayEnd() {
  // With no open orders, neither output table is touched.
  if (userOrders.empty()) return;
  const bool bond = config.strategyGroup == BOND_GROUP;
  OrderRowWriter writer(config, bond, bond && config.bondMarket == 1);
  auto endRow = [&](const UserOrderInfo& o) {
    writer.appendAlgoOrderColumns(o.motherAlgoType == 8 ? 8 : o.algoOrderType, o.motherOrderId, o.timeInForce,
                                  o.expireTime);
    // Back to the first column for the next row; without it the next row would continue after the
    // last column.
    writer.writer.cursor = 0;
  };
  for (const auto& [id, o] : userOrders) {
    // The two-sided parent gets no row; its side orders are entries of their own in userOrders,
    // reported under type 8 through motherAlgoType.
    if (o.algoOrderType == 8) continue;
    if (!bond) {
      // The quantity left is reported: 1000 ordered with 300 traded gives 700. Bond rows below
      // pass 0 there.
      writer.appendOrderRow(o.orderId, o.symbol, o.direction, o.orderTime, o.price, o.orderQty, lastQuotationTime, 0,
                            o.orderQty - o.tradeQty, o.label, nextSeqNum);
      endRow(o);
    } else if (o.direction == 3) {
      // A two-sided bond quote becomes two rows under one order id, the bid as direction 1 and the
      // ask as direction 2.
      writer.appendOrderRow(o.orderId, o.symbol, 1, o.orderTime, o.bidPrice, o.bidQty, lastQuotationTime, 0, 0, o.label,
                            nextSeqNum);
      endRow(o);
      writer.appendOrderRow(o.orderId, o.symbol, 2, o.orderTime, o.askPrice, o.askQty, lastQuotationTime, 0, 0, o.label,
                            nextSeqNum);
      endRow(o);
    } else {
      // The sums pick the side in use as long as the other is zero: bid 101.5 and ask 0 give
      // 101.5.
      writer.appendOrderRow(o.orderId, o.symbol, o.direction, o.orderTime, o.bidPrice + o.askPrice,
                            o.bidQty + o.askQty, lastQuotationTime, 0, 0, o.label, nextSeqNum);
      endRow(o);
    }
  }
  TablePtr rows = buildTableFromColumns(writer.writer);
  appendRow(tradeDetails.table(), rows);
  appendRowsToTable(realTimeOutputTables.tables[RealTimeOutputTables::TRADE_DETAILS], {rows},
                    config.multiAssetSubEngine, getAccountTypeName(config.strategyGroup, true));
}

void BacktestEngine::clearDailyOrders() {
  // Must run first: it reads userOrders and nextSeqNum, both reset below.
  writeOpenOrdersAtDayEnd();
  if (config.strategyGroup != OPTION_GROUP) nextSeqNum = nextTradeSeqNum = 1;
  // Algorithm orders still open are copied to algoOrders before the map is emptied, replacing an
  // entry with the same id, so they outlast the day.
  if (config.enableAlgoOrder)
    for (const auto& [id, o] : userOrders)
      if (o.algoOrderType != 0) algoOrders[id] = o;
  userOrders.clear();
  retiredOrders.clear();
  // All three id maps are emptied whatever the group, so no simulator id of the ended day can
  // resolve to a user order.
  simulatorOrderIds.clear();
  xshgSimulatorOrderIds.clear();
  xsheSimulatorOrderIds.clear();
}

}  // namespace vlm::BacktestPlugin
