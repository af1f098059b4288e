// The open orders a strategy asks for: a list of dictionaries, a table, or compiled
// instances built from the simulator's open-order table.
#include <cfloat>
#include <cmath>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace open_orders {

// Walks the open orders the query selects: every open order, or those of `orderIds` in
// that order (ids not open are skipped, a repeated id repeats), keeping those whose
// label and symbol match when given; two-sided algorithm orders are never part of it.
template <class Visit>
void forSelectedOrders(const UserOrderMap& orders, const std::string& symbol, const std::vector<long long>& orderIds,
                       const std::string& label, Visit visit) {
  auto consider = [&](long long id, const UserOrderInfo& o) {
    // An empty label or symbol matches every order, and the filters apply to listed ids as well.
    if ((label.empty() || o.label == label) && (symbol.empty() || o.symbol == symbol) && o.algoOrderType != 8)
      visit(id, o);
  };
  // An empty id list selects every open order, so it cannot stand for "no orders".
  if (orderIds.empty()) {
    for (const auto& [id, o] : orders) consider(id, o);
    return;
  }
  for (long long id : orderIds) {
    auto found = orders.find(id);
    if (found != orders.end()) consider(id, found->second);
  }
}

// Calls visit(row, userOrderId, label) for every row of a simulator's open-order table
// (column 0 the simulator's order id, column 2 the symbol), reading in blocks.
template <class Visit>
void forEachUserOrder(const BacktestEngine& engine, const TablePtr& simulatorTable, Visit visit) {
  const INDEX n = simulatorTable->size();
  long long ids[Util::BUF_SIZE];
  std::string symbols[Util::BUF_SIZE];
  ConstantPtr idColumn = simulatorTable->getColumn(0), symbolColumn = simulatorTable->getColumn(2);
  for (INDEX start = 0; start < n; start += Util::BUF_SIZE) {
    // The last block may be short: if a block held 1000 rows, 2500 rows would be read as 1000,
    // 1000 and 500.
    const int m = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, n - start));
    idColumn->getLong(start, m, ids);
    symbolColumn->getString(start, m, symbols);
    for (int i = 0; i < m; ++i) {
      long long userOrderId = 0;
      std::string label;
      // Throws when the simulator's id has no open user order, so no row is passed over: visit
      // runs once for each row, in table order. The symbol is needed to pick the id map to search.
      engine.getOrderLabel(ids[i], userOrderId, label, symbols[i]);
      visit(start + i, userOrderId, label);
    }
  }
}

}  // namespace open_orders

using namespace open_orders;

DictionaryPtr BacktestEngine::makeOpenOrderDict(long long orderId, const UserOrderInfo& o) const {
  DictionaryPtr d = createStringAnyDictionary();
  // A price that is not finite is given as -DBL_MAX here, whereas buildOpenOrderResult hands over
  // the stored price unchanged.
  double price = std::isfinite(o.price) ? o.price : -DBL_MAX;
  // The values stand in the order of openOrderColumnNames, which must not name more than the eight
  // here, as the loop below runs over the names. An order of 1000 with 300 traded shows 700 still
  // open.
  ConstantPtr values[] = {Util::createLong(orderId),
                          Util::createTemporal(DT_TIMESTAMP, o.orderTime),
                          Util::createString(o.symbol),
                          Util::createDouble(price),
                          Util::createLong(o.orderQty),
                          Util::createLong(o.orderQty - o.tradeQty),
                          Util::createInt(o.direction),
                          Util::createString(o.label)};
  for (size_t i = 0; i < openOrderColumnNames.size(); ++i) d->set(Util::createString(openOrderColumnNames[i]), values[i]);
  return d;
}

VectorPtr BacktestEngine::collectOpenOrders(const std::string& symbol, const std::vector<long long>& orderIds,
                                            const std::string& label, int capacity) const {
  // `capacity` only reserves room; the list starts empty and ends with exactly the selected
  // orders.
  VectorPtr list = Util::createVector(DT_ANY, 0, capacity);
  forSelectedOrders(userOrders, symbol, orderIds, label,
                    [&](long long id, const UserOrderInfo& o) { list->append(makeOpenOrderDict(id, o)); });
  return list;
}

TablePtr BacktestEngine::buildOpenOrderResult(const std::string& symbol, const std::vector<long long>& orderIds,
                                              const std::string& label) const {
  TableSpec spec;
  spec.createClass(openOrderColumnSchema, "");
  TableRowWriter writer(spec);
  // The appends follow the column order of openOrderColumnSchema, so a column added there needs an
  // append at the same position here.
  forSelectedOrders(userOrders, symbol, orderIds, label, [&](long long id, const UserOrderInfo& o) {
    writer.appendLong(id);
    writer.appendLong(o.orderTime);
    writer.appendString(o.symbol);
    writer.appendDouble(o.price);
    writer.appendLong(o.orderQty);
    writer.appendLong(o.orderQty - o.tradeQty);
    writer.appendInt(o.direction);
    writer.appendString(o.label);
    // Back to the first column for the next order; otherwise its id would be written after this
    // order's label.
    writer.cursor = 0;
  });
  return buildTableFromColumns(writer);
}

// forEachUserOrder visits the rows from first to last and each visit appends one id and one label,
// so element i of both vectors belongs to row i of the simulator's table.
TablePtr BacktestEngine::mapQueuedOpenOrderTable(const TablePtr& simulatorTable) const {
  const INDEX n = simulatorTable->size();
  VectorPtr userIds = Util::createVector(DT_LONG, 0, n);
  VectorPtr labels = Util::createVector(DT_STRING, 0, n);
  forEachUserOrder(*this, simulatorTable, [&](INDEX, long long userOrderId, const std::string& label) {
    userIds->appendLong(&userOrderId, 1);
    labels->appendString(&label, 1);
  });
  return withUserIdsAndLabels(simulatorTable, userIds, labels);
}

TablePtr BacktestEngine::withUserIdsAndLabels(const TablePtr& simulatorTable, const VectorPtr& userIds,
                                              const VectorPtr& labels) {
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < simulatorTable->columns(); ++c) {
    names.push_back(simulatorTable->getColumnName(c));
    // Column 0 keeps its name but now holds the user ids. Both added vectors need one element for
    // each row of the table.
    columns.push_back(c == 0 ? ConstantPtr(userIds) : simulatorTable->getColumn(c));
  }
  names.push_back("label");
  columns.push_back(labels);
  return Util::createTable(names, columns);
}

VectorPtr BacktestEngine::buildQueuedOpenOrderInstances(const TablePtr& simulatorTable,
                                                        const OstrelClassPtr& openOrderClass) const {
  const INDEX n = simulatorTable->size();
  VectorPtr list = Util::createVector(DT_ANY, 0, n);
  // These typed pointers refer to the same instances as the list, so attributes set through them
  // show in the returned vector.
  std::vector<Falcore::JITOstrelInstancePtr> instances;
  instances.reserve(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) {
    instances.push_back(createJitInstance(openOrderClass));
    list->append(ConstantPtr(instances.back()));
  }
  // The types gathered here serve only to count the columns; the check in the loop below looks at
  // each column's actual type.
  ColumnTypes types = openOrderMatchingColumnTypes;
  if (config.outputQueuePosition != 0)
    types.insert(types.end(), openOrderQueuePositionColumnTypes.begin(), openOrderQueuePositionColumnTypes.end());
  types.push_back(DT_TIMESTAMP);
  // k is both the number of table columns used and the label's attribute index. With 10 types in
  // all, columns 1 to 9 go to attributes 1 to 9 and the label to attribute 10, so the class needs
  // k + 1 attributes.
  const int k = static_cast<int>(types.size());
  // Starts at 1 because column 0 has the simulator's order id; attribute 0 gets the user's id in
  // the last pass.
  for (int c = 1; c < k; ++c) {
    ConstantPtr column = simulatorTable->getColumn(c);
    int type = column->getType();
    if (type != DT_INT && type != DT_BOOL && type != DT_LONG && type != DT_TIMESTAMP && type != DT_DOUBLE &&
        type != DT_STRING && type != DT_SYMBOL)
      throwBacktestError("unsupport this type in openOrder table. " + Util::getDataTypeString(type));
    // Each store converts to the attribute's type (a BOOL isMatching becomes its INT).
    for (INDEX row = 0; row < n; ++row) instances[static_cast<size_t>(row)]->setAttribute(c, column->get(row));
  }
  forEachUserOrder(*this, simulatorTable, [&](INDEX row, long long userOrderId, const std::string& label) {
    Falcore::JITOstrelInstance& instance = *instances[static_cast<size_t>(row)];
    instance.setAttribute(0, Util::createLong(userOrderId));
    instance.setAttribute(k, Util::createString(label));
  });
  return list;
}

}  // namespace vlm::BacktestPlugin
