// Builtins over decimals: sums, extremes and their running forms stay exact decimals;
// ordering, distinct values and searches compare unscaled values exactly; the other
// statistics read decimals as DOUBLE.
#include <gtest/gtest.h>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/ops/operator_imp.h"

namespace vlm::decimal_functions_test {

using namespace builtin_test_support;

// A decimal vector of `type` and `scale` from texts ("" is null).
ConstantPtr decimals(int type, int scale, const std::vector<std::string>& values) {
  // The cast takes its target as one integer, so type and scale are packed together.
  return OperatorImp::cast(texts(values), Util::createInt(packTypeAndScale(type, scale)));
}

// Shows the scale next to the type name, as in DECIMAL64(2), so a result with the right digits but
// a widened type or another scale still fails. A DOUBLE shows scale 0.
std::string typeOf(const ConstantPtr& v) {
  return getDataTypeName(v->getType()) + "(" + std::to_string(v->getScale()) + ")";
}

struct Case {
  const char* function;
  ConstantPtr input;
  std::vector<std::string> shown;  // show() of the result
  const char* type;                // typeOf the result
};

TEST(DecimalBuiltins, ReductionsAndRunningValuesKeepDecimals) {
  // The three values cancel to exactly 0.00, which keeps a zero sum distinct from the NULL of an
  // input without values.
  ConstantPtr d64 = decimals(DT_DECIMAL64, 2, {"1.50", "", "2.25", "-3.75"});
  // The leading null shows that running forms stay NULL until the first value arrives.
  ConstantPtr d32 = decimals(DT_DECIMAL32, 3, {"", "0.125", "2.5"});
  // At scale 20 the sum needs 37 digits, far more than 64 bits or a double can hold.
  ConstantPtr d128 = decimals(DT_DECIMAL128, 20, {"0.00000000000000000001", "12345678901234567.5"});
  ConstantPtr allNull = decimals(DT_DECIMAL64, 4, {"", ""});
  ConstantPtr empty = decimals(DT_DECIMAL32, 1, {});
  // Extremes keep the input type while sums of DECIMAL32 widen, even for an empty input. The
  // median of 0.125 and 2.5 is 1.3125, one digit more than scale 3 could hold. std divides by n -
  // 1, giving the square root of 2. mavg with window 2 needs both values present, so only (2.25 -
  // 3.75) / 2 = -0.75 is not null.
  const std::vector<Case> cases = {
      {"sum", d64, {"0.00"}, "DECIMAL64(2)"},
      {"sum", d32, {"2.625"}, "DECIMAL64(3)"},  // DECIMAL32 sums are kept in 64 bits
      {"sum", d128, {"12345678901234567.50000000000000000001"}, "DECIMAL128(20)"},
      {"sum", allNull, {"NULL"}, "DECIMAL64(4)"},
      {"sum", empty, {"NULL"}, "DECIMAL64(1)"},
      {"min", d64, {"-3.75"}, "DECIMAL64(2)"},
      {"max", d32, {"2.500"}, "DECIMAL32(3)"},
      {"max", allNull, {"NULL"}, "DECIMAL64(4)"},
      {"cumsum", d64, {"1.50", "1.50", "3.75", "0.00"}, "DECIMAL64(2)"},
      {"cumsum", d32, {"NULL", "0.125", "2.625"}, "DECIMAL64(3)"},
      {"cummax", d64, {"1.50", "1.50", "2.25", "2.25"}, "DECIMAL64(2)"},
      {"cummin", d32, {"NULL", "0.125", "0.125"}, "DECIMAL32(3)"},
      {"avg", d64, {"0"}, "DOUBLE(0)"},
      {"med", d32, {"1.3125"}, "DOUBLE(0)"},
      {"std", decimals(DT_DECIMAL64, 1, {"1.0", "3.0"}), {"1.4142135623730951"}, "DOUBLE(0)"},
      {"mavg", d64, {"NULL", "NULL", "NULL", "-0.75"}, "DOUBLE(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " of " + typeOf(c.input) + " " + c.input->getString());
    // The name is wrapped in a std::string so that == compares text, not pointers. mavg alone
    // takes a second argument, its window.
    ConstantPtr r = c.function == std::string("mavg") ? call(c.function, {c.input, Util::createInt(2)})
                                                       : call(c.function, {c.input});
    EXPECT_EQ(show(r), c.shown);
    EXPECT_EQ(typeOf(r), c.type);
  }
}

TEST(DecimalBuiltins, MatricesReduceAndRunColumnByColumn) {
  ConstantPtr m = decimals(DT_DECIMAL64, 1, {"1.0", "2.5", "3.0", ""});
  // Filled column by column: the columns are 1.0, 2.5 and 3.0, null. The running sum therefore
  // restarts at 3.0 instead of going on to 6.5, and the null repeats the sum so far.
  static_cast<Vector*>(m.get())->reshape(2, 2);
  ConstantPtr sums = call("sum", {m});
  EXPECT_EQ(show(sums), (std::vector<std::string>{"3.5", "3.0"}));
  EXPECT_EQ(typeOf(sums), "DECIMAL64(1)");
  ConstantPtr running = call("cumsum", {m});
  EXPECT_TRUE(running->isMatrix());
  EXPECT_EQ(show(running), (std::vector<std::string>{"1.0", "3.5", "3.0", "3.0"}));
}

TEST(DecimalBuiltins, SumsThatLeaveTheTypeFail) {
  // Each value fits a signed 64-bit integer, whose limit is about 9.22e18, but their sum of 1.8e19
  // does not.
  ConstantPtr big = decimals(DT_DECIMAL64, 0, {"9000000000000000000", "9000000000000000000"});
  for (const char* fn : {"sum", "cumsum"}) {
    SCOPED_TRACE(fn);
    try {
      call(fn, {big});
      // Reached only if the call returns normally; it records the failure without ending the test,
      // so cumsum is still tried after sum.
      ADD_FAILURE() << "no overflow";
    } catch (const RuntimeException& e) {
      EXPECT_STREQ(e.what(), "Decimal math overflow.");
    }
  }
}

TEST(DecimalBuiltins, OrderingAndSearchCompareExactly) {
  // Two values that one double cannot tell apart stay apart.
  ConstantPtr close = decimals(DT_DECIMAL64, 18, {"1.000000000000000002", "1.000000000000000001", "",
                                                   "1.000000000000000002"});
  // distinct keeps the order of first appearance and treats null as a value of its own, which is
  // also why nunique below counts 3.
  EXPECT_EQ(show(call("distinct", {close})),
            (std::vector<std::string>{"1.000000000000000002", "1.000000000000000001", "NULL"}));
  EXPECT_EQ(show(call("sort", {close})),
            (std::vector<std::string>{"NULL", "1.000000000000000001", "1.000000000000000002", "1.000000000000000002"}));
  // Ranks start at 0, ties share the lowest rank, and a null is neither ranked nor counted.
  EXPECT_EQ(intsOf(call("rank", {close})), (std::vector<int>{1, 0, INT_NULL, 1}));
  EXPECT_EQ(call("nunique", {close})->getInt(), 3);
  ConstantPtr mode = call("mode", {close});
  EXPECT_EQ(mode->getString(), "1.000000000000000002");
  EXPECT_EQ(typeOf(mode), "DECIMAL64(18)");
  EXPECT_EQ(call("max", {close})->getString(), "1.000000000000000002");

  // Ascending, as the binary search of binsrch needs.
  ConstantPtr prices = decimals(DT_DECIMAL64, 2, {"1.50", "2.25", "2.30"});
  // The search meets the value at the finer of the two scales: 2.3 is 2.30, 2.250 is 2.25.
  EXPECT_EQ(call("find", {prices, Util::createDecimal32(23, 1)})->getInt(), 2);
  EXPECT_EQ(call("find", {prices, Util::createDecimal128(2250, 3)})->getInt(), 1);
  // Rounding 2.251 to the vector's scale of 2 would wrongly match 2.25 at index 1.
  EXPECT_EQ(call("find", {prices, Util::createDecimal128(2251, 3)})->getInt(), -1);
  EXPECT_EQ(intsOf(call("find", {prices, doubles({1.5, 2.0})})), (std::vector<int>{0, -1}));
  EXPECT_EQ(call("binsrch", {prices, Util::createInt(2)})->getInt(), -1);
}

}  // namespace vlm::decimal_functions_test
