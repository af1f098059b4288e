// The cryptocurrency account engine: its construction by account type, its simulator's
// settings, how order events of its simulator are booked and delivered, funding, the
// daily settlement and the end of the data. Amounts are compared as exact decimals.
#include <gtest/gtest.h>

#include <cfloat>

#include "engine/values/containers.h"
#include "engine/values/decimal_scalar.h"
#include "engine/values/vector.h"
#include "plugins/backtest/accounts/future_manager.h"
#include "plugins/backtest/accounts/spot_manager.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/crypto/crypto_account.h"
#include "plugins/backtest/crypto/crypto_schemas.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/backtest/tests/crypto_test_support.h"

namespace vlm::BacktestPlugin {

namespace crypto_account_test {

using backtest_test::failure;
using crypto_test::D;

constexpr long long T0 = 1704187800000LL;  // 2024.01.02T09:30:00.000

// A policy that records the callbacks it receives and what the account looked like then.
class RecordingPolicy : public UserPolicy {
 public:
  // Keeps a plain pointer to the account because the account holds this policy through a
  // shared_ptr; a shared pointer back would form a cycle and neither would be freed.
  explicit RecordingPolicy(CryptocurrencyEngine* account) : UserPolicy(account), account_(account) {}
  ConstantPtr getContext() override { return ConstantPtr(); }
  void initialize(Heap*) override {}
  void onOrder(Heap*, const ConstantPtr& message) override {
    // Looks up order 1 only, so "open" and "gone" mean something just for the first order an
    // Account submits. The lookup happens inside the callback and so shows whether the account had
    // already removed the order before calling.
    calls.push_back("onOrder " + text(message, "status") + (account_->openOrders.count(1) ? " open" : " gone"));
    if (duringOnOrder) duringOnOrder();
  }
  void onTrade(Heap*, const ConstantPtr& message) override {
    calls.push_back("onTrade " + text(message, "tradeQty"));
  }

  std::vector<std::string> calls;
  std::function<void()> duringOnOrder;

 private:
  // The list form of a message holds the dictionary as its only element.
  static std::string text(const ConstantPtr& message, const char* key) {
    ConstantPtr dict = message->isDictionary() ? message : message->get(0);
    return dict->getMember(Util::createString(key))->getString();
  }
  CryptocurrencyEngine* account_;
};

// Numbers the simulators so that no two accounts in the process ask for the same name, even when
// one test holds several accounts at once.
std::atomic<int> simulatorNames{0};

// One account of the given type with one symbol (taker 0.001, maker 0.0005, fees on the
// notional, margin ratio 0.1, multiplier `multiplier`), `cash` of cash, a simulator and a
// recording policy.
struct Account {
  // The order of the steps matters. createSecurityManager makes the book, so cash and symbols can
  // only be set after it, and getMatchEngine needs the configured account. Starting equity and
  // cash get the same amount so that the account begins with a profit of 0 and a net value of 1.
  explicit Account(int type, double cash = 10000, double multiplier = 1, const char* symbol = "BTC",
                   int dataType = 1) {
    BacktestConfig config;
    config.strategyGroup = CRYPTO_GROUP;
    config.dataType = dataType;
    config.matchingMode = 1;
    std::string name = "gt_crypto_" + std::to_string(simulatorNames++);
    // The last argument becomes the account's quoteKind: 0 for data types 1 and 2, and 2 from data
    // type 3 on.
    engine.createSecurityManager(nullptr, name, config, type, dataType >= 3 ? 2 : 0);
    engine.startingEquity = D(cash);
    engine.book().cash = D(cash);
    addSymbol(symbol, multiplier);
    engine.tradeDetailsTable.fields = cryptoTradeColumns;
    engine.matchEngine = engine.getMatchEngine(name + "_backtest", "commodity", cryptoTradeOutputColumns);
    policy = std::make_shared<RecordingPolicy>(&engine);
    engine.policy = policy;
    // Replaces NO_QUOTATION_TIME, so the account behaves as if time had already started; the
    // funding test sets it back to see the first step.
    engine.currentTimestamp = T0;
  }
  // Stops the simulator even when a test leaves early on a fatal assertion. Stopping twice is
  // harmless, as MatchingModeThreeIsRefusedAndFourBecomesThree shows.
  ~Account() { engine.stopMatchEngine(); }

  // An order is accepted only for a symbol registered here; the ETH case in
  // OrderChecksRunBeforeAnythingIsRecorded shows the refusal.
  void addSymbol(const std::string& symbol, double multiplier) {
    SymbolReference reference = crypto_test::reference();
    reference.contractSize = D(multiplier);
    engine.book().setSymbolReference(symbol, reference);
  }
  SymbolAccount& symbol(const std::string& s = "BTC") { return engine.book().symbolAccount(s); }
  // A snapshot of BTC at T0 without levels: the mark becomes `last`.
  void quote(double last) {
    CryptoSnapshotRow row;
    row.symbol = "BTC";
    row.timestamp = T0;
    // The row stores prices as raw integers with eight decimals, hence raw(): a last price of 250
    // is written as 25000000000.
    row.lastPrice = row.highPrice = row.lowPrice = D(last).raw();
    engine.updatePrice(row);
  }
  SecurityManager& book() { return engine.book(); }

  // Submits an order (a limit order unless `type` says otherwise); the simulator has no
  // quote yet, so it only waits there.
  long long submit(int direction, double qty, double price, int type = 5, const char* symbol = "BTC") {
    // Directions 1 and 2 open a long and a short, 3 and 4 close them; a spot account accepts only
    // 1 and 3.
    CryptoOrder order;
    order.symbol = symbol;
    order.direction = direction;
    order.orderType = type;
    order.orderQty = D(qty);
    order.price = D(price);
    order.label = "l";
    // The id is taken before submitOrder runs, so a refused order still uses one up. Ids start at
    // 1 in each account, which RecordingPolicy relies on.
    long long id = nextId++;
    engine.submitOrder(id, order);
    return id;
  }

  // A batch of simulator order events: (orderId, status, qty, price, orderTradeFlag).
  struct Row {
    // In these tests status 0 is a partial fill, 1 the last fill, 2 and -1 end the order without a
    // fill, and -2 leaves it open. Flag 1 charges the maker rate and 2 the taker rate; events
    // without a fill carry 3.
    long long id;
    int status;
    double qty;
    double price;
    int flag;
  };
  // Hands the account a batch laid out by column, as its simulator would, without any matching
  // taking place. That lets a test choose fills, prices and orderings freely, including events for
  // orders that do not exist. A smaller `columns` builds a batch that is too narrow.
  void events(std::initializer_list<Row> rows, size_t columns = TRADE_COLUMN_COUNT) {
    std::vector<ConstantPtr> batch;
    for (size_t c = 0; c < columns; ++c) {
      // The types must agree with the append calls below, which pick the setter by column or by
      // type. Decimal columns get scale 8, the same as the values appended to them.
      int type = c == TRADE_PRICE || c == TRADE_QTY || c == 4 || c == 5 ? DT_DECIMAL128
                 : c == 1                                               ? DT_STRING
                 : c == TRADE_STATUS || c == TRADE_FLAG || c == 2       ? DT_INT
                                                                        : DT_LONG;
      batch.push_back(Util::createVector(type, 0, 4, true, type == DT_DECIMAL128 ? 8 : 0));
    }
    for (const Row& r : rows) {
      for (size_t c = 0; c < columns; ++c) {
        const VectorPtr& v = batch[c].as<Vector>();
        if (c == TRADE_ORDER_ID) v->appendLong(&r.id, 1);
        else if (c == TRADE_TIME) v->appendLong(&T0, 1);
        else if (c == TRADE_PRICE || c == TRADE_QTY) {
          int128 raw = D(c == TRADE_PRICE ? r.price : r.qty).raw();
          v->append(ConstantPtr(new Decimal128(8, raw)));
        } else if (c == TRADE_STATUS) v->appendInt(&r.status, 1);
        else if (c == TRADE_FLAG) v->appendInt(&r.flag, 1);
        else if (c == 1) {
          // The events name BTC whatever the order's symbol was, so tests that use other symbols
          // do not go through this helper.
          std::string s = "BTC";
          v->appendString(&s, 1);
        } else if (v->getType() == DT_DECIMAL128) v->append(ConstantPtr(new Decimal128(8, 0)));
        else if (v->getType() == DT_INT) {
          // Columns that Row does not describe are filled with zeros so that all columns have one
          // entry per row.
          int zero = 0;
          v->appendInt(&zero, 1);
        } else {
          long long zero = 0;
          v->appendLong(&zero, 1);
        }
      }
    }
    engine.handleTradeTable(batch);
  }

  CryptocurrencyEngine engine;
  std::shared_ptr<RecordingPolicy> policy;
  long long nextId = 1;
};

}  // namespace crypto_account_test

using namespace crypto_account_test;

TEST(CryptoAccount, AFreshAccountHasNoTypeAndTheBookOfItsTypeOnceCreated) {
  CryptocurrencyEngine fresh;
  EXPECT_EQ(fresh.accountName, "[no account type]");
  EXPECT_EQ(fresh.tradeDate, NO_TRADE_DATE);
  EXPECT_EQ(fresh.currentTimestamp, NO_QUOTATION_TIME);
  EXPECT_EQ(fresh.maintenanceMargin, D(0.75));
  EXPECT_FALSE(fresh.securityManager);

  // Only type 0 gets a SpotManager and a maintenance margin of 0; futures and options share the
  // FutureManager and 0.75.
  struct Case {
    int type;
    const char* name;
    bool spotBook;
    double maintenance;
  } cases[] = {{0, "spot", true, 0}, {1, "futures", false, 0.75}, {2, "option", false, 0.75}};
  BacktestConfig config;
  config.strategyGroup = CRYPTO_GROUP;
  for (const Case& c : cases) {
    CryptocurrencyEngine account;
    account.createSecurityManager(nullptr, "e", config, c.type, 0);
    EXPECT_EQ(account.accountName, c.name);
    EXPECT_EQ(dynamic_cast<SpotManager*>(account.securityManager.get()) != nullptr, c.spotBook);
    EXPECT_EQ(dynamic_cast<FutureManager*>(account.securityManager.get()) != nullptr, !c.spotBook);
    EXPECT_EQ(account.maintenanceMargin, D(c.maintenance));
    // The cash is a decimal with scale 8 and value 0 as soon as the book exists, before any amount
    // has been set.
    ConstantPtr cash = account.getAvailableCash();
    EXPECT_EQ(cash->getType(), DT_DECIMAL128);
    EXPECT_EQ(cash->getScale(), 8);
    EXPECT_EQ(cash->getDecimal128(8), 0);
  }
  CryptocurrencyEngine other;
  // Type 3 is not known: the call does not throw, but it leaves the account without a name and
  // without a book, while quoteKind is still taken over.
  other.createSecurityManager(nullptr, "e", config, 3, 2);
  EXPECT_EQ(other.accountName, "[no account type]");
  EXPECT_EQ(other.quoteKind, 2);
  EXPECT_FALSE(other.securityManager);
}

TEST(CryptoAccount, TheSimulatorIsConfiguredByDataTypeAndMatchingMode) {
  // Data types 1 and 2 share simulator type 13 and differ in the mode: data type 2 gives simulator
  // mode 2 whether the user asked for 1 or 3. In the other cases the mode passes through
  // unchanged.
  struct Case {
    int dataType;
    int matchingMode;
    double simulatorType;
    double simulatorMode;
  } cases[] = {{1, 1, 13, 1}, {2, 1, 13, 2}, {2, 3, 13, 2}, {3, 1, 14, 1}, {4, 2, 15, 2}, {5, 1, 0, 1}};
  for (const Case& c : cases) {
    BacktestConfig config;
    config.dataType = c.dataType;
    config.matchingMode = c.matchingMode;
    DictionaryPtr dict = cryptoSimulatorConfig(config);
    auto value = [&](const char* key) { return dict->getMember(Util::createString(key)); };
    EXPECT_EQ(value("dataType")->getDouble(), c.simulatorType) << c.dataType;
    EXPECT_EQ(value("matchingMode")->getDouble(), c.simulatorMode) << c.dataType;
    EXPECT_EQ(value("outputOrderTradeFlag")->getDouble(), 1);
    EXPECT_EQ(value("mutualTrigger")->getDouble(), 0);
    EXPECT_EQ(value("orderBookMatchingRatio")->getDouble(), -DBL_MAX);
    // Present but null, so the choice is left to the simulator's own default.
    EXPECT_TRUE(value("immediateOrderConfirmation")->isNull());
  }
  auto columns = cryptoSimulatorOutputColumns(cryptoTradeOutputColumns);
  ASSERT_EQ(columns.size(), 12u);
  EXPECT_EQ(columns[10], (std::pair<std::string, int>{"sysReceiveTime", DT_NANOTIMESTAMP}));
  EXPECT_EQ(columns[11], (std::pair<std::string, int>{"orderTradeFlag", DT_INT}));
  std::vector<vlm::Field> withQueue = cryptoTradeOutputColumns;
  // Asking for queue positions adds five columns to the twelve, which gives the 17 checked below.
  withQueue.insert(withQueue.end(), cryptoQueuePositionColumns.begin(), cryptoQueuePositionColumns.end());
  EXPECT_EQ(cryptoSimulatorOutputColumns(withQueue).size(), 17u);
}

TEST(CryptoAccount, MatchingModeThreeIsRefusedAndFourBecomesThree) {
  CryptocurrencyEngine account;
  BacktestConfig config;
  config.strategyGroup = CRYPTO_GROUP;
  config.dataType = 1;
  config.matchingMode = 3;
  account.createSecurityManager(nullptr, "gt_mode", config, 1, 0);
  EXPECT_EQ(failure([&] { account.getMatchEngine("gt_mode3_backtest", "commodity", cryptoTradeOutputColumns); }),
            "[PLUGIN::BACKTEST] Crypto backtest does not support matching mode 3.");
  // The account works on its own copy of the config, so the mode is changed there and not in the
  // local one. The translated mode 3 is written back into it, which means that 3 is refused as
  // input but is what later readers find after a 4.
  account.config.matchingMode = 4;
  account.matchEngine = account.getMatchEngine("gt_mode4_backtest", "commodity", cryptoTradeOutputColumns);
  EXPECT_EQ(account.config.matchingMode, 3);
  account.stopMatchEngine();
  account.stopMatchEngine();  // a second stop does nothing
  EXPECT_FALSE(account.matchEngine);
}

TEST(CryptoAccount, OrderChecksRunBeforeAnythingIsRecorded) {
  // Both accounts serve several cases, so anything a refused order left behind would also show up
  // in the cases after it.
  Account futures(1);
  Account spot(0);
  struct Case {
    Account* account;
    int direction;
    int type;
    double price;
    const char* symbol;
    const char* message;
  } cases[] = {
      {&futures, 5, 5, 100, "BTC", "[PLUGIN::BACKTEST] Invalid order direction 5, should be 1, 2, 3 or 4."},
      {&futures, 0, 5, 100, "BTC", "[PLUGIN::BACKTEST] Invalid order direction 0, should be 1, 2, 3 or 4."},
      {&spot, 2, 5, 100, "BTC", "[PLUGIN::BACKTEST] spot does not support sell_open/buy_close"},
      {&spot, 4, 5, 100, "BTC", "[PLUGIN::BACKTEST] spot does not support sell_open/buy_close"},
      {&futures, 1, 5, 0, "BTC", "[PLUGIN::BACKTEST] order price should greater than zero."},
      {&futures, 3, 5, -1, "BTC", "[PLUGIN::BACKTEST] order price should greater than zero."},
      // An opening market order takes the mark price, which is still 0.
      {&futures, 1, 0, 100, "BTC", "[PLUGIN::BACKTEST] order price should greater than zero."},
      {&futures, 1, 5, 100, "ETH", "[PLUGIN::BACKTEST] unknown symbol ETH in futures account"},
  };
  for (const Case& c : cases) {
    // Cash is compared before and after because submitting normally freezes margin and fee; a
    // check that ran too late would leave that amount missing.
    decimal128 cash = c.account->book().cash;
    EXPECT_EQ(failure([&] { c.account->submit(c.direction, 1, c.price, c.type, c.symbol); }), c.message);
    EXPECT_TRUE(c.account->engine.openOrders.empty());
    EXPECT_TRUE(c.account->engine.orderHistory.empty());
    EXPECT_EQ(c.account->book().cash, cash);
  }
}

TEST(CryptoAccount, MarketOrdersOpenAtTheMarkAndCloseAtTheirOwnPrice) {
  Account futures(1);
  futures.quote(250);
  // The 999 is there to be ignored: an opening market order is priced at the mark of 250, and
  // margin and fee are computed from that.
  long long open = futures.submit(2, 2, 999, 0);
  EXPECT_EQ(futures.engine.openOrders.at(open).price, D(250));
  // A short of 2 at 250 freezes 2 x 250 x 0.1 of margin and the fee at the taker rate.
  EXPECT_EQ(futures.book().cash, D(10000 - 50 - 0.5));
  futures.events({{open, 1, 2, 250, 2}});
  EXPECT_EQ(futures.symbol().shortPosition, D(2));
  // The mark is still 250, yet the closing order keeps its own 240. Replacing its price by the
  // mark, as for opening orders, would break the next expectation.
  long long close = futures.submit(4, 1, 240, 0);
  EXPECT_EQ(futures.engine.openOrders.at(close).price, D(240));
}

TEST(CryptoAccount, FillsAreBookedInOrderWithTheirCallbacks) {
  Account futures(1);
  long long id = futures.submit(1, 3, 100);
  // Fatal, because the "open" and "gone" texts below are only about order 1.
  ASSERT_EQ(id, 1);
  // Frozen: 3 x 100 x 0.1 of margin and 0.3 of fee at the larger rate.
  EXPECT_EQ(futures.book().cash, D(10000 - 30 - 0.3));
  // A partial fill as maker, then the rest as taker.
  futures.events({{id, 0, 1, 100, 1}});
  EXPECT_EQ(futures.symbol().longPosition, D(1));
  EXPECT_EQ(futures.engine.openOrders.at(id).filledQty, D(1));
  // Fees paid are summed as negative amounts: 1 x 100 x 0.0005 = 0.05 as maker, then 2 x 100 x
  // 0.001 = 0.2 as taker. The 0.3 frozen at submission was only an upper bound.
  EXPECT_EQ(futures.book().totalFee, D(-0.05));
  futures.events({{id, 1, 2, 100, 2}});
  EXPECT_EQ(futures.symbol().longPosition, D(3));
  EXPECT_EQ(futures.book().totalFee, D(-0.05 - 0.2));
  // For each fill onOrder comes before onTrade. On the last fill the order has already left
  // openOrders when onOrder runs, so a policy cannot find it there any more.
  EXPECT_EQ(futures.policy->calls, (std::vector<std::string>{"onOrder 0 open", "onTrade 1.00000000",
                                                             "onOrder 1 gone", "onTrade 2.00000000"}));
  ASSERT_EQ(futures.engine.orderHistory.size(), 2u);
  // History gets one entry per event. Its filledQty is the running total, 1 + 2 = 3, while the
  // quantity delivered to onTrade was that of the single fill.
  EXPECT_EQ(futures.engine.orderHistory[1].second.filledQty, D(3));
  EXPECT_TRUE(futures.engine.tradedToday);
}

TEST(CryptoAccount, EndedOrdersGiveBackWhatTheyFroze) {
  struct Case {
    int status;
    std::vector<std::string> calls;
  } cases[] = {{2, {"onOrder 2 gone"}}, {-1, {"onOrder -1 gone"}}, {-2, {"onOrder -2 open"}}};
  for (const Case& c : cases) {
    Account futures(1);
    long long id = futures.submit(1, 3, 100);
    futures.events({{id, c.status, 3, 0, 3}});
    EXPECT_EQ(futures.policy->calls, c.calls) << c.status;
    // Statuses 2 and -1 give the frozen 30.3 back and remove the order, so the cash is 10000
    // again. Status -2 changes neither, and the cash stays at 9969.7. None of the three calls
    // onTrade, although the event carries a quantity of 3.
    bool ended = c.status != -2;
    EXPECT_EQ(futures.book().cash, ended ? D(10000) : D(10000 - 30 - 0.3)) << c.status;
    EXPECT_EQ(futures.symbol().openOrders.empty(), ended) << c.status;
  }
}

TEST(CryptoAccount, EventsOfOrdersNotOpenChangeNothingAndCallNothing) {
  Account futures(1);
  long long id = futures.submit(1, 1, 100);
  futures.events({{id, 1, 1, 100, 2}});
  futures.policy->calls.clear();
  // Taken after the fill, so the comparison covers only the two stray events.
  decimal128 cash = futures.book().cash;
  size_t history = futures.engine.orderHistory.size();
  // The first row concerns an order that has already been filled, the second an id that was never
  // submitted. The second claims a fill of 5 at 100, which would be easy to see in the cash if it
  // were booked.
  futures.events({{id, -2, 0, 0, 3}, {99, 1, 5, 100, 2}});
  EXPECT_TRUE(futures.policy->calls.empty());
  EXPECT_EQ(futures.book().cash, cash);
  EXPECT_EQ(futures.engine.orderHistory.size(), history);
  // Eleven columns are refused even though the order in the row is no longer open, so the width is
  // checked before the rows are looked up.
  EXPECT_EQ(failure([&] { futures.events({{id, 1, 1, 100, 2}}, 11); }),
            "[PLUGIN::BACKTEST] Invalid trade table of futures account.");
}

TEST(CryptoAccount, AShortageOfCashFailsOnlyAfterTheWholeBatch) {
  // 31 is just enough for both orders: the first freezes 30.3 and the second 0.101, which leaves
  // 0.599. The fill at 110 then needs 33 of margin and 0.33 of fee, 3.03 more than was frozen, and
  // the cash falls to -2.431.
  Account futures(1, 31);
  long long first = futures.submit(1, 3, 100);
  long long second = futures.submit(1, 0.01, 100);
  // The first fill, at 110, holds 3 x 110 x 0.1 of margin where 30 was frozen and leaves
  // the cash negative; the second fill of the batch is still booked and delivered.
  EXPECT_EQ(failure([&] { futures.events({{first, 1, 3, 110, 2}, {second, 1, 0.01, 100, 2}}); }),
            "run out of cash when opening position at timestamp " + std::to_string(T0));
  EXPECT_EQ(futures.symbol().longPosition, D(3.01));
  // Two calls for each of the two fills: the exception is raised only after the callbacks of the
  // whole batch.
  EXPECT_EQ(futures.policy->calls.size(), 4u);
}

TEST(CryptoAccount, TheMaintenanceCheckFollowsTheBatchOnContractAccountsOnly) {
  // Opening 10 at 100 takes 100 of margin and 1 of fee, so 19 of the 120 remain. The 15 of margin
  // released at 85 brings this to the 34 checked below.
  Account futures(1, 120);
  long long id = futures.submit(1, 10, 100);
  futures.events({{id, 1, 10, 100, 2}});
  // At 85 the 10 held lose 150 while 15 of margin comes back: cash 34, floating -150,
  // below 0.75 of the 85 of margin held. The mark alone fails nothing; the next event does.
  EXPECT_EQ(futures.book().updateMarkPrice("BTC", D(85)), 0);
  EXPECT_EQ(futures.book().cash, D(34));
  // The closing order is only a carrier for the next event. Its status -2 changes no position, so
  // the failure can only come from the check that follows the batch.
  long long close = futures.submit(3, 1, 85);
  EXPECT_EQ(failure([&] { futures.events({{close, -2, 0, 0, 3}}); }),
            "[PLUGIN::BACKTEST] Maintainance margin has exceeded. futures");
  // The same situation on a spot account, with the price falling from 100 to 1. The event goes
  // through, and "no exception" is what failure() returns when nothing was thrown.
  Account spot(0, 1000);
  long long buy = spot.submit(1, 5, 100);
  spot.events({{buy, 1, 5, 100, 2}});
  spot.book().updateMarkPrice("BTC", D(1));
  long long sell = spot.submit(3, 1, 1);
  EXPECT_EQ(failure([&] { spot.events({{sell, 2, 1, 0, 3}}); }), "no exception");
}

TEST(CryptoAccount, ExpiryReportsTheUnfilledRestAndReleasesEveryLeftover) {
  Account spot(0, 1000);
  long long buy = spot.submit(1, 3, 100);
  spot.events({{buy, 1, 3, 100, 2}});  // completely filled: its book entry stays until expiry
  long long sell = spot.submit(3, 2, 110);
  spot.events({{sell, 1, 2, 110, 2}});
  // Left partly filled on purpose: of the 4 ordered, 1 is bought and the cash for the other 3
  // stays frozen until expiry.
  long long partial = spot.submit(1, 4, 50);
  spot.events({{partial, 0, 1, 50, 1}});
  // The clock is moved on so that the updateTime below can be told from the time of submission.
  spot.engine.currentTimestamp = T0 + 1000;
  spot.engine.expireOpenOrders();
  const CryptoOrder& expired = spot.engine.orderHistory.back().second;
  EXPECT_EQ(spot.engine.orderHistory.back().first, partial);
  EXPECT_EQ(expired.orderStatus, -3);
  // On expiry tradeQty carries the part that was not filled, 4 - 1 = 3, and not a traded amount.
  EXPECT_EQ(expired.tradeQty, D(3));
  EXPECT_EQ(expired.updateTime, T0 + 1000);
  EXPECT_TRUE(spot.engine.openOrders.empty());
  EXPECT_TRUE(spot.symbol().openOrders.empty());
  // Every order is over: the cash is what the three fills left, the sell's fee taken once.
  EXPECT_EQ(spot.book().cash, D(1000 - 300 - 0.3 + 220 - 0.22 - 50 - 0.025));
  // 3 bought, 2 sold and 1 bought again leave 2, all free to sell because no order holds any of
  // them back.
  EXPECT_EQ(spot.symbol().longAvailableQty, D(2));
}

TEST(CryptoAccount, SettlementCountsDaysTurnoverAndWinningDays) {
  // Positions are written straight into the symbols below, without orders, so cash does not move
  // and the profit stays exactly 0 until the test changes it.
  Account futures(1, 10000, 1, "A");
  futures.addSymbol("B", 1);
  futures.addSymbol("C", 1);
  futures.engine.setTradeDate(backtest_test::day("2024.01.02"));
  // Day 1: flat and idle: neither an active day nor a winning one, no turnover yet.
  futures.engine.settleDay();
  EXPECT_EQ(futures.engine.settledDays, 1);
  EXPECT_EQ(futures.engine.winningRateDays, 0);
  EXPECT_EQ(futures.engine.winningDays, 0);
  EXPECT_EQ(futures.engine.turnoverDays, 0);
  // Day 2 holds B and C, day 3 A and B: one new symbol out of two held before.
  futures.symbol("B").longPosition = D(1);
  futures.symbol("C").longPosition = D(1);
  futures.symbol("B").todayBuyVolume = D(1);
  futures.engine.settleDay();
  // Settlement copies the day's volume into the daily record and then clears the counter. Clearing
  // first would leave 0 in the record checked on the next line.
  EXPECT_EQ(futures.symbol("B").todayBuyVolume, D(0));
  EXPECT_EQ(futures.symbol("B").dailyRecords.back().todayBuyVolume, D(1));
  futures.symbol("C").longPosition = D(0);
  // A short position counts as held just like a long one, so A is the new symbol of day 3 beside
  // B: 1 new / 2 held the day before = 0.5. Day 2 adds no turnover day, since nothing was held
  // before it.
  futures.symbol("A").shortPosition = D(1);
  futures.engine.settleDay();
  EXPECT_EQ(futures.engine.turnoverDays, 1);
  EXPECT_DOUBLE_EQ(futures.engine.turnoverSum, 0.0 + 0.5);
  // pnl exactly 0 on every day: none is a winning day.
  EXPECT_EQ(futures.engine.winningDays, 0);
  ASSERT_EQ(futures.engine.dailyRecords.size(), 3u);
  EXPECT_EQ(futures.engine.dailyRecords[2].portfolio.pnl, D(0));
  // One unit above the starting equity is enough for a winning day, and the net value becomes
  // 10001 / 10000 = 1.0001.
  futures.book().cash = D(10001);
  futures.engine.settleDay();
  EXPECT_EQ(futures.engine.winningDays, 1);
  // Four settlements give five values because the series begins with an entry from before the
  // first one.
  EXPECT_EQ(futures.engine.netValues->size(), 5);
  EXPECT_DOUBLE_EQ(futures.engine.netValues->getDouble(4), 1.0001);
}

TEST(CryptoAccount, DailyRowsSkipFlatDaysAndShowPricesPerUnit) {
  Account futures(1, 10000, 10);
  SymbolAccount& s = futures.symbol();
  for (int day = 1; day <= 5; ++day) {
    // Days 2, 3 and 4 give rows. Day 4 ends flat but began with 2, so it still has
    // lastDayLongPosition to report; days 1 and 5 are flat at both ends and are skipped.
    bool held = day == 2 || day == 3;
    s.longPosition = held ? D(2) : D(0);
    s.longOpenQty = D(2);
    s.longOpenValue = D(2 * 100 * 10);  // opened 2 at 100 with a multiplier of 10
    futures.engine.setTradeDate(day);
    futures.engine.settleDay();
  }
  TableSpec spec;
  spec.fields = cryptoDailyPositionColumns;
  TableRowWriter writer(spec);
  futures.engine.writeDailyPositionRows(writer);
  TablePtr rows = buildTableFromColumns(writer);
  ASSERT_EQ(rows->size(), 3);
  EXPECT_EQ(rows->getColumn("tradeDate")->getInt(0), 2);
  EXPECT_EQ(rows->getColumn("tradeDate")->getInt(2), 4);
  EXPECT_EQ(rows->getColumn("lastDayLongPosition")->getDecimal128(2, 8), D(2).raw());
  EXPECT_EQ(rows->getColumn("longPosition")->getDecimal128(2, 8), 0);
  // The multiplier is divided out again: an open value of 2000 / (2 x 10) = 100 per unit.
  EXPECT_EQ(rows->getColumn("longPositionAvgPrice")->getDecimal128(0, 8), D(100).raw());
  // The loop left the position flat, so it is restored before the same average price is read
  // through getAccountPosition.
  s.longPosition = D(2);
  EXPECT_EQ(futures.engine.getAccountPosition("BTC").longPositionAvgPrice, D(100));
}

TEST(CryptoAccount, PortfoliosOfUnfundedAndEmptyAccountsAreZeroWithoutFailing) {
  Account unfunded(1, 0);
  // With a starting equity of 0 the net value has nothing to be divided by, and 0 is reported in
  // its place.
  AccountPortfolio none = unfunded.engine.computePortfolio();
  EXPECT_EQ(none.totalEquity, D(0));
  EXPECT_EQ(none.netValue, 0.0);
  // Equity 0 with margin held: the ratio is 0, and the maximum is never lowered.
  unfunded.book().positionMargin = D(-10);
  // Margin held is stored as a negative amount, so equity here is -10 + 10 = 0. With cash 30 it is
  // 40 and the ratio 10 / 40 = 0.25; with cash 110 the ratio would drop to 10 / 120, but the
  // maximum stays at 0.25.
  unfunded.book().cash = D(-10);
  EXPECT_EQ(unfunded.engine.updateMaxMarginRatio(), 0.0);
  unfunded.book().cash = D(30);
  EXPECT_DOUBLE_EQ(unfunded.engine.updateMaxMarginRatio(), 0.25);
  unfunded.book().cash = D(110);
  EXPECT_DOUBLE_EQ(unfunded.engine.updateMaxMarginRatio(), 0.25);

  Account spot(0, 1000);
  spot.book().floatingPnl = D(5);
  spot.book().marketValue = D(100);
  spot.book().cash = D(900);
  AccountPortfolio p = spot.engine.computePortfolio();
  EXPECT_EQ(p.totalEquity, D(1000));  // the spot account leaves the floating profit out
  EXPECT_EQ(p.pnl, D(0));
  // A contract account does count the floating profit: 1000 + 5 = 1005, and the ratio is the
  // profit over the starting equity, 5 / 1000 = 0.005.
  Account futures(1, 1000);
  futures.book().floatingPnl = D(5);
  EXPECT_EQ(futures.engine.computePortfolio().totalEquity, D(1005));
  EXPECT_DOUBLE_EQ(futures.engine.computePortfolio().ratio, 0.005);
}

TEST(CryptoAccount, FundingPassesOverEarlierEntriesAndUsesTheMarkBeforeTheRow) {
  Account futures(1);
  auto* book = dynamic_cast<FutureManager*>(&futures.book());
  // Each entry holds the time, the rate, a mark price and whether that price is to be used; when
  // it is not, the symbol's current mark of 100 applies. The entries are in rising time order, and
  // fundingCursor walks through them once.
  book->setFundingSchedule("BTC", {{T0 - 1, D(0.01), D(0), false},
                                   {T0, D(0.001), D(0), false},
                                   {T0 + 1000, D(0), D(0), false},
                                   {T0 + 2000, D(0.001), D(200), true}});
  futures.symbol().shortPosition = D(4);
  futures.symbol().markPrice = D(100);
  // Undoes the time set by Account, so that the next call counts as the first one. Only then is
  // the entry at T0 - 1 passed over without being booked.
  futures.engine.currentTimestamp = NO_QUOTATION_TIME;
  futures.engine.advanceTime(T0);
  // The entry before the first time is passed over; the one at it credits the short
  // 0.001 x 100 x 4 = 0.4; rate 0 books nothing; a given mark price of 200 is used.
  EXPECT_EQ(futures.book().cash, D(10000.4));
  futures.engine.advanceTime(T0 + 1000);
  EXPECT_EQ(futures.book().cash, D(10000.4));
  futures.engine.advanceTime(T0 + 2000);
  // The given price of 200 replaces the mark of 100: 0.001 x 200 x 4 = 0.8, which together with
  // the earlier 0.4 makes the 1.2 of fundingFee.
  EXPECT_EQ(futures.book().cash, D(10001.2));
  EXPECT_EQ(futures.book().fundingFee, D(1.2));
  // All four entries are behind the cursor, including the skipped one and the one with rate 0, so
  // none can be booked again.
  EXPECT_EQ(futures.symbol().fundingCursor, 4u);
}

TEST(CryptoAccount, TheBenchmarkSeriesStartsAtOneFromTheFirstSettlement) {
  // This account never receives a mark price for BTC, so the first settlement has no start price
  // to divide by and fails. A second account is used for the case that works.
  Account futures(1);
  futures.engine.config.benchmark = "BTC";
  futures.engine.hasBenchmark = true;
  EXPECT_EQ(failure([&] { futures.engine.settleDay(); }),
            "[PLUGIN::BACKTEST] Can't get the benchmark start price of BTC.");
  Account priced(1);
  priced.engine.config.benchmark = "BTC";
  priced.engine.hasBenchmark = true;
  priced.book().updateMarkPrice("BTC", D(200));
  priced.engine.settleDay();
  priced.book().updateMarkPrice("BTC", D(250));
  priced.engine.settleDay();
  const VectorPtr& values = priced.engine.benchmarkNetValues;
  // Two settlements give three values: the opening 1.0, then 200 / 200 = 1.0 and 250 / 200 = 1.25.
  // The first settlement thus fixes the base price.
  ASSERT_EQ(values->size(), 3);
  EXPECT_EQ(values->getDouble(0), 1.0);
  EXPECT_EQ(values->getDouble(1), 1.0);
  EXPECT_EQ(values->getDouble(2), 1.25);
  EXPECT_EQ(priced.engine.benchmarkPrices->size(), 3);
}

TEST(CryptoAccount, MessagesShowOneValueUnderTwoNames) {
  CryptoMessageHolder holder;
  CryptoOrder order;
  order.symbol = "BTC";
  order.price = D(101.5);
  order.tradePrice = D(101);
  order.tradeQty = D(0.5);
  order.filledQty = D(1.5);
  order.updateTime = T0;
  holder.fill(7, order);
  auto member = [](const DictionaryPtr& d, const char* key) { return d->getMember(Util::createString(key)); };
  // Compares addresses: both messages must hold the same value object, so one update of price or
  // time reaches the order and the trade message together. Replacing the object in only one of
  // them would break this.
  EXPECT_EQ(member(holder.orderMessage, "price").get(), member(holder.tradeMessage, "orderPrice").get());
  EXPECT_EQ(member(holder.orderMessage, "updateTime").get(), member(holder.tradeMessage, "tradeTime").get());
  // The value uses the trade price and not the order price: 101 x 0.5 = 50.5, where 101.5 would
  // give 50.75.
  EXPECT_EQ(member(holder.tradeMessage, "tradeValue")->getDecimal128(8), D(50.5).raw());
  EXPECT_EQ(member(holder.tradeMessage, "totalVolume")->getDecimal128(8), D(1.5).raw());
  // The list wraps the order dictionary itself and not a copy, so refilling the dictionary also
  // updates the list form.
  EXPECT_EQ(holder.orderMessageList->get(0).get(), holder.orderMessage.get());
}

}  // namespace vlm::BacktestPlugin
