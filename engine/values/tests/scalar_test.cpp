/*
 * Pins down how single values behave: null sentinels, narrowing writes, increments, partial
 * serialization, ordering, hashing, text forms, decimals, durations and the shared void constants.
 * The tests build their own values and do not depend on one another; the last one reads shared
 * constants without changing them. Failure takes two shapes here, and callers must know which
 * applies: some calls answer false, -1, a null value or an empty pointer, while others throw
 * RuntimeException.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/decimal_scalar.h"
#include "engine/values/scalar.h"
#include "engine/values/vector.h"

namespace vlm::scalar_test {

// A constant of any form, to index scalars with something that is not an index.
class FormProbe : public Constant {
 public:
  // The type stays DT_INT, which a valid index may have, so a refusal of the probe comes from its
  // form alone.
  explicit FormProbe(int form) : Constant(form, DT_INT) {}
  ConstantPtr getValue() const override { return const_cast<FormProbe*>(this); }
  ConstantPtr getInstance() const override { return getValue(); }
  std::string getString() const override { return "probe"; }
};

// Every scalar holding its null answers the null of each width.
TEST(Scalar, NullReadsGiveTheNullOfEachWidth) {
  // Date holds its null in int width and Timestamp in long width, so reads must translate the
  // sentinel. A plain cast would turn CHAR_NULL, -128, into the ordinary int -128.
  ConstantPtr nulls[] = {new Bool(CHAR_NULL),   new Char(CHAR_NULL),     new Short(SHORT_NULL),
                         new Int(INT_NULL),     new Long(LONG_NULL),     new Float(FLOAT_NULL),
                         new Double(DOUBLE_NULL), new Date(INT_NULL),    new Timestamp(LONG_NULL),
                         new Decimal64(2, LONG_NULL), new Void(true)};
  for (const ConstantPtr& c : nulls) {
    SCOPED_TRACE(getDataTypeName(c->getType()));
    EXPECT_TRUE(c->isNull());
    EXPECT_EQ(c->getBool(), CHAR_NULL);
    EXPECT_EQ(c->getChar(), CHAR_NULL);
    EXPECT_EQ(c->getShort(), SHORT_NULL);
    EXPECT_EQ(c->getInt(), INT_NULL);
    EXPECT_EQ(c->getLong(), LONG_NULL);
    EXPECT_EQ(c->getFloat(), FLOAT_NULL);
    EXPECT_EQ(c->getDouble(), DOUBLE_NULL);
    // The scale asked for, 3, differs from the stored 2: the null has to be recognised before
    // rescaling, since multiplying the sentinel by 10 would overflow.
    EXPECT_EQ(c->getDecimal64(3), LONG_NULL);
    EXPECT_EQ(c->getString(), "");
    // Filled with non-null numbers first, so the last slot shows that the range read repeated the
    // scalar's null that far.
    long long buf[3] = {1, 2, 3};
    ASSERT_TRUE(c->getLong(0, 3, buf));
    EXPECT_EQ(buf[2], LONG_NULL);
  }
}

TEST(Scalar, NullDateDefaultsAndScript) {
  Date d(INT_NULL);
  // Literals fail if a sentinel constant ever changes value, which comparisons against INT_NULL
  // and its like would not notice.
  EXPECT_EQ(d.getBool(), -128);
  EXPECT_EQ(d.getInt(), INT_MIN);
  EXPECT_EQ(d.getLong(), LLONG_MIN);
  EXPECT_EQ(d.getDouble(), -DBL_MAX);
  EXPECT_EQ(d.getScript(), std::string("00") + getDataTypeSymbol(DT_DATE));
  EXPECT_EQ(Int(INT_NULL).getScript(), "00i");
  EXPECT_EQ(Long(LONG_NULL).getScript(), "00l");
}

TEST(Scalar, WritesKeepNullsAndNarrowToTheStorageWidth) {
  Date d(10);
  d.setInt(INT_MIN);
  EXPECT_TRUE(d.isNull());
  d.setInt(3);
  // The low 32 bits of LLONG_MIN are zero, so narrowing first would store 0, a valid date. The
  // null test must come before the cast.
  d.setLong(LLONG_MIN);
  EXPECT_TRUE(d.isNull());
  // An ordinary long is not range checked: 2^32 + 5 keeps its low 32 bits, 5. Doubles differ, as
  // the 1e300 write below becomes null.
  d.setLong((1LL << 32) + 5);
  EXPECT_EQ(d.getInt(), 5);
  // Truncation goes toward zero; rounding down would give -8.
  d.setDouble(-7.9);
  EXPECT_EQ(d.getInt(), -7);
  d.setDouble(1e300);  // outside the 32-bit range
  EXPECT_TRUE(d.isNull());

  Double x(1.5);
  // The int sentinel must become the double sentinel, not the number -2147483648.0.
  x.setInt(INT_NULL);
  EXPECT_TRUE(x.isNull());
  Bool b(0);
  b.setInt(7);
  EXPECT_EQ(b.getChar(), 1);  // a BOOL keeps 0 or 1
}

TEST(Scalar, RangeWritesAcceptOnlyOneElement) {
  Date d(1);
  int two[2] = {7, 8};
  // A count of 2 is refused as a whole: not even the first element, 7, is stored.
  EXPECT_FALSE(d.setInt(0, 2, two));
  EXPECT_EQ(d.getInt(), 1);
  EXPECT_TRUE(d.setInt(0, 1, two));
  EXPECT_EQ(d.getInt(), 7);
  EXPECT_FALSE(d.setIndex(0, 1, two));  // index range writes keep the refusing default
}

TEST(Scalar, AddAndFillIfNullRangeChecks) {
  Date d(INT_MAX);
  // The sum, 2147483648.5, does not fit an int, so the date turns null, yet the call still answers
  // true.
  EXPECT_TRUE(d.add(0, 1, 1.5));
  EXPECT_TRUE(d.isNull());
  EXPECT_FALSE(d.add(0, 1, 1.5));  // a null stays null and reports it
  Int i(INT_MAX);
  // 2147483647 + 1 wraps to INT_MIN, the same bits as INT_NULL, so an integer increment can also
  // end on the null sentinel.
  EXPECT_TRUE(i.add(0, 1, 1LL));  // integer increments wrap around
  EXPECT_EQ(i.getInt(), INT_MIN);

  Int n(INT_NULL);
  n.fillIfNull(new Double(1e12));  // beyond 32 bits: stays the sentinel
  EXPECT_TRUE(n.isNull());
  n.fillIfNull(new Double(-2.5));
  EXPECT_EQ(n.getInt(), -2);
  n.fillIfNull(new Int(9));  // not null any more: unchanged
  EXPECT_EQ(n.getInt(), -2);
}

TEST(Scalar, PartialSerializationResumesAtAnOffset) {
  Date d(1);
  char buf[8] = {};
  int done = -1, partial = -1;
  EXPECT_EQ(d.serialize(buf, 3, 0, 0, done, partial), 3);  // only three bytes fit
  EXPECT_EQ(done, 0);
  EXPECT_EQ(partial, 3);
  // To resume, the caller passes the previous partial count, 3, as the offset within the element.
  // The one byte left completes it, so done becomes 1 and partial returns to 0.
  EXPECT_EQ(d.serialize(buf + 3, 8, 0, 3, done, partial), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(std::vector<char>(buf, buf + 4), (std::vector<char>{1, 0, 0, 0}));
  // Offset 5 lies beyond the four bytes of a date, which is reported as -1 rather than as zero
  // bytes written.
  EXPECT_EQ(d.serialize(buf, 8, 0, 5, done, partial), -1);
  VectorPtr v = Util::createIndexVector(7, 3);
  // The vector holds 7, 8, 9. Starting at element 1, six bytes take the four of 8 and two of 9,
  // hence one whole element and a partial count of 2.
  EXPECT_EQ(v->serialize(buf, 6, 1, 0, done, partial), 6);  // elements 1 and half of 2
  EXPECT_EQ(done, 1);
  EXPECT_EQ(partial, 2);
  EXPECT_EQ(buf[0], 8);
}

TEST(Scalar, CompareOrdersNullsFirst) {
  Int a(5);
  EXPECT_EQ(a.compare(0, new Int(7)), -1);
  EXPECT_EQ(a.compare(0, new Int(5)), 0);
  EXPECT_EQ(a.compare(0, new Int(INT_NULL)), 1);
  EXPECT_EQ(a.compare(0, new Double(4.5)), 1);  // a floating target compares as double
  // Two nulls tie, and a null sorts below a number from either side, which keeps the order
  // consistent for sorting.
  EXPECT_EQ(Int(INT_NULL).compare(0, new Int(INT_NULL)), 0);
  EXPECT_EQ(Int(INT_NULL).compare(0, new Int(1)), -1);
}

TEST(Scalar, FloatingReadsTruncateAndNullOutOfRange) {
  // C++ leaves the conversion of an out-of-range double to an integer undefined, so these reads
  // must check the range before casting.
  struct Case {
    double value;
    int asInt;
    long long asLong;
  } cases[] = {
      {-3.7, -3, -3},
      {2.9, 2, 2},
      {1e20, INT_NULL, LONG_NULL},
      {std::nan(""), INT_NULL, LONG_NULL},
      {std::numeric_limits<double>::infinity(), INT_NULL, LONG_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Double d(c.value);
    EXPECT_EQ(d.getInt(), c.asInt);
    EXPECT_EQ(d.getLong(), c.asLong);
  }
  // NaN counts as null itself, whereas infinity is a real value that merely has no integer
  // reading.
  EXPECT_TRUE(Double(std::nan("")).isNull());
  EXPECT_FALSE(Double(std::numeric_limits<double>::infinity()).isNull());
}

TEST(Scalar, GetByIndexRepeatsTheValue) {
  // Months are counted as year * 12 + month - 1, so 24000 is 2000.01M. The indexes 5, 6, 7 lie far
  // past a single value, and their count alone matters.
  Month m(24000);
  ConstantPtr index = Util::createIndexVector(5, 3);
  ConstantPtr result = m.get(index);
  ASSERT_TRUE(result->isVector());
  EXPECT_EQ(result->getType(), DT_MONTH);
  ASSERT_EQ(result->size(), 3);
  for (INDEX i = 0; i < 3; ++i) EXPECT_EQ(result->getInt(i), 24000);
  EXPECT_EQ(m.get(new Int(9))->getInt(), 24000);
  try {
    m.get(new FormProbe(DF_DICTIONARY));
    FAIL();
  } catch (const RuntimeException& e) {
    // The exact wording is compared, so rewording the message breaks this test.
    EXPECT_STREQ(e.what(), "Scalar get only support index scalar and index vector yet.");
  }
}

TEST(Scalar, InstancesAndCopies) {
  // A new Month instance is not zero like the temporals below: 23999 = 1999 * 12 + 11, that is
  // 1999.12M.
  EXPECT_EQ(Month(5).getInstance()->getInt(), 23999);
  ConstantPtr temporals[] = {new Date(9), new DateTime(9), new DateHour(9), new Timestamp(9), new NanoTimestamp(9)};
  for (const ConstantPtr& t : temporals) {
    ConstantPtr inst = t->getInstance();
    EXPECT_EQ(inst->getLong(), 0);
    EXPECT_EQ(inst->getType(), t->getType());
    EXPECT_EQ(inst->getFlags() & 0xFF, 3u);
    ConstantPtr copy = t->getValue();
    EXPECT_NE(copy.get(), t.get());
    EXPECT_TRUE(copy->equal(t));
  }
  EnumInt e("FIRST", 1);
  ConstantPtr copy = e.getValue();
  EXPECT_EQ(copy->getString(), "FIRST");
  EXPECT_EQ(copy->getInt(), 1);
  EXPECT_EQ(copy->getType(), DT_INT);
}

TEST(Scalar, EqualityNeedsTheSameType) {
  EXPECT_FALSE(Timestamp(5).equal(new NanoTimestamp(5)));
  EXPECT_FALSE(Date(5).equal(new Month(5)));
  EXPECT_TRUE(Date(5).equal(new Date(5)));
  EXPECT_FALSE(Int(5).equal(new Long(5)));
  EXPECT_TRUE(Int(INT_NULL).equal(new Int(INT_NULL)));
  // 0.0 and -0.0 compare equal but differ in their sign bit, so hashing the raw bits would
  // separate equal keys.
  EXPECT_EQ(Double(0.0).hash(), Double(-0.0).hash());
  EXPECT_EQ(Int(42).hash(), Int(42).hash());
}

TEST(Scalar, TextAndScriptForms) {
  struct Case {
    ConstantPtr value;
    const char* text;
    // Unlike the plain text, the script form keeps the type: 5l is a long, and 2.0 needs its ".0"
    // to differ from the int 2.
    const char* script;
  } cases[] = {
      {new Int(5), "5", "5"},
      {new Long(5), "5", "5l"},
      {new Short(-3), "-3", "-3h"},
      {new Char(97), "97", "97c"},
      {new Bool(1), "true", "true"},
      {new Float(1.5f), "1.5", "1.5f"},
      {new Double(2.0), "2", "2.0"},
      {new Double(0.1), "0.1", "0.1"},
      {new Date(2024, 1, 2), "2024.01.02", "2024.01.02"},
      {new Month(2024, 1), "2024.01M", "2024.01M"},
      {new Timestamp(2024, 1, 2, 13, 30, 0, 5), "2024.01.02T13:30:00.005", "2024.01.02T13:30:00.005"},
      {new DateHour(2024, 1, 2, 13), "2024.01.02T13", "2024.01.02T13"},
      {new Decimal64(2, 12345), "123.45", "decimal64(\"123.45\", 2)"},
      {new Void(true), "", "NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value->getString(), c.text);
    EXPECT_EQ(c.value->getScript(), c.script);
  }
}

TEST(Scalar, CalendarConstructorsRejectInvalidDates) {
  // 2023 is not a leap year. The constructor yields a null date instead of throwing or rolling
  // over to March 1.
  EXPECT_TRUE(Date(2023, 2, 29).isNull());
  EXPECT_EQ(Date(1970, 1, 2).getInt(), 1);
  EXPECT_TRUE(DateTime(2100, 1, 1, 0, 0, 0).isNull());  // beyond the 32-bit seconds
  EXPECT_EQ(NanoTimestamp(1970, 1, 1, 0, 0, 1, 5).getLong(), 1000000005LL);
  EXPECT_EQ(Month(1970, 1).getInt(), 23640);
}

TEST(Scalar, TemporalParsersAnswerNothingForBadText) {
  ConstantPtr d = Date::parseDate("2024.01.02");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getType(), DT_DATE);
  EXPECT_EQ(d->getString(), "2024.01.02");
  // Parsers signal bad text with an empty pointer, not with a null Date as the constructor does,
  // so test the pointer before using it.
  EXPECT_FALSE(Date::parseDate("2024.13.45"));
  ASSERT_TRUE(Timestamp::parseTimestamp("2024.01.02T09:30:00.000"));
  EXPECT_FALSE(NanoTime::parseNanoTime("noon"));
}

TEST(Decimal, RescaleRoundsHalfAwayFromZero) {
  Decimal64 d(3, 1235);  // 1.235
  // Dropping one digit gives 123.5, which rounds to 124; the negative twin goes to -124, away from
  // zero.
  EXPECT_EQ(d.getDecimal64(2), 124);
  EXPECT_EQ(Decimal64(3, -1235).getDecimal64(2), -124);
  EXPECT_EQ(d.getDecimal32(5), 123500);
  EXPECT_EQ(d.getInt(), 1);  // integers truncate
  EXPECT_DOUBLE_EQ(d.getDouble(), 1.235);
  EXPECT_EQ(Int(7).getDecimal32(2), 700);
  EXPECT_EQ(Double(2.675).getDecimal64(1), 27);
  try {
    // 3000000000 exceeds the 32-bit maximum of 2147483647: the read throws rather than wrapping.
    Decimal64(0, 3000000000LL).getDecimal32(0);
    FAIL();
  } catch (const RuntimeException& e) {
    EXPECT_STREQ(e.what(), "Decimal math overflow.");
  }
  EXPECT_THROW(Int(INT_MAX).getDecimal32(2), RuntimeException);
  EXPECT_THROW(Decimal32(10), RuntimeException);  // scale beyond DECIMAL32's 9
}

TEST(Decimal, AssignRefusesWhatItCannotHold) {
  Decimal32 d(2);
  EXPECT_TRUE(d.assign(new Double(3.14159)));
  EXPECT_EQ(d.getRawData(), 314);
  Decimal32 fromText(2);
  ConstantPtr text = Util::createString("12.345");
  if (text) {
    EXPECT_TRUE(fromText.assign(text));
    EXPECT_EQ(fromText.getRawData(), 1235);
    EXPECT_FALSE(fromText.assign(Util::createString("abc")));
    EXPECT_EQ(fromText.getRawData(), 1235);  // unchanged
  }
  // Scaled by 100 this needs more than 32 bits. Unlike getDecimal32, assign answers false and
  // keeps the old 314.
  EXPECT_FALSE(d.assign(new Long(100000000000LL)));  // overflow
  EXPECT_EQ(d.getRawData(), 314);
  EXPECT_TRUE(d.assign(new Double(DOUBLE_NULL)));
  EXPECT_TRUE(d.isNull());
  // 2.7182 drops from scale 4 to 2: 27182 / 100 = 271.82, rounded to 272.
  EXPECT_TRUE(d.assign(new Decimal128(4, 27182)));
  EXPECT_EQ(d.getRawData(), 272);
}

TEST(Decimal, EqualValuesAtDifferentScalesAreEqual) {
  // Raw 10 at scale 1 and raw 1000 at scale 3 are both 1.0, while c is 100. Equal values must hash
  // alike, so the hash cannot use the raw number alone.
  ConstantPtr a = new Decimal64(1, 10), b = new Decimal64(3, 1000), c = new Decimal64(0, 100);
  EXPECT_TRUE(a->equal(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->equal(c));
  EXPECT_FALSE(a->equal(new Decimal32(1, 10)));
  EXPECT_EQ(a->compare(0, c), -1);
}

TEST(Duration, ParsesUnitsAndRefusesUnknownOnes) {
  ConstantPtr d = Duration::parseDuration("5m");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getType(), DT_DURATION);
  EXPECT_EQ(d->getString(), "5m");
  EXPECT_EQ(static_cast<Duration*>(d.get())->getUnit(), text::DU_M);
  EXPECT_FALSE(Duration::parseDuration("5 apples"));
  EXPECT_EQ(Duration::getDuration("ns"), text::DU_NS);
  // An unknown unit name throws here, while parseDuration answers an empty pointer for one.
  EXPECT_THROW(Duration::getDuration("fortnight"), RuntimeException);
  Duration null(text::DU_NS, INT_NULL);
  EXPECT_TRUE(null.isNull());
  EXPECT_EQ(null.getString(), "");
}

TEST(Void, SharedValuesCarryTheirKind) {
  ConstantPtr v = Util::voidConstant(), n = Util::nullConstant(), d = Util::defaultConstant();
  // Repeated calls return the same object, so code may hold it but must not treat it as its own.
  EXPECT_EQ(v.get(), Util::voidConstant().get());
  for (const ConstantPtr& c : {v, n, d}) {
    EXPECT_TRUE(c->isStatic());
    EXPECT_TRUE(c->isNull());
    EXPECT_EQ(c->getType(), DT_VOID);
  }
  EXPECT_TRUE(v->isNothing());
  EXPECT_FALSE(n->isNothing());
  EXPECT_FALSE(d->isNothing());
  EXPECT_TRUE(static_cast<Void*>(d.get())->isDefault());
  EXPECT_FALSE(static_cast<Void*>(n.get())->isDefault());
  ConstantPtr copy = d->getValue();
  // A copy drops the static mark but keeps its default kind, so it still reads as a default
  // argument would.
  EXPECT_FALSE(copy->isStatic());
  EXPECT_TRUE(static_cast<Void*>(copy.get())->isDefault());
}

}  // namespace vlm::scalar_test
