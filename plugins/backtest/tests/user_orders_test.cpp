// Prices, user orders and their bookkeeping on the test asset engine: submitted messages
// checked and numbered, simulator results applied, algorithm orders, cancels, the day
// reset and the open-order answers.
#include <cmath>
#include <limits>

#include "engine/functions/registry.h"
#include "plugins/backtest/core/jit_class.h"
#include "plugins/backtest/tests/flow_test_support.h"

namespace vlm::BacktestPlugin::flow_test {

namespace user_orders_test {

// The engine the script function BacktestTest::submitOrder submits to.
FlowTestEngine* submitTarget = nullptr;

// The first argument, the engine handle a script passes, is not read: the order goes to
// submitTarget, which a test must set before any script calls this. The order type is optional and
// defaults to 0.
ConstantPtr submitOrder(Heap* heap, std::vector<ConstantPtr>& args) {
  int type = args.size() > 3 ? args[3]->getInt() : 0;
  return submitTarget->submitUserOrder(heap, args[2]->getString(), args[1], type, "");
}

// A stock order message (a table): symbols, times, order types, prices, quantities, directions.
TablePtr stockOrders(int n, long long time, double price, int badRow = -1) {
  // The columns start empty with their types fixed, so n = 0 still gives a table with the full
  // six-column layout.
  VectorPtr symbol = Util::createVector(DT_STRING, 0), timestamp = Util::createVector(DT_TIMESTAMP, 0);
  VectorPtr type = Util::createVector(DT_INT, 0), prices = Util::createVector(DT_DOUBLE, 0);
  VectorPtr qty = Util::createVector(DT_LONG, 0), direction = Util::createVector(DT_INT, 0);
  for (int i = 0; i < n; ++i) {
    std::string s = "000001.XSHE";
    symbol->appendString(&s, 1);
    timestamp->appendLong(&time, 1);
    // Direction 9 makes the chosen row invalid. The default badRow of -1 equals no row index, so
    // every row is then a valid buy of 100.
    int t = 5, d = i == badRow ? 9 : 1;
    long long q = 100;
    type->appendInt(&t, 1);
    prices->appendDouble(&price, 1);
    qty->appendLong(&q, 1);
    direction->appendInt(&d, 1);
  }
  return table({"symbol", "timestamp", "orderType", "price", "orderQty", "direction"},
               {symbol, timestamp, type, prices, qty, direction});
}

// One price serves as both the limit price and the trade price, which keeps the expected trade
// values easy to work out by hand.
MatchResultRow result(long long simId, int status, long long qty, double price) {
  MatchResultRow r;
  r.simOrderId = simId;
  r.symbol = "A";
  r.direction = 1;
  r.limitPrice = price;
  r.tradeTime = 1;
  r.tradePrice = price;
  r.qty = qty;
  r.status = status;
  return r;
}

// An order as it stands in the engine's books. Its open part is qty - traded, which the day-end
// and open-order tests rely on.
UserOrderInfo openOrder(long long id, const std::string& label, long long qty, long long traded, double price = 10) {
  UserOrderInfo o;
  o.orderId = id;
  o.symbol = "A";
  o.label = label;
  o.orderQty = qty;
  o.tradeQty = traded;
  o.price = price;
  o.direction = 1;
  o.orderTime = 1000;
  return o;
}

}  // namespace user_orders_test

using namespace user_orders_test;

class BacktestUserOrders : public EngineCoreTest {};

TEST_F(BacktestUserOrders, LastPricesAndTheCompoundedBenchmark) {
  BacktestConfig c = config();
  c.benchmark = "B";
  auto e = engine(c);
  // An empty symbol asks for all last prices and gives an empty dictionary before any data has
  // come, while a named symbol without a price is an error.
  EXPECT_EQ(e->getLastestPrices("")->size(), 0);
  EXPECT_EQ(failure([&] { e->getLastestPrices("A"); }),
            "[PLUGIN::BACKTEST] Market data for symbol A has not been received yet, and its last price is "
            "unavailable.");
  EXPECT_EQ(failure([&] { e->getBenchmarkNetValue(11.0); }),
            "[PLUGIN::BACKTEST] Can't get the benchmark start price of B.");
  e->updateLastPrice("B", 0.0, true);  // a zero price does not start the series
  EXPECT_EQ(e->benchmarkPrices->size(), 0);
  e->updateLastPrice("B", 10.0, true);
  e->updateLastPrice("A", std::numeric_limits<double>::quiet_NaN(), false);
  // The series started at 10, the first price above zero, so 11 is worth 11 / 10 = 1.1.
  EXPECT_DOUBLE_EQ(e->getBenchmarkNetValue(11.0), 1.1);
  e->updateLastPrice("B", 12.0, false);
  // The day end appends the last price, 12, and its net value 12 / 10 = 1.2. The update to 12
  // alone does not add to the series.
  e->recordBenchmarkDay();
  EXPECT_EQ(e->benchmarkPrices->getString(), "[10,12]");
  EXPECT_EQ(e->benchmarkNetValues->getString(), "[1,1.2]");
  // Compounded from the last day end: 1.2 x 9 / 12.
  EXPECT_DOUBLE_EQ(e->getBenchmarkNetValue(9.0), 0.9);
  // A price of zero is no price: the value of the last recorded day, 1.2, is returned instead.
  EXPECT_DOUBLE_EQ(e->getBenchmarkNetValue(0), 1.2);
  // Prices come back in the order symbols first arrived; NaN as null.
  DictionaryPtr prices = e->getLastestPrices("");
  // B comes first because its update, even though its price was zero, arrived before A's.
  EXPECT_EQ(prices->keys()->getString(), "[B,A]");
  EXPECT_TRUE(prices->getMember(str("A"))->isNull());
}

TEST_F(BacktestUserOrders, InitialPositionsAreCheckedByGroup) {
  BacktestConfig futures = config();
  futures.strategyGroup = FUTURES_GROUP;
  auto f = engine(futures);
  // A negative quantity is accepted for futures, and only zero is refused. The stock engine below
  // demands a quantity above zero.
  EXPECT_EQ(failure([&] { f->checkInitialPosition(-5, 10, 10, false); }), "no exception");
  EXPECT_EQ(failure([&] { f->checkInitialPosition(0, 10, 10, false); }),
            "[PLUGIN::BACKTEST] OrderQty in initial position can't equal to zero.");
  auto s = engine(config());
  EXPECT_EQ(failure([&] { s->checkInitialPosition(-5, 10, 10, false); }),
            "[PLUGIN::BACKTEST] OrderQty in initial position should greater than zero.");
  EXPECT_EQ(failure([&] { s->checkInitialPosition(5, 10, 0, false); }),
            "[PLUGIN::BACKTEST] LastPrice in initial position should greater than zero.");
  // With the last argument true, a last price of zero that was refused just above is let through.
  EXPECT_EQ(failure([&] { s->checkInitialPosition(5, 10, 0, true); }), "no exception");
  // setPosition: ignored while initialize runs, applied before the first append, refused after.
  s->indicatorState.inInitialize = true;
  s->setPosition("A", 100, 10, 10);
  s->indicatorState.inInitialize = false;
  s->setPosition("B", 200, 10, 10);
  // The test engine notes each position it books as symbol and quantity. A is missing because it
  // was set while initialize was marked as running.
  EXPECT_EQ(s->positions, (std::vector<std::string>{"B 200"}));
  // The configuration's positions are applied on the first trading day, then let go.
  BacktestConfig withTable = config();
  withTable.initialPositions =
      table({"symbol", "qty", "price", "lastPrice"}, {strings({"C"}), longs(DT_LONG, {300}), doubles({9.5}),
                                                      doubles({9.6})});
  auto t = engine(withTable);
  // The strategy does nothing, but the engine needs one attached before it can take market data.
  attach(*t, script("def (mutable ctx, msg, ind) { }"));
  t->appendQuotationMsg(heap(), bars({{"C", ts("2024.01.02T09:31:00.000"), 10}}));
  EXPECT_EQ(t->positions, (std::vector<std::string>{"C 300"}));
  // Dropping the table after use keeps the positions from being applied a second time on a later
  // day.
  EXPECT_FALSE(t->config.initialPositions);
  EXPECT_EQ(failure([&] { t->setPosition("D", 1, 1, 1); }),
            "[PLUGIN::BACKTEST] Invoke setPosition should before appendQuotationMsg.");
}

TEST_F(BacktestUserOrders, MessagesAreReadInBatchesWithConsecutiveIds) {
  auto e = engine(config());
  std::vector<UserOrderInfo> orders;
  e->extractUserOrderInfo(stockOrders(2500, 1000, 10.0), "x", 0, orders);
  ASSERT_EQ(orders.size(), 2500u);
  // Ids start at 1 and follow the row order without a gap where one batch meets the next, so row 0
  // has id 1 and row 2499 has id 2500.
  for (size_t i = 0; i < orders.size(); ++i) ASSERT_EQ(orders[i].orderId, static_cast<long long>(i + 1));
  EXPECT_EQ(orders.back().label, "x");
  EXPECT_EQ(orders.back().account, "stock");
  EXPECT_EQ(e->nextUserOrderId, 2501);

  // A bad row in the second batch: the message is refused whole, the first batch's
  // orders go and their ids are given back; orders made before the call stay.
  orders.resize(1);
  // Row 1500 carries direction 9. By then earlier rows have already taken ids from 2501 on, and
  // the counter has to go back to 2501 or the next accepted order would leave a gap.
  EXPECT_EQ(failure([&] { e->extractUserOrderInfo(stockOrders(2500, 1000, 10.0, 1500), "x", 0, orders); }),
            "[PLUGIN::BACKTEST] Invalid order direction 9.");
  EXPECT_EQ(orders.size(), 1u);
  EXPECT_EQ(e->nextUserOrderId, 2501);
  // No rows, no ids.
  orders.clear();
  e->extractUserOrderInfo(stockOrders(0, 1000, 10.0), "x", 0, orders);
  EXPECT_TRUE(orders.empty());
  EXPECT_EQ(e->nextUserOrderId, 2501);
}

TEST_F(BacktestUserOrders, MalformedMessagesFailWithTheirRule) {
  BacktestConfig option = config();
  option.strategyGroup = OPTION_GROUP;
  BacktestConfig margin = config();
  margin.strategyGroup = MARGIN_GROUP;
  BacktestConfig stock = config();
  // Each case gets its own engine, so no ids or orders carry over. The lambda hides the fixture's
  // script runner of the same name, hence this->run for evaluating the tuple.
  auto run = [&](const BacktestConfig& c, const std::string& tuple, int algoType = 0) {
    auto e = engine(c);
    std::vector<UserOrderInfo> orders;
    return failure([&] { e->extractUserOrderInfo(this->run(tuple), "", algoType, orders); });
  };
  const std::string t = "2024.01.02T09:31:00.000";
  struct Case {
    const BacktestConfig* c;
    std::string tuple;
    int algoType;
    std::string expected;
  };
  // Cases come in pairs where a rule depends on the setting. A quantity of zero passes in
  // direction 5 on a margin engine and fails in direction 1, and a six-value tuple that is valid
  // as a plain order is too short once the algorithm type is 5.
  const Case cases[] = {
      {&option, "(\"10001\", \"XSHG\", " + t + ", 1, 1.0, 0.0, 1, 1, 0)", 0, "[PLUGIN::BACKTEST] Invalid order type 1."},
      {&stock, "(\"600000.XSHG\", " + t + ", 4, 1.0, 100, 1)", 0,
       "[PLUGIN::BACKTEST] Only xshe stock support order type 4."},
      {&margin, "(\"600000.XSHG\", " + t + ", 4, 1.0, 100, 1)", 0,
       "[PLUGIN::BACKTEST] xshg stock doesn't support order type 4."},
      {&margin, "(\"000001.XSHE\", " + t + ", 5, 1.0, 0, 5)", 0, "no exception"},
      {&margin, "(\"000001.XSHE\", " + t + ", 5, 1.0, 0, 1)", 0,
       "[PLUGIN::BACKTEST] Order qty must greater than zero in direction 1."},
      {&stock, "(\"000001.XSHE\", " + t + ", 5, -1.0, 100, 1)", 0, "[PLUGIN::BACKTEST] Order price can't less than zero."},
      {&stock, "(\"000001.XSHE\", " + t + ", 5, 10, 100, 1)", 0, "no exception"},  // an integer price
      {&stock, "(\"000001.XSHE\", " + t + ", 5, 1.0, 100)", 0,
       "[PLUGIN::BACKTEST] User order msg need symbol, timestamp, order type, price, order quantity and order flag "
       "these six fields."},
      {&stock, "(\"000001.XSHE\", " + t + ", 5, 1.0, 100, 1)", 5,
       "[PLUGIN::BACKTEST] Algorithm user order msg need symbol, symbolSource, timestamp, orderType, price, "
       "stopLossPrice, takeProfitPrice, orderQty, direction, slippage, timeInForce and expireTime these twelve "
       "fields."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tuple);
    // The shared configurations are const, so a copy is changed. Algorithm orders are switched on
    // for all cases, so a refusal is about the message and not about the switch.
    BacktestConfig c = *k.c;
    c.enableAlgoOrder = true;
    EXPECT_EQ(run(c, k.tuple, k.algoType), k.expected);
  }
  // A price that is not a finite number is a malformed message.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    ConstantPtr tuple = this->run("(\"000001.XSHE\", " + t + ", 5, 1.0, 100, 1)");
    // Position 3 of the tuple is the price. A NaN compares false with everything, so the rule
    // against prices below zero would not catch it, and infinity is above zero; both need the
    // finite-number rule.
    tuple->set(3, Util::createDouble(bad));
    auto e = engine(stock);
    std::vector<UserOrderInfo> orders;
    EXPECT_EQ(failure([&] { e->extractUserOrderInfo(tuple, "", 0, orders); }),
              "[PLUGIN::BACKTEST] Order price must be a finite number.");
  }
}

// One order in a tuple of scalars and the same order in other forms (a tuple of
// one-element vectors, a one-row table) make the same record, numbers given in the other
// numeric category included; a tuple that breaks the layout fails as in any form.
TEST_F(BacktestUserOrders, OneOrderTuplesReadAsTheirOtherForms) {
  BacktestConfig margin = config();
  margin.strategyGroup = MARGIN_GROUP;
  const BacktestConfig stock = config();
  // Gives either the joined fields of the order or the error text, so a refused message can be
  // compared across its forms in the same way as an accepted one. The engine is new on each call,
  // which makes the order id 1 every time.
  auto record = [&](const BacktestConfig& c, const std::string& script) {
    auto e = engine(c);
    std::vector<UserOrderInfo> orders;
    std::string error = failure([&] { e->extractUserOrderInfo(this->run(script), "L", 0, orders); });
    if (error != "no exception") return error;
    EXPECT_EQ(orders.size(), 1u);
    const UserOrderInfo& o = orders.at(0);
    return o.symbol + "|" + std::to_string(o.orderTime) + "|" + std::to_string(o.orderType) + "|" +
           std::to_string(o.price) + "|" + std::to_string(o.orderQty) + "|" + std::to_string(o.direction) + "|" +
           o.label + "|" + o.account + "|" + std::to_string(o.orderId) + "|" + std::to_string(o.pendingOpenQty);
  };
  const std::string t = "2024.01.02T09:31:00.000";
  // The configuration is held by pointer; both configurations outlive the list.
  struct Case {
    const BacktestConfig* c;
    std::vector<std::string> values;  // symbol, timestamp, orderType, price, orderQty, direction
    bool asTable;                     // a table takes no number of the other category
  } cases[] = {
      {&stock, {"\"000001.XSHE\"", t, "5", "10.5", "100", "1"}, true},
      {&stock, {"\"000001.XSHE\"", t, "5", "10", "100.0", "2"}, false},
      {&stock, {"\"000001.XSHE\"", t, "5", "10.5", "100", "9"}, true},
      {&stock, {"\"000001.XSHE\"", t, "5", "10.5", "100", "1.7"}, false},
      {&margin, {"\"000001.XSHE\"", t, "5", "10.5", "300", "3"}, true},
      {&stock, {"1", t, "5", "10.5", "100", "1"}, true},
      {&stock, {"\"000001.XSHE\"", "10.5", "5", "10.5", "100", "1"}, true},
  };
  for (const Case& k : cases) {
    // The same values are written out three ways: bare scalars, one-element vectors, and table
    // columns c0, c1 and so on. The separator is empty for the first value only.
    std::string tuple, vectors, table = "table(", separator;
    for (size_t i = 0; i < k.values.size(); ++i) {
      tuple += separator + k.values[i];
      vectors += separator + "[" + k.values[i] + "]";
      table += separator + "[" + k.values[i] + "] as c" + std::to_string(i);
      separator = ", ";
    }
    SCOPED_TRACE(tuple);
    const std::string once = record(*k.c, "(" + tuple + ")");
    EXPECT_EQ(record(*k.c, "(" + vectors + ")"), once);
    if (k.asTable) {
      EXPECT_EQ(record(*k.c, table + ")"), once);
    }
  }
  // The time is day 19724 x 86400000 + 34260000 (09:31) = 1704187860000. The integer price is
  // stored as a double and the quantity 100.0 as 100; pendingOpenQty stays 0 for this stock order.
  EXPECT_EQ(record(stock, "(\"000001.XSHE\", " + t + ", 5, 10, 100.0, 2)"),
            "000001.XSHE|1704187860000|5|10.000000|100|2|L|stock|1|0");
  // In the margin group the account stays empty, and direction 3 puts the whole quantity of 300
  // into pendingOpenQty.
  EXPECT_EQ(record(margin, "(\"000001.XSHE\", " + t + ", 5, 10.5, 300, 3)"),
            "000001.XSHE|1704187860000|5|10.500000|300|3|L||1|300");
}

TEST_F(BacktestUserOrders, AlgorithmTypesAndFeesByConfiguration) {
  BacktestConfig option = config();
  option.strategyGroup = OPTION_GROUP;
  option.enableAlgoOrder = true;
  auto o = engine(option);
  // Type 5 is refused for options even with algorithm orders switched on.
  EXPECT_EQ(failure([&] { o->checkAlgoOrderType(5); }),
            "[PLUGIN::BACKTEST] Option backtest only support type 8 and 9 algorithm order.");
  auto s = engine(config());
  // Algorithm orders are switched off here too, yet the message names the strategy group: the rule
  // for types 8 and 9 comes before the check of the switch.
  EXPECT_EQ(failure([&] { s->checkAlgoOrderType(8); }),
            "[PLUGIN::BACKTEST] Only futures and option backtest support algorithm type 8 and 9.");
  EXPECT_EQ(failure([&] { s->checkAlgoOrderType(5); }),
            "[PLUGIN::BACKTEST] Invalid config: need set enableAlgoOrder to enable order type other than 0.");
  // An unsupported type such as 7 is answered with false and does not raise.
  EXPECT_FALSE(s->checkAlgoOrderType(7));

  EXPECT_DOUBLE_EQ(s->applyMinimumCommission(0), 0);
  BacktestConfig minimum = config();
  minimum.enableMinimumPerTransactionFee = true;
  auto m = engine(minimum);
  // The minimum is 5: 4.99 is raised to it and 6.5 is kept. A fee of zero is charged 5 as well,
  // while without the setting, just above, zero stays zero.
  for (auto [fee, charged] : {std::pair{5.0, 5.0}, {4.99, 5.0}, {0.0, 5.0}, {6.5, 6.5}})
    EXPECT_DOUBLE_EQ(m->applyMinimumCommission(fee), charged) << fee;

  UserOrderInfo stop = openOrder(1, "", 100, 0);
  stop.stopPrice = 9;
  stop.takeProfitPrice = 11;
  std::string reason;
  // The return value is true for a refused order, with the text in reason. A stop of 9 below a
  // take profit of 11 is fine; equal prices, as in the next step, are already refused.
  EXPECT_FALSE(s->checkStopPrices(true, stop, reason));
  stop.stopPrice = 11;
  EXPECT_TRUE(s->checkStopPrices(true, stop, reason));
  EXPECT_EQ(reason, "takeProfitPrice price must be greater than stopPrice when direction is 1");
}

TEST_F(BacktestUserOrders, PriceLimitsRefuseOrdersAtTheLimit) {
  auto e = engine(config(3));
  e->upLimitPrices["A"] = 11;
  e->downLimitPrices["A"] = 9;
  e->lowPrices["A"] = 10;
  e->highPrices["A"] = 10.5;
  UserOrderInfo o = openOrder(1, "", 100, 0);
  std::string reason;
  // True again means refused. For direction 1 the limit itself is out of bounds: 10.9 passes
  // against 11, and 11 does not.
  EXPECT_FALSE(e->checkPriceLimit(o, 1, 10.9, reason));
  EXPECT_TRUE(e->checkPriceLimit(o, 1, 11, reason));
  EXPECT_EQ(reason, "[PLUGIN::BACKTEST] The order price is greater than or equal to the limit up price.");
  e->lowPrices["A"] = 11;  // minute bars: the bar never traded below the limit up
  // The order price of 10 is below the limit of 11, so only the bar's low can be the reason for
  // this refusal.
  EXPECT_TRUE(e->checkPriceLimit(o, 1, 10, reason));
  EXPECT_EQ(reason, "[PLUGIN::BACKTEST] The low price is greater than or equal to the limit up price.");
  e->upLimitPrices["A"] = 0;  // no limit
  // With the limit up at 0 neither the price of 100 nor the low of 11, still set from the step
  // before, is held against it.
  EXPECT_FALSE(e->checkPriceLimit(o, 1, 100, reason));
  // Direction 2 is measured against the limit down, and a price equal to it is refused. The high
  // of 10.5 stays above 9, so the order price is what gives the reason.
  EXPECT_TRUE(e->checkPriceLimit(o, 2, 9, reason));
  EXPECT_EQ(reason, "[PLUGIN::BACKTEST] The order price is less than or equal to the limit down price.");
}

TEST_F(BacktestUserOrders, SimulatorResultsUpdateTheirOrder) {
  auto e = engine(config());
  e->userOrders[1] = openOrder(1, "x", 500, 0);
  // Simulator id 77 stands for user order 1. Results carry only the simulator's id, and without
  // this link they cannot be booked, as id 78 shows.
  e->simulatorOrderIds.assign(77, 1);
  EXPECT_EQ(e->getUserOrderId(result(77, 0, 0, 0)), 1);
  EXPECT_EQ(failure([&] { e->getUserOrderId(result(78, 0, 0, 0)); }),
            "[PLUGIN::BACKTEST] cannot find simulator order id 78.");
  e->getUserOrder(result(77, 0, 100, 10.0), 1);
  // Results add up on the order: quantity 100 + 200 = 300, value 100 x 10 + 200 x 10.5 = 3100. The
  // returned pointer refers to the stored order, so the checks after the cancel read through it
  // again.
  UserOrderInfo* o = e->getUserOrder(result(77, 0, 200, 10.5), 1);
  EXPECT_EQ(o->tradeQty, 300);
  EXPECT_DOUBLE_EQ(o->tradeValue, 3100);
  // A cancel reports the cancelled rest; it is not traded.
  e->getUserOrder(result(77, 2, 400, 0), 1);
  // The cancelled quantity is taken from the result as reported and not worked out from the order,
  // where 500 - 300 would give 200.
  EXPECT_DOUBLE_EQ(o->cancelledQty, 400);
  EXPECT_EQ(o->tradeQty, 300);
  EXPECT_EQ(o->status, 2);
  EXPECT_EQ(failure([&] { e->getUserOrder(result(77, 3, 1, 1), 1); }), "[PLUGIN::BACKTEST] wrong trade order state 3.");
  // A result with status -2 for an order that is not in the books gives a null pointer, which a
  // caller has to expect; with status 1 the same missing id is an error.
  EXPECT_EQ(e->getUserOrder(result(77, -2, 0, 0), 9), nullptr);
  EXPECT_EQ(failure([&] { e->getUserOrder(result(77, 1, 0, 0), 9); }),
            "[PLUGIN::BACKTEST] cannot find the user order info of id 9.");
  // Futures values carry the contract coefficient (10 on the test engine).
  BacktestConfig futures = config();
  futures.strategyGroup = FUTURES_GROUP;
  auto f = engine(futures);
  f->userOrders[1] = openOrder(1, "", 5, 0);
  // 5 contracts x 100 x coefficient 10 = 5000.
  EXPECT_DOUBLE_EQ(f->getUserOrder(result(1, 1, 5, 100.0), 1)->tradeValue, 5000);
}

// Rows of a later batch refill the cells of booked rows: every value is the new row's,
// nulls included, whether the column is a plain vector or not, and a value of a type
// kept as a one-value vector (BOOL) reads back as it was written.
TEST_F(BacktestUserOrders, BookedResultRowsAreRefilledByLaterBatches) {
  auto column = [](int type, std::vector<ConstantPtr> values) {
    VectorPtr v = Util::createVector(type, 0, 2);
    for (const ConstantPtr& x : values) v->append(x);
    return ConstantPtr(v);
  };
  // One result row as five columns of one value each. The BOOL is id % 2, so rows 1, 2 and 3
  // alternate between true and false, and a cell left from the previous row would be noticed.
  auto batch = [&](long long id, const char* symbol, double price, bool nullPrice) {
    ConstantPtr p = nullPrice ? Util::createNullConstant(DT_DOUBLE) : Util::createDouble(price);
    return std::vector<ConstantPtr>{column(DT_LONG, {Util::createLong(id)}),
                                    column(DT_STRING, {Util::createString(symbol)}), column(DT_DOUBLE, {p}),
                                    column(DT_BOOL, {Util::createBool(id % 2)}),
                                    // a vector that is not a plain one: one value repeated
                                    Util::createRepeatingVector(Util::createInt(static_cast<int>(id)), 1)};
  };
  // Without spares the row is built from new cells; it then serves as the spare for the next
  // batch.
  std::vector<SimulatorResultRow> spares = BacktestEngine::splitMatchResultRows(batch(1, "A", 10.5, false));
  ASSERT_EQ(spares.size(), 1u);
  std::vector<SimulatorResultRow> rows = BacktestEngine::splitMatchResultRows(batch(2, "BB", 0, true), &spares);
  ASSERT_EQ(rows.size(), 1u);
  // The spare row was moved into the result, not copied, so the caller's list is empty afterwards.
  EXPECT_TRUE(spares.empty());
  const SimulatorResultRow& row = rows[0];
  EXPECT_EQ(row[0].getLong(), 2);
  EXPECT_EQ(row[1].getString(), "BB");
  EXPECT_TRUE(row[2].isNull());
  ConstantPtr nullPrice = row[2].toConstant();
  EXPECT_TRUE(nullPrice->isNull(0));
  // The null must survive as a flag on the constant too, since code that asks hasNull() first
  // would otherwise treat the value as a number.
  EXPECT_TRUE(nullPrice->hasNull());
  EXPECT_EQ(row[3].type(), DT_BOOL);
  EXPECT_EQ(row[3].getInt(), 0);
  EXPECT_EQ(row[4].getInt(), 2);
  EXPECT_EQ(row[4].getLong(), 2);  // read as a one-value INT vector answers it
  // The refilled null cell takes a value again.
  spares = std::move(rows);
  rows = BacktestEngine::splitMatchResultRows(batch(3, "C", 9.25, false), &spares);
  EXPECT_DOUBLE_EQ(rows[0][2].getDouble(), 9.25);
  EXPECT_FALSE(rows[0][2].isNull());
  // The same cell held a null in the row before. Refilling has to clear the flag along with the
  // value, or 9.25 would still be reported as possibly null.
  EXPECT_FALSE(rows[0][2].toConstant()->hasNull());
  EXPECT_EQ(rows[0][1].getString(), "C");
  EXPECT_EQ(rows[0][3].getInt(), 1);
}

TEST_F(BacktestUserOrders, ASimulatorAnsweringTwoIdsForOneOrderIsFatal) {
  auto e = engine(config(), true);
  // No bar has been appended, so the prices an order is checked against are set by hand. Limits of
  // 0 mean no limit, which lets the order pass on to the simulator.
  e->updateLastPrice("000001.XSHE", 10, false);
  e->upLimitPrices["000001.XSHE"] = 0;
  e->downLimitPrices["000001.XSHE"] = 0;
  e->lowPrices["000001.XSHE"] = 10;
  // A user-order table of two rows makes the simulator answer two ids.
  e->userOrderTable = Util::createTable(stockMatchOrderColumnNames, stockMatchOrderColumnTypes, 2, 2);
  EXPECT_EQ(failure([&] { e->submitUserOrder(heap(), "", stockOrders(1, ts("2024.01.02T09:31:00.000"), 9.0), 0, ""); }),
            "[PLUGIN::BACKTEST] Fatal Error Occurs! submit Order size != ids size.");
  // The message had one row and two ids came back, so no id can be matched to the order; it must
  // not stay in the books after the error.
  EXPECT_TRUE(e->userOrders.empty());
}

TEST_F(BacktestUserOrders, TakeProfitAndStopLossOrdersFireOnce) {
  BacktestConfig c = config();
  c.enableAlgoOrder = true;
  auto e = engine(c);
  // Bought 300 of 500, with the stop loss at 9 below the market and the take profit at 11 above
  // it.
  UserOrderInfo longMother = openOrder(1, "", 500, 300);
  longMother.symbol = "A";
  longMother.stopPrice = 9;
  longMother.takeProfitPrice = 11;
  longMother.slippage = 0.1;
  longMother.algoOrderType = 5;
  UserOrderInfo shortMother = longMother;
  // The short mother is a copy with the two prices swapped, because its loss lies above the market
  // and its profit below.
  shortMother.orderId = 2;
  shortMother.direction = 2;
  shortMother.stopPrice = 11;
  shortMother.takeProfitPrice = 9;
  shortMother.algoOrderType = 6;
  // Ids 1 and 2 belong to the mothers and were set by hand, so the counter is moved to 3 to keep
  // the children's ids from colliding with them.
  e->nextUserOrderId = 3;
  for (UserOrderInfo* m : {&longMother, &shortMother}) {
    e->userOrders[m->orderId] = *m;
    e->pendingAlgoOrders["A"].push_back({m->orderId, "A", "XSHE", m->algoOrderType, 0, m->direction, 0});
  }
  // 10 lies strictly between 9 and 11, so neither mother fires and both stay pending.
  e->triggerAlgoOrders(heap(), "A", 100, 10.0);
  EXPECT_TRUE(e->children.empty());
  EXPECT_TRUE(e->algoOrdersToCancel.empty());
  // 11 is the long mother's take profit and the short one's stop loss.
  e->triggerAlgoOrders(heap(), "A", 200, 11.0);
  ASSERT_EQ(e->children.size(), 2u);
  const UserOrderInfo& child = e->children[0];
  EXPECT_EQ(child.direction, 3);
  EXPECT_EQ(child.orderQty, 300);  // what the mother traded of its 500
  // Slippage moves the child's price against the trader: the sale closing the long goes out at 11
  // - 0.1 = 10.9, the purchase closing the short at 11 + 0.1 = 11.1.
  EXPECT_DOUBLE_EQ(child.price, 10.9);
  EXPECT_EQ(child.orderType, 5);
  EXPECT_EQ(child.orderId, 3);
  EXPECT_EQ(child.motherOrderId, 1);
  EXPECT_EQ(e->children[1].direction, 4);
  EXPECT_DOUBLE_EQ(e->children[1].price, 11.1);
  EXPECT_EQ(e->children[1].orderType, 0);
  // Both mothers are queued for cancelling once their child exists, and their pending entries are
  // gone, so a later price of 11 cannot fire them again.
  EXPECT_EQ(e->algoOrdersToCancel, (std::vector<long long>{1, 2}));
  // The symbol's key is erased with its last entry, not left with an empty list.
  EXPECT_FALSE(e->pendingAlgoOrders.contains("A"));
  // A mother cancelled by the user is dropped at the next pass without firing.
  e->userOrders[5] = longMother;
  // The copy still carries id 1 from the long mother, so its id must be brought in line with its
  // key.
  e->userOrders[5].orderId = 5;
  e->pendingAlgoOrders["A"].push_back({5, "A", "XSHE", 5, 0, 1, 0});
  e->cancelledAlgoOrders.insert(5);
  // A price of 20 is above the take profit of 11 and would fire this order; being listed in
  // cancelledAlgoOrders is what stops it.
  e->triggerAlgoOrders(heap(), "A", 300, 20.0);
  EXPECT_EQ(e->children.size(), 2u);
  EXPECT_FALSE(e->pendingAlgoOrders.contains("A"));
}

TEST_F(BacktestUserOrders, TwoSidedOrdersSplitIntoTwoChildren) {
  BacktestConfig futures = config();
  futures.strategyGroup = FUTURES_GROUP;
  auto e = engine(futures);
  // The mother has id 7, so the children take 8 and 9, the bid side first.
  e->nextUserOrderId = 8;
  UserOrderInfo mother = openOrder(7, "q", 0, 0);
  mother.algoOrderType = 8;
  mother.bidQty = 2;
  mother.bidPrice = 99;
  mother.bidOffsetFlag = 1;
  mother.askQty = 3;
  mother.askPrice = 101;
  mother.askOffsetFlag = 2;
  // Each side brings its own price, quantity and offset flag, which is why the mother's own
  // orderQty is 0.
  auto [bid, ask] = e->createAlgoChildOrders(mother);
  EXPECT_EQ(bid.orderId, 8);
  EXPECT_EQ(ask.orderId, 9);
  EXPECT_EQ(bid.direction, 1);
  EXPECT_EQ(ask.direction, 2);
  EXPECT_EQ(ask.orderQty, 3);
  EXPECT_EQ(bid.motherOrderId, 7);
  EXPECT_EQ(ask.motherAlgoType, 8);
  // The test did not put the mother into userOrders; the call files it under its id, together with
  // the ids of both children.
  EXPECT_EQ(e->userOrders.at(7).bidOrderId, 8);
  EXPECT_EQ(e->userOrders.at(7).askOrderId, 9);
}

TEST_F(BacktestUserOrders, TheDayEndReportsOpenOrdersAndForgetsThem) {
  BacktestConfig c = config();
  c.outputSeqNum = true;
  auto e = engine(c);
  e->userOrders[4] = openOrder(4, "a", 500, 200);
  e->userOrders[5] = openOrder(5, "b", 300, 0);
  e->simulatorOrderIds.assign(1, 4);
  e->nextSeqNum = 7;
  e->nextUserOrderId = 6;
  e->lastQuotationTime = ts("2024.01.02T14:59:00.000");
  // Each open order gets one closing row, numbered on from nextSeqNum, before the books are
  // emptied. The numbers are 7 and 8, and the counter then goes back to 1.
  e->clearDailyOrders();
  TablePtr details = e->tradeDetails.table();
  ASSERT_EQ(details->size(), 2);
  EXPECT_EQ(details->getColumn("orderStatus")->getString(), "[-3,-3]");
  // In a row with status -3 the tradeQty column holds the part left open, not what was traded: 500
  // - 200 = 300 for the first order and 300 - 0 for the second.
  EXPECT_EQ(details->getColumn("tradeQty")->getString(), "[300,300]");
  EXPECT_EQ(details->getColumn("seqNum")->getString(), "[7,8]");
  EXPECT_EQ(details->getColumn("label")->getString(), "[a,b]");
  EXPECT_EQ(details->getColumn("tradeTime")->getLong(0), ts("2024.01.02T14:59:00.000"));
  EXPECT_EQ(e->nextSeqNum, 1);
  EXPECT_TRUE(e->userOrders.empty());
  EXPECT_TRUE(e->simulatorOrderIds.empty());
  // Order ids are not reset with the day, so an id stays unique over the whole run, unlike the
  // sequence numbers.
  EXPECT_EQ(e->nextUserOrderId, 6);

  // Once the strategy settles days itself, the automatic day ends leave the orders alone.
  e->manualSettlement = true;
  e->beforeTradingDone = true;
  EXPECT_TRUE(e->resetMatchEngine(heap(), false));
  // The reset still answers true and clears the before-trading flag, so the next day can run that
  // step again.
  EXPECT_FALSE(e->beforeTradingDone);
  // Settling clears the books, and while trade results are being handled those books are in use.
  // The flag makes the call fail there, and the test lowers it again to reach the next rule.
  e->processingMatchResults = true;
  EXPECT_EQ(failure([&] { e->triggerDailySettlement(heap()); }),
            "[PLUGIN::BACKTEST] Not support to invoke triggerDailySettlement when handling trade orders.");
  e->processingMatchResults = false;
  EXPECT_EQ(failure([&] { e->triggerDailySettlement(heap()); }),
            "[PLUGIN::BACKTEST] Not support to invoke triggerDailySettlement when isBacktestMode is true.");
}

TEST_F(BacktestUserOrders, OpenOrdersInEveryForm) {
  auto e = engine(config());
  // Empty symbol, id list and label stand for no filter at all, so an empty answer here means
  // there are no orders.
  EXPECT_EQ(e->collectOpenOrders("", {}, "", 0)->size(), 0);
  TablePtr none = e->buildOpenOrderResult("", {}, "");
  EXPECT_EQ(none->size(), 0);
  // The table has its eight columns even without rows, so a script can address them without
  // checking the size first.
  EXPECT_EQ(none->columns(), 8);
  TablePtr simulatorTable = Util::createTable(
      {"orderId", "timestamp", "symbol", "price", "totalQty", "openQty", "direction", "isMatching", "updateTime"},
      {DT_LONG, DT_TIMESTAMP, DT_STRING, DT_DOUBLE, DT_LONG, DT_LONG, DT_INT, DT_BOOL, DT_TIMESTAMP}, 0, 0);
  // The instance class has the nine simulator columns plus a label, which the simulator does not
  // know. isMatching is BOOL in the table and INT in the class.
  std::vector<Field> fields = {{"orderId", DT_LONG, 0},   {"timestamp", DT_TIMESTAMP, 0}, {"symbol", DT_STRING, 0},
                               {"price", DT_DOUBLE, 0},   {"totalQty", DT_LONG, 0},       {"openQty", DT_LONG, 0},
                               {"direction", DT_INT, 0},  {"isMatching", DT_INT, 0},      {"updateTime", DT_TIMESTAMP, 0},
                               {"label", DT_STRING, 0}};
  OstrelClassPtr openOrderClass = createJitClass(fields, "openOrder");
  EXPECT_EQ(e->buildQueuedOpenOrderInstances(simulatorTable, openOrderClass)->size(), 0);

  e->userOrders[1] = openOrder(1, "a", 100, 100, std::numeric_limits<double>::quiet_NaN());
  e->userOrders[2] = openOrder(2, "b", 100, 30);
  e->userOrders[3] = openOrder(3, "a", 100, 0);
  e->userOrders[3].algoOrderType = 8;  // a two-sided mother is never listed
  // Order 3 is two-sided and 9 does not exist, so both drop out. The rest come in the order asked
  // for, and the repeated 2 is listed twice: 2, 1, 2.
  VectorPtr listed = e->collectOpenOrders("", {3, 2, 1, 2, 9}, "", 4);
  ASSERT_EQ(listed->size(), 3);
  DictionaryPtr first = listed->get(0).as<Dictionary>();
  EXPECT_EQ(lookupKey(first, "orderId")->getLong(), 2);
  // 100 ordered less 30 traded leaves 70.
  EXPECT_EQ(lookupKey(first, "openQty")->getLong(), 70);
  // The NaN price of order 1 is handed out as a null. The order is fully traded but still in the
  // books, so it is listed with an open quantity of 0.
  EXPECT_TRUE(lookupKey(listed->get(1).as<Dictionary>(), "price")->isNull());
  EXPECT_EQ(lookupKey(listed->get(1).as<Dictionary>(), "openQty")->getLong(), 0);
  TablePtr byLabel = e->buildOpenOrderResult("", {}, "a");
  // Orders 1 and 3 both carry the label a; the two-sided order 3 is left out here as well.
  ASSERT_EQ(byLabel->size(), 1);
  EXPECT_TRUE(std::isnan(byLabel->getColumn("price")->getDouble(0)) || byLabel->getColumn("price")->isNull(0));
  EXPECT_EQ(e->buildOpenOrderResult("", {}, "nobody")->size(), 0);
}

// ---- a script strategy trading through the stock bar simulator ---------------------------------------

class BacktestTradingStrategy : public EngineCoreTest {
 protected:
  // The function has to be registered before a test parses its script, so that the script can
  // resolve BacktestTest::submitOrder. It takes three or four arguments, the type being the
  // optional one.
  void SetUp() override {
    FunctionRegistry::instance().addToModule(
        "BacktestTest",
        FunctionDefPtr(new SystemFunction("submitOrder", submitOrder, 3, 4, {"engine", "msg", "label", "type"},
                                          FunctionFlags())));
  }
  // The registry and submitTarget outlive the test while its engine does not, so both are cleaned
  // up and no later script can reach a destroyed engine.
  void TearDown() override {
    FunctionRegistry::instance().remove("BacktestTest::submitOrder");
    submitTarget = nullptr;
  }
};

TEST_F(BacktestTradingStrategy, OrdersAreNumberedFilledReportedAndClosedAtTheDayEnd) {
  BacktestConfig c = config();
  c.outputSeqNum = true;
  auto e = engine(c, true);
  submitTarget = e.get();
  e->context->set(str("log"), str(""));
  // The handlers read log and sent before writing them, so both need a value first. Zero is below
  // the day number of the first bar, which makes the script send its orders on that bar.
  e->context->set(str("sent"), Util::createInt(0));
  // On the first bar of each day: a buy that fills at the next bar (low 9.8) and one far
  // below the market that stays open.
  attach(*e,
         script("def (mutable ctx, msg, ind) { if (ctx[\"sent\"] < date(ctx[\"tradeTime\"])) { "
                "ctx[\"sent\"] = date(ctx[\"tradeTime\"]); "
                "BacktestTest::submitOrder(ctx[\"engine\"], (\"000001.XSHE\", ctx[\"tradeTime\"], 5, 9.9, 100, 1), \"fill\"); "
                "BacktestTest::submitOrder(ctx[\"engine\"], (\"000001.XSHE\", ctx[\"tradeTime\"], 5, 5.0, 200, 1), \"rest\") } }"),
         FunctionDefPtr(), FunctionDefPtr(), FunctionDefPtr(), FunctionDefPtr(),
         script("def (mutable ctx, msg) { ctx[\"log\"] = ctx[\"log\"] + \"order\" + string(msg[0][\"orderId\"]) + \":\" + "
                "string(msg[0][\"status\"]) + \";\" }"),
         script("def (mutable ctx, msg) { for (t in msg) { ctx[\"log\"] = ctx[\"log\"] + \"trade\" + "
                "string(t[\"orderId\"]) + \":\" + string(t[\"tradeQty\"]) + \"@\" + string(t[\"tradePrice\"]) + \";\" } }"));
  e->appendQuotationMsg(heap(), bars({{"000001.XSHE", ts("2024.01.02T09:31:00.000"), 10.0},
                                      {"000001.XSHE", ts("2024.01.02T09:32:00.000"), 9.8},
                                      {"000001.XSHE", ts("2024.01.02T09:33:00.000"), 10.0},
                                      {"000001.XSHE", ts("2024.01.03T09:31:00.000"), 10.0},
                                      {"000001.XSHE", ts("2024.01.03T09:32:00.000"), 10.0}}));
  // The buy at 9.9 fills at its own limit once the price is at 9.8, and the order callback runs
  // before the trade callback. Nothing follows on the second day because its bars stay at 10.
  EXPECT_EQ(logOf(*e), "order1:1;trade1:100@9.9;");
  TablePtr details = e->tradeDetails.table();
  // The fill, then at the day end the open order with status -3; sequence numbers restart
  // with the day, order ids go on.
  EXPECT_EQ(details->getColumn("orderId")->getString(), "[1,2]");
  EXPECT_EQ(details->getColumn("orderStatus")->getString(), "[1,-3]");
  // The closing row of the open order takes the next sequence number after the fill, still
  // counting within the first day.
  EXPECT_EQ(details->getColumn("seqNum")->getString(), "[1,2]");
  EXPECT_EQ(details->getColumn("label")->getString(), "[fill,rest]");
  EXPECT_EQ(e->nextSeqNum, 1);
  // These are the two orders of the second day, 3 and 4. No bar of a third day has come to close
  // that day, so they are still open.
  ASSERT_EQ(e->userOrders.size(), 2u);
  EXPECT_EQ(e->userOrders.begin()->first, 3);
  EXPECT_EQ(e->userOrders.begin()->second.tradeQty, 0);
}

TEST_F(BacktestTradingStrategy, CancelsAreReportedAsTheSimulatorAnswers) {
  auto e = engine(config(), true);
  e->context->set(str("log"), str(""));
  attach(*e, script("def (mutable ctx, msg, ind) { }"), FunctionDefPtr(), FunctionDefPtr(), FunctionDefPtr(),
         FunctionDefPtr(),
         script("def (mutable ctx, msg) { ctx[\"log\"] = ctx[\"log\"] + \"order\" + string(msg[0][\"orderId\"]) + \":\" + "
                "string(msg[0][\"status\"]) + \";\" }"));
  // The market at 10: orders at 5 rest in the simulator.
  e->appendQuotationMsg(heap(), bars({{"000001.XSHE", ts("2024.01.02T09:31:00.000"), 10.0}}));
  long long time = ts("2024.01.02T09:31:00.000");
  // Ids follow the submissions: 1 and 2 carry the label a, 3 the label b.
  e->submitUserOrder(heap(), "a", stockOrders(2, time, 5.0), 0, "");
  e->submitUserOrder(heap(), "b", stockOrders(1, time, 5.0), 0, "");
  ASSERT_EQ(e->userOrders.size(), 3u);
  // Orders wait for the next bar before they rest in the simulator's book; a cancel sent
  // in the moment of its order reaches it while it waits.
  e->cancelOrder(heap(), "", {1}, "");
  // Status 2 is the cancel. It reaches the strategy's callback before cancelOrder returns, without
  // another bar having to arrive.
  EXPECT_EQ(logOf(*e), "order1:2;");
  EXPECT_EQ(e->userOrders.size(), 2u);
  e->context->set(str("log"), str(""));
  // This bar moves orders 2 and 3 into the simulator's book, so the cancels below meet resting
  // orders instead of waiting ones. At a price of 10 neither of them fills at 5.
  e->appendQuotationMsg(heap(), bars({{"000001.XSHE", ts("2024.01.02T09:32:00.000"), 10.0}}));
  // Ids of no open order change nothing.
  e->cancelOrder(heap(), "", {42}, "");
  EXPECT_EQ(e->userOrders.size(), 2u);
  // The cancels' results arrive outside an order insertion and are booked at once.
  e->cancelOrder(heap(), "", {}, "a");
  // An empty id list with a label cancels the open orders of that label. Order 1 is already gone,
  // so only 2 is reported.
  EXPECT_EQ(logOf(*e), "order2:2;");
  ASSERT_EQ(e->userOrders.size(), 1u);
  EXPECT_EQ(e->userOrders.begin()->second.label, "b");
  // Cancelled orders leave userOrders but are kept in retiredOrders, here 1 and 2.
  EXPECT_EQ(e->retiredOrders.size(), 2u);
  // An id, alone or among others, cancels its order only when its label and symbol match.
  e->context->set(str("log"), str(""));
  // Order 3 has the label b and the symbol 000001.XSHE, so each of these three calls misses it on
  // one filter.
  e->cancelOrder(heap(), "", {3}, "a");
  e->cancelOrder(heap(), "000002.XSHE", {3}, "");
  e->cancelOrder(heap(), "000002.XSHE", {42, 3}, "");
  EXPECT_EQ(logOf(*e), "");
  EXPECT_EQ(e->userOrders.size(), 1u);
  // Now both filters match. The unknown id 42 in the same list neither raises nor keeps order 3
  // from being cancelled.
  e->cancelOrder(heap(), "000001.XSHE", {42, 3}, "b");
  EXPECT_EQ(logOf(*e), "order3:2;");
  EXPECT_TRUE(e->userOrders.empty());
}

}  // namespace vlm::BacktestPlugin::flow_test
