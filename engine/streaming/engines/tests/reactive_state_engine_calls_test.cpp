// The reactive state engine as a backtest drives it from C++: created by name with
// nine arguments (metrics parsed from text, the first quotation table as the dummy
// table, the key "symbol", a filter or VOID, two reserved VOIDs, true), fed through the
// table append with tables and row views, its output table cleared by the caller
// between appends, and dropped by name.
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/tables/sub_table.h"
#include "engine/tests/error_of.h"
#include "engine/values/scalar.h"

namespace vlm::reactive_state_engine_calls_test {

class ReactiveEngineCalls : public script::test_support::ScriptTest {
 protected:
  ReactiveEngineCalls() {
    // The first quotation table: it has rows, and its symbol column is SYMBOL.
    quotes_ = run("table(`a`b`a`c`a`b as symbol, 2024.01.02T09:30:00.000 + (0..5) as timestamp, 0 0 1 0 0 0 as assetType, "
                  "10.0 20.0 11.0 30.0 12.0 22.0 as lastPrice)")
                  .as<Table>();
    output_ = Util::createTable({"symbol", "timestamp", "ma", "total"}, {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE}, 0, 0);
  }
  ConstantPtr call(const std::string& name, std::vector<ConstantPtr> args) {
    FunctionDefPtr fn = session_->lookupFunction(name);
    if (!fn) throw RuntimeException("the session has no function " + name);
    return fn->call(session_->getHeap(), args);
  }
  ConstantPtr parse(const std::string& text) { return call("parseExpr", {Util::createString(text)}); }
  ConstantPtr metrics() {
    return Util::createVectorFrom(DT_ANY, {parse("timestamp"), parse("mavg(lastPrice, 2)"), parse("cumsum(lastPrice)")});
  }
  // createReactiveStateEngine with the nine arguments of an indicator subscription.
  ConstantPtr create(const std::string& name, const ConstantPtr& filter, const ConstantPtr& reserved1 = new Void(),
                     const ConstantPtr& reserved2 = new Void(), bool keepOrder = true) {
    return call("createReactiveStateEngine", {Util::createString(name), metrics(), quotes_, output_,
                                              Util::createString("symbol"), filter, reserved1, reserved2,
                                              Util::createBool(keepOrder)});
  }
  void append(const ConstantPtr& engine, const ConstantPtr& data) {
    std::vector<ConstantPtr> values{data};
    INDEX rows = 0;
    std::string error;
    if (!engine.as<Table>()->append(values, rows, error)) throw RuntimeException(error);
  }
  std::string outputText() {
    std::string text;
    for (INDEX r = 0; r < output_->size(); ++r) {
      for (INDEX c = 0; c < output_->columns(); ++c)
        text += (c ? " " : "") + (output_->getColumn(c)->isNull(r) ? std::string("-") : output_->getColumn(c)->getString(r));
      text += "\n";
    }
    return text;
  }

  TablePtr quotes_, output_;
};

TEST_F(ReactiveEngineCalls, OneOutputRowPerPassingRowInInputOrderAcrossAppendsAndClears) {
  ConstantPtr engine = create("bt_calls_filtered", parse("assetType = 0"));
  // Two row views of the quotation table, read in place.
  append(engine, new SubTable(quotes_, 0, 4));
  EXPECT_EQ(outputText(),
            "a 2024.01.02T09:30:00.000 - 10\n"
            "b 2024.01.02T09:30:00.001 - 20\n"
            "c 2024.01.02T09:30:00.003 - 30\n");
  EXPECT_EQ(output_->getColumnType(1), DT_TIMESTAMP);
  // The caller clears the output between appends; each key's state goes on.
  ASSERT_TRUE(output_->clear());
  append(engine, new SubTable(quotes_, 4, 2));
  EXPECT_EQ(outputText(),
            "a 2024.01.02T09:30:00.004 11 22\n"
            "b 2024.01.02T09:30:00.005 21 42\n");
  // Bound by name: other columns, another order; only the referenced ones must be there.
  output_->clear();
  append(engine, run("table(13.0 as lastPrice, 0 as assetType, `x as venue, 2024.01.02T09:30:01.000 as timestamp, `a as symbol)"));
  EXPECT_EQ(outputText(), "a 2024.01.02T09:30:01.000 12.5 35\n");
  // A missing column fails before any state changes.
  output_->clear();
  EXPECT_EQ(test_support::errorOf([&] { append(engine, run("table(`a as symbol, 0 as assetType, 99.0 as lastPrice)")); }),
            "Column 'timestamp' is missing from the appended data.");
  append(engine, run("table(`a as symbol, 0 as assetType, 2024.01.02T09:30:02.000 as timestamp, 1.0 as lastPrice)"));
  EXPECT_EQ(outputText(), "a 2024.01.02T09:30:02.000 7 36\n");
  call("dropStreamEngine", {Util::createString("bt_calls_filtered")});
}

// Without a filter every row counts; the rows come in input order whatever keepOrder says.
TEST_F(ReactiveEngineCalls, WithoutFilterEveryRowCounts) {
  for (bool keepOrder : {true, false}) {
    SCOPED_TRACE(keepOrder);
    output_->clear();
    ConstantPtr engine = create("bt_calls_all", new Void(), new Void(), new Void(), keepOrder);
    append(engine, quotes_);
    EXPECT_EQ(outputText(),
              "a 2024.01.02T09:30:00.000 - 10\n"
              "b 2024.01.02T09:30:00.001 - 20\n"
              "a 2024.01.02T09:30:00.002 10.5 21\n"
              "c 2024.01.02T09:30:00.003 - 30\n"
              "a 2024.01.02T09:30:00.004 11.5 33\n"
              "b 2024.01.02T09:30:00.005 21 42\n");
    call("dropStreamEngine", {Util::createString("bt_calls_all")});
  }
}

TEST_F(ReactiveEngineCalls, NamesReservedArgumentsAndDrops) {
  ConstantPtr engine = create("bt_calls_names", new Void());
  EXPECT_EQ(test_support::errorOf([&] { create("bt_calls_names", new Void()); }),
            "Stream engine 'bt_calls_names' already exists.");
  // The reserved arguments take no value.
  EXPECT_EQ(test_support::errorOf([&] { create("bt_calls_reserved", new Void(), Util::createString("/tmp/x")); }),
            "Engine snapshots are not supported.");
  EXPECT_EQ(test_support::errorOf([&] { create("bt_calls_reserved", new Void(), new Void(), Util::createInt(10)); }),
            "Engine snapshots are not supported.");
  // A metric given as text is refused: metrics are parsed first.
  EXPECT_NE(test_support::errorOf([&] {
              call("createReactiveStateEngine",
                   {Util::createString("bt_calls_text"), Util::createString("mavg(lastPrice, 2)"), quotes_, output_,
                    Util::createString("symbol")});
            }).find("metrics must be code"),
            std::string::npos);
  call("dropStreamEngine", {Util::createString("bt_calls_names")});
  EXPECT_EQ(test_support::errorOf([&] { call("dropStreamEngine", {Util::createString("bt_calls_names")}); }),
            "Stream engine 'bt_calls_names' does not exist.");
  // The name is free again.
  create("bt_calls_names", new Void());
  call("dropStreamEngine", {Util::createString("bt_calls_names")});
  (void)engine;
}

}  // namespace vlm::reactive_state_engine_calls_test
