// The engine's side of its conversation with the simulators: user orders sent, their
// simulator ids remembered, every result row the simulator reports applied to its user
// order and written to the trade details, finished orders retired.
#include <cfloat>
#include <climits>
#include <type_traits>
#include <typeinfo>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/element_convert.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/symbol_codes.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/order_bookkeeping.h"
#include "plugins/backtest/core/simulator_tables.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace order_bookkeeping {

// Columns of a simulator result row.
enum SimulatorResultColumn : int {
  SR_ORDER_SYS_ID = 0,
  SR_SYMBOL = 1,
  SR_DIRECTION = 2,
  SR_LIMIT_PRICE = 4,
  SR_TRADE_TIME = 6,
  SR_TRADE_PRICE = 7,
  SR_VOLUME_TRADED = 8,
  SR_ORDER_STATUS = 9,
  SR_ORDER_RECEIVE_TIME = 10,
};

bool tickData(int dataType) { return dataType == 0 || dataType == 5 || dataType == 6; }

// The simulator side of a margin order: 2 (sell) for selling and short-selling
// directions, 1 (buy) for the others.
int marginSide(int direction) { return direction == 2 || direction == 4 || direction == 6 ? 2 : 1; }

// Writes `value` into the one-row order column: straight into the storage of a plain
// vector of T (as its setter would), through the setter of any other column.
template <class T>
void setFirst(Constant& column, T value) {
  if (typeid(column) == typeid(FixedVector<T>)) {
    auto& plain = static_cast<FixedVector<T>&>(column);
    if (plain.size() == 1) {
      plain.data()[0] = value;
      if (isNullValue(value)) plain.setNullFlag(true);
      return;
    }
  }
  if constexpr (std::is_same_v<T, int>) column.setInt(0, value);
  else if constexpr (std::is_same_v<T, double>) column.setDouble(0, value);
  else column.setLong(0, value);
}

}  // namespace order_bookkeeping

using namespace order_bookkeeping;

const MatchEnginePtr& simulatorFor(const BacktestEngine& e, const std::string& symbol) {
  if (e.config.strategyGroup != STOCK_GROUP) return e.matchEngine;
  if (!tickData(e.config.dataType)) return e.stockMatchEngine;
  return isXSHGSymbol(symbol, true) ? e.xshgMatchEngine : e.xsheMatchEngine;
}

const TablePtr& userOrderTableOf(BacktestEngine& e) {
  if (!e.userOrderTable) {
    TablePtr empty = getDummyUserOrderTable(e.config.strategyGroup);
    std::vector<std::string> names;
    std::vector<int> types;
    for (INDEX i = 0; i < empty->columns(); ++i) {
      names.push_back(empty->getColumnName(i));
      types.push_back(empty->getColumnType(i));
    }
    e.userOrderTable = Util::createTable(names, types, 1, 1);
  }
  return e.userOrderTable;
}

const char* const CANCEL_REQUEST_COLUMNS[4] = {"symbol", "timestamp", "orderType", "orderId"};

// The columns of the user-order table, read again only when the table is another one.
const std::vector<ConstantPtr>& userOrderColumnsOf(BacktestEngine& e) {
  const TablePtr& table = userOrderTableOf(e);
  if (e.userOrderColumnsTable.get() != table.get()) {
    e.userOrderColumns.clear();
    for (INDEX i = 0; i < table->columns(); ++i) e.userOrderColumns.push_back(table->getColumn(i));
    for (int k = 0; k < 4; ++k) e.userOrderCancelColumns[k] = table->getColumnIndex(CANCEL_REQUEST_COLUMNS[k]);
    e.userOrderColumnsTable = table;
  }
  return e.userOrderColumns;
}

std::vector<ConstantPtr>& userOrderArguments(BacktestEngine& e, const std::string& symbol) {
  std::vector<ConstantPtr>& arguments = e.userOrderInsertArguments;
  if (arguments.empty()) arguments = {ConstantPtr(), userOrderTableOf(e), Util::createInt(2)};
  // (Written only when they change: most orders go to the simulator the last one went to.)
  const MatchEnginePtr& simulator = simulatorFor(e, symbol);
  if (arguments[0].get() != simulator.get()) arguments[0] = simulator;
  const TablePtr& table = userOrderTableOf(e);
  if (arguments[1].get() != table.get()) arguments[1] = table;
  return arguments;
}

// The simulator in `arguments` (see userOrderArguments) as one that takes stock orders
// from their fields, or nullptr (it takes the order table). Taken only when the order table
// is one row (one order a message) whose columns the simulator reads by their names. Looked
// at again only when the simulator or the table there changes: the arguments hold them
// meanwhile, so no other one can come to their address.
MatchingEnginePlugin::StockOrderInput* stockOrderInputOf(BacktestEngine& e, const std::vector<ConstantPtr>& arguments) {
  const Constant* simulator = arguments[0].get();
  const Constant* table = arguments[1].get();
  if (simulator == e.stockOrderInputFor[0] && table == e.stockOrderInputFor[1]) return e.stockOrderInput;
  e.stockOrderInputFor[0] = simulator;
  e.stockOrderInputFor[1] = table;
  e.stockOrderInput = nullptr;
  const auto* engine = dynamic_cast<const MatchingEnginePlugin::MatchEngine*>(simulator);
  auto* input = dynamic_cast<MatchingEnginePlugin::StockOrderInput*>(const_cast<Constant*>(simulator));
  if (!engine || !input || !table->isTable() || table->size() != 1) return nullptr;
  const auto* index = std::get_if<MatchingEnginePlugin::UserOrderTableIndex>(&engine->argument().userOrderIndex);
  if (!index) return nullptr;
  const auto& orders = static_cast<const Table&>(*table);
  const std::pair<int, const char*> roles[] = {
      {index->symbol, "symbol"}, {index->timestamp, "timestamp"}, {index->orderType, "orderType"},
      {index->price, "price"},   {index->orderQty, "orderQty"},   {index->direction, "direction"},
      {index->orderId, "orderId"}};
  for (const auto& [column, name] : roles)
    if (column < 0 || column >= orders.columns() || orders.getColumnName(column) != name) return nullptr;
  e.stockOrderInput = input;
  return input;
}

// Hands stockOrderRow, for `symbol`, to `input` as insertMsg hands it a one-row table of
// the order: the simulator must still be registered and the memory limit have room for
// the message. The order's id.
long long sendStockOrderRow(BacktestEngine& e, MatchingEnginePlugin::StockOrderInput& input,
                            const std::vector<ConstantPtr>& arguments, const std::string& symbol) {
  // `input` is the simulator of arguments[0] (stockOrderInputOf found it there).
  MatchingEnginePlugin::SimulatorManager::requireRegistered(
      static_cast<const MatchingEnginePlugin::MatchEngine&>(*arguments[0]), "insertMsg");
  memory_budget::checkHeadroom(256);
  e.stockOrderRow.symbol = symbol;
  // The trade details show the order's label where the simulator's rows have its receive
  // time (fillOrderStatusRow): the simulator reads no wall clock for it.
  e.stockOrderRow.stampReceiveTime = false;
  return input.insertStockOrder(e.stockOrderRow);
}

void BacktestEngine::insertOrdersToMatchEngine(Heap* callerHeap, UserOrderInfo& o, int sideDirection,
                                               bool isStopOrder) {
  if (!appending) heap = callerHeap;
  acceptingMatchResults = true;
  struct EndInsertion {
    bool& accepting;
    ~EndInsertion() { accepting = false; }
  } endInsertion{acceptingMatchResults};
  const std::vector<ConstantPtr>& columns = userOrderColumnsOf(*this);
  auto column = [&](int i) -> Constant& { return *columns.at(static_cast<size_t>(i)); };
  MatchingEnginePlugin::StockOrderInput* stockInput = nullptr;
  switch (config.strategyGroup) {
    case STOCK_GROUP:
    case MARGIN_GROUP: {
      int side = config.strategyGroup == STOCK_GROUP ? (sideDirection == 2 || sideDirection == 3 ? 2 : 1)
                                                     : marginSide(o.direction);
      MatchingEnginePlugin::StockUserOrderFields& row = stockOrderRow;
      row.timestamp = o.orderTime;
      row.orderType = o.orderType;
      row.price = o.price;
      row.orderQty = o.orderQty;
      row.direction = side;
      row.orderId = 0;
      stockInput = stockOrderInputOf(*this, userOrderArguments(*this, o.symbol));
      if (stockInput) break;
      column(0).setString(0, o.symbol);
      setFirst<long long>(column(1), o.orderTime);
      setFirst<int>(column(2), o.orderType);
      setFirst<double>(column(3), o.price);
      setFirst<long long>(column(4), o.orderQty);
      setFirst<int>(column(5), side);
      setFirst<long long>(column(6), 0);
      break;
    }
    case FUTURES_GROUP:
    case OPTION_GROUP:
      column(0).setString(0, o.symbol);
      column(1).setString(0, o.symbolSource);
      setFirst<long long>(column(2), o.orderTime);
      setFirst<int>(column(3), o.orderType);
      setFirst<double>(column(4), o.price);
      setFirst<double>(column(5), o.stopPrice);
      setFirst<long long>(column(6), o.orderQty);
      setFirst<int>(column(7), o.direction);
      setFirst<int>(column(8), o.timeInForce);
      setFirst<long long>(column(9), 0);
      break;
    default:  // bonds
      column(0).setString(0, o.symbol);
      setFirst<long long>(column(1), o.orderTime);
      setFirst<int>(column(2), o.orderType);
      setFirst<int>(column(3), config.bondMarket == 1 ? 2 : o.settlType);
      setFirst<double>(column(4), o.bidPrice);
      setFirst<long long>(column(5), o.bidQty);
      setFirst<double>(column(6), o.askPrice);
      setFirst<long long>(column(7), o.askQty);
      setFirst<int>(column(8), o.direction);
      setFirst<long long>(column(9), o.simOrderId);
      column(10).setString(0, o.channel);
      break;
  }
  beforeSimulatorOrder(o.symbol);
  std::vector<ConstantPtr>& arguments = userOrderArguments(*this, o.symbol);
  if (stockInput) {
    o.simOrderId = sendStockOrderRow(*this, *stockInput, arguments, o.symbol);
  } else {
    ConstantPtr ids = MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().insertMsg(callerHeap, arguments);
    if (!ids || ids->size() != 1) throwBacktestError("Fatal Error Occurs! submit Order size != ids size.");
    o.simOrderId = ids->getLong(0);
  }
  simulatorIdMap(*this, o.symbol).assign(o.simOrderId, o.orderId);
  putUserOrder(userOrders, o.orderId, o);
  if (isStopOrder)
    pendingAlgoOrders[o.symbol].push_back({o.orderId, o.symbol, o.symbolSource, o.algoOrderType, o.tradeQty,
                                           o.direction, 0});
}

void BacktestEngine::putUserOrder(UserOrderMap& orders, long long id, const UserOrderInfo& order) {
  if (!orders.empty() && orders.rbegin()->first >= id) {
    orders.insert_or_assign(id, order);
  } else if (spareUserOrderNodes.empty()) {
    orders.emplace_hint(orders.end(), id, order);
  } else {
    UserOrderMap::node_type node = std::move(spareUserOrderNodes.back());
    spareUserOrderNodes.pop_back();
    node.key() = id;
    node.mapped() = order;
    orders.insert(orders.end(), std::move(node));
  }
}

void BacktestEngine::dropUserOrders(const std::vector<long long>& ids) {
  for (long long id : ids) {
    UserOrderMap::node_type node = userOrders.extract(id);
    if (node && spareUserOrderNodes.size() < MAX_SPARE_USER_ORDER_NODES) spareUserOrderNodes.push_back(std::move(node));
  }
}

void BacktestEngine::splitMatchResultRows(const std::vector<ConstantPtr>& columns, std::vector<SimulatorResultRow>& rows,
                                          std::vector<SimulatorResultRow>* spares) {
  if (columns.empty()) return;
  const INDEX n = columns[0]->size();
  rows.reserve(rows.size() + static_cast<size_t>(n));
  // How each column's cells are read, found once (on the stack for the usual widths): a
  // plain vector of the kind's element type is read straight from its storage.
  struct ColumnReader {
    ResultCell::Kind kind;
    bool plain;
    int type;
    const void* data;  // a plain column's elements
  };
  constexpr size_t kFewColumns = 32;
  ColumnReader few[kFewColumns];
  std::vector<ColumnReader> many(columns.size() > kFewColumns ? columns.size() : 0);
  ColumnReader* readers = many.empty() ? few : many.data();
  for (size_t c = 0; c < columns.size(); ++c) {
    const Constant& column = *columns[c];
    const ResultCell::Kind kind = ResultCell::kindOf(column.getType());
    bool plain = column.getForm() == DF_VECTOR && column.size() >= n;
    const void* data = nullptr;
    switch (kind) {
      case ResultCell::Kind::Int:
        plain = plain && typeid(column) == typeid(FixedVector<int>);
        if (plain) data = static_cast<const FixedVector<int>&>(column).data();
        break;
      case ResultCell::Kind::Long:
        plain = plain && typeid(column) == typeid(FixedVector<long long>);
        if (plain) data = static_cast<const FixedVector<long long>&>(column).data();
        break;
      case ResultCell::Kind::Double:
        plain = plain && typeid(column) == typeid(FixedVector<double>);
        if (plain) data = static_cast<const FixedVector<double>&>(column).data();
        break;
      default: plain = false;
    }
    readers[c] = {kind, plain, column.getType(), data};
  }
  for (INDEX r = 0; r < n; ++r) {
    // A booked row of the same width is refilled (its texts keep their room).
    if (spares && !spares->empty() && spares->back().size() == columns.size()) {
      rows.emplace_back(std::move(spares->back()));
      spares->pop_back();
    } else {
      rows.emplace_back(columns.size());
    }
    SimulatorResultRow& row = rows.back();
    for (size_t c = 0; c < columns.size(); ++c) {
      const ColumnReader& reader = readers[c];
      ResultCell& cell = row[c];
      if (!reader.plain) {
        cell.read(*columns[c], r, reader.kind, false);
        continue;
      }
      switch (reader.kind) {
        case ResultCell::Kind::Int: cell.setInt(reader.type, static_cast<const int*>(reader.data)[r]); break;
        case ResultCell::Kind::Long: cell.setLong(reader.type, static_cast<const long long*>(reader.data)[r]); break;
        default: cell.setDouble(reader.type, static_cast<const double*>(reader.data)[r]); break;
      }
    }
  }
}

MatchResultRow BacktestEngine::readMatchResultRow(const SimulatorResultRow& row) {
  MatchResultRow r;
  r.simOrderId = row[SR_ORDER_SYS_ID].getLong();
  r.symbol = row[SR_SYMBOL].getString();
  r.direction = row[SR_DIRECTION].getInt();
  r.limitPrice = row[SR_LIMIT_PRICE].getDouble();
  r.tradeTime = row[SR_TRADE_TIME].getLong();
  r.tradePrice = row[SR_TRADE_PRICE].getDouble();
  r.qty = row[SR_VOLUME_TRADED].getLong();
  r.status = row[SR_ORDER_STATUS].getInt();
  return r;
}

long long BacktestEngine::getUserOrderId(const MatchResultRow& result) const {
  const auto& ids = simulatorIdMap(*this, result.symbol);
  const long long* found = ids.find(result.simOrderId);
  if (!found) throwBacktestError("cannot find simulator order id " + std::to_string(result.simOrderId) + ".");
  return *found;
}

UserOrderInfo* BacktestEngine::getUserOrder(const MatchResultRow& r, long long id) {
  const int s = r.status;
  if (s != 0 && s != 1 && s != 2 && s != 4 && s != -1 && s != -2)
    throwBacktestError("wrong trade order state " + std::to_string(s) + ".");
  auto found = userOrders.find(id);
  UserOrderInfo* o = nullptr;
  if (found != userOrders.end()) {
    o = &found->second;
  } else {
    o = retiredOrders.find(id);
    if (!o) {
      if (s == -2) return nullptr;
      throwBacktestError("cannot find the user order info of id " + std::to_string(id) + ".");
    }
  }
  // Only fills add to the traded amounts; a cancel reports the cancelled rest.
  const bool fill = s == 0 || s == 1;
  if (config.strategyGroup == BOND_GROUP) {
    if (r.direction != 1 && r.direction != 2) throwBacktestError("Invalid trade buy sell flag.");
    if (s == 2) {
      o->cancelledQty = static_cast<double>(r.qty);
      o->cancelledOnBid = r.direction == 1;
    }
    if (r.direction == 1) {
      if (fill) {
        o->bidTradeQty += r.qty;
        o->bidTradeValue += static_cast<double>(r.qty) * r.tradePrice;
      }
      o->bidPrice = r.limitPrice;
    } else {
      if (fill) {
        o->askTradeQty += r.qty;
        o->askTradeValue += static_cast<double>(r.qty) * r.tradePrice;
      }
      o->askPrice = r.limitPrice;
    }
  } else {
    if (fill) {
      double value = static_cast<double>(r.qty) * r.tradePrice;
      if (config.strategyGroup == FUTURES_GROUP || config.strategyGroup == OPTION_GROUP)
        value *= getCoefficient(o->symbol, o->direction);
      o->tradeValue += value;
      o->tradeQty += r.qty;
    }
    o->price = r.limitPrice;
    if (s == 2) o->cancelledQty = static_cast<double>(r.qty);
  }
  o->updateTime = r.tradeTime;
  o->status = s;
  return o;
}

namespace order_bookkeeping {

const TablePtr& realTimeTradeDetails(const BacktestEngine& e) {
  return e.realTimeOutputTables.tables[RealTimeOutputTables::TRADE_DETAILS];
}

// The sequence number and algorithm columns every trade-details row ends with; then the
// row is complete.
void endTradeDetailsRow(BacktestEngine& e, UserOrderInfo& o, long long& tradeSeqNum, bool tradeRow) {
  TradeDetailsTable& details = e.tradeDetails;
  if (e.config.outputTradeSeqNum) {
    tradeSeqNum = tradeRow ? (o.tradeSeqNum = e.nextTradeSeqNum++) : LLONG_MIN;
    details.putLong(tradeSeqNum);
  }
  if (e.config.enableAlgoOrder) {
    details.putInt(o.motherAlgoType == 8 ? 8 : o.algoOrderType);
    details.putLong(o.motherOrderId);
    details.putInt(o.timeInForce);
    details.putLong(o.expireTime);
  }
  // A multi-asset account's real-time table has the account in its second column.
  const bool withAccount = e.config.multiAssetSubEngine && isOutputTableSet(realTimeTradeDetails(e));
  details.endRow(withAccount, withAccount ? getAccountTypeName(e.config.strategyGroup, true) : std::string());
}

// A result cell into the trade details: as it is stored when the column has its type,
// converted as a table append converts it otherwise.
[[gnu::always_inline]] inline void putResultCell(TradeDetailsTable& details, const ResultCell& cell) {
  if (cell.type() == details.nextType()) {
    switch (cell.kind()) {
      case ResultCell::Kind::Long: return details.putLong(cell.storedLong());
      case ResultCell::Kind::Int: return details.putInt(cell.storedInt());
      case ResultCell::Kind::Double: return details.putDouble(cell.storedDouble());
      case ResultCell::Kind::Text: return details.putText(cell.storedText());
      case ResultCell::Kind::Other: break;
    }
  }
  details.putCell(cell.toConstant());
}

}  // namespace order_bookkeeping

void BacktestEngine::fillOrderStatusRow(const SimulatorResultRow& row, UserOrderInfo& o, long long& seqNum,
                                        long long& tradeSeqNum, int bondSide) {
  const size_t width = row.size();
  const bool withSeqNum = config.outputSeqNum && seqNumColumn >= 0 && static_cast<size_t>(seqNumColumn) < width;
  const int direction = config.strategyGroup == BOND_GROUP && o.direction == 3 ? bondSide : o.direction;
  if (withSeqNum) seqNum = o.seqNum = nextSeqNum++;
  // The trade-details row shows the user's order id, direction and label (and the
  // engine's sequence number) where the simulator's row has its own.
  TradeDetailsTable& details = tradeDetails;
  details.beginRow(realTimeTradeDetails(*this));
  for (size_t c = 0; c < width; ++c) {
    if (c == SR_ORDER_SYS_ID) details.putLong(o.orderId);
    else if (c == SR_DIRECTION) details.putInt(direction);
    else if (c == SR_ORDER_RECEIVE_TIME) details.putText(o.label);
    else if (withSeqNum && c == static_cast<size_t>(seqNumColumn)) details.putLong(seqNum);
    else putResultCell(details, row[c]);
  }
  endTradeDetailsRow(*this, o, tradeSeqNum, o.status == 0 || o.status == 1);
}

void BacktestEngine::retireUserOrder(long long id, UserOrderInfo& o, std::vector<long long>& retiredIds) {
  if (o.status == 2) {
    auto found = userOrders.find(id);
    if (found != userOrders.end()) retiredOrders.put(id, found->second);
  }
  if (o.status == 1 || o.status == 2 || o.status == -1) {
    o.retired = true;
    if (config.enableAlgoOrder && o.algoOrderType != 0) algoOrders[o.orderId] = o;
    retiredIds.push_back(id);
  }
}

void BacktestEngine::fillOrderRow(UserOrderInfo& o, bool rejected, long long& seqNum, long long& tradeSeqNum,
                                  double tradePrice, const std::string& orderInfo, const OrderSideValues& sideValues) {
  const bool bond = config.strategyGroup == BOND_GROUP;
  const bool bothSides = bond && o.direction == 3;
  double orderPrice = bond ? o.bidPrice + o.askPrice : o.price;
  long long orderQty = bond ? o.bidQty + o.askQty : o.orderQty;
  int direction = o.direction;
  if (rejected) {
    o.status = -1;
    if (bothSides) {
      orderPrice = sideValues.price;
      orderQty = sideValues.qty;
      direction = sideValues.direction;
    }
  }
  TradeDetailsTable& details = tradeDetails;
  details.beginRow(realTimeTradeDetails(*this));
  details.putLong(o.orderId);
  if (config.strategyGroup == MULTI_ASSET_GROUP) details.putText(o.account);
  details.putText(o.symbol);
  details.putInt(direction);
  details.putLong(o.orderTime);
  details.putDouble(orderPrice);
  details.putLong(orderQty);
  details.putLong(o.orderTime);
  details.putDouble(rejected ? 0.0 : tradePrice);
  details.putLong(rejected ? 0 : orderQty);
  details.putInt(rejected ? -1 : 1);
  details.putText(o.label);
  if (bond) {
    details.putDouble(-DBL_MAX);
    if (config.bondMarket == 1) details.putText(std::string());
  }
  if (config.outputOrderInfo) details.putText(orderInfo);
  if (config.outputQueuePosition != 0) {
    for (int i = 0; i < 4; ++i) details.putLong(LLONG_MIN);
    details.putInt(INT_MIN);
  }
  if (config.outputSeqNum) {
    seqNum = o.seqNum = nextSeqNum++;
    details.putLong(seqNum);
  }
  endTradeDetailsRow(*this, o, tradeSeqNum, !rejected);
}

void BacktestEngine::getOrderLabel(long long simOrderId, long long& userOrderId, std::string& label,
                                   const std::string& symbol) const {
  const auto& ids = simulatorIdMap(*this, symbol);
  const long long* found = ids.find(simOrderId);
  if (!found) throwBacktestError("Miss corresponding backtest id.");
  auto order = userOrders.find(*found);
  if (order == userOrders.end()) throwBacktestError("Miss the corresponding user order.");
  userOrderId = *found;
  label = order->second.label;
}

}  // namespace vlm::BacktestPlugin
