// Builds simulators and their input tables for the engine tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/tables/basic_table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_quote.h"

namespace vlm::MatchingEnginePlugin::engine_test_support {

// Helpers that let an engine test drive a simulator the way a script would, through tables and
// argument lists. A test calls createSimulator with the column layouts it wants and keeps the
// returned engine along with the details table. It then feeds quotes and orders through insert,
// reads the outcome from the rows the engine appended to details, and ends with drop. Timestamps
// come from at, and order rows from orderTable, whose columns follow kStockOrders.
inline ConstantPtr identityMap(const std::vector<std::string>& roles) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& r : roles) map->set(Util::createString(r), Util::createString(r));
  return map;
}

inline ConstantPtr configOf(const std::vector<std::pair<std::string, double>>& entries) {
  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  for (const auto& [key, value] : entries) dict->set(Util::createString(key), Util::createDouble(value));
  return dict;
}

// A table that runs `hook` after each append it takes, as a backtest's fill table runs
// the strategy's callbacks (which may send orders back to the simulator).
class AppendHookTable : public BasicTable {
 public:
  // The passed table only supplies columns and names for the base. Both helpers are static because
  // they run before the base, and so this object, is constructed.
  AppendHookTable(const TablePtr& empty, std::function<void()> hook)
      : BasicTable(columnsOf(empty), namesOf(empty)), hook_(std::move(hook)) {}
  // The hook runs inside the append call, after the rows are in the table, so it can read them. If
  // it sends orders that produce more results, this method is entered again before the first call
  // has returned. A failed append skips the hook.
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override {
    bool ok = BasicTable::append(values, insertedRows, errMsg);
    if (ok) hook_();
    return ok;
  }
  using BasicTable::append;

 private:
  static std::vector<ConstantPtr> columnsOf(const TablePtr& t) {
    std::vector<ConstantPtr> columns;
    for (INDEX i = 0; i < t->columns(); ++i) columns.push_back(t->getColumn(i));
    return columns;
  }
  static std::vector<std::string> namesOf(const TablePtr& t) {
    std::vector<std::string> names;
    for (INDEX i = 0; i < t->columns(); ++i) names.push_back(t->getColumnName(i));
    return names;
  }

  // Must hold a callable, since append calls it unchecked; createSimulator builds this class only
  // for a non-empty function.
  std::function<void()> hook_;
};

// Parallel lists: names[i] and types[i] describe column i.
struct Schema {
  std::vector<std::string> names;
  std::vector<int> types;
};

// A simulator not registered by name, with an order-details table laid out for its
// configuration (returned in `details`) and, when given, an order-book snapshot table.
// With `onAppend` the order-details table is an AppendHookTable running it.
inline ConstantPtr createSimulator(const std::string& name, const std::string& exchange,
                                   std::vector<std::pair<std::string, double>> entries, const Schema& quotes,
                                   const Schema& orders, TablePtr& details, const TablePtr& snapshots = TablePtr(),
                                   const std::function<void()>& onAppend = {}) {
  entries.emplace_back("registerStreamEngine", 0);
  ConstantPtr config = configOf(entries);
  // Used only to work out the details layout; the engine itself receives the dictionary.
  Config parsed;
  SimulatorManager::getConfigFromArgument(config, parsed);
  SimulatorOptions options;
  // The layout also depends on this option, which is passed apart from the parsed configuration,
  // so it is picked out of the entries by hand.
  for (const auto& [key, value] : entries) {
    if (key == "outputSeqNum") options.outputSeqNum = value != 0;
  }
  OrderDetailLayout layout = orderDetailLayout(parsed, options, parsed.dataType, exchange);
  details = Util::createTable(layout.names, layout.types, 0, 16);
  // The swap has to come before the argument list is built, so that the engine and the caller
  // share the hooked table.
  if (onAppend) details = TablePtr(new AppendHookTable(details, onAppend));
  // Arguments go by position. The quote and order tables have no rows and only show the column
  // types.
  std::vector<ConstantPtr> args = {Util::createString(name),
                                   Util::createString(exchange),
                                   config,
                                   Util::createTable(quotes.names, quotes.types, 0, 1),
                                   identityMap(quotes.names),
                                   Util::createTable(orders.names, orders.types, 0, 1),
                                   identityMap(orders.names),
                                   details};
  // The null fills the optional position between details and the snapshot table.
  if (snapshots) args.insert(args.end(), {Util::nullConstant(), snapshots});
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

constexpr long long kDay = 1704153600000LL;  // 2024.01.02T00:00:00.000
// Milliseconds, for example at(9, 31, 0, 500) is kDay + 34260500. The 60LL keeps the arithmetic in
// 64 bits.
inline long long at(int h, int m, int s, int ms = 0) { return kDay + ((h * 60LL + m) * 60 + s) * 1000 + ms; }

// Level-2 snapshots of the stock snapshot simulators.
const Schema kStockQuotes = {
    {"symbol", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty", "totalOfferQty", "bidPrice",
     "bidQty", "offerPrice", "offerQty"},
    {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, DT_DOUBLE + DT_ARRAY_BASE,
     DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE}};

// A snapshot at `time` offering 100 shares at 10.0 (last price 10.0).
inline StockSnapshotQuote quoteAt(long long time) {
  StockSnapshotQuote quote;
  quote.time = time;
  // Quote prices are whole thousandths, so 10.0 is 10000, while table columns carry 10.0 as a
  // double.
  quote.lastPrice = 10000;
  quote.setLevels({}, {{10000, 100}});
  return quote;
}

// User orders of the stock simulators.
const Schema kStockOrders = {{"symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"},
                             {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG}};

// Tests fill this by position, so field order matters. The id comes last and defaults to 0;
// cancels (type 6) set it to name the order they withdraw.
struct Order {
  std::string symbol;
  long long time;
  int type;
  double price;
  long long qty;
  int direction;
  long long id = 0;
};

inline TablePtr orderTable(const std::vector<Order>& orders) {
  INDEX n = static_cast<INDEX>(orders.size());
  std::vector<VectorPtr> c;
  for (int type : kStockOrders.types) c.push_back(Util::createVector(type, n));
  // The fixed column indexes must match the order of kStockOrders.
  for (INDEX i = 0; i < n; ++i) {
    const Order& o = orders[static_cast<size_t>(i)];
    c[0]->setString(i, o.symbol);
    c[1]->setLong(i, o.time);
    c[2]->setInt(i, o.type);
    c[3]->setDouble(i, o.price);
    c[4]->setLong(i, o.qty);
    c[5]->setInt(i, o.direction);
    c[6]->setLong(i, o.id);
  }
  return Util::createTable(kStockOrders.names, std::vector<ConstantPtr>(c.begin(), c.end()));
}

// Inserts quotes (kind 1) or user orders (kind 2); answers the new orders' ids.
inline ConstantPtr insert(const ConstantPtr& engine, const TablePtr& data, int kind) {
  std::vector<ConstantPtr> args = {engine, data, Util::createInt(kind)};
  return SimulatorManager::getInstance().insertMsg(nullptr, args);
}

inline void drop(const ConstantPtr& engine) {
  std::vector<ConstantPtr> args = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
}

}  // namespace vlm::MatchingEnginePlugin::engine_test_support
