/*
 * Checks the typed kernels behind the binary and unary operators on plain arrays, without engine
 * value objects in between. The binary kernel tests go through run, which has planBinary settle
 * the operand and result types and then passes that plan, the operands and an output buffer to
 * computeBinary. Two tests stop at the planning step and look at the chosen result types and at
 * the pairs that are refused. Null sentinels such as INT_NULL are written straight into inputs and
 * expected outputs, so a change in null handling shows up as a value mismatch. Unary kernels get
 * their own namespace and a similar helper around computeUnary. The tests share only constants, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ops/binary_kernels.h"
#include "engine/ops/unary_kernels.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {
namespace binary_kernels_test {

// The second member is a decimal's scale; the types here have none and set it to 0.
constexpr ElemType kBool{DT_BOOL, 0}, kChar{DT_CHAR, 0}, kShort{DT_SHORT, 0}, kInt{DT_INT, 0}, kLong{DT_LONG, 0},
    kFloat{DT_FLOAT, 0}, kDouble{DT_DOUBLE, 0}, kDate{DT_DATE, 0}, kMonth{DT_MONTH, 0}, kTime{DT_TIME, 0},
    kTimestamp{DT_TIMESTAMP, 0}, kString{DT_STRING, 0}, kSymbol{DT_SYMBOL, 0}, kUuid{DT_UUID, 0};
// The scale belongs to the type, not to the data: a raw 125 typed dec32(2) stands for 1.25.
// Decimal inputs and results in these tests are raw integers of this kind.
constexpr ElemType dec32(int s) { return {DT_DECIMAL32, s}; }
constexpr ElemType dec64(int s) { return {DT_DECIMAL64, s}; }
constexpr ElemType dec128(int s) { return {DT_DECIMAL128, s}; }

// Runs `op` on raw operands; a one-element side broadcasts against a longer one.
template <class R, class A, class B>
std::vector<R> run(BinaryOp op, ElemType lt, std::vector<A> a, ElemType rt, std::vector<B> b) {
  // An incompatible pair throws here, before an output buffer exists. The plan is reused below for
  // the width check and for the computation.
  BinaryPlan plan = planBinary(op, lt, rt);
  // The kernel writes through a bare pointer, so an R of another width than the planned result
  // would put elements at the wrong offsets. The caller picks R by hand, and this check catches a
  // wrong pick. It is an EXPECT because ASSERT macros need a function returning void.
  EXPECT_EQ(static_cast<int>(sizeof(R)), resultWidth(plan));
  // Operands must have equal lengths unless one of them has a single element. Two longer vectors
  // of different lengths would make the kernel read past the shorter one, and nothing here checks
  // for that.
  size_t n = std::max(a.size(), b.size());
  std::vector<R> out(n);
  // The scalar flag is set only when the other side is longer. With one element on both sides,
  // both run as vectors of length 1.
  computeBinary(plan, RawOperand{lt, a.data(), a.size() == 1 && n > 1}, RawOperand{rt, b.data(), b.size() == 1 && n > 1},
                out.data(), static_cast<INDEX>(n));
  return out;
}

// One planning expectation. Tests that expect a refusal leave result as {} and never read it.
struct PlanCase {
  BinaryOp op;
  ElemType left, right, result;
};

// Looks at the planned type only, with no data involved. The decimal rows carry the arithmetic of
// scales: addition keeps the larger one (2 and 3 give 3), multiplication adds them (4 + 5 = 9) up
// to the type's limit, and division yields a whole number at scale 0. An INT joins a DECIMAL32
// without widening it, while a LONG widens it to DECIMAL64.
TEST(BinaryPlan, PromotionTable) {
  const PlanCase cases[] = {
      {BinaryOp::ADD, kChar, kChar, kInt},  // small integers compute in INT
      {BinaryOp::ADD, kBool, kBool, kInt},
      {BinaryOp::ADD, kShort, kLong, kLong},
      {BinaryOp::MUL, kInt, kFloat, kDouble},  // a FLOAT cannot hold every INT
      {BinaryOp::SUB, kShort, kFloat, kFloat},
      {BinaryOp::ADD, kLong, kDouble, kDouble},
      {BinaryOp::RATIO, kInt, kInt, kDouble},
      {BinaryOp::RATIO, kFloat, kFloat, kDouble},
      {BinaryOp::POWER, kInt, kInt, kDouble},
      {BinaryOp::DIVIDE, kInt, kLong, kLong},
      {BinaryOp::MOD, kChar, kShort, kInt},
      {BinaryOp::BIT_AND, kBool, kBool, kBool},
      {BinaryOp::BIT_XOR, kChar, kInt, kInt},
      {BinaryOp::AND, kInt, kDouble, kBool},
      {BinaryOp::LT, kInt, kDouble, kBool},
      {BinaryOp::ADD, kDate, kInt, kDate},
      {BinaryOp::ADD, kLong, kTimestamp, kTimestamp},
      {BinaryOp::SUB, kDate, kDate, kInt},
      {BinaryOp::SUB, kTimestamp, kDate, kLong},
      {BinaryOp::ADD, dec32(2), dec64(3), dec64(3)},
      {BinaryOp::ADD, kInt, dec32(2), dec32(2)},
      {BinaryOp::ADD, kLong, dec32(2), dec64(2)},
      {BinaryOp::MUL, dec64(4), dec64(5), dec64(9)},
      {BinaryOp::MUL, dec32(5), dec32(6), dec32(9)},  // capped at the type's maximum
      {BinaryOp::DIVIDE, dec64(2), dec64(4), dec64(0)},
      {BinaryOp::MOD, dec64(2), dec32(4), dec64(4)},
      {BinaryOp::ADD, dec64(2), kDouble, kDouble},
      {BinaryOp::RATIO, dec64(2), dec64(2), kDouble},
      {BinaryOp::ADD, kString, kSymbol, kString},
      {BinaryOp::EQ, kSymbol, kString, kBool},
      {BinaryOp::GE, kUuid, kUuid, kBool},
  };
  // The rows share one assertion, so the message has to name the operator and both operands for a
  // failure to be traced to its row.
  for (const auto& c : cases) {
    BinaryPlan plan = planBinary(c.op, c.left, c.right);
    EXPECT_EQ(plan.result, c.result) << binaryOpName(c.op) << " " << elemTypeName(c.left) << " " << elemTypeName(c.right)
                                     << " gave " << elemTypeName(plan.result);
  }
}

// Refusals depend on the operator and on operand order, not just on the two types. DATE plus INT
// is planned in the table above, yet INT minus DATE and DATE times INT are refused here. Two DATEs
// can be subtracted but not added.
TEST(BinaryPlan, OperandsThatCannotMeet) {
  const PlanCase cases[] = {
      {BinaryOp::ADD, kDate, kDate, {}},         {BinaryOp::ADD, kDate, kDouble, {}},
      {BinaryOp::SUB, kInt, kDate, {}},          {BinaryOp::MUL, kDate, kInt, {}},
      {BinaryOp::SUB, kTime, kDate, {}},         {BinaryOp::SUB, kMonth, kDate, {}},
      {BinaryOp::ADD, kString, kInt, {}},        {BinaryOp::LT, kString, kInt, {}},
      {BinaryOp::EQ, kTime, kDate, {}},          {BinaryOp::EQ, kUuid, ElemType{DT_INT128, 0}, {}},
      {BinaryOp::BIT_AND, kDouble, kInt, {}},    {BinaryOp::ADD, dec32(2), kDate, {}},
      {BinaryOp::ADD, ElemType{DT_ANY, 0}, kInt, {}}, {BinaryOp::AND, kString, kBool, {}},
  };
  // Another kind of exception fails the row as well, so callers can rely on this type to recognise
  // a bad pair.
  for (const auto& c : cases) EXPECT_THROW(planBinary(c.op, c.left, c.right), IncompatibleTypeException) << binaryOpName(c.op);
  // The text is part of the contract: operator name in lower case, then the types in operand
  // order. FAIL covers the case where planning returns normally, which the catch block alone would
  // miss.
  try {
    planBinary(BinaryOp::ADD, kDate, kDate);
    FAIL();
  } catch (const IncompatibleTypeException& e) {
    EXPECT_STREQ(e.what(), "Incompatible operand types for add: DATE and DATE");
  }
}

// The single 100 on the left of SUB checks that broadcasting keeps operand order: 100 - 1 is 99,
// while swapped operands would give -99. A null on either side makes just its own element null, so
// in the first case 3 + null is null while 1 + 10 is still 11.
TEST(BinaryKernels, BroadcastingAndNullPropagation) {
  EXPECT_EQ((run<int>(BinaryOp::ADD, kInt, std::vector<int>{1, INT_NULL, 3}, kInt, std::vector<int>{10, 20, INT_NULL})),
            (std::vector<int>{11, INT_NULL, INT_NULL}));
  EXPECT_EQ((run<int>(BinaryOp::SUB, kInt, std::vector<int>{100}, kInt, std::vector<int>{1, INT_NULL, 3})),
            (std::vector<int>{99, INT_NULL, 97}));
  // The INT 2 is converted to DOUBLE before multiplying. The null element must come out as
  // DOUBLE_NULL itself, not as the sentinel times two.
  EXPECT_EQ((run<double>(BinaryOp::MUL, kDouble, std::vector<double>{1.5, DOUBLE_NULL}, kInt, std::vector<int>{2})),
            (std::vector<double>{3.0, DOUBLE_NULL}));
  // A null scalar makes every result null.
  EXPECT_EQ((run<long long>(BinaryOp::ADD, kLong, std::vector<long long>{1, 2}, kInt, std::vector<int>{INT_NULL})),
            (std::vector<long long>{LONG_NULL, LONG_NULL}));
  // CHAR values promote before adding: no wrap at 127.
  EXPECT_EQ((run<int>(BinaryOp::ADD, kChar, std::vector<char>{100, CHAR_NULL}, kChar, std::vector<char>{100, 1})),
            (std::vector<int>{200, INT_NULL}));
}

// Nulls recur every 7 elements on one side and every 11 on the other. Neither period divides a
// power of two, so nulls land on shifting positions within blocks of such a length, and i = 77 is
// null on both sides.
TEST(BinaryKernels, MixedTypesAcrossManyChunks) {
  const int n = 5000;
  std::vector<int> a(n);
  std::vector<double> b(n), expected(n);
  for (int i = 0; i < n; ++i) {
    a[i] = i % 7 == 0 ? INT_NULL : i;
    b[i] = i % 11 == 0 ? DOUBLE_NULL : i * 0.5;
    // Exact equality works on these doubles because i * 0.5 and i + i * 0.5 have no rounding error
    // at this size: i = 3 gives 4.5.
    expected[i] = (i % 7 == 0 || i % 11 == 0) ? DOUBLE_NULL : i + i * 0.5;
  }
  EXPECT_EQ((run<double>(BinaryOp::ADD, kInt, a, kDouble, b)), expected);
}

// The quotient rounds down and the remainder is a - b * quotient. For -7 and 2, C++ division would
// give -3 with remainder -1; here the quotient is -4 and the remainder -7 + 8 = 1. A zero divisor
// gives null instead of the undefined behaviour of an integer division by zero.
TEST(BinaryKernels, FloorDivisionAndModuloFollowTheDivisorsSign) {
  const std::vector<long long> a{-7, 7, -7, 7, 6, LONG_NULL, 5};
  const std::vector<long long> b{2, -2, -2, 2, 3, 2, 0};
  EXPECT_EQ((run<long long>(BinaryOp::DIVIDE, kLong, a, kLong, b)),
            (std::vector<long long>{-4, -4, 3, 3, 2, LONG_NULL, LONG_NULL}));
  EXPECT_EQ((run<long long>(BinaryOp::MOD, kLong, a, kLong, b)),
            (std::vector<long long>{1, -1, -1, 1, 0, LONG_NULL, LONG_NULL}));
  // DIVIDE on floating operands does not round down: -7.5 by 2 stays -3.75. MOD still uses the
  // floored quotient, as the next check shows: -7.5 - 2 * -4 = 0.5, and 7.5 - (-2 * -4) = -0.5.
  EXPECT_EQ((run<double>(BinaryOp::DIVIDE, kDouble, std::vector<double>{-7.5, 7.5, 1.0}, kDouble, std::vector<double>{2, -2, 0})),
            (std::vector<double>{-3.75, -3.75, DOUBLE_NULL}));
  EXPECT_EQ((run<double>(BinaryOp::MOD, kDouble, std::vector<double>{-7.5, 7.5, 1.0}, kDouble, std::vector<double>{2, -2, 0})),
            (std::vector<double>{0.5, -0.5, DOUBLE_NULL}));
}

// A vector divided by one divisor takes double quotients where they are exact; for
// every dividend (nulls, the type's edges, LONG values around 2^53 where the double
// path stops) and divisor (signs, one, the edges, LONG divisors beyond 2^53, null and
// zero) both quotient and remainder equal the general loop's over a vector of that
// divisor.
template <class T>
void expectOneDivisorLikeEveryElement(ElemType type, std::vector<T> dividends, const std::vector<T>& divisors) {
  // The remainder keeps each sample inside the element type before the cast. For CHAR, -1000 % 127
  // is -111, where a direct cast would wrap; for the wider types the samples pass unchanged.
  for (long long v = -1000; v <= 1000; v += 7) dividends.push_back(static_cast<T>(v % std::numeric_limits<T>::max()));
  for (T divisor : divisors)
    for (BinaryOp op : {BinaryOp::DIVIDE, BinaryOp::MOD}) {
      // Repeating the divisor to full length keeps run from setting the scalar flag, so this side
      // takes the general loop and serves as the reference.
      const std::vector<T> each(dividends.size(), divisor);
      using R = std::conditional_t<(sizeof(T) < 4), int, T>;  // CHAR and SHORT compute in INT
      // This proves agreement between two paths, not correctness of either. The absolute values
      // are pinned down by the floor division test above, so both tests are needed when the
      // division kernels change.
      EXPECT_EQ((run<R>(op, type, dividends, type, std::vector<T>{divisor})), (run<R>(op, type, dividends, type, each)))
          << binaryOpName(op) << " by " << static_cast<long long>(divisor);
    }
}

TEST(BinaryKernels, OneDivisorGivesWhatEveryElementsDivisorGives) {
  // Doubles hold integers exactly up to 2^53, and 2^53 + 1 is the first one they miss. Values one
  // step to either side therefore test the switch away from double quotients.
  const long long e53 = 1LL << 53;
  expectOneDivisorLikeEveryElement<char>(kChar, {CHAR_NULL, 127, -127, 0, 1, -1}, {1, -1, 2, 3, -3, 7, 127, -127, CHAR_NULL, 0});
  expectOneDivisorLikeEveryElement<short>(kShort, {SHORT_NULL, 32767, -32767, 5, -5},
                                          {1, -1, 3, -10, 1000, 32767, -32767, SHORT_NULL, 0});
  // Shared by INT and DECIMAL32, which both store an int. Since dividend and divisor have the same
  // scale in the DECIMAL32 run, the quotient of the raw integers is already the quotient of the
  // numbers.
  const std::vector<int> intDivisors{1, -1, 2, -2, 3, -3, 10, 1000003, INT_MAX, -INT_MAX, INT_NULL, 0};
  expectOneDivisorLikeEveryElement<int>(kInt, {INT_NULL, INT_MAX, -INT_MAX, INT_MAX - 1, -INT_MAX + 1, 0}, intDivisors);
  expectOneDivisorLikeEveryElement<int>(dec32(2), {INT_NULL, INT_MAX, -INT_MAX, 12345, -12345}, intDivisors);
  // At 3 * 2^53 neighbouring doubles are 4 apart, so 3 * 2^53 + 2 falls between two of them and a
  // conversion to double would change it.
  std::vector<long long> longDividends{LONG_NULL, LLONG_MAX, -LLONG_MAX, e53, -e53, e53 - 1, -e53 + 1, e53 + 1, -e53 - 1,
                                       3 * e53 + 2, -3 * e53 - 2, 999999999999999999LL, -999999999999999999LL};
  const std::vector<long long> longDivisors{1, -1, 3, -3, 7, 1000000007, e53 - 1, -e53 + 1, e53, -e53, LLONG_MAX,
                                            -LLONG_MAX, LONG_NULL, 0};
  expectOneDivisorLikeEveryElement<long long>(kLong, longDividends, longDivisors);
  expectOneDivisorLikeEveryElement<long long>(dec64(4), longDividends, longDivisors);
}

// Integer operands are computed as doubles, so 7 over 2 is 3.5. A zero denominator gives null,
// including 0 over 0.
TEST(BinaryKernels, RatioAndPowerGiveDouble) {
  EXPECT_EQ((run<double>(BinaryOp::RATIO, kInt, std::vector<int>{7, 1, 0, INT_NULL}, kInt, std::vector<int>{2, 0, 0, 1})),
            (std::vector<double>{3.5, DOUBLE_NULL, DOUBLE_NULL, DOUBLE_NULL}));
  // Results that are not finite numbers become null: 0 to the power -1 would be infinite, and the
  // square root of -8 is not a real number.
  EXPECT_EQ((run<double>(BinaryOp::POWER, kInt, std::vector<int>{2, 0, -8, INT_NULL}, kDouble,
                         std::vector<double>{10, -1, 0.5, 2})),
            (std::vector<double>{1024, DOUBLE_NULL, DOUBLE_NULL, DOUBLE_NULL}));
}

// Comparisons answer 0 or 1 even for null operands, with no null result. Two nulls are equal, so
// EQ gives 1 and LT gives 0 for them, and a null is below any value. Sorting and filtering by
// these operators then see one consistent order.
TEST(BinaryKernels, NullsCompareAsTheSmallestValue) {
  EXPECT_EQ((run<char>(BinaryOp::EQ, kInt, std::vector<int>{INT_NULL, INT_NULL, 1}, kInt, std::vector<int>{INT_NULL, 1, 1})),
            (std::vector<char>{1, 0, 1}));
  EXPECT_EQ((run<char>(BinaryOp::LT, kInt, std::vector<int>{INT_NULL, 1, INT_NULL}, kInt, std::vector<int>{1, INT_NULL, INT_NULL})),
            (std::vector<char>{1, 0, 0}));
  // Below even -infinity, and after promotion from INT to DOUBLE.
  const double inf = INFINITY;
  // The sentinel equals itself, so it is not a NaN, and no other double lies below -infinity. The
  // 1 for null < -infinity thus cannot come from a plain machine comparison; the kernel has to
  // treat nulls apart.
  EXPECT_EQ((run<char>(BinaryOp::LT, kDouble, std::vector<double>{DOUBLE_NULL, -inf, DOUBLE_NULL}, kDouble,
                       std::vector<double>{-inf, DOUBLE_NULL, DOUBLE_NULL})),
            (std::vector<char>{1, 0, 0}));
  EXPECT_EQ((run<char>(BinaryOp::GE, kInt, std::vector<int>{INT_NULL, 3}, kDouble, std::vector<double>{DOUBLE_NULL, -inf})),
            (std::vector<char>{1, 1}));
  EXPECT_EQ((run<char>(BinaryOp::LE, kFloat, std::vector<float>{FLOAT_NULL, 1}, kFloat, std::vector<float>{-INFINITY, FLOAT_NULL})),
            (std::vector<char>{1, 0}));
  // A NaN is a null.
  EXPECT_EQ((run<char>(BinaryOp::EQ, kDouble, std::vector<double>{NAN, NAN, NAN}, kDouble, std::vector<double>{NAN, DOUBLE_NULL, 1})),
            (std::vector<char>{1, 1, 0}));
  // Plain floating comparison would answer 0 for both elements, since NaN is unordered. As nulls,
  // NaN < -infinity gives 1 and 1 < NaN gives 0.
  EXPECT_EQ((run<char>(BinaryOp::LT, kDouble, std::vector<double>{NAN, 1}, kDouble, std::vector<double>{-inf, NAN})),
            (std::vector<char>{1, 0}));
  // Text: the empty string is the null.
  std::vector<std::string_view> s{"", "abc", "abd"}, t{"", "abd", "ab"};
  // A text sorts after its own prefix, so "abd" < "ab" is 0. STRING and SYMBOL operands are
  // compared by their characters.
  EXPECT_EQ((run<char>(BinaryOp::LT, kString, s, kSymbol, t)), (std::vector<char>{0, 1, 0}));
  EXPECT_EQ((run<char>(BinaryOp::EQ, kString, s, kSymbol, std::vector<std::string_view>{""})), (std::vector<char>{1, 0, 0}));
}

// A floating column compared with a constant above the null runs a shorter loop; for
// every element and every constant (null, NaN and -infinity included) both sides of
// the comparison agree with the general loop of two vectors.
TEST(BinaryKernels, FloatingComparisonsWithAConstantFollowTheNullRule) {
  const double inf = INFINITY;
  // The null must stay first, because the FLOAT part below replaces element 0 by position.
  const std::vector<double> values{DOUBLE_NULL, NAN, -inf, -DBL_MAX / 2, -1.5, -0.0, 0.0, 2.0, 90.0, DBL_MAX, inf};
  const BinaryOp ops[] = {BinaryOp::EQ, BinaryOp::NE, BinaryOp::LT, BinaryOp::LE, BinaryOp::GT, BinaryOp::GE};
  for (double c : values)
    for (BinaryOp op : ops) {
      SCOPED_TRACE(std::string(binaryOpName(op)) + " with the constant " + std::to_string(c));
      // The constant is repeated once per value, which avoids broadcasting and so gives the
      // general loop's answer to compare with.
      std::vector<char> general = run<char>(op, kDouble, values, kDouble, std::vector<double>(values.size(), c));
      EXPECT_EQ((run<char>(op, kDouble, values, kDouble, std::vector<double>{c})), general);
      // With the constant on the left the operator has to be mirrored: x < 2 holds exactly when 2
      // > x.
      EXPECT_EQ((run<char>(swappedComparison(op), kDouble, std::vector<double>{c}, kDouble, values)), general);
      std::vector<float> floats(values.begin(), values.end());
      // FLOAT has its own null sentinel, so the converted DOUBLE null is put back as a FLOAT null.
      // The constant below gets the same replacement.
      floats[0] = FLOAT_NULL;
      // A NaN constant does not equal DOUBLE_NULL and stays a NaN through the cast, so both forms
      // of null are tried as constants.
      float f = c == DOUBLE_NULL ? FLOAT_NULL : static_cast<float>(c);
      EXPECT_EQ((run<char>(op, kFloat, floats, kFloat, std::vector<float>{f})),
                (run<char>(op, kFloat, floats, kFloat, std::vector<float>(floats.size(), f))));
    }
  // An INT column meets a DOUBLE constant after conversion; its null stays the smallest.
  EXPECT_EQ((run<char>(BinaryOp::LT, kInt, std::vector<int>{INT_NULL, 1, 3}, kDouble, std::vector<double>{2.5})),
            (std::vector<char>{1, 1, 0}));
}

// DATE is a count of days and TIMESTAMP a count of milliseconds, so mixed operands must be brought
// to the finer unit first. An integer added to a DATE is a number of days.
TEST(BinaryKernels, TemporalArithmetic) {
  EXPECT_EQ((run<int>(BinaryOp::ADD, kDate, std::vector<int>{19782, INT_NULL}, kInt, std::vector<int>{1})),
            (std::vector<int>{19783, INT_NULL}));
  // The integer may stand on the left of an addition. A negative day count is an ordinary value,
  // the day before day 0, and must not be taken for a null.
  EXPECT_EQ((run<int>(BinaryOp::ADD, kLong, std::vector<long long>{-1}, kDate, std::vector<int>{0})), (std::vector<int>{-1}));
  EXPECT_EQ((run<int>(BinaryOp::SUB, kDate, std::vector<int>{19782}, kDate, std::vector<int>{19700, INT_NULL})),
            (std::vector<int>{82, INT_NULL}));
  // The difference of a TIMESTAMP and a DATE counts milliseconds.
  EXPECT_EQ((run<long long>(BinaryOp::SUB, kTimestamp, std::vector<long long>{86400000LL + 5}, kDate, std::vector<int>{1})),
            (std::vector<long long>{5}));
  // Day 1 begins at 86400000 ms, so it equals the first timestamp and is below the second by one
  // millisecond.
  EXPECT_EQ((run<char>(BinaryOp::LT, kDate, std::vector<int>{1, 1}, kTimestamp, std::vector<long long>{86400000LL, 86400001LL})),
            (std::vector<char>{0, 1}));
  // A month meets a date at its first day.
  EXPECT_EQ((run<char>(BinaryOp::EQ, kMonth, std::vector<int>{1970 * 12 + 1}, kDate, std::vector<int>{31, 32})),
            (std::vector<char>{1, 0}));
}

// The expected vectors hold raw integers, and their scale comes from the plan. In the first case
// 1.25 is rescaled from 125 to 1250 before 2125 is added. Overflow is an error, while a zero
// divisor is a null.
TEST(BinaryKernels, DecimalArithmeticKeepsScalesAndRefusesOverflow) {
  // 1.25 + 2.125 at scale 3
  EXPECT_EQ((run<long long>(BinaryOp::ADD, dec32(2), std::vector<int>{125, INT_NULL}, dec64(3), std::vector<long long>{2125})),
            (std::vector<long long>{3375, LONG_NULL}));
  // 1.5 * 2.25 = 3.375 at scale 3
  EXPECT_EQ((run<long long>(BinaryOp::MUL, dec64(1), std::vector<long long>{15}, dec64(2), std::vector<long long>{225})),
            (std::vector<long long>{3375}));
  // The scale caps at 9 for DECIMAL32: 0.00001 * 0.000003 = 3e-11 truncates to 0 at scale 9.
  EXPECT_EQ((run<int>(BinaryOp::MUL, dec32(5), std::vector<int>{1, 123456}, dec32(6), std::vector<int>{3, 1000000})),
            (std::vector<int>{0, 1234560000}));
  // The INT 3 becomes 300 at scale 2, so the raw result 150 means 1.50.
  EXPECT_EQ((run<int>(BinaryOp::SUB, kInt, std::vector<int>{3}, dec32(2), std::vector<int>{150})), (std::vector<int>{150}));
  // -7.5 // 2 = -4 at scale 0; -7.5 % 2 = 0.5
  EXPECT_EQ((run<long long>(BinaryOp::DIVIDE, dec64(1), std::vector<long long>{-75, 10}, kInt, std::vector<int>{2, 0})),
            (std::vector<long long>{-4, LONG_NULL}));
  // The floored quotient is -4, so the remainder is -7.5 + 8 = 0.5, which is raw 5 at scale 1.
  EXPECT_EQ((run<long long>(BinaryOp::MOD, dec64(1), std::vector<long long>{-75}, kInt, std::vector<int>{2})),
            (std::vector<long long>{5}));
  // One past the largest 32-bit value must throw; a wrapped sum would look like a valid decimal.
  EXPECT_THROW((run<int>(BinaryOp::ADD, dec32(0), std::vector<int>{2147483647}, dec32(0), std::vector<int>{1})),
               RuntimeException);
  // 100000000 * 100 is 10^10, beyond 32 bits, though each operand fits by itself.
  EXPECT_THROW((run<int>(BinaryOp::MUL, dec32(2), std::vector<int>{100000000}, dec32(0), std::vector<int>{100})),
               RuntimeException);
  EXPECT_EQ((run<double>(BinaryOp::ADD, dec64(2), std::vector<long long>{150}, kDouble, std::vector<double>{0.25})),
            (std::vector<double>{1.75}));
}

TEST(BinaryKernels, DecimalComparisonsNeverOverflow) {
  // 1.5 at scale 38 against 5: rescaling 5 to scale 38 does not fit, and must not fail.
  int128 oneAndAHalf = static_cast<int128>(15);
  // After 37 steps the raw value is 15 * 10^37, or 1.5 * 10^38, which still fits the signed
  // 128-bit limit of about 1.7 * 10^38. Rescaling 5 would need 5 * 10^38, which does not.
  for (int i = 0; i < 37; ++i) oneAndAHalf *= 10;
  EXPECT_EQ((run<char>(BinaryOp::LT, dec128(38), std::vector<int128>{oneAndAHalf, oneAndAHalf}, kInt, std::vector<int>{5, -5})),
            (std::vector<char>{1, 0}));
  // 150 at scale 2 and 15 at scale 1 are both 1.5. The nulls of the two widths are different raw
  // values and must still compare equal.
  EXPECT_EQ((run<char>(BinaryOp::EQ, dec32(2), std::vector<int>{150, INT_NULL}, dec64(1), std::vector<long long>{15, LONG_NULL})),
            (std::vector<char>{1, 1}));
}

// The empty string is the null when texts are compared, but concatenation takes it as plain empty
// text, so "" + "cd" is "cd" and not null. Inputs are views while results are std::string objects
// that own their characters.
TEST(BinaryKernels, TextConcatenation) {
  std::vector<std::string_view> a{"ab", "", "x"};
  EXPECT_EQ((run<std::string>(BinaryOp::ADD, kString, a, kSymbol, std::vector<std::string_view>{"cd"})),
            (std::vector<std::string>{"abcd", "cd", "xcd"}));
}

// Operands count as true when they are not zero, so 0.5 must not be cut down to an integer first.
// A null operand makes the result null even where the other side would settle it: 1 OR null is
// null.
TEST(BinaryKernels, LogicAndBits) {
  EXPECT_EQ((run<char>(BinaryOp::AND, kInt, std::vector<int>{0, 2, 3, INT_NULL}, kDouble, std::vector<double>{1, 0.5, 0, 1})),
            (std::vector<char>{0, 1, 0, CHAR_NULL}));
  EXPECT_EQ((run<char>(BinaryOp::OR, kBool, std::vector<char>{0, 0, 1}, kBool, std::vector<char>{0, 1, CHAR_NULL})),
            (std::vector<char>{0, 1, CHAR_NULL}));
  // The CHAR is widened to INT before the bits are combined: 6 is 110 and 3 is 011, which gives
  // 101, or 5.
  EXPECT_EQ((run<int>(BinaryOp::BIT_XOR, kInt, std::vector<int>{6, INT_NULL}, kChar, std::vector<char>{3})),
            (std::vector<int>{5, INT_NULL}));
}

}  // namespace binary_kernels_test
}  // namespace vlm::ops

namespace vlm::ops {
namespace unary_kernels_test {

// The caller chooses R with no width check here, so it must match what the operator writes: int
// for NEG of a BOOL, char for NOT of a DOUBLE. S must match the storage of the given type in the
// same way.
template <class R, class S>
std::vector<R> runUnary(UnaryOp op, ElemType type, std::vector<S> src) {
  std::vector<R> out(src.size());
  computeUnary(op, type, src.data(), out.data(), static_cast<INDEX>(src.size()));
  return out;
}

TEST(UnaryKernels, NegAbsNotKeepNulls) {
  EXPECT_EQ(runUnary<int>(UnaryOp::NEG, {DT_INT, 0}, std::vector<int>{5, -3, INT_NULL}), (std::vector<int>{-5, 3, INT_NULL}));
  // A BOOL has no negative values of its own, so NEG widens to INT and turns CHAR_NULL into
  // INT_NULL.
  EXPECT_EQ(runUnary<int>(UnaryOp::NEG, {DT_BOOL, 0}, std::vector<char>{1, CHAR_NULL}), (std::vector<int>{-1, INT_NULL}));
  EXPECT_EQ(runUnary<double>(UnaryOp::ABS, {DT_DOUBLE, 0}, std::vector<double>{-1.5, DOUBLE_NULL}),
            (std::vector<double>{1.5, DOUBLE_NULL}));
  // A decimal's sign is that of its raw integer, so ABS leaves the scale alone: -1.50 becomes
  // 1.50.
  EXPECT_EQ(runUnary<long long>(UnaryOp::ABS, {DT_DECIMAL64, 2}, std::vector<long long>{-150, LONG_NULL}),
            (std::vector<long long>{150, LONG_NULL}));
  // NOT asks whether the value is zero, so 2.5 gives 0. Both the sentinel and a NaN come out as
  // the null of the BOOL result.
  EXPECT_EQ(runUnary<char>(UnaryOp::NOT, {DT_DOUBLE, 0}, std::vector<double>{0, 2.5, DOUBLE_NULL, NAN}),
            (std::vector<char>{1, 0, CHAR_NULL, CHAR_NULL}));
  EXPECT_EQ(unaryResultType(UnaryOp::NEG, {DT_DECIMAL32, 3}), (ElemType{DT_DECIMAL32, 3}));
  // The type question alone throws for a DATE or a STRING, so unsupported operands are found
  // without running a kernel.
  EXPECT_THROW(unaryResultType(UnaryOp::NEG, {DT_DATE, 0}), IncompatibleTypeException);
  EXPECT_THROW(unaryResultType(UnaryOp::NOT, {DT_STRING, 0}), IncompatibleTypeException);
}

}  // namespace unary_kernels_test
}  // namespace vlm::ops
