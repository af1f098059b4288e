// Literals evaluate to values of their type.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Runs short scripts and compares the type name and printed text of their value with an expected
// string. The tests go from scalar literals through nulls, vectors and ranges to nested tuples and
// literals returned by functions. Each test gets its own fixture and so its own session, but the
// cases inside one test share that session, so a variable set by one case is still there for the
// next.
class EvalLiterals : public ScriptTest {};

TEST_F(EvalLiterals, EveryScalarForm) {
  // The type name in the expected text tells apart values that print alike, such as 12l and 12h.
  // 3000000000 has no suffix and is LONG because it exceeds the INT maximum of 2147483647. The
  // fraction digits pick the time type: none gives SECOND, three give TIME, nine give NANOTIME.
  expectValues({
      {"1", "INT 1"},
      {"-7", "INT -7"},
      {"3000000000", "LONG 3000000000"},
      {"12l", "LONG 12"},
      {"12h", "SHORT 12"},
      {"65c", "CHAR 65"},
      {"1.5", "DOUBLE 1.5"},
      {"2.5f", "FLOAT 2.5"},
      {"1e3", "DOUBLE 1000"},
      {"true", "BOOL true"},
      {"false", "BOOL false"},
      {"\"a\\tb\"", "STRING a\tb"},
      {"'single'", "STRING single"},
      {"`AAPL", "SYMBOL AAPL"},
      {"2024.01.02", "DATE 2024.01.02"},
      {"2024.01M", "MONTH 2024.01M"},
      {"13:30:00.000", "TIME 13:30:00.000"},
      {"13:30m", "MINUTE 13:30m"},
      {"13:30:00", "SECOND 13:30:00"},
      {"2024.01.02T13:30:00", "DATETIME 2024.01.02T13:30:00"},
      {"2024.01.02T13:30:00.123", "TIMESTAMP 2024.01.02T13:30:00.123"},
      {"13:30:00.000000001", "NANOTIME 13:30:00.000000001"},
      {"2024.01.02T13:30:00.000000001", "NANOTIMESTAMP 2024.01.02T13:30:00.000000001"},
      {"2024.01.02T13", "DATEHOUR 2024.01.02T13"},
      {"5m", "DURATION 5m"},
      {"-2d", "DURATION -2d"},
  });
}

TEST_F(EvalLiterals, TypedNullsAreNullOfTheirType) {
  for (const char* text : {"00i", "00l", "00f", "00F", "00b", "00h", "00c", "00d", "00T", "00S", "00W", "NULL"}) {
    SCOPED_TRACE(text);
    ConstantPtr v = run(text);
    EXPECT_TRUE(v->isNull());
  }
  // isNull() does not tell one null from another, so the type is checked separately; plain NULL
  // has no value type and is VOID.
  EXPECT_EQ(run("00i")->getType(), DT_INT);
  EXPECT_EQ(run("00F")->getType(), DT_DOUBLE);
  EXPECT_EQ(run("NULL")->getType(), DT_VOID);
}

TEST_F(EvalLiterals, VectorsTakeTheCommonTypeOfTheirElements) {
  // One wider element widens the whole vector, so 1 2.5 is DOUBLE although 1 still prints as 1.
  // NULL takes the type of its neighbours and prints as nothing between the commas.
  expectValues({
      {"1 2 3", "INT[] [1,2,3]"},
      {"[1, 2, 3]", "INT[] [1,2,3]"},
      {"1 2.5", "DOUBLE[] [1,2.5]"},
      {"[1, 2l]", "LONG[] [1,2]"},
      {"`a`b`c", "SYMBOL[] [a,b,c]"},
      {"1 NULL 3", "INT[] [1,,3]"},
      {"true false", "BOOL[] [true,false]"},
      {"2024.01.02 2024.01.03", "DATE[] [2024.01.02,2024.01.03]"},
      {"x = 2; [x, x + 1]", "INT[] [2,3]"},
      {"1..4", "INT[] [1,2,3,4]"},
      {"3..1", "INT[] [3,2,1]"},
  });
}

TEST_F(EvalLiterals, TemporalRangesStepByOneUnitOfTheirType) {
  // Both bounds are included and the order may descend. Steps follow the calendar:
  // 2024.02.28..2024.03.01 passes through the 29th, as 2024 is a leap year.
  expectValues({
      {"2024.01.30..2024.02.02", "DATE[] [2024.01.30,2024.01.31,2024.02.01,2024.02.02]"},
      {"2024.11M..2025.02M", "MONTH[] [2024.11M,2024.12M,2025.01M,2025.02M]"},
      {"09:30m..09:32m", "MINUTE[] [09:30m,09:31m,09:32m]"},
      {"09:30:01..09:29:59", "SECOND[] [09:30:01,09:30:00,09:29:59]"},
      {"2024.01.02T09:30:00.000..2024.01.02T09:30:00.002",
       "TIMESTAMP[] [2024.01.02T09:30:00.000,2024.01.02T09:30:00.001,2024.01.02T09:30:00.002]"},
      {"d = 2024.01.01; d..(d + 1)", "DATE[] [2024.01.01,2024.01.02]"},
      {"out = array(DATE, 0); for (d in 2024.02.28..2024.03.01) out.append!(d); out",
       "DATE[] [2024.02.28,2024.02.29,2024.03.01]"},
      {"out = array(DATE, 0); for (d in 2024.01.31..2024.01.30) out.append!(d); out", "DATE[] [2024.01.31,2024.01.30]"},
  });
  // A date with a month, a date with an integer, and a null that does have the DATE type are
  // refused with the same message.
  expectErrors({
      {"2024.01.01..2024.01M", "The bounds of a range a..b must be integers, or temporal values of one type, that are not null"},
      {"2024.01.01..5", "The bounds of a range a..b must be integers, or temporal values of one type, that are not null"},
      {"2024.01.01..date(NULL)", "The bounds of a range a..b must be integers, or temporal values of one type, that are not null"},
  });
}

// Splicing would show in the count: (1 2, (3 4, 5 6)) would have 3 members instead of 2, and [r,
// r, r] would have 6 instead of 3.
TEST_F(EvalLiterals, ATupleInsideATupleStaysOneMember) {
  // Literal members and members built at run time alike: the inner tuple is not spliced in.
  expectValues({
      {"size((1 2, (3 4, 5 6)))", "INT 2"},
      {"r = (3 4, 5 6); size((1 2, r))", "INT 2"},
      {"t = (1 2, (3 4, 5 6)); size(t[1])", "INT 2"},
      {"r = (3 4, 5 6); size([r, r, r])", "INT 3"},
  });
}

// A function gives its container literals as values of their own: changing what one
// call returned changes nothing that a later call returns.
TEST_F(EvalLiterals, ChangingAFunctionsResultLeavesItsLiteralAsItWas) {
  run("def lit() { return 1 2 3 }; def litPair() { return 1:2 }; def litInside() { return [1 2 3, 4] }");
  run("def same(x) { return x }; def litThrough() { return same(1 2 3) }");
  // These changes must run before the checks below: if lit() handed out its stored literal, the
  // next call would give [1,2,3,7].
  run("append!(lit(), 7); r = litInside(); append!(r[0], 8); p = litPair(); p[0] = 9; append!(litThrough(), 7)");
  expectValues({
      {"lit()", "INT[] [1,2,3]"},
      {"litThrough()", "INT[] [1,2,3]"},
      {"litPair()", "INT PAIR 1 : 2"},
      {"litInside()[0]", "INT[] [1,2,3]"},
  });
}

}  // namespace
}  // namespace vlm::script
