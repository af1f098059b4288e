#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/plugin_bases/matching/column_checks.h"
#include "engine/plugin_bases/matching/inserted_data.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/streaming/stream_table.h"
#include "engine/tables/basic_table.h"
#include "engine/values/array_vector.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"
#include "plugins/matching_engine/core/book_chunk_stash.h"
#include "plugins/matching_engine/core/order_details.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/core/queue_block_allocator.h"
#include "plugins/matching_engine/core/resting_order_set.h"
#include "plugins/matching_engine/core/result_set.h"
#include "plugins/matching_engine/core/row_appender.h"
#include "plugins/matching_engine/core/short_text.h"
#include "plugins/matching_engine/core/staged_results.h"
#include "plugins/matching_engine/core/stock_records.h"
#include "plugins/matching_engine/core/symbol_slot_cache.h"
#include "plugins/matching_engine/stock_bar/sort_runs.h"
#include "engine/tests/error_of.h"

namespace vlm::MatchingEnginePlugin::simulator_core_test {

using test_support::errorOf;

ConstantPtr stringMap(const std::vector<std::string>& roles) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& r : roles) map->set(Util::createString(r), Util::createString(r));
  return map;
}

ConstantPtr config(const std::vector<std::pair<std::string, double>>& entries) {
  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  for (const auto& [key, value] : entries) dict->set(Util::createString(key), Util::createDouble(value));
  return dict;
}

const std::vector<std::string> kBarRoles = {"symbol", "tradeTime", "open", "low", "high", "close",
                                            "volume", "amount", "upLimitPrice", "downLimitPrice"};
const std::vector<int> kBarTypes = {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
                                    DT_DOUBLE, DT_LONG,      DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};
const std::vector<std::string> kOrderRoles = {"symbol", "timestamp", "orderType", "price", "orderQty", "direction",
                                              "orderId"};
const std::vector<int> kOrderTypes = {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG};

// A bar simulator with default configuration, not registered by name, writing into
// `details` (by default a plain table).
ConstantPtr createBarSimulator(const std::string& name, TablePtr details = TablePtr()) {
  Config defaults;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(defaults, options, STOCK_MINUTE_BAR, "XSHE");
  if (!details) details = Util::createTable(layout.names, layout.types, 0, 1);
  std::vector<ConstantPtr> args = {Util::createString(name),
                                   Util::createString("XSHE"),
                                   config({{"dataType", 4}, {"registerStreamEngine", 0}}),
                                   Util::createTable(kBarRoles, kBarTypes, 0, 1),
                                   stringMap(kBarRoles),
                                   Util::createTable(kOrderRoles, kOrderTypes, 0, 1),
                                   stringMap(kOrderRoles),
                                   details};
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

TEST(SimulatorManager, StopTakesAnEngineAndAtMostOneSymbol) {
  MatchingEngineSimulatorPlugin& plugin = MatchingEngineSimulatorPlugin::getPlugin();
  ConstantPtr engine = createBarSimulator("stopArgs");
  std::vector<ConstantPtr> three = {engine, Util::createString("000001"), Util::createString("000002")};
  EXPECT_EQ(errorOf([&] { plugin.stopMatchEngine(nullptr, three); }),
            "stopMatchEngine takes an engine and at most one symbol");
  ASSERT_TRUE(plugin.findEngine(engine));  // a mistaken call ends nothing
  const auto& simulator = static_cast<const MatchEngine&>(*engine);
  EXPECT_TRUE(simulator.registeredWithManager());

  std::vector<ConstantPtr> badSymbol = {engine, Util::createInt(1)};
  EXPECT_EQ(errorOf([&] { plugin.stopMatchEngine(nullptr, badSymbol); }), "symbolList must be a scalar string");
  std::vector<ConstantPtr> symbol = {engine, Util::createString("000001")};
  EXPECT_TRUE(plugin.stopMatchEngine(nullptr, symbol)->getBool());
  EXPECT_TRUE(plugin.findEngine(engine));

  std::vector<ConstantPtr> whole = {engine, Util::voidConstant()};
  EXPECT_TRUE(plugin.stopMatchEngine(nullptr, whole)->getBool());
  EXPECT_FALSE(plugin.findEngine(engine));
  EXPECT_FALSE(simulator.registeredWithManager());
  EXPECT_EQ(errorOf([&] { plugin.stopMatchEngine(nullptr, whole); }), "must pass a engine to stopMatchEngine");
  EXPECT_EQ(errorOf([&] { SimulatorManager::requireRegistered(simulator, "insertMsg"); }),
            "must pass a engine to insertMsg");
}

TEST(SimulatorManager, BaseManagerCannotCreateAndOperationsNeedARegisteredEngine) {
  SimulatorManager plain;
  std::vector<ConstantPtr> none;
  EXPECT_EQ(errorOf([&] { plain.createMatchEngine(nullptr, none); }),
            "createMatchEngine method in SimulatorManager not supported.");
  std::vector<ConstantPtr> notAnEngine = {Util::createInt(1), Util::createInt(1)};
  EXPECT_EQ(errorOf([&] { plain.getOpenOrders(nullptr, notAnEngine); }), "must pass a engine to getOpenOrders");

  ConstantPtr engine = createBarSimulator("msgKinds");
  std::vector<ConstantPtr> badKind = {engine, Util::voidConstant(), Util::createInt(3)};
  EXPECT_EQ(errorOf([&] { plain.insertMsg(nullptr, badKind); }), "msgType must be 1 or 2");
  std::vector<ConstantPtr> drop = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, drop);
}

// A table that refuses an append holding a row whose first column is `refusedId`.
class RefusingTable : public BasicTable {
 public:
  RefusingTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names, long long refusedId)
      : BasicTable(columns, names), refusedId_(refusedId) {}
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override {
    for (INDEX r = 0; r < values[0]->size(); ++r) {
      if (values[0]->getLong(r) != refusedId_) continue;
      errMsg = "row refused";
      return false;
    }
    return BasicTable::append(values, insertedRows, errMsg);
  }
  using BasicTable::append;

 private:
  long long refusedId_;
};

StockOrderDetail detail(long long id) {
  StockOrderDetail d;
  d.orderId = id;
  d.symbol = "000001";
  d.direction = 1;
  d.status = STATUS_FILLED;
  d.tradeQty = 100;
  return d;
}

TEST(OrderDetailWriter, RefusedRowDropsOnlyThatRecord) {
  Config config;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(config, options, STOCK_MINUTE_BAR, "XSHE");
  std::vector<ConstantPtr> columns;
  for (int type : layout.types) columns.push_back(Util::createVector(type, 0, 4));
  TablePtr table(new RefusingTable(columns, layout.names, 2));
  OrderDetailWriter writer(table, layout);

  std::vector<StockOrderDetail> pending = {detail(1), detail(2), detail(3)};
  EXPECT_EQ(errorOf([&] { writer.flush(pending); }), "append matchResult Table Fail for row refused");
  EXPECT_EQ(table->size(), 1);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].orderId, 3);
  writer.flush(pending);
  EXPECT_TRUE(pending.empty());
  ASSERT_EQ(table->size(), 2);
  EXPECT_EQ(table->getColumn(0)->getLong(1), 3);
}

// A report made in place where an earlier record lay carries the order's fields, the
// trade and status given, and nulls or 0 in every other field: none of the earlier
// record's values shows through.
TEST(OrderDetailWriter, ReportsSetEveryFieldOfTheirRecord) {
  StockUserOrderRecord order;
  order.orderId = 41;
  order.orderQty = 300;
  order.timestamp = 1000;
  order.insertTime = 2000;
  order.receiveTime = 3000;
  order.userOrderId = 77;
  std::vector<StockOrderDetail> pending;
  pending.reserve(1);
  StockOrderDetail& earlier = pending.emplace_back();
  earlier.orderId = earlier.sendingTime = earlier.tradeTime = earlier.receiveTime = earlier.extraLong = 5;
  earlier.limitPrice = earlier.tradePrice = 5.5;
  earlier.orderQty = earlier.tradeQty = 5;
  earlier.direction = earlier.status = earlier.extraInt = 5;
  earlier.openVolumeWithBetterPrice = earlier.openVolumeWithWorsePrice = earlier.openVolumeAtOrderPrice =
      earlier.priorOpenVolumeAtOrderPrice = earlier.depthWithBetterPrice = 5;
  earlier.insertTime = earlier.startMatchTime = earlier.endMatchTime = earlier.seqNum = 5;
  earlier.rejectInfo = "earlier";
  pending.clear();
  const std::string symbol = "000001";
  for (const std::string message : {"", "why"}) {
    StockOrderDetail& d = appendBaseDetail(pending, order, symbol, 2, 10.5, 4000, 10.25, 100LL, STATUS_FILLED, message);
    ASSERT_EQ(&d, pending.data());
    EXPECT_EQ(d.orderId, 41);
    EXPECT_EQ(d.symbol, "000001");
    EXPECT_EQ(d.direction, 2);
    EXPECT_EQ(d.sendingTime, 1000);
    EXPECT_EQ(d.limitPrice, 10.5);
    EXPECT_EQ(d.orderQty, 300);
    EXPECT_EQ(d.tradeTime, 4000);
    EXPECT_EQ(d.tradePrice, 10.25);
    EXPECT_EQ(d.tradeQty, 100);
    EXPECT_EQ(d.status, STATUS_FILLED);
    EXPECT_EQ(d.receiveTime, 3000);
    EXPECT_EQ(d.extraLong, 77);
    EXPECT_EQ(d.rejectInfo, message);
    for (long long v : {d.openVolumeWithBetterPrice, d.openVolumeWithWorsePrice, d.openVolumeAtOrderPrice,
                        d.priorOpenVolumeAtOrderPrice, d.depthWithBetterPrice, d.startMatchTime, d.endMatchTime,
                        d.seqNum})
      EXPECT_EQ(v, LONG_NULL);
    EXPECT_EQ(d.extraInt, 0);
    EXPECT_EQ(d.insertTime, 2000);
    pending.clear();
  }
}

// A plain table that can't keep a record's text (memory runs out) takes neither that
// record nor any cell of it, whether the record is written alone or among others; the
// record is dropped, the failure raised, and the next records are written as before.
TEST(OrderDetailWriter, RecordAPlainTableCannotTakeIsDropped) {
  Config config;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(config, options, STOCK_MINUTE_BAR, "XSHE");
  const std::string longSymbol(8 << 20, 's');
  for (size_t count : {1, 3}) {
    TablePtr table = Util::createTable(layout.names, layout.types, 0, 8);
    OrderDetailWriter writer(table, layout);
    std::vector<StockOrderDetail> pending;
    for (size_t i = 0; i < count; ++i) pending.push_back(detail(static_cast<long long>(i + 1)));
    pending.back().symbol = longSymbol;
    memory_budget::setLimit(memory_budget::used() + (1 << 20));
    const std::string error = errorOf([&] { writer.flush(pending); });
    memory_budget::setLimit(0);
    EXPECT_EQ(error.rfind("append matchResult Table Fail for ", 0), 0u) << count << " " << error;
    EXPECT_TRUE(pending.empty()) << count;
    ASSERT_EQ(table->size(), static_cast<INDEX>(count - 1)) << count;
    for (INDEX c = 0; c < table->columns(); ++c) EXPECT_EQ(table->getColumn(c)->size(), table->size()) << count << " " << c;
    pending = {detail(9)};
    writer.flush(pending);
    ASSERT_EQ(table->size(), static_cast<INDEX>(count)) << count;
    EXPECT_EQ(table->getColumn(0)->getLong(table->size() - 1), 9);
    EXPECT_EQ(table->getColumn(1)->getString(table->size() - 1), "000001");
  }
}

// The base columns of stock results, written a row at a time into a plain table's columns
// or through the buffers of a table of another class: every value lands in its column,
// and a column says it may hold a null exactly when one of its own rows is null (nulls of
// each kind of base column: LONG, INT, DOUBLE null and NaN).
TEST(OrderDetailWriter, BaseColumnsKeepValuesAndNulls) {
  Config config;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(config, options, STOCK_MINUTE_BAR, "XSHE");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto record = [](long long id) {
    StockOrderDetail d = detail(id);
    d.sendingTime = 1000 + id;
    d.limitPrice = 10.5 + static_cast<double>(id);
    d.orderQty = 200;
    d.tradeTime = 2000 + id;
    d.tradePrice = 10.25;
    d.receiveTime = 3000 + id;
    return d;
  };
  // By batch, the column the batch's null goes into (none: -1) and how it is written.
  struct Case {
    int column;
    std::function<void(StockOrderDetail&)> makeNull;
  };
  std::vector<Case> cases = {
      {-1, [](StockOrderDetail&) {}},
      {0, [](StockOrderDetail& d) { d.orderId = LONG_NULL; }},
      {2, [](StockOrderDetail& d) { d.direction = INT_NULL; }},
      {3, [](StockOrderDetail& d) { d.sendingTime = LONG_NULL; }},
      {4, [&](StockOrderDetail& d) { d.limitPrice = nan; }},
      {5, [](StockOrderDetail& d) { d.orderQty = LONG_NULL; }},
      {6, [](StockOrderDetail& d) { d.tradeTime = LONG_NULL; }},
      {7, [](StockOrderDetail& d) { d.tradePrice = DOUBLE_NULL; }},
      {8, [](StockOrderDetail& d) { d.tradeQty = LONG_NULL; }},
      {9, [](StockOrderDetail& d) { d.status = INT_NULL; }},
      {10, [](StockOrderDetail& d) { d.receiveTime = LONG_NULL; }},
  };
  for (bool plain : {true, false}) {
    for (const Case& c : cases) {
      TablePtr table;
      if (plain) {
        table = Util::createTable(layout.names, layout.types, 0, 8);
      } else {
        std::vector<ConstantPtr> columns;
        for (int type : layout.types) columns.push_back(Util::createVector(type, 0, 8));
        table = new RefusingTable(columns, layout.names, -1);
      }
      OrderDetailWriter writer(table, layout);
      std::vector<StockOrderDetail> pending = {record(1), record(2), record(3)};
      c.makeNull(pending[1]);
      std::vector<StockOrderDetail> expected = pending;
      writer.flush(pending);
      ASSERT_EQ(table->size(), 3) << plain << " " << c.column;
      for (INDEX r = 0; r < 3; ++r) {
        const StockOrderDetail& d = expected[static_cast<size_t>(r)];
        auto at = [&](INDEX col) { return table->getColumn(col); };
        EXPECT_EQ(at(0)->getLong(r), d.orderId);
        EXPECT_EQ(at(1)->getString(r), "000001");
        EXPECT_EQ(at(2)->getInt(r), d.direction);
        EXPECT_EQ(at(3)->getLong(r), d.sendingTime);
        EXPECT_EQ(at(4)->isNull(r), d.limitPrice != d.limitPrice);
        if (d.limitPrice == d.limitPrice) {
          EXPECT_EQ(at(4)->getDouble(r), d.limitPrice);
        }
        EXPECT_EQ(at(5)->getLong(r), d.orderQty);
        EXPECT_EQ(at(6)->getLong(r), d.tradeTime);
        EXPECT_EQ(at(7)->isNull(r), d.tradePrice == DOUBLE_NULL);
        EXPECT_EQ(at(8)->getLong(r), d.tradeQty);
        EXPECT_EQ(at(9)->getInt(r), d.status);
        EXPECT_EQ(at(10)->getLong(r), d.receiveTime);
      }
      for (INDEX col = 0; col < 11; ++col) {
        if (col == 1) continue;
        EXPECT_EQ(table->getColumn(col)->getNullFlag(), col == c.column) << plain << " " << c.column << " " << col;
        EXPECT_EQ(table->getColumn(col)->isNull(1), col == c.column) << plain << " " << c.column << " " << col;
      }
    }
  }
}

// An empty plain table of `layout` or, with `plain` false, a table of another class
// (written through buffers) refusing rows of id `refusedId`.
TablePtr detailsTable(const OrderDetailLayout& layout, bool plain, long long refusedId = -1) {
  if (plain) return Util::createTable(layout.names, layout.types, 0, 4);
  std::vector<ConstantPtr> columns;
  for (int type : layout.types) columns.push_back(Util::createVector(type, 0, 4));
  return new RefusingTable(columns, layout.names, refusedId);
}

// A staged row of id `id`; odd ids carry nulls in every column that can hold one.
StagedResults::Row stagedRow(long long id) {
  const bool nulls = id % 2 == 1;
  StagedResults::Row row{};
  row.orderId = id;
  row.direction = nulls ? INT_NULL : 2;
  row.sendingTime = nulls ? LONG_NULL : 1000 + id;
  row.limitPrice = nulls ? std::numeric_limits<double>::quiet_NaN() : 10.5;
  row.orderQty = 300;
  row.tradeTime = 2000 + id;
  row.tradePrice = nulls ? DOUBLE_NULL : 10.25;
  row.tradeQty = nulls ? LONG_NULL : 100;
  row.status = STATUS_PARTLY_FILLED;
  row.receiveTime = 3000 + id;
  row.extraLong = nulls ? LONG_NULL : 40 + id;
  row.extraInt = nulls ? INT_NULL : 2;
  row.seqNum = 50 + id;
  row.insertTime = 60 + id;
  row.startMatchTime = nulls ? LONG_NULL : 70 + id;
  row.endMatchTime = 80 + id;
  return row;
}

// The record the handler reports for the same result.
StockOrderDetail recordOf(const StagedResults::Row& row, std::string_view symbol, const std::string& message) {
  StockOrderDetail d;
  d.orderId = row.orderId;
  d.symbol = symbol;
  d.direction = row.direction;
  d.sendingTime = row.sendingTime;
  d.limitPrice = row.limitPrice;
  d.orderQty = row.orderQty;
  d.tradeTime = row.tradeTime;
  d.tradePrice = row.tradePrice;
  d.tradeQty = row.tradeQty;
  d.status = row.status;
  d.receiveTime = row.receiveTime;
  d.extraLong = row.extraLong;
  d.rejectInfo = message;
  d.openVolumeWithBetterPrice = d.openVolumeWithWorsePrice = d.openVolumeAtOrderPrice =
      d.priorOpenVolumeAtOrderPrice = LONG_NULL;
  d.depthWithBetterPrice = LONG_NULL;
  d.extraInt = row.extraInt;
  d.seqNum = row.seqNum;
  d.insertTime = row.insertTime;
  d.startMatchTime = row.startMatchTime;
  d.endMatchTime = row.endMatchTime;
  return d;
}

// Rows written from staged columns, and records written one at a time (into a plain
// table straight from their fields), are the rows written from records in batches, cell
// for cell and null flag for null flag, for every combination of the optional groups a
// stock or futures table can have, into a plain table and through buffers: nulls (of
// each kind) in some rows, reject texts in some.
TEST(OrderDetailWriter, StagedRowsAreTheRecordsRows) {
  const std::string symbol = "600000";
  const std::vector<std::string> messages = {"", "too late", "", "", "no quote"};
  for (int mask = 0; mask < 128; ++mask) {
    auto on = [&](int bit) { return (mask >> bit & 1) != 0; };
    Config config;
    SimulatorOptions options;
    config.extraLongColumn = on(1);
    config.rejectDetailColumn = on(2);
    config.queuePositionColumns = on(3) ? 1 : 0;
    config.extraIntColumn = on(4);
    options.outputSeqNum = on(5);
    config.latencyColumnsEnabled = on(6);
    OrderDetailLayout layout = orderDetailLayout(config, options, STOCK_MINUTE_BAR, on(0) ? "CFFEX" : "XSHE");
    for (bool plain : {true, false}) {
      TablePtr staged = detailsTable(layout, plain), recorded = detailsTable(layout, plain),
               single = detailsTable(layout, plain);
      OrderDetailWriter stagedWriter(staged, layout), recordWriter(recorded, layout), singleWriter(single, layout);
      ASSERT_TRUE(stagedWriter.takesStagedRows());
      StagedResults rows(symbol, layout);
      std::vector<StockOrderDetail> records, leftovers;
      // Two flushes: the second reuses the first's buffers and room.
      for (long long first : {0, 5}) {
        for (long long id = first; id < first + 5; ++id) {
          const std::string& message = messages[static_cast<size_t>(id % 5)];
          rows.add(stagedRow(id), message);
          records.push_back(recordOf(stagedRow(id), symbol, message));
          std::vector<StockOrderDetail> one = {records.back()};
          singleWriter.flush(one);
        }
        stagedWriter.flush(rows, leftovers);
        recordWriter.flush(records);
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(leftovers.empty());
      }
      ASSERT_EQ(staged->size(), 10) << mask;
      ASSERT_EQ(recorded->size(), 10) << mask;
      ASSERT_EQ(single->size(), 10) << mask;
      for (INDEX c = 0; c < staged->columns(); ++c) {
        const std::string name = staged->getColumnName(c);
        ConstantPtr want = recorded->getColumn(c);
        for (const TablePtr& written : {staged, single}) {
          ConstantPtr got = written->getColumn(c);
          const std::string what = std::to_string(mask) + " " + std::to_string(plain) + " " + name +
                                   (written == single ? " one at a time" : " staged");
          EXPECT_EQ(got->getNullFlag(), want->getNullFlag()) << what;
          for (INDEX r = 0; r < 10; ++r) {
            EXPECT_EQ(got->isNull(r), want->isNull(r)) << what << " " << r;
            EXPECT_EQ(got->get(r)->getString(), want->get(r)->getString()) << what << " " << r;
          }
        }
      }
    }
  }
}

// A refused append of staged rows writes the rows before the one at fault, drops it and
// keeps the rows after it as records, which the next flush writes.
TEST(OrderDetailWriter, RefusedStagedRowsKeepTheLaterOnesAsRecords) {
  Config config;
  config.rejectDetailColumn = true;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(config, options, STOCK_MINUTE_BAR, "XSHE");
  TablePtr table = detailsTable(layout, false, 2);
  OrderDetailWriter writer(table, layout);
  StagedResults staged("000001", layout);
  for (long long id = 1; id <= 4; ++id) staged.add(stagedRow(id), id == 4 ? "why" : "");
  std::vector<StockOrderDetail> records;
  EXPECT_EQ(errorOf([&] { writer.flush(staged, records); }), "append matchResult Table Fail for row refused");
  EXPECT_TRUE(staged.empty());
  ASSERT_EQ(table->size(), 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].orderId, 3);
  EXPECT_EQ(records[0].tradeQty, LONG_NULL);
  EXPECT_EQ(records[1].orderId, 4);
  EXPECT_EQ(records[1].rejectInfo, "why");
  EXPECT_EQ(records[1].symbol, "000001");
  writer.flush(records);
  ASSERT_EQ(table->size(), 3);
  EXPECT_EQ(table->getColumn(0)->getLong(2), 4);
  EXPECT_EQ(table->getColumn(table->getColumnIndex("rejectInfo"))->getString(2), "why");
}

// A bar simulator whose order-details table refuses one fill: the bar's fills before it
// are written, the error raised, and the fills after it come out with the next write,
// before that write's own results.
TEST(BarSimulator, RefusedFillLeavesTheLaterFillsForTheNextWrite) {
  Config defaults;
  SimulatorOptions options;
  OrderDetailLayout layout = orderDetailLayout(defaults, options, STOCK_MINUTE_BAR, "XSHE");
  TablePtr details = detailsTable(layout, false, 2);
  ConstantPtr engine = createBarSimulator("refusedFill", details);
  MatchingEngineSimulatorPlugin& plugin = MatchingEngineSimulatorPlugin::getPlugin();
  const long long firstBar = 1704153600000LL + 34'260'000;  // 09:31
  auto orders = [&](std::vector<long long> ids, long long time) {
    const INDEX n = static_cast<INDEX>(ids.size());
    std::vector<ConstantPtr> c;
    for (int type : kOrderTypes) c.push_back(Util::createVector(type, n));
    for (INDEX i = 0; i < n; ++i) {
      c[0]->setString(i, "000001");
      c[1]->setLong(i, time);
      c[2]->setInt(i, LIMIT_ORDER);
      c[3]->setDouble(i, 10.0);
      c[4]->setLong(i, 100);
      c[5]->setInt(i, 1);
      c[6]->setLong(i, ids[static_cast<size_t>(i)]);
    }
    std::vector<ConstantPtr> args = {engine, Util::createTable(kOrderRoles, c), Util::createInt(2)};
    plugin.insertMsg(nullptr, args);
  };
  auto bar = [&](long long time) {
    std::vector<ConstantPtr> c;
    for (int type : kBarTypes) c.push_back(Util::createVector(type, 1));
    c[0]->setString(0, "000001");
    c[1]->setLong(0, time);
    for (int i : {2, 3, 4, 5}) c[static_cast<size_t>(i)]->setDouble(0, 10.0);
    c[6]->setLong(0, 1'000'000);
    c[7]->setDouble(0, 0);
    c[8]->setDouble(0, 11.0);
    c[9]->setDouble(0, 9.0);
    std::vector<ConstantPtr> args = {engine, Util::createTable(kBarRoles, c), Util::createInt(1)};
    plugin.insertMsg(nullptr, args);
  };
  // Internal ids follow the orders' order (1, 2, 3): the table refuses the second fill.
  orders({11, 12, 13}, firstBar - 30'000);
  EXPECT_EQ(errorOf([&] { bar(firstBar); }), "append matchResult Table Fail for row refused");
  ASSERT_EQ(details->size(), 1);
  orders({14}, firstBar + 30'000);
  bar(firstBar + 60'000);
  ASSERT_EQ(details->size(), 3);
  for (INDEX r = 0; r < 3; ++r) {
    EXPECT_EQ(details->getColumn(0)->getLong(r), r == 0 ? 1 : r + 2) << r;
    EXPECT_EQ(details->getColumn(9)->getInt(r), STATUS_FILLED) << r;
  }
  std::vector<ConstantPtr> drop = {engine};
  plugin.dropMatchEngine(nullptr, drop);
}

// Every combination of the optional column groups: the table the creation check accepts
// is the one the writer fills, each value in the column of its name.
TEST(OrderDetailLayout, CheckAndRowsAgreeForEveryGroupCombination) {
  for (int mask = 0; mask < 256; ++mask) {
    auto on = [&](int bit) { return (mask >> bit & 1) != 0; };
    Config config;
    SimulatorOptions options;
    int dataType = on(0) ? XBOND_SNAPSHOT : STOCK_MINUTE_BAR;
    config.bondYieldColumn = true;
    std::string exchange = on(1) ? "CFFEX" : "XSHE";
    config.extraLongColumn = on(2);
    config.rejectDetailColumn = on(3);
    config.queuePositionColumns = on(4) ? 1 : 0;
    config.extraIntColumn = on(5);
    options.outputSeqNum = on(6);
    config.latencyColumnsEnabled = on(7);
    OrderDetailLayout layout = orderDetailLayout(config, options, dataType, exchange);
    TablePtr table = Util::createTable(layout.names, layout.types, 0, 1);
    ASSERT_NO_THROW(checkTableStructure(table, layout.types, "orderDetailsOutput")) << mask;

    XBondOrderDetail d;
    static_cast<StockOrderDetail&>(d) = detail(7);
    d.yield = 2.5;
    d.quoteParty = "party";
    d.extraLong = 11;
    d.rejectInfo = "why";
    d.openVolumeWithBetterPrice = 21;
    d.openVolumeWithWorsePrice = 22;
    d.openVolumeAtOrderPrice = 23;
    d.priorOpenVolumeAtOrderPrice = 24;
    d.depthWithBetterPrice = 25;
    d.extraInt = 3;
    d.seqNum = 41;
    d.insertTime = 51;
    d.startMatchTime = 52;
    d.endMatchTime = 53;
    OrderDetailWriter writer(table, layout);
    writer.append(d);
    ASSERT_EQ(table->size(), 1);
    auto value = [&](const char* name) -> ConstantPtr {
      INDEX c = table->getColumnIndex(name);
      return c < 0 ? ConstantPtr() : table->getColumn(c)->get(0);
    };
    EXPECT_EQ(value("OrderSysID")->getLong(), 7);
    EXPECT_EQ(value("VolumeTraded")->getLong(), 100);
    if (dataType == XBOND_SNAPSHOT) {
      EXPECT_EQ(value("yield")->getDouble(), 2.5) << mask;
    }
    if (on(1)) {
      EXPECT_EQ(value("quoteParty")->getString(), "party") << mask;
    }
    if (on(2)) {
      EXPECT_EQ(value("extraLong")->getLong(), 11) << mask;
    }
    if (on(3)) {
      EXPECT_EQ(value("rejectInfo")->getString(), "why") << mask;
    }
    if (on(4)) {
      EXPECT_EQ(value("openVolumeWithBetterPrice")->getLong(), 21) << mask;
      EXPECT_EQ(value("priorOpenVolumeAtOrderPrice")->getLong(), 24) << mask;
      EXPECT_EQ(value("depthWithBetterPrice")->getInt(), 25) << mask;
    }
    if (on(5)) {
      EXPECT_EQ(value("extraInt")->getInt(), 3) << mask;
    }
    if (on(6)) {
      EXPECT_EQ(value("seqNum")->getLong(), 41) << mask;
    }
    if (on(7)) {
      EXPECT_EQ(value("InsertTime")->getLong(), 51) << mask;
      EXPECT_EQ(value("StartMatchTime")->getLong(), 52) << mask;
      EXPECT_EQ(value("EndMatchTime")->getLong(), 53) << mask;
    }
    if (on(6) && on(7)) {
      EXPECT_LT(table->getColumnIndex("seqNum"), table->getColumnIndex("InsertTime"));
    }
  }
}

TEST(OutputTables, StructureErrorsNameTheTableAndColumn) {
  TablePtr table = Util::createTable({"a", "b"}, {DT_INT, DT_STRING}, 0, 1);
  EXPECT_EQ(errorOf([&] { checkTableStructure(table, {DT_INT}, "composite"); }), "composite must have 1 columns");
  EXPECT_EQ(errorOf([&] { checkTableStructure(table, {DT_INT, DT_BLOB}, "composite"); }),
            "composite column 1 must be BLOB");
}

// ---- readers -------------------------------------------------------------------------------

TEST(InsertedData, TupleElementsBecomeOneRowColumns) {
  std::vector<std::string> names = {"col0", "col1", "col2", "col3"};
  VectorPtr nested = Util::createVector(DT_ANY, 1);
  VectorPtr five = Util::createVector(DT_DOUBLE, 5);
  for (INDEX i = 0; i < 5; ++i) five->setDouble(i, 1.5 * static_cast<double>(i));
  nested->set(0, five);
  VectorPtr texts = Util::createVector(DT_ANY, 1);
  texts->set(0, Util::createString("a"));
  VectorPtr tuple = Util::createVector(DT_ANY, 4);
  tuple->set(0, Util::createLong(7));
  tuple->set(1, Util::voidConstant());
  tuple->set(2, nested);
  tuple->set(3, texts);
  TablePtr t = insertedDataToTable(tuple, names);
  ASSERT_EQ(t->size(), 1);
  EXPECT_EQ(t->getColumnType(0), DT_LONG);
  EXPECT_EQ(t->getColumnType(1), DT_BOOL);
  EXPECT_EQ(t->getColumn(1)->getBool(0), 0);
  EXPECT_EQ(t->getColumnType(2), DT_DOUBLE + DT_ARRAY_BASE);
  EXPECT_EQ(t->getColumn(2)->get(0)->size(), 5);
  EXPECT_EQ(t->getColumnType(3), DT_ANY);

  VectorPtr wrongLength = Util::createVector(DT_ANY, 1);
  wrongLength->set(0, Util::createString("x"));
  EXPECT_EQ(errorOf([&] { insertedDataToTable(wrongLength, names); }),
            "[PLUGIN::MatchingEngineSimulator]: The size of tuple data is not equal to the size of dummy table. ");
  VectorPtr withEmpty = Util::createVector(DT_ANY, 1);
  withEmpty->set(0, Util::createVector(DT_ANY, 0));
  EXPECT_EQ(errorOf([&] { insertedDataToTable(withEmpty, {"col0"}); }),
            "[PLUGIN::MatchingEngineSimulator]: The size of an item in a tuple data cannot be 0. ");
  // A table is taken as it is, whatever its columns.
  TablePtr other = Util::createTable({"x"}, {DT_INT}, 0, 1);
  EXPECT_EQ(insertedDataToTable(other, names).get(), other.get());
}

TEST(ResultSet, TypedReadsAndTheirErrors) {
  INDEX n = 3000;  // more than one block
  VectorPtr ints = Util::createVector(DT_INT, n);
  VectorPtr doubles = Util::createVector(DT_DOUBLE, n);
  for (INDEX i = 0; i < n; ++i) {
    ints->setInt(i, static_cast<int>(i));
    doubles->setDouble(i, 0.5 * static_cast<double>(i));
  }
  ResultSet rs(Util::createTable({"i", "d"}, {ints, doubles}));
  rs.setRow(2500);
  EXPECT_EQ(rs.getLong(0), 2500);
  EXPECT_EQ(rs.getDouble(1), 1250.0);
  rs.setRow(3);
  EXPECT_EQ(rs.getLong(0), 3);
  EXPECT_EQ(errorOf([&] { rs.getDouble(0); }), "the data for index 0 must be type of double or float");
  EXPECT_EQ(errorOf([&] { rs.getLong(1); }), "the data for index 1 must be type of long or int");
  rs.setRow(n);
  EXPECT_EQ(errorOf([&] { rs.getLong(0); }), "Position is out of range.");
}

TEST(ResultSet, ReusedReaderStorageReadsOnlyItsOwnTable) {
  // Readers are reused from ended ResultSets (with their buffers and block bounds), so a
  // table read after another of the same shape must see its own values, also when a
  // column changes type, and a ResultSet made while another is alive (a nested insert)
  // must leave the outer one's blocks alone.
  auto table = [](const std::vector<std::string>& symbols, int base, bool symbolFirst) {
    INDEX n = static_cast<INDEX>(symbols.size());
    VectorPtr texts = Util::createVector(DT_STRING, n);
    VectorPtr ints = Util::createVector(DT_INT, n);
    for (INDEX i = 0; i < n; ++i) {
      texts->setString(i, symbols[static_cast<size_t>(i)]);
      ints->setInt(i, base + static_cast<int>(i));
    }
    return symbolFirst ? Util::createTable({"s", "v"}, {texts, ints}) : Util::createTable({"v", "s"}, {ints, texts});
  };
  {
    ResultSet first(table({"A", "B"}, 10, true));
    first.setRow(1);
    EXPECT_EQ(first.getString(0), "B");
    EXPECT_EQ(first.getInt(1), 11);
  }
  {
    ResultSet second(table({"C", "D"}, 20, true));
    second.setRow(1);
    EXPECT_EQ(second.getString(0), "D");
    EXPECT_EQ(second.getInt(1), 21);
  }
  ResultSet swapped(table({"E", "F"}, 30, false));
  swapped.setRow(0);
  EXPECT_EQ(swapped.getInt(0), 30);
  EXPECT_EQ(swapped.getString(1), "E");
  EXPECT_EQ(errorOf([&] { swapped.getString(0); }), "the data for index 0 must be type of string");
  {
    ResultSet nested(table({"G", "H"}, 40, true));
    nested.setRow(1);
    EXPECT_EQ(nested.getString(0), "H");
    EXPECT_EQ(nested.getInt(1), 41);
  }
  swapped.setRow(1);
  EXPECT_EQ(swapped.getInt(0), 31);
  EXPECT_EQ(swapped.getString(1), "F");
}
TEST(VLMArrayVectorIter, WalksRowsAndChecksEachRowAgainstTheLimit) {
  // Rows of 1, 2 and 4 values in one block: only the third row exceeds the limit, and the
  // rows before it are read.
  VectorPtr ends = Util::createVector(DT_INT, 3);
  ends->setInt(0, 1);
  ends->setInt(1, 3);
  ends->setInt(2, 7);
  VectorPtr values = Util::createVector(DT_DOUBLE, 7);
  for (INDEX i = 0; i < 7; ++i) values->setDouble(i, static_cast<double>(i));
  ConstantPtr column(new ArrayVector(ends, values));
  VLMArrayVectorIter<double> iter("bid price", 3);
  iter.bind(column);
  iter.next();
  EXPECT_EQ(iter.count(), 1);
  iter.next();
  ASSERT_EQ(iter.count(), 2);
  EXPECT_EQ(iter.values()[1], 2.0);
  EXPECT_EQ(errorOf([&] { iter.next(); }),
            "[PLUGIN::MatchingEngineSimulator]: bid price value size exceed limit size 3");

  VLMArrayVectorIter<double> wide("offer price", 10);
  wide.bind(column);
  for (int i = 0; i < 3; ++i) wide.next();
  EXPECT_EQ(wide.count(), 4);
  EXPECT_EQ(errorOf([&] { wide.next(); }), "[PLUGIN::MatchingEngineSimulator]: VLMArrayVectorIter out of range");
}

// ---- books -----------------------------------------------------------------------------------

StockRestingOrder resting(long long id, long long price, long long time, bool buy) {
  StockUserOrderRecord order;
  order.orderId = id;
  order.workingPrice = price;
  order.arrivalTime = time;
  order.isBuy = buy;
  return StockRestingOrder(order, 100);
}

TEST(RestingOrderSet, PriceThenTimeThenId) {
  RestingOrderSet<StockRestingOrder> sells(false);
  sells.insert(resting(1, 10010, 5, false));
  sells.insert(resting(2, 10000, 5, false));
  sells.insert(resting(3, 10020, 5, false));
  std::vector<long long> prices;
  for (const auto& e : sells) prices.push_back(e.second.workingPrice);
  EXPECT_EQ(prices, (std::vector<long long>{10000, 10010, 10020}));

  RestingOrderSet<StockRestingOrder> buys(true);
  buys.insert(resting(9, 10000, 5, true));
  buys.insert(resting(4, 10000, 5, true));
  buys.insert(resting(5, 10000, 4, true));
  buys.insert(resting(6, 10100, 9, true));
  EXPECT_FALSE(buys.insert(resting(4, 10000, 5, true)).second);
  std::vector<long long> ids;
  for (const auto& e : buys) ids.push_back(e.second.orderId);
  EXPECT_EQ(ids, (std::vector<long long>{6, 5, 4, 9}));
}

}  // namespace vlm::MatchingEnginePlugin::simulator_core_test

namespace vlm::MatchingEnginePlugin::simulator_core_test {

// Orders arriving in book order take the shortcut after the last insertion; any other
// order, a duplicate and an insertion after the last one was erased still land in place.
TEST(RestingOrderSet, InsertionAfterTheLastOneKeepsTheOrder) {
  RestingOrderSet<StockRestingOrder> sells(false);
  for (long long id = 1; id <= 100; ++id) sells.insert(resting(id, 10000 + (id - 1) / 10, id, false));
  sells.insert(resting(200, 10000, 0, false));                   // before everything
  EXPECT_FALSE(sells.insert(resting(50, 10004, 50, false)).second);  // a duplicate
  auto last = sells.insert(resting(300, 10009, 101, false)).first;
  sells.erase(last);
  sells.insert(resting(301, 10009, 102, false));
  sells.insert(resting(302, 10005, 103, false));  // between levels
  std::vector<long long> ids;
  for (const auto& e : sells) ids.push_back(e.second.orderId);
  ASSERT_EQ(ids.size(), 103u);
  EXPECT_EQ(ids.front(), 200);
  EXPECT_EQ(ids.back(), 301);
  auto position = [&](long long id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_EQ(position(302), position(60) + 1);  // after the price's earlier orders, before the next price
  long long previousPrice = 0;
  for (const auto& e : sells) {
    EXPECT_LE(previousPrice, e.second.workingPrice);
    previousPrice = e.second.workingPrice;
  }
}

// A chunk given back comes out again for its size, and a book made after another ended
// takes its nodes from the memory the ended one used (no fresh pages), still in order.
TEST(BookChunkStash, ChunksGivenBackAreTakenAgain) {
  constexpr size_t kOddSize = 12345;  // no book's chunk size
  void* chunk = book_chunk_stash::take(kOddSize);
  ASSERT_NE(chunk, nullptr);
  book_chunk_stash::give(chunk, kOddSize);
  EXPECT_EQ(book_chunk_stash::take(kOddSize), chunk);
  book_chunk_stash::give(chunk, kOddSize);

  const StockRestingOrder* firstNode = nullptr;
  {
    RestingOrderSet<StockRestingOrder> ended(false);
    for (long long id = 1; id <= 3; ++id) ended.insert(resting(id, 10000, id, false));
    firstNode = &ended.begin()->second;
  }
  RestingOrderSet<StockRestingOrder> next(false);
  for (long long id = 3; id >= 1; --id) next.insert(resting(id, 10000, id, false));
  std::vector<long long> ids;
  for (const auto& e : next) ids.push_back(e.second.orderId);
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3}));
  bool reused = false;
  for (const auto& e : next) reused |= &e.second == firstNode;
  EXPECT_TRUE(reused);
}

}  // namespace vlm::MatchingEnginePlugin::simulator_core_test

namespace vlm::MatchingEnginePlugin::simulator_core_test {

// The best price the set keeps is the first order's through insertions before, after and
// between orders and erasures of the first order and of others.
TEST(RestingOrderSet, BestPriceFollowsTheFirstOrder) {
  for (bool buy : {true, false}) {
    RestingOrderSet<StockRestingOrder> book(buy);
    std::vector<long long> prices = {10000, 10010, 9990, 10010, 10020, 9980, 10000};
    long long id = 0;
    for (long long price : prices) {
      ++id;
      book.insert(resting(id, price, id, buy));
      EXPECT_EQ(book.bestPrice(), book.begin()->first.price) << buy << " insert " << id;
    }
    book.insert(resting(3, 9990, 3, buy));  // a duplicate changes nothing
    EXPECT_EQ(book.bestPrice(), book.begin()->first.price);
    for (int step = 0; !book.empty(); ++step) {
      // erase the first order on even steps, the last one on odd steps
      book.erase(step % 2 == 0 ? book.begin() : std::prev(book.end()));
      if (!book.empty()) {
        EXPECT_EQ(book.bestPrice(), book.begin()->first.price) << buy << " erase " << step;
      }
    }
    book.insert(resting(99, 10050, 99, buy));
    EXPECT_EQ(book.bestPrice(), 10050);
    book.clear();
    book.insert(resting(100, 9000, 100, buy));
    EXPECT_EQ(book.bestPrice(), 9000);
  }
}

}  // namespace vlm::MatchingEnginePlugin::simulator_core_test

namespace vlm::MatchingEnginePlugin::simulator_core_test {

// findById against a plain search of the book after every step of a random run of
// insertions (ids repeat, at other prices or times), erasures (the first order, the last
// one, the order found by id), look-ups of ids booked, gone and never seen, and clears:
// what the id index keeps must follow the book through its growth and its deletions.
TEST(RestingOrderSet, FindByIdFollowsTheBook) {
  for (bool buy : {true, false}) {
    RestingOrderSet<StockRestingOrder> book(buy);
    std::mt19937 rng(buy ? 3 : 4);
    auto expected = [&](long long id) {
      for (auto it = book.begin(); it != book.end(); ++it)
        if (it->first.orderId == id) return it;
      return book.end();
    };
    long long time = 0;
    for (int step = 0; step < 20000; ++step) {
      long long id = 1 + static_cast<long long>(rng() % 400);
      unsigned action = rng() % 10;
      if (action < 5) {
        book.insert(resting(id, 10000 + static_cast<long long>(rng() % 20) * 10, ++time, buy));
      } else if (action < 7 && !book.empty()) {
        book.erase(rng() % 2 ? book.begin() : std::prev(book.end()));
      } else if (action < 9) {
        auto found = book.findById(id);
        ASSERT_EQ(found, expected(id)) << "step " << step << " id " << id;
        if (found != book.end() && rng() % 2) book.erase(found);
      } else if (rng() % 50 == 0) {
        book.clear();
      }
    }
    for (long long id = 0; id <= 401; ++id) ASSERT_EQ(book.findById(id), expected(id)) << id;
  }
}

// The set against a sorted list of keys through a random run on a few prices (so levels
// hold many orders, up to hundreds), then on many (so that most levels hold one or two
// orders and levels come and go all through a long list of prices): arrivals out of time
// order at a price, duplicates, erasures anywhere in a level (the first, the last, one in
// the middle, one found by key or id), levels emptied and filled again at both ends of
// the book and between levels. After each step both walks of the book (forward and
// backward), the best price and find by key must agree with the list.
TEST(RestingOrderSet, PriceLevelsFollowASortedModel) {
  using Set = RestingOrderSet<StockRestingOrder>;
  struct Run {
    bool buy;
    unsigned most, some;  // prices used by most steps, and by the others
  };
  for (Run run : {Run{true, 3, 7}, Run{false, 3, 7}, Run{true, 60, 250}, Run{false, 60, 250}}) {
    bool buy = run.buy;
    SCOPED_TRACE(testing::Message() << run.most << " prices, buy " << buy);
    Set book(buy);
    std::vector<Set::Key> model;
    auto inModelOrder = [&](const Set::Key& a, const Set::Key& b) { return book.before(a, b); };
    auto same = [](const Set::Key& a, const Set::Key& b) {
      return a.price == b.price && a.arrivalTime == b.arrivalTime && a.orderId == b.orderId;
    };
    std::mt19937 rng(buy ? 11 : 12);
    for (int step = 0; step < 6000; ++step) {
      unsigned action = rng() % 10;
      // Prices come and go: most steps use the first prices, some reach further out.
      long long price = 10000 + 10 * static_cast<long long>(rng() % (step % 500 < 400 ? run.most : run.some));
      if (action < 5) {
        Set::Key key{price, static_cast<long long>(rng() % 300), static_cast<long long>(rng() % 50)};
        bool fresh = std::none_of(model.begin(), model.end(), [&](const Set::Key& k) { return same(k, key); });
        auto [at, inserted] = book.insert(resting(key.orderId, key.price, key.arrivalTime, buy));
        ASSERT_EQ(inserted, fresh) << step;
        ASSERT_TRUE(same(at->first, key)) << step;
        if (fresh) model.insert(std::upper_bound(model.begin(), model.end(), key, inModelOrder), key);
      } else if (action < 9 && !model.empty()) {
        const Set::Key key = model[rng() % model.size()];
        auto at = action < 7 ? book.find(key) : book.findById(key.orderId);
        ASSERT_NE(at, book.end()) << step;
        auto next = book.erase(at);
        // find names that key, findById the first order of its id in book order.
        auto gone = std::find_if(model.begin(), model.end(), [&](const Set::Key& k) {
          return action < 7 ? same(k, key) : k.orderId == key.orderId;
        });
        size_t index = static_cast<size_t>(gone - model.begin());
        model.erase(model.begin() + static_cast<long>(index));
        if (index < model.size())
          ASSERT_TRUE(same(next->first, model[index])) << step;
        else
          ASSERT_EQ(next, book.end()) << step;
      } else {
        // A key never booked at a booked price is not found.
        Set::Key absent{price, 1000 + static_cast<long long>(rng() % 5), 99};
        ASSERT_EQ(book.find(absent), book.end()) << step;
      }
      ASSERT_EQ(book.size(), model.size());
      std::vector<Set::Key> forward, backward;
      for (const auto& e : book) forward.push_back(e.first);
      for (auto it = book.end(); it != book.begin();) backward.insert(backward.begin(), (--it)->first);
      ASSERT_TRUE(std::equal(forward.begin(), forward.end(), model.begin(), model.end(), same)) << step;
      ASSERT_TRUE(std::equal(backward.begin(), backward.end(), model.begin(), model.end(), same)) << step;
      if (!model.empty()) {
        ASSERT_EQ(book.bestPrice(), model.front().price) << step;
        ASSERT_TRUE(same(book.find(model.back())->first, model.back())) << step;
        ASSERT_TRUE(same(book.find(model[model.size() / 2])->first, model[model.size() / 2])) << step;
      }
    }
  }
}

// Positions held over a pass stay valid while orders of their level and of the levels
// around them leave, and orders booked into a level emptied meanwhile land between its
// neighbours: a pass erasing as it goes (as the bar and tick passes do) sees the rest.
TEST(RestingOrderSet, HeldPositionsSurviveErasuresAround) {
  RestingOrderSet<StockRestingOrder> sells(false);
  for (long long id = 1; id <= 9; ++id) sells.insert(resting(id, 10000 + 10 * ((id - 1) / 3), id, false));
  std::vector<RestingOrderSet<StockRestingOrder>::iterator> held;
  for (auto it = sells.begin(); it != sells.end(); ++it) held.push_back(it);
  // Empty the middle level (ids 4, 5, 6) from its middle out, and take one order of each
  // neighbour.
  for (size_t i : {4u, 3u, 5u, 0u, 8u}) sells.erase(held[i]);
  std::vector<long long> ids;
  for (size_t i : {1u, 2u, 6u, 7u}) ids.push_back(held[i]->second.orderId);
  EXPECT_EQ(ids, (std::vector<long long>{2, 3, 7, 8}));
  EXPECT_EQ(std::next(held[2]), held[6]);
  EXPECT_EQ(std::prev(held[6]), held[2]);
  sells.insert(resting(20, 10010, 20, false));
  sells.insert(resting(21, 10010, 1, false));  // earlier than the first of the refilled level
  ids.clear();
  for (const auto& e : sells) ids.push_back(e.second.orderId);
  EXPECT_EQ(ids, (std::vector<long long>{2, 3, 21, 20, 7, 8}));
  EXPECT_EQ(sells.bestPrice(), 10000);
  sells.erase(held[1]);
  sells.erase(held[2]);
  EXPECT_EQ(sells.bestPrice(), 10010);
  EXPECT_EQ(sells.begin()->second.orderId, 21);
}

// A queue of waiting orders on reused blocks: bursts of orders in and out, erasures in
// the middle, a clear, and whole records must come out as they went in (a block handed out
// while still in use would overwrite some).
TEST(QueueBlockAllocator, QueuedOrdersComeOutAsTheyWentIn) {
  std::deque<StockUserOrderRecord, QueueBlockAllocator<StockUserOrderRecord>> queue;
  std::deque<long long> model;
  std::mt19937 rng(5);
  long long next = 0;
  auto record = [](long long id) {
    StockUserOrderRecord r;
    r.orderId = r.timestamp = r.openQty = r.limitPrice = id;
    return r;
  };
  for (int step = 0; step < 20000; ++step) {
    unsigned action = rng() % 100;
    if (action < 50) {
      for (unsigned n = 1 + rng() % 40; n > 0; --n) {
        queue.push_back(record(++next));
        model.push_back(next);
      }
    } else if (action < 95) {
      for (unsigned n = 1 + rng() % 40; n > 0 && !queue.empty(); --n) {
        queue.pop_front();
        model.pop_front();
      }
    } else if (action < 99 && !queue.empty()) {
      size_t at = rng() % queue.size();
      queue.erase(queue.begin() + static_cast<long>(at));
      model.erase(model.begin() + static_cast<long>(at));
    } else {
      queue.clear();
      model.clear();
    }
    ASSERT_EQ(queue.size(), model.size());
    for (size_t i = 0; i < queue.size(); ++i) {
      const StockUserOrderRecord& r = queue[i];
      ASSERT_TRUE(r.orderId == model[i] && r.timestamp == model[i] && r.openQty == model[i] &&
                  r.limitPrice == model[i])
          << "step " << step << " position " << i;
    }
  }
}

}  // namespace vlm::MatchingEnginePlugin::simulator_core_test

namespace vlm::MatchingEnginePlugin::simulator_core_test {

// Batches of texts through one appender's reused buffers: repeated texts are skipped, and
// a changed text, a shorter batch and a longer one after it must still land as written.
TEST(RowAppender, TextsOfReusedBuffersLandAsWritten) {
  TablePtr table = Util::createTable({"text"}, {DT_STRING}, 0, 16);
  RowAppender rows(table);
  std::vector<std::vector<std::string>> batches = {{"a", "a", "a"}, {"a", "b", "a"}, {"a"},       {"a", "a", "a", "a"},
                                                   {"b", "b"},      {"b", "a", "b"}, {"c", "c"}, {"", "c"}};
  std::vector<std::string> expected;
  for (const auto& batch : batches) {
    rows.resize(static_cast<INDEX>(batch.size()));
    for (size_t r = 0; r < batch.size(); ++r) rows.setText(0, static_cast<INDEX>(r), batch[r]);
    rows.append("append failed: ");
    expected.insert(expected.end(), batch.begin(), batch.end());
  }
  ASSERT_EQ(table->size(), static_cast<INDEX>(expected.size()));
  for (size_t r = 0; r < expected.size(); ++r)
    EXPECT_EQ(table->getColumn(0)->getString(static_cast<INDEX>(r)), expected[r]) << r;
}

// Nulls written in place through reused buffers, or straight into the table's columns:
// after a batch with a null, the column must say it may hold one (scans that skip null
// checks rely on that flag), whichever batches without nulls come before or after it,
// single rows or several; a batch without nulls leaves a table of its own rows flagged
// null-free. Both ways leave the same rows.
TEST(RowAppender, NullsWrittenInPlaceAreKnownToTheTable) {
  struct Row {
    long long l;
    int i;
    double d;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<Row>> batches = {{{1, 1, 1.0}},
                                           {{2, 2, 2.0}, {3, 3, 3.0}},
                                           {{LONG_NULL, 4, 4.0}},
                                           {{5, 5, 5.0}},
                                           {{6, INT_NULL, 6.0}, {7, 7, 7.0}},
                                           {{8, 8, nan}},
                                           {{9, 9, 9.0}, {10, 10, DOUBLE_NULL}}};
  auto makeTable = [] { return Util::createTable({"l", "i", "d"}, {DT_LONG, DT_INT, DT_DOUBLE}, 0, 16); };
  TablePtr table = makeTable(), written = makeTable();
  RowAppender rows(table), writer(written);
  std::vector<Row> expected;
  std::vector<bool> seen(3, false);
  for (size_t b = 0; b < batches.size(); ++b) {
    TablePtr alone = makeTable(), writtenAlone = makeTable();
    RowAppender own(alone), ownWriter(writtenAlone);
    std::vector<bool> here(3, false);
    for (const Row& row : batches[b]) {
      here[0] = here[0] || row.l == LONG_NULL;
      here[1] = here[1] || row.i == INT_NULL;
      here[2] = here[2] || row.d != row.d || row.d == DOUBLE_NULL;
    }
    auto fill = [&](RowAppender& r) {
      for (size_t k = 0; k < batches[b].size(); ++k) {
        INDEX at = static_cast<INDEX>(k);
        r.setLong(0, at, batches[b][k].l);
        r.setInt(1, at, batches[b][k].i);
        r.setDouble(2, at, batches[b][k].d);
      }
    };
    INDEX n = static_cast<INDEX>(batches[b].size());
    for (RowAppender* r : {&rows, &own}) {
      r->resize(n);
      fill(*r);
      r->append("append failed: ");
    }
    for (RowAppender* r : {&writer, &ownWriter}) r->write(n, [&] { fill(*r); }, "append failed: ");
    expected.insert(expected.end(), batches[b].begin(), batches[b].end());
    for (INDEX c = 0; c < 3; ++c) {
      seen[static_cast<size_t>(c)] = seen[static_cast<size_t>(c)] || here[static_cast<size_t>(c)];
      for (const TablePtr& t : {alone, writtenAlone})
        EXPECT_EQ(t->getColumn(c)->getNullFlag(), here[static_cast<size_t>(c)]) << b << " " << c;
      if (seen[static_cast<size_t>(c)]) {
        EXPECT_TRUE(table->getColumn(c)->getNullFlag()) << b << " " << c;
        EXPECT_TRUE(written->getColumn(c)->getNullFlag()) << b << " " << c;
      }
    }
  }
  for (const TablePtr& t : {table, written}) {
    ASSERT_EQ(t->size(), static_cast<INDEX>(expected.size()));
    for (size_t r = 0; r < expected.size(); ++r) {
      INDEX at = static_cast<INDEX>(r);
      EXPECT_EQ(t->getColumn(0)->getLong(at), expected[r].l) << r;
      EXPECT_EQ(t->getColumn(1)->getInt(at), expected[r].i) << r;
      EXPECT_EQ(t->getColumn(0)->isNull(at), expected[r].l == LONG_NULL) << r;
      EXPECT_EQ(t->getColumn(1)->isNull(at), expected[r].i == INT_NULL) << r;
      EXPECT_EQ(t->getColumn(2)->isNull(at), expected[r].d != expected[r].d || expected[r].d == DOUBLE_NULL) << r;
    }
  }
}

// Rows written straight into a plain table whose writer sends a cell as another kind than
// its column's (a long into an INT column, an int into a DOUBLE one): the rows are written
// again through the buffers, converted as an append converts them, and the rows after go
// straight in again.
TEST(RowAppender, CellsOfAnotherKindLandConverted) {
  TablePtr table = Util::createTable({"i", "d", "s"}, {DT_INT, DT_DOUBLE, DT_STRING}, 0, 4);
  RowAppender rows(table);
  rows.write(
      2,
      [&] {
        for (INDEX r = 0; r < 2; ++r) {
          rows.setLong(0, r, r == 0 ? LONG_NULL : 7);
          rows.setInt(1, r, 3);
          rows.setText(2, r, r == 0 ? "a" : "b");
        }
      },
      "append failed: ");
  rows.write(
      1,
      [&] {
        rows.setInt(0, 0, 8);
        rows.setDouble(1, 0, 2.5);
        rows.setText(2, 0, "c");
      },
      "append failed: ");
  auto cells = [&](INDEX c) {
    std::vector<std::string> out;
    for (INDEX r = 0; r < table->size(); ++r) out.push_back(table->getColumn(c)->getString(r));
    return out;
  };
  ASSERT_EQ(table->size(), 3);
  EXPECT_EQ(cells(0), (std::vector<std::string>{"", "7", "8"}));
  EXPECT_EQ(cells(1), (std::vector<std::string>{"3", "3", "2.5"}));
  EXPECT_EQ(cells(2), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(table->getColumn(0)->getNullFlag());
}

// A writer whose rows fail halfway (the record writer throws) leaves the table as it was,
// and the nulls it wrote are not taken for the next rows' nulls.
TEST(RowAppender, RowsThatFailWhileWrittenLeaveNothingBehind) {
  TablePtr table = Util::createTable({"l", "s"}, {DT_LONG, DT_STRING}, 0, 4);
  RowAppender rows(table);
  // Texts written in place stay viewed until the rows are taken: literals here.
  auto row = [&](INDEX r, long long v, std::string_view text) {
    rows.setLong(0, r, v);
    rows.setText(1, r, text);
  };
  rows.write(1, [&] { row(0, 1, "a"); }, "append failed: ");
  EXPECT_THROW(rows.write(1,
                          [&] {
                            rows.setLong(0, 0, LONG_NULL);
                            throw RuntimeException("the record could not be read");
                          },
                          "append failed: "),
               RuntimeException);
  EXPECT_EQ(table->size(), 1);
  rows.write(
      2,
      [&] {
        row(0, 2, "b");
        row(1, 3, "b");
      },
      "append failed: ");
  ASSERT_EQ(table->size(), 3);
  EXPECT_EQ(table->getColumn(0)->getLong(1), 2);
  EXPECT_EQ(table->getColumn(0)->getLong(2), 3);
  EXPECT_EQ(table->getColumn(1)->getString(2), "b");
  EXPECT_FALSE(table->getColumn(0)->getNullFlag());
}

// A stream table, shared or not, takes the rows written in place as a plain table does,
// through the same writes: cells of another kind (written again through the buffers), rows that fail
// halfway (nothing taken), nulls and texts; its reader is woken once for each batch taken.
TEST(RowAppender, AStreamTableTakesTheRowsAPlainTableTakes) {
  struct StreamReaderCount : streaming::StreamReader {
    int wakes = 0;
    void onAppend() override { ++wakes; }
  };
  std::vector<std::string> names = {"l", "i", "d", "s"};
  std::vector<int> types = {DT_LONG, DT_INT, DT_DOUBLE, DT_STRING};
  TablePtr plain = Util::createTable(names, types, 0, 4);
  streaming::StreamTablePtr stream = new streaming::StreamTable(names, types, {0, 0, 0, 0}, 0, 4),
                            shared = new streaming::StreamTable(names, types, {0, 0, 0, 0}, 0, 4);
  shared->setShared(true);
  auto reader = std::make_shared<StreamReaderCount>(), sharedReader = std::make_shared<StreamReaderCount>();
  stream->addReader(reader, -1);
  shared->addReader(sharedReader, -1);
  for (const TablePtr& table : {plain, TablePtr(stream), TablePtr(shared)}) {
    RowAppender rows(table);
    auto row = [&](INDEX r, long long l, int i, double d, const char* text) {  // texts viewed until taken
      rows.setLong(0, r, l);
      rows.setInt(1, r, i);
      rows.setDouble(2, r, d);
      rows.setText(3, r, text);
    };
    rows.write(2, [&] { row(0, 1, INT_NULL, 1.5, "a"); row(1, LONG_NULL, 2, 2.5, "b"); }, "append failed: ");
    EXPECT_THROW(rows.write(1, [&] { row(0, 9, 9, 9, "x"); throw RuntimeException("unreadable"); }, "append failed: "),
                 RuntimeException);
    rows.write(1, [&] { rows.setInt(0, 0, 3); rows.setLong(1, 0, 4); rows.setDouble(2, 0, 5.5); rows.setText(3, 0, "c"); },
               "append failed: ");
    for (INDEX b = 0; b < 3; ++b)
      rows.write(3, [&] { for (INDEX r = 0; r < 3; ++r) row(r, 10 * b + r, static_cast<int>(b), DOUBLE_NULL, "d"); },
                 "append failed: ");
  }
  ASSERT_EQ(plain->size(), 12);
  for (const streaming::StreamTablePtr& t : {stream, shared}) {
    ASSERT_EQ(t->size(), plain->size());
    for (INDEX c = 0; c < 4; ++c) {
      ConstantPtr want = plain->getColumn(c), got = t->getColumn(c);
      for (INDEX r = 0; r < plain->size(); ++r) {
        EXPECT_EQ(got->getString(r), want->getString(r)) << c << " " << r;
        EXPECT_EQ(got->isNull(r), want->isNull(r)) << c << " " << r;
      }
    }
    EXPECT_EQ(t->totalRows(), 12);
  }
  EXPECT_EQ(reader->wakes, 5);
  EXPECT_EQ(sharedReader->wakes, 5);
}

}  // namespace vlm::MatchingEnginePlugin::simulator_core_test

namespace vlm::MatchingEnginePlugin::simulator_core_test {

// The slot cache gives back the entry remembered for a symbol or nothing: never another
// symbol's entry (5,000 symbols share 4,096 slots), nothing for a symbol too long to keep
// or after clear.
TEST(SymbolSlotCache, GivesEverySymbolItsOwnEntry) {
  SymbolSlotCache cache;
  EXPECT_EQ(cache.find("000001"), nullptr);
  // 5,000 symbols: more than the first table holds (it grows), and symbols that share a
  // hash slot each keep their entry.
  std::vector<std::string> symbols;
  for (int i = 0; i < 5000; ++i) symbols.push_back(std::to_string(100000 + i));
  symbols.push_back(std::string(16, 'x'));
  symbols.push_back(std::string("a\0b", 3));
  std::vector<int> entries(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) cache.remember(symbols[i], &entries[i]);
  for (size_t i = 0; i < symbols.size(); ++i) EXPECT_EQ(cache.find(symbols[i]), &entries[i]) << symbols[i];
  int again = 0;
  cache.remember(symbols[7], &again);  // remembered again: the new entry
  EXPECT_EQ(cache.find(symbols[7]), &again);
  EXPECT_EQ(cache.find(symbols[8]), &entries[8]);
  EXPECT_EQ(cache.find(std::string("a\0c", 3)), nullptr);
  EXPECT_EQ(cache.find("1"), nullptr);
  int longEntry = 0;
  cache.remember(std::string(17, 'y'), &longEntry);
  EXPECT_EQ(cache.find(std::string(17, 'y')), nullptr);
  cache.clear();
  EXPECT_EQ(cache.find(symbols.back()), nullptr);
  cache.remember(symbols[0], &entries[0]);  // usable after a clear
  EXPECT_EQ(cache.find(symbols[0]), &entries[0]);
}

TEST(ShortText, EveryLengthAndEveryDifferingByte) {
  // Each length around the word sizes, with the texts differing in one byte at each place
  // (the overlapping words must each see it), and texts of different lengths that share a
  // prefix.
  for (size_t n = 0; n <= 20; ++n) {
    std::string a(n, 'a');
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i);
    EXPECT_TRUE(sameText(a, std::string(a))) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = '#';
      EXPECT_FALSE(sameText(a, b)) << n << " at " << i;
    }
    EXPECT_FALSE(sameText(a, a + "z")) << n;
  }
  EXPECT_TRUE(sameText(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(sameText(std::string("a\0b", 3), std::string("a\0c", 3)));
  std::string held = "000001";
  keepText(held, "600000");
  EXPECT_EQ(held, "600000");
}

// Sequences made of sorted runs of every shape (none, one, runs of one, long and short
// runs, runs of equal values) come out as std::sort orders them; the pairs carry their
// starting position, so a value lost or doubled while merging shows.
TEST(SortRuns, OrdersAsSortDoes) {
  std::mt19937 random(7);
  std::vector<std::vector<int>> runLengths = {{}, {1}, {5}, {3, 3}, {1, 1, 1, 1, 1}, {1000, 7}, {7, 1000},
                                              {2, 5, 1, 9, 4, 4, 3}};
  for (int extra = 0; extra < 30; ++extra) {
    std::vector<int> lengths(1 + random() % 40);
    for (int& n : lengths) n = static_cast<int>(random() % 50);
    runLengths.push_back(lengths);
  }
  for (const auto& lengths : runLengths) {
    std::vector<std::pair<int, int>> values;
    for (int n : lengths) {
      std::vector<int> run(static_cast<size_t>(n));
      for (int& v : run) v = static_cast<int>(random() % 20);  // equal values across runs
      std::sort(run.begin(), run.end());
      for (int v : run) values.emplace_back(v, static_cast<int>(values.size()));
    }
    auto byValueThenPlace = [](const auto& a, const auto& b) { return a < b; };
    std::vector<std::pair<int, int>> expected = values;
    std::sort(expected.begin(), expected.end(), byValueThenPlace);
    sortRuns(values.begin(), values.end(), byValueThenPlace);
    EXPECT_EQ(values, expected) << lengths.size() << " runs";
  }
}

}  // namespace vlm::MatchingEnginePlugin::simulator_core_test
