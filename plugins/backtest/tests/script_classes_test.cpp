// Result classes, compiled message classes, the context class and pooled instances.
#include <gtest/gtest.h>

#include "engine/tables/table.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/core/jit_class.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::script_classes_test {

using namespace backtest_test;

TEST(BacktestScriptClasses, ResultClassesAndFields) {
  // The flag chooses between two classes, and asking again gives the same object rather than a new
  // one.
  EXPECT_NE(getPortfoliosClass(true).get(), getPortfoliosClass(false).get());
  EXPECT_EQ(getPortfoliosClass(true).get(), getPortfoliosClass(true).get());
  EXPECT_EQ(getPortfoliosClass(false)->getName(), "OptionPortfolios");
  EXPECT_EQ(getPortfoliosClass(false)->getAttributeCount(), 14);
  EXPECT_EQ(getNormalPositionClass()->getModule(), "BacktestClass");
  EXPECT_EQ(getStockTotalPortfoliosClass()->getAttributeCount(), 13);
  EXPECT_EQ(getCryptocurrencyPositionClass()->getModule(), "Backtest");
  EXPECT_EQ(getCryptocurrencyPositionClass()->getAttributeCount(), 12);
  EXPECT_EQ(getCryptocurrencyTotalPortfolioClass()->getAttributeName(15), "totalFundingFee");

  // Adding DT_ARRAY_BASE to a type marks an array column. The field keeps the plain element type
  // and carries the array part in its form.
  std::vector<Field> fields = makeJITFields({"bidPrice", "qty"}, {DT_DOUBLE + DT_ARRAY_BASE, DT_LONG});
  EXPECT_EQ(fields[0].type, DT_DOUBLE);
  EXPECT_EQ(fields[0].form, DF_VECTOR);
  EXPECT_EQ(fields[1].form, DF_SCALAR);

  OstrelClassPtr script = createScriptClass("Quote", {"bidPrice", "qty"}, {DT_DOUBLE + DT_ARRAY_BASE, DT_LONG}, "BacktestClass");
  // A script class shows the same distinction through its defaults: a double vector for the array
  // column and a null for the scalar one.
  EXPECT_EQ(script->getAttributeDefault(0)->getForm(), DF_VECTOR);
  EXPECT_EQ(script->getAttributeDefault(0)->getType(), DT_DOUBLE);
  EXPECT_TRUE(script->getAttributeDefault(1)->isNull());
  // A class made again under the same name is a class of its own.
  OstrelClassPtr again = createScriptClass("Quote", {"bidPrice"}, {DT_DOUBLE}, "BacktestClass");
  // The ids differ despite the equal name and module, so a class cannot be identified by its name
  // alone.
  EXPECT_NE(script->getClassId(), again->getClassId());

  ClassAndInstance message = createBacktestClass("onOrderMsg", makeJITFields({"orderId", "symbol", "price"},
                                                                             {DT_LONG, DT_STRING, DT_DOUBLE}),
                                                 true);
  ASSERT_TRUE(message.instance);
  // The ready-made instance is filled with sample values instead of nulls: the text "string" for a
  // string and 0 for a long.
  EXPECT_EQ(message.instance->getMember("symbol")->getString(), "string");
  EXPECT_EQ(message.instance->getMember("orderId")->getLong(), 0);
  EXPECT_FALSE(message.instance->getMember("price")->isNull());
  // With the last argument false just the class is made, and an empty field list is accepted.
  EXPECT_FALSE(createBacktestClass("onOrderMsg", {}, false).instance);
}

TEST(BacktestScriptClasses, TheContextClass) {
  ConstantPtr absent = Util::nullConstant();
  // The context is passed by reference and changed: a null constant is replaced by an empty
  // dictionary, which the caller sees afterwards.
  Falcore::JITOstrelInstancePtr empty = createContextClass(absent, "Context");
  ASSERT_TRUE(absent->isDictionary());
  EXPECT_EQ(absent->size(), 0);
  // The four reserved attributes exist even for an empty context and come before the user's own,
  // so the first user key is at index 4.
  EXPECT_EQ(empty->attributeCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(empty->getAttribute(i)->getLong(), 0) << i;
  EXPECT_EQ(empty->getAttribute(1)->getType(), DT_DATE);

  ConstantPtr context = dict({{"limit", Util::createDouble(1.5)}, {"names", strings({"a"})}});
  Falcore::JITOstrelInstancePtr instance = createContextClass(context, "Context");
  EXPECT_EQ(instance->getClass()->getAttributeName(4), "limit");
  EXPECT_EQ(instance->value(4).type, FalcoreValue::DOUBLE);
  EXPECT_EQ(instance->getMember("limit")->getDouble(), 1.5);
  // The instance holds copies of the context's values.
  EXPECT_NE(instance->getMember("names").get(), lookupKey(context.as<Dictionary>(), "names").get());
  CompiledContext compiled{instance};
  // Fills the indexes of the reserved attributes. They follow the order tradeTime, tradeDate,
  // barTime, engine, which is also the order in the failure text below.
  setContextAttributeIndexes(compiled);
  EXPECT_EQ(compiled.barTimeIndex, 2);
  EXPECT_EQ(compiled.tradeDateIndex, 1);
  EXPECT_EQ(compiled.tradeTimeIndex, 0);
  EXPECT_EQ(compiled.engineIndex, 3);

  const std::string reserved =
      "[PLUGIN::BACKTEST] Invalid config: config context dictionary should't have these keys: tradeTime, tradeDate, "
      "barTime, engine.";
  // One reserved key is enough for a refusal, and the message names all four whichever was used.
  ConstantPtr engineKey = dict({{"engine", Util::createLong(1)}});
  EXPECT_EQ(failure([&] { createContextClass(engineKey, "Context"); }), reserved);
  // The presence of the key counts, not its value: a null under a reserved name is refused as
  // well.
  ConstantPtr nullKey = dict({{"tradeTime", Util::nullConstant()}});
  EXPECT_EQ(failure([&] { createContextClass(nullKey, "Context"); }), reserved);
  // The declared value type is checked, so a string to double dictionary is refused even while it
  // is empty.
  ConstantPtr typed = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  EXPECT_EQ(failure([&] { createContextClass(typed, "Context"); }),
            "[PLUGIN::BACKTEST] Invalid config: config context must be a string->any dictionary");
  ConstantPtr notDict = Util::createInt(1);
  EXPECT_EQ(failure([&] { createContextClass(notDict, "Context"); }),
            "[PLUGIN::BACKTEST] Invalid config: config context must be a dictionary");
}

TEST(BacktestScriptClasses, InstancesByRowKeepValuesNullsAndFractions) {
  const int n = 3000;
  std::vector<std::string> symbols(n);
  VectorPtr price = Util::createVector(DT_DOUBLE, 0, n), size = Util::createVector(DT_FLOAT, 0, n),
            volume = Util::createVector(DT_LONG, 0, n), day = Util::createVector(DT_DATE, 0, n);
  for (int r = 0; r < n; ++r) {
    symbols[r] = "S" + std::to_string(r % 7);
    // The four null patterns use different divisors, so a row is rarely null in several columns.
    // Row 2500 matches none of them and has a value everywhere, while row 2503 is null in price
    // but not in day.
    double p = r % 10 == 3 ? DOUBLE_NULL : r + 0.25;
    float s = r % 11 == 0 ? FLOAT_NULL : static_cast<float>(r) + 0.5f;
    long long v = r % 13 == 0 ? LONG_NULL : r * 10LL;
    int d = r % 9 == 0 ? INT_NULL : 19724 + r;
    price->appendDouble(&p, 1);
    size->appendFloat(&s, 1);
    volume->appendLong(&v, 1);
    day->appendInt(&d, 1);
  }
  VectorPtr symbolColumn = Util::createVector(DT_STRING, 0, n);
  symbolColumn->appendString(symbols.data(), n);
  TablePtr quotes = table({"symbol", "price", "size", "volume", "day"}, {symbolColumn, price, size, volume, day});
  OstrelClassPtr cls = createJitClass({{"symbol", DT_STRING, 0},
                                       {"price", DT_DOUBLE, 0},
                                       {"size", DT_FLOAT, 0},
                                       {"volume", DT_LONG, 0},
                                       {"day", DT_DATE, 0}},
                                      "Bar");
  JITInstancePool pool;
  // Fills the pool in row order, one instance for each row, and returns a dictionary from symbol
  // to instance.
  DictionaryPtr bySymbol = makeJITInstancesBySymbol(quotes, pool, cls);
  ASSERT_EQ(pool.size(), 3000u);
  EXPECT_EQ(bySymbol->size(), 7);
  auto row = [&](int r) { return pool[r]; };
  // 2500 = 7 x 357 + 1, so the symbol is S1. The fractions .25 and .5 would be lost if a cell
  // passed through an integer.
  EXPECT_EQ(row(2500)->getMember("symbol")->getString(), "S1");
  EXPECT_EQ(row(2500)->getMember("price")->getDouble(), 2500.25);
  EXPECT_FLOAT_EQ(row(2500)->getMember("size")->getFloat(), 2500.5f);
  EXPECT_EQ(row(2500)->getMember("volume")->getLong(), 25000);
  EXPECT_EQ(row(2500)->getMember("day")->getInt(), 19724 + 2500);
  // Cells that are null read back as nulls, whatever the attribute's kind.
  EXPECT_TRUE(row(2503)->getMember("price")->isNull());
  // Size, volume and day each have a null of their own type, so each must be recognised separately
  // when the cells are copied.
  EXPECT_TRUE(row(2508)->getMember("size")->isNull());   // 2508 = 11 x 228
  EXPECT_TRUE(row(2509)->getMember("volume")->isNull()); // 2509 = 13 x 193
  EXPECT_TRUE(row(2502)->getMember("day")->isNull());    // 2502 = 9 x 278
  EXPECT_FALSE(row(2503)->getMember("day")->isNull());
  // Each symbol maps to the instance of its last row.
  EXPECT_EQ(bySymbol->getMember(str("S0")).get(), row(2996).get());

  // An empty table gives an empty dictionary and leaves the pool from the earlier call at its 3000
  // instances.
  DictionaryPtr none = makeJITInstancesBySymbol(table({"symbol", "price"}, {strings({}), doubles({})}), pool, cls);
  EXPECT_EQ(none->size(), 0);
  EXPECT_EQ(pool.size(), 3000u);
}

TEST(BacktestScriptClasses, IndicatorClassesReplaceTheirPool) {
  OstrelClassPtr holder;
  JITInstancePool pool;
  TablePtr indicators = table({"symbol", "ma5"}, {strings({}), doubles({})});
  // The table has no rows, yet its columns are enough to define the class and the pool is still
  // filled.
  createIndicatorClassJIT(holder, "Indicators", indicators, pool);
  // Holding the first class keeps it alive, so its address cannot be reused and the pointer
  // comparison below means something.
  OstrelClassPtr first = holder;
  createIndicatorClassJIT(holder, "Indicators", indicators, pool);
  // After two calls the pool has 1024 instances, not 2048: the old ones are replaced, and each one
  // left belongs to the newest class.
  ASSERT_EQ(pool.size(), 1024u);
  EXPECT_NE(holder.get(), first.get());
  for (const auto& instance : pool) ASSERT_EQ(instance->getClass().get(), holder.get());
  // An indicator reads as null until a value is set.
  EXPECT_TRUE(pool[0]->getMember("ma5")->isNull());
}

TEST(BacktestScriptClasses, OpenOrderInstances) {
  UserOrderMap orders;
  long long nextId = 5;
  for (auto [symbol, label] : {std::pair{"A.XSHG", "x"}, {"B.XSHE", "y"}, {"A.XSHG", "y"}}) {
    // The constructor takes the id from nextId and moves it on: the loop never changes it, yet the
    // orders get 5, 6 and 7.
    UserOrderInfo order(nextId, symbol, 1000, 5, 300, 9.5, 1, label, "");
    order.tradeQty = 100;
    orders.emplace(order.orderId, order);
  }
  // With this type order 7 is left out of the unfiltered listing below, which returns just 5 and
  // 6.
  orders.at(7).algoOrderType = 8;
  OstrelClassPtr cls = createJitClass(makeJITFields(openOrderColumnNames, openOrderColumnTypes), "openOrderDefault");
  // The class and the field list are built from the same names and types, so positions in one
  // agree with positions in the other.
  std::vector<Field> fields = makeJITFields(openOrderColumnNames, openOrderColumnTypes);
  auto ids = [](const VectorPtr& instances) {
    std::vector<long long> out;
    for (INDEX i = 0; i < instances->size(); ++i) out.push_back(instances->get(i)->getMember(Util::createString("orderId"))->getLong());
    return out;
  };
  // An empty symbol, id list or label means no filter on that property.
  VectorPtr all = buildOpenOrderInstancesJIT("", {}, "", 3, orders, cls, fields);
  EXPECT_EQ(ids(all), (std::vector<long long>{5, 6}));
  ConstantPtr first = all->get(0);
  // The open quantity is what has not traded yet: 300 - 100 = 200.
  EXPECT_EQ(first->getMember(Util::createString("openQty"))->getLong(), 200);
  EXPECT_EQ(first->getMember(Util::createString("symbol"))->getString(), "A.XSHG");
  EXPECT_EQ(first->getMember(Util::createString("label"))->getString(), "x");
  EXPECT_EQ(all->get(1)->getMember(Util::createString("symbol"))->getString(), "B.XSHE");
  // Requested ids are answered one by one: the repeated 5 gives two instances and the unknown 99
  // is skipped without a failure.
  EXPECT_EQ(ids(buildOpenOrderInstancesJIT("", {5, 5, 99}, "", 3, orders, cls, fields)), (std::vector<long long>{5, 5}));
  EXPECT_EQ(ids(buildOpenOrderInstancesJIT("B.XSHE", {}, "", 3, orders, cls, fields)), (std::vector<long long>{6}));
  EXPECT_EQ(ids(buildOpenOrderInstancesJIT("", {}, "x", 3, orders, cls, fields)), (std::vector<long long>{5}));
}

}  // namespace vlm::BacktestPlugin::script_classes_test
