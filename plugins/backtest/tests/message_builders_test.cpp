// onOrder and onTrade messages, in dictionary and compiled form, and their delivery.
#include <gtest/gtest.h>

#include <set>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/match_result_batch.h"
#include "plugins/backtest/common/message_builders.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::message_builders_test {

using namespace backtest_test;

// createdByBacktester decides the delivery form: true hands the strategy bare dictionaries, false
// hands it lists.
BacktestConfig configOf(int group, bool createdByBacktester) {
  BacktestConfig c;
  c.strategyGroup = group;
  c.createdByBacktester = createdByBacktester;
  return c;
}

// An order with 100 shares already filled for 950; tests change copies of it, so each starts from
// the same state.
UserOrderInfo stockOrder() {
  long long ids = 1;
  UserOrderInfo o(ids, "600000.XSHG", 1000, 5, 300, 9.5, 1, "entry", "");
  o.tradeQty = 100;
  o.tradeValue = 950;
  o.updateTime = 2000;
  return o;
}

// Reads the value as text, so one helper serves keys of different types; the message has to be a
// dictionary, not the list form.
std::string field(const ConstantPtr& message, const char* key) {
  return lookupKey(message.as<Dictionary>(), key)->getString();
}

TEST(BacktestOrderMessages, DictionaryMessagesFollowTheOrder) {
  OrderMessageBuilder builder(configOf(STOCK_GROUP, true));
  auto onOrder = recorder("onOrder");
  // The flag tells the builder whether the callback is to be run in compiled form; here it is a
  // plain recorder that stores the arguments of its calls.
  builder.setCallback(onOrder, false);
  UserOrderMap algoOrders;
  ConstantPtr context = dict({});
  UserOrderInfo order = stockOrder();
  builder.buildMessage(nullptr, order, context, algoOrders);
  ASSERT_EQ(onOrder->calls.size(), 1u);
  EXPECT_EQ(onOrder->calls[0][0].get(), context.get());
  ConstantPtr message = onOrder->calls[0][1];
  ASSERT_TRUE(message->isDictionary());
  // The key order is pinned too, since it is visible to strategies that walk the message.
  EXPECT_EQ(message->keys()->getString(),
            "[orderId,symbol,timestamp,qty,price,status,direction,tradeQty,tradeValue,label,updateTime]");
  EXPECT_EQ(field(message, "tradeQty"), "100");
  EXPECT_EQ(field(message, "label"), "entry");

  // A cancelled order reports its cancelled quantity, truncated, and no traded value.
  order.status = 2;
  order.cancelledQty = 199.9;
  // The recorder still holds the first message, and this call overwrites that same dictionary. The
  // first order's values therefore had to be checked before this point.
  builder.buildMessage(nullptr, order, context, algoOrders);
  EXPECT_EQ(field(onOrder->calls[1][1], "tradeQty"), "199");
  EXPECT_EQ(field(onOrder->calls[1][1], "tradeValue"), "0");
  // The dictionary is rewritten in place.
  EXPECT_EQ(onOrder->calls[0][1].get(), onOrder->calls[1][1].get());
}

TEST(BacktestOrderMessages, FormsByGroupAndSettings) {
  // Engines of createBacktestEngine hand over a list of one dictionary.
  OrderMessageBuilder listing(configOf(STOCK_GROUP, false));
  ConstantPtr list = listing.buildOrderMessage(stockOrder());
  ASSERT_TRUE(list->isVector());
  EXPECT_EQ(list->size(), 1);
  EXPECT_TRUE(list->get(0)->isDictionary());

  BacktestConfig futures = configOf(FUTURES_GROUP, true);
  // Each of the two settings adds a key at the end of the message, after the futures group's
  // symbolSource.
  futures.outputSeqNum = futures.outputTradeSeqNum = true;
  OrderMessageBuilder futuresBuilder(futures);
  const std::vector<std::string>& futuresKeys = futuresBuilder.keyNames();
  std::vector<std::string> tail(futuresKeys.end() - 3, futuresKeys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"symbolSource", "seqNum", "tradeSeqNum"}));
  BacktestConfig sub = configOf(STOCK_GROUP, true);
  sub.multiAssetSubEngine = sub.outputSeqNum = true;
  // Second from the end, so one more key follows the account when a sequence number is also
  // requested.
  EXPECT_EQ(OrderMessageBuilder(sub).keyNames().end()[-2], "account");

  OrderMessageBuilder bonds(configOf(BOND_GROUP, true));
  long long ids = 1;
  UserOrderInfo bond(ids, "B1", 1000, 1, 0, 0, 3, "", "");
  bond.status = 2;
  bond.cancelledQty = 50.7;
  // A cancel on a two-sided order belongs to one side: with false, 50.7 is cut to 50 and reported
  // as the ask volume, while the bid volume is 0. The bid's traded value of 10 is reported as 0 as
  // well.
  bond.cancelledOnBid = false;
  bond.bidTradeValue = 10;
  ConstantPtr message = bonds.buildOrderMessage(bond);
  EXPECT_EQ(field(message, "bidTotalVolume"), "0");
  EXPECT_EQ(field(message, "askTotalVolume"), "50");
  EXPECT_EQ(field(message, "bidTradeValue"), "0");
  EXPECT_EQ(bonds.keyNames().size(), 15u);
}

TEST(BacktestOrderMessages, SideOrdersReportTheirAlgorithmOrder) {
  // The ask side's status, then an event of the bid side: the combined status.
  struct Case {
    const char* what;
    int askStatus, bidEvent, before, want;
  };
  const Case cases[] = {
      {"bid filled, ask open", 4, 1, 4, 0},  {"both cancelled", 2, 2, 0, 2},
      {"filled and cancelled", 1, 2, 0, 1},  {"rejected and cancelled", -1, 2, 0, -1},
      {"a refused cancel", 1, -2, 0, -2},    {"cancelled while the other side is open", 4, 2, 4, 4},
  };
  for (const Case& c : cases) {
    UserOrderInfo algo;
    algo.status = c.before;
    // The ask status is in place before the event, because the combined status is worked out from
    // both sides when the event arrives.
    algo.askOrderStatus = c.askStatus;
    UserOrderInfo event;
    event.direction = 3;  // 1 and 3 are bid-side directions
    event.status = c.bidEvent;
    event.cancelledQty = 10.9;
    event.tradeQty = 5;
    // A refused cancel shows through as -2 whatever the other side did. With both sides finished,
    // a fill wins over a cancel (1 with 2 gives 1), and so does a rejection (-1 with 2 gives -1).
    // A fill beside an open side gives 0, but a cancel beside an open side keeps 4.
    algo.updateBilateralOrderStatus(event);
    EXPECT_EQ(algo.status, c.want) << c.what;
    EXPECT_EQ(algo.bidOrderStatus, c.bidEvent) << c.what;
    // A cancel takes its quantity from cancelledQty, 10.9 cut to 10; the other events take
    // tradeQty, which is 5.
    EXPECT_EQ(algo.bidTradeQty, c.bidEvent == 2 ? 10 : 5) << c.what;
  }

  BacktestConfig config = configOf(OPTION_GROUP, true);
  config.enableAlgoOrder = true;
  OrderMessageBuilder builder(config);
  auto onOrder = recorder("onOrder");
  builder.setCallback(onOrder, false);
  UserOrderMap algoOrders;
  UserOrderInfo algo;
  algo.orderId = 40;
  algo.bidQty = 10;
  algo.askQty = 20;
  // The map key is the order id that a side order names in motherOrderId.
  algoOrders.emplace(40, algo);
  UserOrderInfo bidSide;
  bidSide.orderId = 41;
  bidSide.motherOrderId = 40;
  bidSide.motherAlgoType = 8;
  bidSide.direction = 1;
  bidSide.status = 2;
  bidSide.cancelledQty = 4;
  bidSide.seqNum = 9;
  // The side order is not reported itself. The builder finds order 40 in the map, writes the bid's
  // event into it and sends the state of that order.
  builder.buildMessage(nullptr, bidSide, dict({}), algoOrders);
  ConstantPtr message = onOrder->calls.at(0)[1];
  EXPECT_EQ(field(message, "orderId"), "40");
  EXPECT_EQ(field(message, "bidOrderStatus"), "2");
  // The cancelled 4 is reported as the bid's trade volume, in the same way as for a plain
  // cancelled order.
  EXPECT_EQ(field(message, "bidTradeVolume"), "4");
  EXPECT_EQ(field(message, "bidVolumeRemain"), "0");  // a cancelled side has nothing left
  // The ask side had no event, so its full 20 is still open.
  EXPECT_EQ(field(message, "askVolumeRemain"), "20");
  // The event's sequence number is stored in the mapped order itself, so the map is changed by
  // building a message.
  EXPECT_EQ(algoOrders.at(40).seqNum, 9);
  EXPECT_FALSE(lookupKey(message.as<Dictionary>(), "symbol")->getType() == DT_STRING);

  // No order 77 is in the map. The lookup fails before delivery, which is why the recorder still
  // counts a single call.
  bidSide.motherOrderId = 77;
  EXPECT_EQ(failure([&] { builder.buildMessage(nullptr, bidSide, dict({}), algoOrders); }),
            "[PLUGIN::BACKTEST] Can't get mother order info, order id is 77");
  EXPECT_EQ(onOrder->calls.size(), 1u);
}

// Nothing is asserted on a result: the test passes when none of these calls throws or dereferences
// the missing function.
TEST(BacktestOrderMessages, AbsentCallbacksAreNotCalled) {
  OrderMessageBuilder builder(configOf(STOCK_GROUP, true));
  UserOrderMap algoOrders;
  builder.setCallback(FunctionDefPtr(), false);
  builder.buildMessage(nullptr, stockOrder(), dict({}), algoOrders);
  // An empty function object counts as absent just like a null pointer.
  builder.setCallback(FunctionDefPtr(new JITEmptyFunctionDef()), false);
  builder.buildMessage(nullptr, stockOrder(), dict({}), algoOrders);
  TradeMessageBuilder trades(configOf(STOCK_GROUP, true));
  trades.setCallback(FunctionDefPtr(), false);
  trades.callOnTrade(nullptr, dict({}), dict({}));
}

TEST(BacktestTradeMessages, DictionariesAndDelivery) {
  UserOrderMap algoOrders;
  UserOrderInfo order = stockOrder();
  // Both delivery forms get the same two trades, so the differences below come from the setting
  // alone.
  for (bool createdByBacktester : {true, false}) {
    TradeMessageBuilder builder(configOf(STOCK_GROUP, createdByBacktester));
    auto onTrade = recorder("onTrade");
    builder.setCallback(onTrade, false);
    // The order price 9.5 and the trade price 9.4 are separate arguments; the traded value uses
    // the latter, 9.4 x 100 = 940.
    DictionaryPtr first = builder.buildTradeMessageDict(order, 9.5, 3000, 9.4, 100, 1.5, 1, LONG_NULL, algoOrders, 0);
    DictionaryPtr second = builder.buildTradeMessageDict(order, 9.5, 3000, 9.3, 50, 1.5, 2, LONG_NULL, algoOrders, 0);
    // The first dictionary is still held here, so the second trade must not be written into it.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->keys()->getString(),
              "[orderId,symbol,tradePrice,tradeQty,tradeValue,totalFee,totalVolume,totalValue,direction,tradeTime,"
              "orderPrice,label]");
    EXPECT_DOUBLE_EQ(lookupKey(first, "tradeValue")->getDouble(), 940);
    VectorPtr batch = Util::createVector(DT_ANY, 0, 2);
    builder.callOnTradeList(nullptr, batch, dict({}));
    EXPECT_TRUE(onTrade->calls.empty());  // an empty batch calls nothing
    batch->append(first);
    batch->append(second);
    builder.callOnTradeList(nullptr, batch, dict({}));
    // One call for each trade in the first form, but a single call with the batch itself in the
    // second.
    if (createdByBacktester) {
      ASSERT_EQ(onTrade->calls.size(), 2u);
      EXPECT_EQ(onTrade->calls[1][1].get(), second.get());
    } else {
      ASSERT_EQ(onTrade->calls.size(), 1u);
      EXPECT_EQ(onTrade->calls[0][1].get(), batch.get());
    }
    builder.callOnTrade(nullptr, dict({}), first);
    ConstantPtr single = onTrade->calls.back()[1];
    // A lone trade follows the same rule: without createdByBacktester it does not arrive as a bare
    // dictionary.
    EXPECT_EQ(single->isDictionary(), createdByBacktester);
  }

  BacktestConfig bond = configOf(BOND_GROUP, true);
  bond.outputSeqNum = true;
  DictionaryPtr bondTrade = TradeMessageBuilder(bond).buildTradeMessageDict(order, 100, 3000, 99.5, 10, 0, 5, LONG_NULL,
                                                                           algoOrders, 2);
  // The direction comes from the last argument, 2.
  EXPECT_EQ(lookupKey(bondTrade, "direction")->getInt(), 2);
  EXPECT_EQ(lookupKey(bondTrade, "seqNum")->getLong(), 5);
  // The twelve keys of a stock trade do not suffice here: bond messages add bid and ask totals,
  // and outputSeqNum adds the sequence number.
  EXPECT_EQ(bondTrade->size(), 15);
  EXPECT_EQ(lookupKey(bondTrade, "bidTotalQty")->getType(), DT_LONG);

  // A trade too large for a double value reports the DOUBLE null.
  DictionaryPtr huge = TradeMessageBuilder(configOf(STOCK_GROUP, true))
                           .buildTradeMessageDict(order, 1, 1, 1e300, 1000000000, 0, 0, 0, algoOrders, 0);
  // 1e300 x 1000000000 is 1e309, beyond the largest double of about 1.8e308; the strategy sees a
  // null instead of infinity.
  EXPECT_TRUE(lookupKey(huge, "tradeValue")->isNull());
}

// A trade dictionary is rewritten for a later trade only once no one holds it, and then
// reports every key of that trade even where a strategy replaced or removed one.
TEST(BacktestTradeMessages, DictionariesAreRewrittenOnceReleased) {
  UserOrderMap algoOrders;
  UserOrderInfo first = stockOrder(), second = stockOrder();
  second.symbol = "000001.XSHE";
  second.label = "exit";
  TradeMessageBuilder builder(configOf(STOCK_GROUP, true));
  // Fixes the arguments that do not matter here, so that order and quantity alone tell the trades
  // apart.
  auto trade = [&](const UserOrderInfo& order, long long qty) {
    return builder.buildTradeMessageDict(order, 9.5, 3000, 9.4, qty, 1.5, 0, LONG_NULL, algoOrders, 0);
  };
  DictionaryPtr held = trade(first, 100);
  // A raw pointer adds no reference. It remembers the address for comparison without keeping the
  // dictionary from being reused.
  const Dictionary* heldAt = held.get();
  DictionaryPtr nested = trade(second, 50);  // delivered while the first is still held
  EXPECT_NE(nested.get(), heldAt);
  EXPECT_EQ(field(held, "tradeQty"), "100");
  EXPECT_EQ(field(held, "symbol"), "600000.XSHG");
  EXPECT_TRUE(held->isPooled());
  // The values are pooled along with their dictionary, so a rewrite has to look after both.
  EXPECT_TRUE(lookupKey(held, "tradeQty")->isPooled());
  // Both references must go before the next build, as a dictionary with an outside holder is not a
  // candidate for reuse.
  held = DictionaryPtr();
  nested = DictionaryPtr();

  DictionaryPtr reused = trade(first, 100);
  EXPECT_EQ(reused.get(), heldAt);
  // Three kinds of damage: a replaced value, a missing key, and a value whose type changes from
  // LONG to DOUBLE.
  reused->set(str("label"), str("mine"));
  reused->remove(str("symbol"));
  reused->set(str("tradeQty"), Util::createDouble(1.5));
  // Handing the dictionary back is what allows the next trade to take it in its damaged state.
  reused = DictionaryPtr();
  DictionaryPtr next = trade(second, 70);
  EXPECT_EQ(next.get(), heldAt);
  // The removed symbol is back and no key is left over from the earlier trade.
  EXPECT_EQ(next->size(), 12);
  EXPECT_EQ(field(next, "label"), "exit");
  EXPECT_EQ(field(next, "symbol"), "000001.XSHE");
  // Putting 70 into the strategy's DOUBLE would keep the wrong type, so the type is checked apart
  // from the value.
  EXPECT_EQ(lookupKey(next, "tradeQty")->getType(), DT_LONG);
  EXPECT_EQ(field(next, "tradeQty"), "70");
  // 9.4 x 70 = 658, so the value was computed anew for this trade.
  EXPECT_DOUBLE_EQ(lookupKey(next, "tradeValue")->getDouble(), 658);
}

// A batch holds all its trades until it is delivered, more of them than the builder keeps
// for reuse included: each reports its own trade.
TEST(BacktestTradeMessages, BatchesOfManyTradesKeepEachTrade) {
  UserOrderMap algoOrders;
  UserOrderInfo order = stockOrder();
  TradeMessageBuilder builder(configOf(STOCK_GROUP, false));
  // The batch vector dies at the end of each round, so the second round starts with dictionaries
  // released by the first.
  for (int round = 0; round < 2; ++round) {
    std::vector<DictionaryPtr> batch;
    // The quantity doubles as an identity: trade i reports i shares.
    for (int i = 1; i <= 1500; ++i)
      batch.push_back(builder.buildTradeMessageDict(order, 9.5, 3000, 9.4, i, 1.5, 0, LONG_NULL, algoOrders, 0));
    std::set<const Dictionary*> distinct;
    for (int i = 1; i <= 1500; ++i) {
      distinct.insert(batch[i - 1].get());
      // Checked after the whole batch is built, so a later trade written over an earlier one would
      // show up here.
      ASSERT_EQ(lookupKey(batch[i - 1], "tradeQty")->getLong(), i) << round;
    }
    EXPECT_EQ(distinct.size(), 1500u);
  }
}

TEST(BacktestTradeMessages, BatchesTakeTheirRows) {
  // The cells are read by position, so their order matters: after the order's own price and
  // quantity come the trade time, trade price and trade quantity.
  SimulatorResultRow row;
  for (const ConstantPtr& value :
       {Util::createLong(1), str("A"), Util::createInt(1), Util::createTemporal(DT_TIMESTAMP, 1000),
        Util::createDouble(9.5), Util::createLong(300), Util::createTemporal(DT_TIMESTAMP, 2000),
        Util::createDouble(9.4), Util::createLong(100), Util::createInt(0)})
    row.push_back(ResultCell::of(value));
  std::vector<SimulatorResultRow> rows = {row};
  MatchResultBatch batch(rows);
  // The batch takes the rows over instead of copying them, so the caller's vector is empty
  // afterwards.
  EXPECT_TRUE(rows.empty());
  ASSERT_EQ(batch.rows.size(), 1u);
  EXPECT_EQ(batch.tradeMessages->size(), 0);
  // The fee is not part of the row and is passed in. The traded value is worked out from the
  // cells, 9.4 x 100 = 940.
  batch.setCurrentTrade(stockOrder(), batch.rows[0], 2.5);
  EXPECT_EQ(batch.currentTrade.orderPrice, 9.5);
  EXPECT_EQ(batch.currentTrade.tradeTime, 2000);
  EXPECT_EQ(batch.currentTrade.tradeQty, 100);
  EXPECT_DOUBLE_EQ(batch.currentTrade.tradeValue, 940);
  EXPECT_EQ(batch.currentTrade.totalVolume, 100);
  EXPECT_EQ(batch.currentTrade.totalFee, 2.5);
}

// The trade message list goes back emptied to the spare slot for the next batch, unless
// someone kept it (it is then left as it is) or a batch booked meanwhile took the slot.
TEST(BacktestTradeMessages, BatchesReuseTheListNobodyKept) {
  std::vector<SimulatorResultRow> rows;
  VectorPtr spare;
  ConstantPtr message = str("trade");
  // Runs one batch from start to end and returns the address of its list. The pointer is good only
  // for comparison, because the batch is gone by then and may have dropped the list.
  auto book = [&](auto&& during) {
    MatchResultBatch batch(rows, nullptr, &spare);
    EXPECT_FALSE(spare);  // taken while the batch runs
    EXPECT_EQ(batch.tradeMessages->size(), 0);
    EXPECT_TRUE(batch.tradeMessages->isPooled());
    batch.tradeMessages->append(message);
    // Runs while the batch still owns the list, which is the moment a strategy could keep it or
    // trigger another batch.
    during(batch);
    return batch.tradeMessages.get();
  };
  auto nothing = [](MatchResultBatch&) {};

  // The slot is empty at first, so this batch makes a list, and its end puts that list into the
  // slot.
  Vector* first = book(nothing);
  ASSERT_EQ(spare.get(), first);
  EXPECT_EQ(spare->size(), 0);
  EXPECT_EQ(message->refCount(), 1);  // the list let go of its messages
  EXPECT_EQ(book(nothing), first);

  VectorPtr kept;
  // The second reference taken here outlives the batch, so the list is not emptied and the slot
  // stays empty.
  Vector* keptList = book([&](MatchResultBatch& b) { kept = b.tradeMessages; });
  EXPECT_EQ(keptList, first);
  EXPECT_FALSE(spare);
  ASSERT_EQ(kept->size(), 1);
  EXPECT_EQ(kept->get(0).get(), message.get());
  Vector* fresh = book(nothing);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(kept->size(), 1);  // the next batch wrote into a list of its own

  Vector* nested = nullptr;
  // The outer batch has taken the list from the slot, so the nested one finds the slot empty and
  // makes its own. When the outer one ends, the slot is already filled and its list is not stored.
  Vector* outer = book([&](MatchResultBatch& b) {
    nested = book(nothing);
    EXPECT_NE(nested, b.tradeMessages.get());
    // The outer batch's message is still there: neither the nested run nor its clean-up touched
    // this list.
    EXPECT_EQ(b.tradeMessages->size(), 1);
  });
  EXPECT_EQ(outer, fresh);
  EXPECT_EQ(spare.get(), nested);  // the nested one handed its list back first
  EXPECT_EQ(spare->size(), 0);
}

// Holds one session per test; it compiles the scripts and supplies the heap that the builders need
// to run them.
class BacktestCompiledMessages : public ::testing::Test {
 protected:
  BacktestCompiledMessages() : session_(VelmoraLib::createSession()) {}
  // The script has to evaluate to a function definition, since its result is used as one.
  FunctionDefPtr compiled(const std::string& script) { return VelmoraLib::execute(session_, script).as<FunctionDef>(); }
  SessionPtr session_;
};

// Compiled callbacks get an object with members, msg.symbol, rather than a dictionary with keys.
// The scripts write what they saw into the context, which is how the test can look at it.
TEST_F(BacktestCompiledMessages, InstancesReachCompiledCallbacks) {
  BacktestConfig config = configOf(STOCK_GROUP, true);
  config.outputTradeSeqNum = true;
  OrderMessageBuilder orders(config);
  orders.setCallback(compiled("@jit def (mutable ctx, msg) { ctx[\"seen\"] = string(msg.symbol) + \" \" + "
                              "string(msg.tradeQty) + \" \" + string(isNull(msg.tradeSeqNum)) }"),
                     true);
  DictionaryPtr context = dict({});
  // Wraps the same dictionary, so what compiled code writes can be read back through context.
  FalcoreValue jitContext = Falcore::toFalcoreValue(context);
  UserOrderInfo order = stockOrder();
  orders.buildMessageJIT(session_->getHeap(), order, jitContext);
  // The order has no trade sequence number; the member exists because of the setting, and it is
  // null.
  EXPECT_EQ(lookupKey(context, "seen")->getString(), "600000.XSHG 100 true");
  order.status = 2;
  // With status 2 the quantity reported is the cancelled 7 and not the 100 traded.
  order.cancelledQty = 7;
  order.symbol = "000001.XSHE";
  orders.buildMessageJIT(session_->getHeap(), order, jitContext);
  EXPECT_EQ(lookupKey(context, "seen")->getString(), "000001.XSHE 7 true");

  TradeMessageBuilder trades(config);
  trades.setCallback(compiled("@jit def (mutable ctx, msg) { ctx[\"trade\"] = string(msg.tradeValue) + \" \" + "
                              "msg.label + \" \" + string(msg.tradeSeqNum) }"),
                     true);
  // The trade has to be set before delivery, because buildMessageJIT takes no order or price; it
  // sends the trade stored here.
  trades.setCurrentTrade(order, 9.5, 3000, 9.0, 10, 0.5);
  // The last argument is the trade sequence number; the value 90 is 9.0 x 10 and the label comes
  // from the order.
  trades.buildMessageJIT(session_->getHeap(), jitContext, "", 0, 12);
  EXPECT_EQ(lookupKey(context, "trade")->getString(), "90 entry 12");
  // Copies of the stored trade, so changing the second record leaves the first one alone.
  std::vector<BacktestTradeRecord> records(2, trades.currentTrade());
  records[1].tradeSeqNum = 13;
  records[1].label = "exit";
  trades.callOnTradeListJIT(session_->getHeap(), records, jitContext);
  // The script overwrites the same key, so what remains is the last record: the batch is delivered
  // in order.
  EXPECT_EQ(lookupKey(context, "trade")->getString(), "90 exit 13");

  // A callback without a compiled version is refused when it is set.
  EXPECT_EQ(failure([&] { trades.setCallback(compiled("def (ctx, msg) { }"), true); }),
            "onTrade does not have a JIT version");
  // An absent compiled callback runs nothing.
  OrderMessageBuilder quiet(config);
  quiet.setCallback(FunctionDefPtr(), true);
  quiet.buildMessageJIT(session_->getHeap(), order, jitContext);
  // The message is filled in even though nothing is called.
  EXPECT_EQ(quiet.instance()->getMember("symbol")->getString(), "000001.XSHE");
}

}  // namespace vlm::BacktestPlugin::message_builders_test

namespace vlm::BacktestPlugin::message_builders_test {

// A strategy may store a message and read it after later orders have arrived; it must still show
// the order it was sent for. The test covers both the script and the compiled form.
TEST_F(BacktestCompiledMessages, KeptMessagesKeepTheirValues) {
  BacktestConfig config = configOf(STOCK_GROUP, true);
  UserOrderInfo first = stockOrder(), second = stockOrder();
  second.symbol = "000001.XSHE";
  second.tradeQty = 7;
  DictionaryPtr context = dict({});
  UserOrderMap algoOrders;

  OrderMessageBuilder script(config);
  // Stores the first message only, so the second call changes nothing in the context itself; a
  // change in the kept message could come only from the builder.
  script.setCallback(compiled("def (mutable ctx, msg) { if (!(`kept in keys(ctx))) ctx[`kept] = msg }"), false);
  script.buildMessage(session_->getHeap(), first, context, algoOrders);
  script.buildMessage(session_->getHeap(), second, context, algoOrders);
  ConstantPtr kept = lookupKey(context, "kept");
  EXPECT_EQ(field(kept, "symbol"), "600000.XSHG");
  EXPECT_EQ(field(kept, "tradeQty"), "100");

  OrderMessageBuilder jit(config);
  // Stores both the symbol's text and the whole message, since each could be overwritten
  // separately by the next build.
  jit.setCallback(compiled("@jit def (mutable ctx, msg) { if (!(`sym in keys(ctx))) { ctx[`sym] = msg.symbol; "
                           "ctx[`msg] = msg } }"),
                  true);
  FalcoreValue jitContext = Falcore::toFalcoreValue(context);
  jit.buildMessageJIT(session_->getHeap(), first, jitContext);
  jit.buildMessageJIT(session_->getHeap(), second, jitContext);
  EXPECT_EQ(lookupKey(context, "sym")->getString(), "600000.XSHG");
  ConstantPtr keptInstance = lookupKey(context, "msg");
  // The builder has moved on to another instance, as writing the second order into the kept one
  // would change it.
  EXPECT_NE(keptInstance.get(), jit.instance().get());
  EXPECT_EQ(keptInstance->getMember(Util::createString("symbol"))->getString(), "600000.XSHG");
  EXPECT_EQ(keptInstance->getMember(Util::createString("tradeQty"))->getLong(), 100);
}

}  // namespace vlm::BacktestPlugin::message_builders_test

namespace vlm::BacktestPlugin::message_builders_test {

// A strategy may write into the dictionary message it is handed: keys it replaced (or a
// list it rewrote) still report the next order.
TEST(BacktestOrderMessages, MessagesAStrategyChangedReportTheNextOrder) {
  UserOrderInfo first = stockOrder(), second = stockOrder();
  second.symbol = "000001.XSHE";
  second.label = "exit";
  // The dictionary alone; a list whose item was replaced; a list with another item.
  for (int form : {0, 1, 2}) {
    // Form 0 gets the bare dictionary; the other two get the list, which can be damaged in ways of
    // its own.
    const bool createdByBacktester = form == 0;
    OrderMessageBuilder builder(configOf(STOCK_GROUP, createdByBacktester));
    ConstantPtr message = builder.buildOrderMessage(first);
    // This is the dictionary inside the message, not a copy, so the label set next is written
    // where the builder will write again.
    DictionaryPtr dictionary = (createdByBacktester ? message : message->get(0)).as<Dictionary>();
    dictionary->set(str("label"), str("mine"));
    // The list now holds an empty dictionary, so refreshing the builder's own dictionary is not
    // enough; it has to be back in the list.
    if (form == 1) message->set(Util::createInt(0), dict({}));
    if (form == 2) message.as<Vector>()->append(dict({}));
    ConstantPtr next = builder.buildOrderMessage(second);
    if (!createdByBacktester) {
      // The item appended in form 2 must be gone, or the strategy would see two orders.
      ASSERT_EQ(next->size(), 1) << form;
    }
    ConstantPtr nextDictionary = createdByBacktester ? next : next->get(0);
    EXPECT_EQ(field(nextDictionary, "label"), "exit") << form;
    EXPECT_EQ(field(nextDictionary, "symbol"), "000001.XSHE") << form;
  }
}

}  // namespace vlm::BacktestPlugin::message_builders_test

namespace vlm::BacktestPlugin::message_builders_test {

// A text a strategy put into a compiled message stays its own: the next message is
// written into a text of the builder, never into the strategy's.
TEST_F(BacktestCompiledMessages, TextsAStrategyStoredStayItsOwn) {
  UserOrderInfo first = stockOrder(), second = stockOrder();
  second.label = "exit";
  DictionaryPtr context = dict({{"note", str("mine")}});
  FalcoreValue jitContext = Falcore::toFalcoreValue(context);
  OrderMessageBuilder jit(configOf(STOCK_GROUP, true));
  // The first call puts the context's text object into the message. If the second build wrote
  // "exit" into whatever text the label holds, the strategy's note would change too.
  jit.setCallback(compiled("@jit def (mutable ctx, mutable msg) { if (!(`done in keys(ctx))) { "
                           "msg.label = ctx[`note]; ctx[`done] = true } }"),
                  true);
  jit.buildMessageJIT(session_->getHeap(), first, jitContext);
  jit.buildMessageJIT(session_->getHeap(), second, jitContext);
  EXPECT_EQ(lookupKey(context, "note")->getString(), "mine");
  // The builder still reports the new label, so it has put a text of its own in place of the
  // strategy's.
  EXPECT_EQ(jit.instance()->getMember("label")->getString(), "exit");
}

}  // namespace vlm::BacktestPlugin::message_builders_test

namespace vlm::BacktestPlugin::message_builders_test {

// A builder's compiled entry belongs to the function the builder holds: a refused
// callback leaves the builder as it was, and a plain callback calls nothing compiled.
TEST_F(BacktestCompiledMessages, CompiledEntriesStayWithTheirFunctions) {
  BacktestConfig config = configOf(STOCK_GROUP, true);
  DictionaryPtr context = dict({});
  FalcoreValue jitContext = Falcore::toFalcoreValue(context);
  // Counts its own calls in the context, so a call through an outdated compiled entry would show
  // as a higher number.
  FunctionDefPtr counting = compiled("@jit def (mutable ctx, msg) { if (`n in keys(ctx)) ctx[`n] = ctx[`n] + 1; else ctx[`n] = 1 }");
  for (bool orders : {true, false}) {
    // Both rounds share the context; the count has to start from nothing for each builder.
    context->clear();
    OrderMessageBuilder orderBuilder(config);
    TradeMessageBuilder tradeBuilder(config);
    // Lets the same steps run against either builder, depending on the round.
    auto set = [&](const FunctionDefPtr& f, bool jit) {
      if (orders) orderBuilder.setCallback(f, jit);
      else tradeBuilder.setCallback(f, jit);
    };
    auto deliver = [&] {
      if (orders) orderBuilder.buildMessageJIT(session_->getHeap(), stockOrder(), jitContext);
      else tradeBuilder.buildMessageJIT(session_->getHeap(), jitContext, "", 0, 0);
    };
    set(counting, true);
    // Taken after the builder has stored the function, so the number includes the builder's
    // reference.
    int held = counting->refCount();
    // The refusal must come before anything is replaced: the old function keeps its reference
    // count and still runs on the next delivery.
    EXPECT_NE(failure([&] { set(compiled("def (ctx, msg) { }"), true); }).find("does not have a JIT version"),
              std::string::npos);
    EXPECT_EQ(counting->refCount(), held) << orders;
    deliver();
    EXPECT_EQ(lookupKey(context, "n")->getInt(), 1) << orders;
    set(compiled("def (ctx, msg) { }"), false);
    // The builder now holds a plain function. Had the compiled entry of the earlier one survived,
    // this delivery would raise the count to 2.
    deliver();
    EXPECT_EQ(lookupKey(context, "n")->getInt(), 1) << orders;
  }
}

}  // namespace vlm::BacktestPlugin::message_builders_test
