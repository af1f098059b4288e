/*
 * Tests the operators on engine values: scalars, vectors, matrices, pairs, dictionaries, tables
 * and array vectors go into OperatorImp, and results are checked by type, form and contents.
 * Values are passed by shared pointer, and some operators hand back or change the very object they
 * were given, so within such a test the order of statements matters. Nulls are followed through
 * arithmetic, comparison, casts, membership and indexing, where each operation has its own rule
 * for them. A second group reaches the same operators by name through the function registry and
 * passes the arguments as a list. The configuration test writes to a process-wide store that
 * outlives the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/ops/tests/ops_test_values.h"
#include "engine/runtime/runtime_config.h"
#include "engine/types/text_format.h"
#include "engine/values/containers.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::ops_test {
namespace operator_imp_test {

// This is an empty pointer, not a null value. Passed as a real operand of add it is refused with
// an exception, as a later test checks.
const ConstantPtr none;  // the ignored operand of unary operators

// Besides the values, this pins operand order: 10 - v gives 9 for the element 1, where a broadcast
// that swapped the sides would give -9.
TEST(OperatorImp, ScalarsBroadcastAgainstVectorsInEitherOrder) {
  VectorPtr v = ints({1, INT_NULL, 3});
  EXPECT_EQ(raw<int>(OperatorImp::add(v, Util::createInt(10)), DT_INT), (std::vector<int>{11, INT_NULL, 13}));
  EXPECT_EQ(raw<int>(OperatorImp::sub(Util::createInt(10), v), DT_INT), (std::vector<int>{9, INT_NULL, 7}));
  EXPECT_EQ(raw<double>(OperatorImp::multiply(v, Util::createDouble(0.5)), DT_DOUBLE),
            (std::vector<double>{0.5, DOUBLE_NULL, 1.5}));
  // Two scalars give a scalar, not a vector of length 1, and the wider type of the two decides the
  // result type.
  ConstantPtr s = OperatorImp::add(Util::createInt(2), Util::createLong(3));
  ASSERT_TRUE(s->isScalar());
  EXPECT_EQ(s->getType(), DT_LONG);
  EXPECT_EQ(s->getLong(), 5);
  // The heap form is the same operator.
  EXPECT_EQ(OperatorImp::add(static_cast<Heap*>(nullptr), Util::createInt(2), Util::createInt(3))->getInt(), 5);
}

// The result takes the vector's length, so an empty vector plus a scalar has 0 elements, not 1.
// The result type is still settled without data to look at, and membership in an empty container
// is false.
TEST(OperatorImp, EmptyVectors) {
  VectorPtr empty = ints({});
  EXPECT_EQ(OperatorImp::add(empty, Util::createInt(1))->size(), 0);
  EXPECT_EQ(OperatorImp::lt(empty, doubles({}))->getType(), DT_BOOL);
  EXPECT_EQ(OperatorImp::in(empty, ints({1}))->size(), 0);
  EXPECT_FALSE(OperatorImp::in(Util::createInt(1), empty)->getBool());
  EXPECT_EQ(OperatorImp::cast(empty, typeArg(DT_STRING))->size(), 0);
}

// Only scalars broadcast, so lengths 3 and 4 are an error. The message gives both lengths in
// operand order.
TEST(OperatorImp, VectorsOfDifferentLengthsAreRefusedWithBothLengths) {
  try {
    OperatorImp::add(ints({1, 2, 3}), ints({1, 2, 3, 4}));
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "The operands of add must have the same length, but they have 3 and 4 elements");
  }
  // Both hold six elements, so a check on length alone would accept them. One becomes 2 columns of
  // 3 rows and the other 3 columns of 2 rows, and adding them would pair up unrelated cells.
  VectorPtr a = doubles({1, 2, 3, 4, 5, 6}), b = doubles({1, 2, 3, 4, 5, 6});
  a->reshape(2, 3);
  b->reshape(3, 2);
  EXPECT_THROW(OperatorImp::add(a, b), RuntimeException);
}

// Follows the form of a result rather than its numbers. A matrix passes its shape and labels on,
// and it also wins over a plain vector of the same size.
TEST(OperatorImp, ResultsKeepMatrixShapeLabelsAndPairForm) {
  VectorPtr m = doubles({1, 2, 3, 4, 5, 6});
  // reshape takes columns first, then rows. Data is stored column by column, so the columns here
  // are [1 2], [3 4] and [5 6], and the label needs one entry per column.
  m->reshape(3, 2);
  m->setColumnLabel(ints({10, 20, 30}));
  ConstantPtr r = OperatorImp::multiply(Util::createInt(2), m);
  ASSERT_TRUE(r->isMatrix());
  EXPECT_EQ(r->columns(), 3);
  EXPECT_EQ(r->rows(), 2);
  EXPECT_EQ(r->getColumnLabel(), m->getColumnLabel());
  EXPECT_EQ(raw<double>(r, DT_DOUBLE), (std::vector<double>{2, 4, 6, 8, 10, 12}));
  // A matrix and a plain vector of its size give a matrix.
  EXPECT_TRUE(OperatorImp::add(doubles({1, 1, 1, 1, 1, 1}), m)->isMatrix());

  // A pair stays a pair beside a scalar or another pair, but becomes a vector beside a plain
  // vector. This is the reverse of a matrix, which keeps its form there.
  ConstantPtr p = OperatorImp::pair(Util::createInt(1), Util::createInt(5));
  EXPECT_TRUE(OperatorImp::add(p, Util::createInt(1))->isPair());
  EXPECT_TRUE(OperatorImp::add(p, p)->isPair());
  EXPECT_TRUE(OperatorImp::add(p, ints({1, 1}))->isVector());
}

TEST(OperatorImp, NullOperandsAndTheNullComparisonRule) {
  ConstantPtr null = Util::createNullConstant(DT_VOID);
  // A VOID stands for the null of the other operand's type.
  EXPECT_EQ(raw<int>(OperatorImp::add(ints({1, 2}), null), DT_INT), (std::vector<int>{INT_NULL, INT_NULL}));
  // Comparing with null is an ordinary comparison with a 0 or 1 answer: 1 == null is 0 and null ==
  // null is 1.
  EXPECT_EQ(raw<char>(OperatorImp::equal(ints({1, INT_NULL}), null), DT_BOOL), (std::vector<char>{0, 1}));
  // With two untyped nulls no operand supplies a type, yet the rule must hold: they are equal and
  // neither is below the other.
  EXPECT_TRUE(OperatorImp::equal(null, null)->getBool());
  EXPECT_FALSE(OperatorImp::lt(null, null)->getBool());
  EXPECT_TRUE(OperatorImp::lt(Util::createNullConstant(DT_INT), Util::createInt(1))->getBool());
  EXPECT_TRUE(OperatorImp::add(null, null)->isNull());
  // Comparison results never carry the null flag; arithmetic results may.
  EXPECT_FALSE(OperatorImp::lt(ints({1, INT_NULL}), Util::createInt(2))->getNullFlag());
  // Neither operand holds a null; it arises from the division by zero. The result's null state
  // must therefore come from the computed values and cannot be inherited from the operands.
  EXPECT_TRUE(OperatorImp::ratio(ints({1, 2}), Util::createInt(0))->hasNull());
}

// Divide rounds down (-3.5 becomes -4), mod takes the divisor's sign (7 by -2 leaves -1), and
// ratio keeps the fraction. All three give null for the zero divisor as well as for the null
// dividend.
TEST(OperatorImp, FloorDivisionModRatioAndPowerOnValues) {
  VectorPtr a = ints({-7, 7, 7, INT_NULL});
  VectorPtr b = ints({2, -2, 0, 2});
  EXPECT_EQ(raw<int>(OperatorImp::divide(a, b), DT_INT), (std::vector<int>{-4, -4, INT_NULL, INT_NULL}));
  EXPECT_EQ(raw<int>(OperatorImp::mod(a, b), DT_INT), (std::vector<int>{1, -1, INT_NULL, INT_NULL}));
  EXPECT_EQ(raw<double>(OperatorImp::ratio(a, b), DT_DOUBLE), (std::vector<double>{-3.5, -3.5, DOUBLE_NULL, DOUBLE_NULL}));
  EXPECT_DOUBLE_EQ(OperatorImp::power(Util::createInt(2), Util::createInt(10))->getDouble(), 1024.0);
}

// An integer moves a DATE by days and leaves it a DATE, while the difference of two DATEs is an
// INT. Minus a DATE, a TIMESTAMP gives milliseconds: 86400005 - 86400000 = 5.
TEST(OperatorImp, TemporalAndDecimalValues) {
  VectorPtr dates = vec<int>(DT_DATE, {19782, INT_NULL});
  ConstantPtr next = OperatorImp::add(dates, Util::createInt(1));
  EXPECT_EQ(raw<int>(next, DT_DATE), (std::vector<int>{19783, INT_NULL}));
  EXPECT_EQ(OperatorImp::sub(next, dates)->getType(), DT_INT);
  ConstantPtr ts = Util::createTemporal(DT_TIMESTAMP, 86400000LL + 5);
  EXPECT_EQ(OperatorImp::sub(ts, Util::createTemporal(DT_DATE, 1))->getLong(), 5);
  EXPECT_THROW(OperatorImp::add(dates, dates), IncompatibleTypeException);

  VectorPtr prices = vec<long long>(DT_DECIMAL64, {12345, LONG_NULL}, 2);  // 123.45
  // The scales add up, 2 + 1 = 3, and the raw values multiply: 12345 * 15 = 185175, which reads
  // 185.175. The wider of the two decimal types holds the result.
  ConstantPtr total = OperatorImp::multiply(prices, Util::createDecimal32(15, 1));  // * 1.5
  EXPECT_EQ(total->getType(), DT_DECIMAL64);
  EXPECT_EQ(total->getScale(), 3);
  EXPECT_EQ(raw<long long>(total, DT_DECIMAL64), (std::vector<long long>{185175, LONG_NULL}));
  // The INT joins the DECIMAL32 without widening it, so 10^10 does not fit and the operator must
  // throw instead of returning a wrapped value.
  EXPECT_THROW(OperatorImp::multiply(Util::createDecimal32(100000000, 0), Util::createInt(100)), RuntimeException);
}

// Forms and types with no meaning for an operator raise IncompatibleTypeException.
TEST(OperatorImp, OperandsThatCannotMeet) {
  TablePtr table = Util::createTable({"a"}, {ints({1, 2})});
  EXPECT_THROW(OperatorImp::add(table, Util::createInt(1)), IncompatibleTypeException);
  EXPECT_THROW(OperatorImp::add(Util::createString("a"), Util::createInt(1)), IncompatibleTypeException);
  EXPECT_THROW(OperatorImp::neg(Util::createString("a"), none), IncompatibleTypeException);
  // An empty pointer has no type to report, so it is caught before types are compared and raises
  // RuntimeException.
  EXPECT_THROW(OperatorImp::add(ConstantPtr(), Util::createInt(1)), RuntimeException);
  try {
    OperatorImp::lt(Util::createTemporal(DT_TIME, 1), Util::createTemporal(DT_DATE, 1));
    FAIL();
  } catch (const IncompatibleTypeException& e) {
    // The operator appears under its function name, lt, and the operands in the order given, so
    // callers can match on this text.
    EXPECT_STREQ(e.what(), "Incompatible operand types for lt: TIME and DATE");
  }
}

// A STRING joined with a SYMBOL is a STRING. The empty text is below other text, in line with its
// role as the null of text types.
TEST(OperatorImp, StringsConcatenateAndCompare) {
  ConstantPtr s = OperatorImp::add(Util::createString("ab"), Util::createSymbol("cd"));
  EXPECT_EQ(s->getType(), DT_STRING);
  EXPECT_EQ(s->getString(), "abcd");
  EXPECT_TRUE(OperatorImp::lt(Util::createString("abc"), Util::createString("abd"))->getBool());
  EXPECT_TRUE(OperatorImp::lt(Util::createString(""), Util::createString("a"))->getBool());
}

// The vector starts with size 0 and capacity for all the values, then grows by appending. The &&
// keeps a failed creation from being dereferenced, so it is recorded as a test failure and an
// empty pointer is returned.
VectorPtr texts(int type, const std::vector<std::string>& values) {
  VectorPtr v = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  EXPECT_TRUE(v && v->appendString(values.data(), static_cast<int>(values.size())));
  return v;
}

// getString fills caller-owned storage, so out needs its full size before the call.
std::vector<std::string> textsOf(const ConstantPtr& v) {
  std::vector<std::string> out(v->size());
  EXPECT_TRUE(v->getString(0, v->size(), out.data()));
  return out;
}

// Covers joining, comparing, membership, casts, reading and writing for text vectors. Joining
// SYMBOLs with a text gives a STRING vector, and the empty symbol joins as plain text: ".N".
TEST(OperatorImp, TextVectors) {
  VectorPtr syms = texts(DT_SYMBOL, {"IBM", "", "AAPL"});
  ConstantPtr joined = OperatorImp::add(syms, Util::createString(".N"));
  EXPECT_EQ(joined->getType(), DT_STRING);
  EXPECT_EQ(textsOf(joined), (std::vector<std::string>{"IBM.N", ".N", "AAPL.N"}));
  EXPECT_EQ(raw<char>(OperatorImp::equal(syms, Util::createString("AAPL")), DT_BOOL), (std::vector<char>{0, 0, 1}));
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back("S" + std::to_string(i));
  // STRING items are looked up in a SYMBOL container by their characters. The empty item is a null
  // and finds nothing, because the container holds no empty text.
  EXPECT_EQ(raw<char>(OperatorImp::in(texts(DT_STRING, {"S5", "X", "S99", ""}), texts(DT_SYMBOL, many)), DT_BOOL),
            (std::vector<char>{1, 0, 1, 0}));
  ConstantPtr asSymbols = OperatorImp::cast(texts(DT_STRING, {"a", "b"}), typeArg(DT_SYMBOL));
  EXPECT_EQ(asSymbols->getType(), DT_SYMBOL);
  EXPECT_EQ(textsOf(asSymbols), (std::vector<std::string>{"a", "b"}));
  // Text that is not a number becomes null instead of raising an error, so one bad entry does not
  // stop the conversion of a whole column.
  ConstantPtr numbers = OperatorImp::cast(texts(DT_STRING, {"1.5", "x", ""}), typeArg(DT_DOUBLE));
  EXPECT_EQ(raw<double>(numbers, DT_DOUBLE), (std::vector<double>{1.5, DOUBLE_NULL, DOUBLE_NULL}));
  // A MONTH counts year * 12 plus a month index from 0, so 2024 * 12 is January 2024. A null is
  // written as the empty text.
  EXPECT_EQ(textsOf(OperatorImp::cast(vec<int>(DT_MONTH, {2024 * 12, INT_NULL}), typeArg(DT_STRING))),
            (std::vector<std::string>{"2024.01M", ""}));
  EXPECT_EQ(OperatorImp::at(nullptr, syms, Util::createInt(2))->getString(), "AAPL");
  // The list shares the vector with syms, and fillInPlace writes into that object. The change is
  // therefore read back through syms, and the STRING value is stored in the SYMBOL vector.
  std::vector<ConstantPtr> args{syms, Util::createInt(1), Util::createString("MSFT")};
  OperatorImp::fillInPlace(nullptr, args);
  EXPECT_EQ(textsOf(syms), (std::vector<std::string>{"IBM", "MSFT", "AAPL"}));
}

// The two ids differ only in the last hex digit, so the comparison has to reach the lowest byte to
// tell them apart. Comparison and conversion to and from text work for this type; arithmetic is
// refused.
TEST(OperatorImp, SixteenByteValuesCompareAndConvert) {
  ConstantPtr a = OperatorImp::cast(Util::createString("5d212a78-cc48-e3b1-4235-b4d91473ee87"), typeArg(DT_UUID));
  ConstantPtr b = OperatorImp::cast(Util::createString("5d212a78-cc48-e3b1-4235-b4d91473ee88"), typeArg(DT_UUID));
  EXPECT_EQ(a->getType(), DT_UUID);
  EXPECT_TRUE(OperatorImp::lt(a, b)->getBool());
  EXPECT_TRUE(OperatorImp::lt(Util::createNullConstant(DT_UUID), a)->getBool());
  EXPECT_EQ(OperatorImp::cast(a, typeArg(DT_STRING))->getString(), "5d212a78-cc48-e3b1-4235-b4d91473ee87");
  EXPECT_THROW(OperatorImp::add(a, b), IncompatibleTypeException);
}

// Keys and values are matched by position, so both vectors need the same length. The symbol bases
// are left empty, and the types are taken from the vectors.
ConstantPtr dictOf(const VectorPtr& keys, const VectorPtr& values) {
  DictionaryPtr d = Util::createDictionary(keys->getType(), SymbolBasePtr(), values->getType(), SymbolBasePtr());
  EXPECT_TRUE(d && d->set(keys, values));
  return d;
}

// An ANY vector holds whole values, so its elements may differ in type and may be vectors
// themselves.
VectorPtr anyOf(const std::vector<ConstantPtr>& items) { return Util::createVectorFrom(DT_ANY, items); }

// Operators work on the values and keep the keys, so the result is again a dictionary. Membership
// goes the other way and looks at the keys.
TEST(OperatorImp, DictionariesApplyToValuesAndMatchKeys) {
  ConstantPtr prices = dictOf(texts(DT_SYMBOL, {"a", "b", "c"}), doubles({1, 2, 3}));
  ConstantPtr doubled = OperatorImp::multiply(prices, Util::createInt(2));
  ASSERT_TRUE(doubled->isDictionary());
  EXPECT_DOUBLE_EQ(doubled->getMember(Util::createSymbol("c"))->getDouble(), 6);
  // Two dictionaries meet on the left one's keys; a key the right one lacks gives null.
  ConstantPtr qty = dictOf(texts(DT_SYMBOL, {"c", "a"}), ints({10, 20}));
  // The match is by key, not by position: "a" gives 1 * 20 = 20, whereas its position would have
  // met the 10 that belongs to "c".
  ConstantPtr value = OperatorImp::multiply(prices, qty);
  EXPECT_DOUBLE_EQ(value->getMember(Util::createSymbol("a"))->getDouble(), 20);
  EXPECT_TRUE(value->getMember(Util::createSymbol("b"))->isNull());
  EXPECT_TRUE(OperatorImp::gt(prices, Util::createInt(1))->getMember(Util::createSymbol("b"))->getBool());
  EXPECT_TRUE(OperatorImp::in(Util::createSymbol("b"), prices)->getBool());
  // A deep copy does not share the values.
  ConstantPtr copy = OperatorImp::deepCopy(nullptr, prices, none);
  // The write comes after the copy on purpose. If the two shared their values, the copy would now
  // show 100 for "a" instead of 1.
  prices->set(Util::createSymbol("a"), Util::createDouble(100));
  EXPECT_DOUBLE_EQ(copy->getMember(Util::createSymbol("a"))->getDouble(), 1);
}

// The operator is applied to each element in turn, so elements may be scalars or vectors. One
// element it cannot handle fails the whole call and no partial result is returned.
TEST(OperatorImp, AnyVectorsApplyElementByElement) {
  VectorPtr mixed = anyOf({Util::createInt(1), doubles({1.5, 2.5}), Util::createString("x")});
  EXPECT_THROW(OperatorImp::add(mixed, Util::createInt(1)), IncompatibleTypeException);  // the string
  VectorPtr numbers = anyOf({Util::createInt(1), doubles({1.5, 2.5})});
  // The scalar element becomes 2 and the nested vector becomes [2.5 3.5]. The result stays an ANY
  // vector of the same layout.
  ConstantPtr r = OperatorImp::add(numbers, Util::createInt(1));
  EXPECT_EQ(r->getType(), DT_ANY);
  EXPECT_EQ(r->get(0)->getInt(), 2);
  EXPECT_DOUBLE_EQ(r->get(1)->getDouble(1), 3.5);
  ConstantPtr nested = OperatorImp::deepCopy(nullptr, numbers, none);
  // A deep copy must duplicate nested vectors too. Copying just the outer vector would leave both
  // sides sharing this element, and the 99 would appear in the copy.
  numbers->get(1)->setDouble(0, 99);
  EXPECT_DOUBLE_EQ(nested->get(1)->getDouble(0), 1.5);
  EXPECT_EQ(raw<char>(OperatorImp::in(ints({1, 2}), numbers), DT_BOOL), (std::vector<char>{1, 0}));
}

// The first argument holds the running end of each row: row i spans from the previous end to its
// own. Ends 2, 2, 5 give rows of 2, 0 and 3 values, and size counts the rows, not the five values.
TEST(OperatorImp, ArrayVectorsKeepTheirRows) {
  ConstantPtr av = OperatorImp::arrayVector(ints({2, 2, 5}), doubles({1, 2, 3, 4, 5}));  // [1 2] [] [3 4 5]
  EXPECT_EQ(av->getType(), DT_DOUBLE + DT_ARRAY_BASE);
  EXPECT_EQ(av->size(), 3);
  ConstantPtr plusOne = OperatorImp::add(av, Util::createInt(1));
  EXPECT_EQ(plusOne->getType(), DT_DOUBLE + DT_ARRAY_BASE);
  EXPECT_DOUBLE_EQ(plusOne->get(2)->getDouble(0), 4);
  // A vector with one element per row spreads over the row.
  ConstantPtr scaled = OperatorImp::multiply(av, doubles({10, 20, 30}));
  // Row 0 is [1 2] times 10, and in row 2 the last value gives 5 * 30 = 150. The 20 belongs to the
  // empty row and meets no value, but it has to be there to keep the positions aligned.
  EXPECT_DOUBLE_EQ(scaled->get(0)->getDouble(1), 20);
  EXPECT_DOUBLE_EQ(scaled->get(2)->getDouble(2), 150);
  EXPECT_EQ(OperatorImp::gt(av, av)->getType(), DT_BOOL + DT_ARRAY_BASE);
  // Both sides have three rows and five values, but the rows end at different places. A check on
  // the counts alone would add values from different rows.
  EXPECT_THROW(OperatorImp::add(av, OperatorImp::arrayVector(ints({1, 2, 5}), doubles({1, 2, 3, 4, 5}))), RuntimeException);
  EXPECT_EQ(OperatorImp::cast(av, typeArg(DT_INT))->getType(), DT_INT + DT_ARRAY_BASE);
  // Row ends must stay within the values and must not decrease: 9 lies beyond the two values here,
  // and 1 after 2 would give a row of negative length.
  EXPECT_THROW(OperatorImp::arrayVector(ints({2, 9}), doubles({1, 2})), RuntimeException);
  EXPECT_THROW(OperatorImp::arrayVector(ints({2, 1}), doubles({1, 2})), RuntimeException);
}

// Calendar units move by calendar rules and the others by a fixed length of time. Which units are
// accepted depends on the temporal type.
TEST(OperatorImp, TemporalValuesMoveByDurations) {
  const int jan31 = 19753;  // 2024.01.31
  auto dur = [](int count, int unit) { return Util::createDuration(count, unit); };
  // There is no 31 February, so the day is held to the month's last one. 2024 is a leap year,
  // which makes that the 29th, 29 days after 31 January.
  EXPECT_EQ(OperatorImp::add(Util::createTemporal(DT_DATE, jan31), dur(1, text::DU_MONTH))->getInt(), jan31 + 29);  // 2024.02.29
  // Goes back to 31 January 2023. The leap day of 2024 falls after the start date, so the distance
  // is 365 days.
  EXPECT_EQ(OperatorImp::sub(Util::createTemporal(DT_DATE, jan31), dur(1, text::DU_Y))->getInt(), jan31 - 365);
  EXPECT_EQ(OperatorImp::add(dur(2, text::DU_W), Util::createTemporal(DT_DATE, 0))->getInt(), 14);
  ConstantPtr ts = Util::createTemporal(DT_TIMESTAMP, 1000LL * 86400 * jan31 + 5);  // 2024.01.31T00:00:00.005
  // The date part follows the same month rule, and the 5 ms within the day must survive the move.
  EXPECT_EQ(OperatorImp::add(ts, dur(1, text::DU_MONTH))->getLong(), 1000LL * 86400 * (jan31 + 29) + 5);
  // Five minutes are 5 * 60000 = 300000 ms. DU_M and DU_MONTH are separate units and easy to
  // confuse here.
  EXPECT_EQ(OperatorImp::add(ts, dur(5, text::DU_M))->getLong(), ts->getLong() + 300000);
  // Two years are 24 months, so 24287 becomes 24311.
  EXPECT_EQ(raw<int>(OperatorImp::add(vec<int>(DT_MONTH, {24287, INT_NULL}), dur(2, text::DU_Y)), DT_MONTH),
            (std::vector<int>{24311, INT_NULL}));
  // A duration with a null count makes the result null; it is not an error.
  EXPECT_TRUE(OperatorImp::add(ts, dur(INT_NULL, text::DU_S))->isNull());
  // A DATE has no room for minutes and a TIME has no calendar to move in, so both are refused
  // rather than rounded. Subtracting a DATE from a duration and multiplying by one are refused
  // too.
  EXPECT_THROW(OperatorImp::add(Util::createTemporal(DT_DATE, 0), dur(5, text::DU_M)), IncompatibleTypeException);
  EXPECT_THROW(OperatorImp::add(Util::createTemporal(DT_TIME, 0), dur(1, text::DU_MONTH)), IncompatibleTypeException);
  EXPECT_THROW(OperatorImp::add(Util::createTemporal(DT_DATE, 0), dur(1, text::DU_B)), IncompatibleTypeException);
  EXPECT_THROW(OperatorImp::sub(dur(1, text::DU_D), Util::createTemporal(DT_DATE, 0)), IncompatibleTypeException);
  EXPECT_THROW(OperatorImp::multiply(Util::createTemporal(DT_DATE, 0), dur(1, text::DU_D)), IncompatibleTypeException);
  // Durations compare by the time they stand for.
  EXPECT_TRUE(OperatorImp::equal(dur(60, text::DU_M), dur(1, text::DU_H))->getBool());
  // Months and years convert exactly into each other, 1 year being 12 months, so 11 months is
  // less.
  EXPECT_TRUE(OperatorImp::lt(dur(11, text::DU_MONTH), dur(1, text::DU_Y))->getBool());
  EXPECT_TRUE(OperatorImp::lt(dur(INT_NULL, text::DU_S), dur(1, text::DU_NS))->getBool());
  // A month has 28 to 31 days, so 30 days against one month has no fixed answer and the comparison
  // throws.
  EXPECT_THROW(OperatorImp::lt(dur(30, text::DU_D), dur(1, text::DU_MONTH)), IncompatibleTypeException);
}

// The second argument only fills the shared two-operand signature. Nulls pass through: neg keeps
// INT_NULL, and logicalNot turns it into the null of BOOL.
TEST(OperatorImp, UnaryOperators) {
  EXPECT_EQ(raw<int>(OperatorImp::neg(ints({1, INT_NULL}), none), DT_INT), (std::vector<int>{-1, INT_NULL}));
  EXPECT_EQ(raw<double>(OperatorImp::abs(doubles({-1.5, 2}), none), DT_DOUBLE), (std::vector<double>{1.5, 2}));
  EXPECT_EQ(raw<char>(OperatorImp::logicalNot(ints({0, 3, INT_NULL}), none), DT_BOOL), (std::vector<char>{1, 0, CHAR_NULL}));
  EXPECT_EQ(OperatorImp::neg(Util::createDecimal64(-150, 2), none)->getDecimal64(2), 150);
}

TEST(OperatorImp, CastKeepsShapeAndReturnsTheValueForItsOwnType) {
  VectorPtr v = ints({1, INT_NULL});
  // A cast to the type a value already has returns the same object, not a copy. Code that goes on
  // to change the result in place would change the source as well.
  EXPECT_EQ(OperatorImp::cast(v, typeArg(DT_INT)).get(), v.get());
  EXPECT_EQ(raw<double>(OperatorImp::cast(v, typeArg(DT_DOUBLE)), DT_DOUBLE), (std::vector<double>{1, DOUBLE_NULL}));
  // Conversion to INT drops the fraction toward zero, so 1.9 gives 1 and -1.9 gives -1, where
  // rounding down would give -2. The matrix shape is kept.
  VectorPtr m = doubles({1.9, -1.9, 3, 4});
  m->reshape(2, 2);
  ConstantPtr mi = OperatorImp::cast(m, typeArg(DT_INT));
  EXPECT_TRUE(mi->isMatrix());
  EXPECT_EQ(raw<int>(mi, DT_INT), (std::vector<int>{1, -1, 3, 4}));
  // Conversion to a decimal rounds, unlike the cast to INT: 12.345 at scale 2 becomes 12.35, raw
  // 1235.
  ConstantPtr d = OperatorImp::cast(Util::createDouble(12.345), typeArg(DT_DECIMAL64, 2));
  EXPECT_EQ(d->getType(), DT_DECIMAL64);
  EXPECT_EQ(d->getScale(), 2);
  EXPECT_EQ(d->getDecimal64(2), 1235);
  EXPECT_TRUE(OperatorImp::cast(Util::nullConstant(), typeArg(DT_DATE))->isNull());
  // The target has to be a type value; the type's name as text is not accepted. A scale outside
  // the decimal's range is refused as well, and 12 exceeds the 9 digits of a DECIMAL32.
  EXPECT_THROW(OperatorImp::cast(v, Util::createString("INT")), RuntimeException);
  EXPECT_THROW(OperatorImp::cast(v, typeArg(DT_DECIMAL32, 12)), RuntimeException);
  // A TIME holds no day, so there is nothing to build a DATE from.
  EXPECT_THROW(OperatorImp::cast(Util::createTemporal(DT_TIME, 5), typeArg(DT_DATE)), IncompatibleTypeException);
}

// Text is parsed into the target type and values are written in their usual text form, so a DATE
// survives the trip there and back. Text that cannot be parsed, such as "x1" for an INT, gives
// null.
TEST(OperatorImp, CastBetweenTextAndValues) {
  ConstantPtr date = OperatorImp::cast(Util::createString("2024.01.02"), typeArg(DT_DATE));
  EXPECT_EQ(date->getType(), DT_DATE);
  EXPECT_EQ(date->getInt(), 19724);
  ConstantPtr text = OperatorImp::cast(date, typeArg(DT_STRING));
  EXPECT_EQ(text->getType(), DT_STRING);
  EXPECT_EQ(text->getString(), "2024.01.02");
  EXPECT_TRUE(OperatorImp::cast(Util::createString("x1"), typeArg(DT_INT))->isNull());
  ConstantPtr sym = OperatorImp::cast(Util::createString("AAPL"), typeArg(DT_SYMBOL));
  EXPECT_EQ(sym->getType(), DT_SYMBOL);
  EXPECT_EQ(sym->getString(), "AAPL");
  // The scale decides how many decimals are written, so the trailing zero of -12.50 stays.
  EXPECT_EQ(OperatorImp::cast(Util::createDecimal32(-1250, 2), typeArg(DT_STRING))->getString(), "-12.50");
  // The third argument is the scale: 1.5 at scale 8 is 1.5 * 10^8 = 150000000.
  EXPECT_EQ(OperatorImp::asDecimal128(nullptr, Util::createString("1.5"), Util::createInt(8))->getDecimal128(8),
            static_cast<int128>(150000000));
}

TEST(OperatorImp, MembershipSmallAndHashedContainers) {
  VectorPtr items = ints({1, 5, INT_NULL, 7});
  // Item and container types may differ, so both sides are compared as numbers. The INT null finds
  // the DOUBLE null, although the two sentinels are different raw values.
  EXPECT_EQ(raw<char>(OperatorImp::in(items, doubles({1.0, 7.0, DOUBLE_NULL})), DT_BOOL), (std::vector<char>{1, 0, 1, 1}));
  std::vector<long long> many;
  for (long long i = 0; i < 1000; i += 2) many.push_back(i);  // even numbers: hashed
  // 998 is the last even number the loop adds and 1000 is just past it, so this pair tests the
  // container's upper edge.
  EXPECT_EQ(raw<char>(OperatorImp::in(ints({2, 3, 998, 1000}), longs(many)), DT_BOOL), (std::vector<char>{1, 0, 1, 0}));
  EXPECT_TRUE(OperatorImp::in(Util::createInt(4), longs(many))->getBool());
  std::vector<double> fractions;
  for (int i = 0; i < 100; ++i) fractions.push_back(i + 0.5);
  fractions.push_back(NAN);  // a null among hashed values matches a null item
  // A NaN does not equal itself, so a hash lookup by plain equality would never find it. The match
  // with DOUBLE_NULL requires both to count as the same null.
  EXPECT_EQ(raw<char>(OperatorImp::in(doubles({DOUBLE_NULL, 2.5, 2}), doubles(fractions)), DT_BOOL),
            (std::vector<char>{1, 1, 0}));
  // A scalar on the right acts as a container of one element.
  EXPECT_TRUE(OperatorImp::in(Util::createInt(4), Util::createLong(4))->getBool());
  EXPECT_THROW(OperatorImp::in(Util::createString("a"), ints({1})), IncompatibleTypeException);

  // A long item over a small container: blocks of comparisons, flags merged eight at a
  // time and one by one at each block's end.
  std::vector<int> values(2 * 1024 + 13);
  std::vector<char> expected(values.size());
  // The 13 values after the two full blocks split into one group of eight and five single ones, so
  // both ways of merging run at the end. The pattern repeats every 11, so matches fall on
  // different places within the groups of eight.
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int>(i % 11);
    expected[i] = values[i] == 3 || values[i] == 8 || values[i] == 10;
  }
  EXPECT_EQ(raw<char>(OperatorImp::in(ints(values), ints({3, 8, 10})), DT_BOOL), expected);
}

// One function serves many index forms, told apart by the index's type and form and by the indexed
// value. Reading outside a vector gives null and does not throw. A single negative index is
// outside as well; counting from the end applies to slices only.
TEST(OperatorImp, ElementAccess) {
  VectorPtr v = ints({10, 20, 30, 40, 50});
  EXPECT_EQ(OperatorImp::at(nullptr, v, Util::createInt(1))->getInt(), 20);
  EXPECT_TRUE(OperatorImp::at(nullptr, v, Util::createInt(7))->isNull());
  EXPECT_TRUE(OperatorImp::at(nullptr, v, Util::createInt(-1))->isNull());
  // An index vector keeps its own order, so positions may come in any sequence. A bad position
  // gives null in its place, and the result is as long as the index.
  EXPECT_EQ(raw<int>(OperatorImp::at(nullptr, v, ints({4, 0, 9})), DT_INT), (std::vector<int>{50, 10, INT_NULL}));
  // Slices: open and negative bounds, clamped.
  auto slice = [](ConstantPtr a, ConstantPtr b) {
    // A pair as the index is a range, not two positions, so its form matters as much as its
    // values.
    VectorPtr p = Util::createPair(DT_LONG);
    p->set(0, a);
    p->set(1, b);
    return p;
  };
  // The end is excluded: 1 to 3 takes elements 1 and 2.
  EXPECT_EQ(raw<int>(OperatorImp::at(nullptr, v, slice(Util::createLong(1), Util::createLong(3))), DT_INT),
            (std::vector<int>{20, 30}));
  // -2 counts from the end, 5 - 2 = 3, and a null end leaves the range open, so the last two
  // elements come back.
  EXPECT_EQ(raw<int>(OperatorImp::at(nullptr, v, slice(Util::createLong(-2), Util::createNullConstant(DT_LONG))), DT_INT),
            (std::vector<int>{40, 50}));
  // The end 100 is cut to the length 5, which leaves elements 3 and 4.
  EXPECT_EQ(OperatorImp::at(nullptr, v, slice(Util::createLong(3), Util::createLong(100)))->size(), 2);
  // A BOOL vector is a mask, not a list of positions 0 and 1. It needs one flag per element, so
  // the shorter mask below is refused.
  EXPECT_EQ(raw<int>(OperatorImp::at(nullptr, v, vec<char>(DT_BOOL, {1, 0, 0, 1, 0})), DT_INT), (std::vector<int>{10, 40}));
  EXPECT_THROW(OperatorImp::at(nullptr, v, vec<char>(DT_BOOL, {1, 0})), RuntimeException);
  EXPECT_THROW(OperatorImp::at(nullptr, v, Util::createString("a")), RuntimeException);
  // With no index, a mask returns the positions of its true flags. The null flag does not count as
  // true.
  EXPECT_EQ(raw<int>(OperatorImp::at(vec<char>(DT_BOOL, {0, 1, CHAR_NULL, 1}), none), DT_INT), (std::vector<int>{1, 3}));

  // A matrix: a scalar picks a column, a tuple a cell, a row or a block.
  VectorPtr m = ints({1, 2, 3, 4, 5, 6});  // columns [1 2] [3 4] [5 6]
  m->reshape(3, 2);
  EXPECT_EQ(raw<int>(OperatorImp::at(nullptr, m, Util::createInt(1)), DT_INT), (std::vector<int>{3, 4}));
  // A tuple names the row first and the column second: row 1 of column 2, [5 6], is 6. reshape
  // above takes the two the other way round.
  VectorPtr cell = Util::createVector(DT_ANY, 0, 2);
  if (cell) {  // tuples need ANY vectors
    cell->append(Util::createInt(1));
    cell->append(Util::createInt(2));
    EXPECT_EQ(OperatorImp::at(nullptr, m, cell)->getInt(), 6);
  }
  // An index vector on a matrix picks columns in the order given, here [5 6] and then [1 2], and
  // the result is still a matrix.
  ConstantPtr block = OperatorImp::at(nullptr, m, ints({2, 0}));
  ASSERT_TRUE(block->isMatrix());
  EXPECT_EQ(raw<int>(block, DT_INT), (std::vector<int>{5, 6, 1, 2}));

  TablePtr t = Util::createTable({"a", "b"}, {ints({1, 2, 3}), doubles({0.5, 1.5, 2.5})});
  EXPECT_EQ(raw<double>(OperatorImp::at(nullptr, t, Util::createString("b")), DT_DOUBLE), (std::vector<double>{0.5, 1.5, 2.5}));
  // On a table a text names a column, while a mask selects rows: rows 0 and 2 remain, in a table
  // with the same kind of columns.
  ConstantPtr rows = OperatorImp::at(nullptr, t, vec<char>(DT_BOOL, {1, 0, 1}));
  ASSERT_TRUE(rows->isTable());
  EXPECT_EQ(rows->size(), 2);
}

TEST(OperatorImp, IndexesBeyond32BitsNameNoElement) {
  // Their low 32 bits would name element 0 or 1; they are outside the vector instead.
  VectorPtr v = ints({10, 20, 30});
  EXPECT_TRUE(OperatorImp::at(nullptr, v, Util::createLong(1LL << 32))->isNull());
  // -(2^32) + 1 has low 32 bits equal to 1, so an index cut to 32 bits would return 20 here.
  EXPECT_TRUE(OperatorImp::at(nullptr, v, Util::createLong(-(1LL << 32) + 1))->isNull());
  VectorPtr positions = Util::createVector(DT_LONG, 0, 3);
  // Places a valid position between an oversized one and a null, so the check has to be made per
  // element.
  long long values[] = {(1LL << 32) + 1, 1, LONG_NULL};
  positions->appendLong(values, 3);
  EXPECT_EQ(raw<int>(OperatorImp::at(nullptr, v, positions), DT_INT), (std::vector<int>{INT_NULL, 20, INT_NULL}));
  // Writing is stricter than reading: an index that would read as null makes an assignment throw.
  for (const ConstantPtr& index : std::vector<ConstantPtr>{Util::createLong(1LL << 32), positions}) {
    std::vector<ConstantPtr> args{v, index, Util::createInt(9)};
    try {
      OperatorImp::fillInPlace(nullptr, args);
      // Records the failure without leaving the test, so the second index is still tried.
      ADD_FAILURE() << "an index beyond 32 bits was written";
    } catch (const RuntimeException& e) {
      // The message gives the full 64-bit index and not its low half. For the index vector it
      // names the offending first element, 2^32 + 1 = 4294967297.
      EXPECT_STREQ(e.what(), index->isScalar() ? "Index 4294967296 is out of range: the value has 3 elements"
                                               : "Index 4294967297 is out of range: the value has 3 elements");
    }
  }
  // Position 1 in the refused index vector was valid, and its element must still be 20: a refused
  // assignment leaves the target as it was.
  EXPECT_EQ(raw<int>(v, DT_INT), (std::vector<int>{10, 20, 30}));
}

// The statements build on each other, since each fill changes the same vector and later checks
// expect the sum of the changes.
TEST(OperatorImp, AssignmentInPlace) {
  VectorPtr v = ints({1, 2, 3, 4, 5});
  auto fill = [&](ConstantPtr target, ConstantPtr index, ConstantPtr value) {
    std::vector<ConstantPtr> args{target, index, value};
    return OperatorImp::fillInPlace(nullptr, args);
  };
  // The target keeps its type, so 9.7 is stored as 9. The returned value is the target itself,
  // which lets calls be chained.
  EXPECT_EQ(fill(v, Util::createInt(0), Util::createDouble(9.7)).get(), v.get());
  fill(v, ints({1, 3}), ints({20, INT_NULL}));
  EXPECT_EQ(raw<int>(v, DT_INT), (std::vector<int>{9, 20, 3, INT_NULL, 5}));
  // Writing a null has to update the vector's null state; stale state would let later operations
  // take the sentinel for a number.
  EXPECT_TRUE(v->hasNull());
  // The range works as in reading: -2 is position 3 and the null end is open. One scalar then
  // fills both elements, overwriting the null written before.
  VectorPtr range = Util::createPair(DT_INT);
  range->set(0, Util::createInt(-2));
  range->set(1, Util::createNullConstant(DT_INT));
  fill(v, range, Util::createInt(0));
  EXPECT_EQ(raw<int>(v, DT_INT), (std::vector<int>{9, 20, 3, 0, 0}));
  // Writing past the end throws, where reading gives null. With an index vector, the number of
  // values must match the number of positions.
  EXPECT_THROW(fill(v, Util::createInt(5), Util::createInt(1)), RuntimeException);
  EXPECT_THROW(fill(v, ints({0, 1}), ints({1, 2, 3})), RuntimeException);
  EXPECT_THROW(fill(v, Util::createInt(0), Util::createString("1")), IncompatibleTypeException);

  VectorPtr m = doubles({1, 2, 3, 4});
  m->reshape(2, 2);
  // On a matrix a single index names a column, so the two values replace column 1 as a whole.
  fill(m, Util::createInt(1), doubles({7, 8}));
  EXPECT_EQ(raw<double>(m, DT_DOUBLE), (std::vector<double>{1, 2, 7, 8}));

  ConstantPtr constant = Util::createInt(1);
  // The static mark protects constants. Without this refusal an assignment would change the value
  // wherever the same constant is shared.
  constant->setStatic(true);
  EXPECT_THROW(fill(constant, Util::createInt(0), Util::createInt(2)), RuntimeException);
}

// The write happens after both copies are taken, so a copy that still shared storage with the
// source would show 100. The pointer check rules out that copy handed back its argument.
TEST(OperatorImp, CopiesAreIndependent) {
  VectorPtr v = ints({1, 2});
  ConstantPtr c = OperatorImp::copy(v, none);
  ConstantPtr d = OperatorImp::deepCopy(nullptr, v, none);
  v->setInt(0, 100);
  EXPECT_EQ(c->getInt(0), 1);
  EXPECT_EQ(d->getInt(0), 1);
  EXPECT_NE(c.get(), v.get());
}

// seq includes both ends and counts down when the start is larger. INT with LONG gives LONG, and a
// DATE range needs a DATE at both ends. A null end is refused, as it would leave the length
// undefined.
TEST(OperatorImp, RangesAndBetween) {
  EXPECT_EQ(raw<int>(OperatorImp::seq(Util::createInt(1), Util::createInt(4)), DT_INT), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(raw<long long>(OperatorImp::seq(Util::createInt(3), Util::createLong(1)), DT_LONG), (std::vector<long long>{3, 2, 1}));
  EXPECT_EQ(raw<int>(OperatorImp::seq(Util::createTemporal(DT_DATE, 5), Util::createTemporal(DT_DATE, 6)), DT_DATE),
            (std::vector<int>{5, 6}));
  EXPECT_THROW(OperatorImp::seq(Util::createTemporal(DT_DATE, 5), Util::createInt(6)), IncompatibleTypeException);
  EXPECT_THROW(OperatorImp::seq(Util::createInt(1), Util::createNullConstant(DT_INT)), RuntimeException);

  VectorPtr v = doubles({0.5, 1, 2, 3, DOUBLE_NULL});
  // Both bounds are included. A null value is outside the range, in line with nulls being below
  // other values.
  EXPECT_EQ(raw<char>(OperatorImp::between(v, OperatorImp::pair(Util::createInt(1), Util::createInt(2))), DT_BOOL),
            (std::vector<char>{0, 1, 1, 0, 0}));
  // A null upper bound means no limit above, so 2 and 3 both pass. The null value stays outside
  // even then.
  EXPECT_EQ(raw<char>(OperatorImp::between(v, OperatorImp::pair(Util::createInt(2), Util::createNullConstant(DT_INT))), DT_BOOL),
            (std::vector<char>{0, 0, 1, 1, 0}));
  EXPECT_THROW(OperatorImp::between(v, Util::createInt(1)), RuntimeException);
}

// A pair takes the common type of its two scalars, and an untyped null adopts the type of the
// other side.
TEST(OperatorImp, PairsAndMatrices) {
  ConstantPtr p = OperatorImp::pair(Util::createInt(1), Util::createDouble(2.5));
  EXPECT_TRUE(p->isPair());
  EXPECT_EQ(p->getType(), DT_DOUBLE);
  EXPECT_EQ(raw<double>(p, DT_DOUBLE), (std::vector<double>{1, 2.5}));
  EXPECT_EQ(OperatorImp::pair(Util::nullConstant(), Util::createInt(3))->getType(), DT_INT);
  EXPECT_THROW(OperatorImp::pair(ints({1}), Util::createInt(1)), RuntimeException);

  // Columns of different types are brought to one type, here DOUBLE, since a matrix stores a
  // single type.
  std::vector<ConstantPtr> columns{ints({1, 2}), doubles({3.5, 4.5})};
  ConstantPtr m = OperatorImp::matrix(nullptr, columns);
  ASSERT_TRUE(m->isMatrix());
  EXPECT_EQ(m->columns(), 2);
  EXPECT_EQ(raw<double>(m, DT_DOUBLE), (std::vector<double>{1, 2, 3.5, 4.5}));
  // A single ANY vector is taken as the list of columns, not as one column. Columns must have
  // equal lengths, so the ragged list below is refused.
  std::vector<ConstantPtr> list{anyOf({ints({1, 2}), longs({3, 4})})};
  EXPECT_EQ(raw<long long>(OperatorImp::matrix(nullptr, list), DT_LONG), (std::vector<long long>{1, 2, 3, 4}));
  std::vector<ConstantPtr> ragged{ints({1, 2}), ints({1})};
  EXPECT_THROW(OperatorImp::matrix(nullptr, ragged), RuntimeException);
  // A leading type value selects the form that builds a filled matrix. Here 2 is the number of
  // rows and 3 the number of columns, the opposite of reshape's order, and the last argument fills
  // all six cells.
  std::vector<ConstantPtr> typed{typeArg(DT_LONG), Util::createInt(2), Util::createInt(3), Util::createInt(0), Util::createInt(7)};
  ConstantPtr z = OperatorImp::matrix(nullptr, typed);
  EXPECT_EQ(z->rows(), 2);
  EXPECT_EQ(z->columns(), 3);
  EXPECT_EQ(raw<long long>(z, DT_LONG), (std::vector<long long>(6, 7)));
}

TEST(OperatorImp, VectorsWithoutContiguousStorageAreReadInBlocks) {
  const int n = 2500;  // three blocks, the last one partial
  // Nulls fall on every hundredth element, including element 0, and so occur in all three blocks.
  std::vector<double> values(n), expected(n);
  std::vector<int> offsets(n);
  for (int i = 0; i < n; ++i) {
    values[i] = i % 100 == 0 ? DOUBLE_NULL : i * 0.25;
    offsets[i] = i;
    expected[i] = i % 100 == 0 ? DOUBLE_NULL : i * 0.25 + i;
  }
  // The raw pointer is kept only to read the counter; view owns the object, so it must not be
  // deleted here or used after view is gone.
  auto* scattered = new ScatteredDoubles(values);
  ConstantPtr view(scattered);
  EXPECT_EQ(raw<double>(OperatorImp::add(view, ints(offsets)), DT_DOUBLE), expected);
  // The exact count shows that add read the data once, without a separate pass for nulls. It has
  // to be checked here, before the operations below read the view again.
  EXPECT_EQ(scattered->blockReads, 3);
  ConstantPtr truncated = OperatorImp::cast(view, typeArg(DT_INT));
  // Element 5 is 1.25 and is cut to 1. Element 100 was null and must still be null after the
  // change of type.
  EXPECT_EQ(truncated->getInt(5), 1);
  EXPECT_TRUE(truncated->isNull(100));
  // 0.25 * 2499 is the last element, so the search has to cover the partial block to find it.
  EXPECT_TRUE(OperatorImp::in(Util::createDouble(0.25 * 2499), view)->getBool());
  EXPECT_EQ(OperatorImp::neg(view, none)->getDouble(1), -0.25);
}

}  // namespace operator_imp_test
}  // namespace vlm::ops_test

namespace vlm::ops_test {
namespace operator_functions_test {

// An unknown name is recorded as a failure and returns an empty pointer instead of crashing on the
// call, so callers must check the result. The arguments are taken by value because call needs a
// list it can refer to.
ConstantPtr callByName(const std::string& name, std::vector<ConstantPtr> args) {
  FunctionDefPtr f = FunctionRegistry::instance().find(name);
  EXPECT_TRUE(f) << name;
  if (!f) return ConstantPtr();
  return f->call(nullptr, args);
}

// The suffix gives the number of operands and keeps forms of one symbol apart: "-_2" subtracts and
// "-_1" negates. Results of different types are compared through getDouble, which lets one table
// cover BOOL, INT, LONG and DECIMAL.
TEST(OperatorFunctions, OperatorsAreFoundByOperatorAndBuiltinName) {
  struct Case {
    const char* name;
    std::vector<ConstantPtr> args;
    double expected;
  };
  // Shifting by the type's width or more is undefined in C++, so the operator has to define it: an
  // INT 1 shifted left by 40 gives 0, a LONG gives 2^40, and -16 shifted right by 99 ends at -1,
  // as the sign keeps filling in. decimal32 rounds 1.25 to 1.3 at scale 1, while int cuts -2.7 to
  // -2.
  const Case cases[] = {
      {"+_2", {Util::createInt(7), Util::createInt(2)}, 9},   {"-_2", {Util::createInt(7), Util::createInt(2)}, 5},
      {"*_2", {Util::createInt(7), Util::createInt(2)}, 14},  {"\\_2", {Util::createInt(7), Util::createInt(2)}, 3.5},
      {"/_2", {Util::createInt(-7), Util::createInt(2)}, -4}, {"%_2", {Util::createInt(-7), Util::createInt(2)}, 1},
      {"pow", {Util::createInt(2), Util::createInt(3)}, 8},   {"<_2", {Util::createInt(1), Util::createInt(2)}, 1},
      {"==_2", {Util::createInt(1), Util::createInt(2)}, 0},  {"&_2", {Util::createInt(6), Util::createInt(3)}, 2},
      {"|_2", {Util::createInt(6), Util::createInt(3)}, 7},   {"^_2", {Util::createInt(6), Util::createInt(3)}, 5},
      {"-_1", {Util::createInt(6)}, -6},                      {"!_1", {Util::createInt(0)}, 1},
      {"ratio", {Util::createInt(1), Util::createInt(4)}, 0.25}, {"int", {Util::createDouble(-2.7)}, -2},
      {"decimal32", {Util::createString("1.25"), Util::createInt(1)}, 1.3},
      {"<<_2", {Util::createInt(1), Util::createInt(4)}, 16},  {"<<_2", {Util::createInt(1), Util::createInt(40)}, 0},
      {"<<_2", {Util::createLong(1), Util::createInt(40)}, 1099511627776.0},
      {">>_2", {Util::createInt(-16), Util::createInt(2)}, -4}, {">>_2", {Util::createInt(-16), Util::createInt(99)}, -1},
  };
  for (const auto& c : cases) {
    ConstantPtr r = callByName(c.name, c.args);
    // Stops the test when a name is missing, since the next line would dereference an empty
    // pointer.
    ASSERT_TRUE(r) << c.name;
    EXPECT_DOUBLE_EQ(r->getDouble(), c.expected) << c.name;
  }
  FunctionDefPtr plus = FunctionRegistry::instance().find("+_2");
  EXPECT_EQ(plus->getFunctionKind(), OPERATORFUNC);
  EXPECT_EQ(plus->getName(), "+_2");
  // The number of arguments is checked at the call, so one argument for a binary operator throws
  // rather than reading past the list.
  std::vector<ConstantPtr> one{Util::createInt(1)};
  EXPECT_THROW(plus->call(nullptr, one), RuntimeException);
  // at also accepts a mask alone and then returns the positions of its true flags, 0 and 2 here.
  EXPECT_EQ(callByName("at", {vec<char>(DT_BOOL, {1, 0, 1})})->size(), 2);
}

TEST(OperatorImp, VersionAndDynamicConfiguration) {
  // Just the part before the first space is compared, so whatever follows the version number may
  // change freely.
  std::string text = OperatorImp::version(nullptr, ConstantPtr(), ConstantPtr())->getString();
  EXPECT_EQ(text.substr(0, text.find(' ')), "3.00.4.3");
  // The value is changed after the call to show that the setting does not follow the caller's
  // object. The store is shared by the whole process and nothing here removes the entry, so the
  // setting's name must not clash with one used elsewhere.
  ConstantPtr value = Util::createInt(42);
  std::vector<ConstantPtr> args{Util::createString("opsTestSetting"), value};
  OperatorImp::setDynamicConfig(nullptr, args);
  value->setInt(7);  // the runtime kept its own copy
  EXPECT_EQ(RuntimeConfig::instance().getText("opsTestSetting"), "42");
  // The name must be text and must not be empty; both kinds of bad name are refused with an
  // exception.
  std::vector<ConstantPtr> unnamed{Util::createInt(1), Util::createInt(2)};
  EXPECT_THROW(OperatorImp::setDynamicConfig(nullptr, unnamed), RuntimeException);
  std::vector<ConstantPtr> empty{Util::createString(""), Util::createInt(2)};
  EXPECT_THROW(OperatorImp::setDynamicConfig(nullptr, empty), RuntimeException);
}

}  // namespace operator_functions_test
}  // namespace vlm::ops_test
