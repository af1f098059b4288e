/*
 * Pins down what the Util factories and helpers return, by checking types, sizes, forms and
 * printed text. It covers refusals as well as results: factories answer an unsupported type or a
 * negative size with an empty pointer, while a value that can't be converted throws. Each test
 * builds its own values, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace vlm::util_test {

// Every scalar type has a zero constant and a null constant of its own type.
TEST(UtilFactories, ConstantsAndNullsOfEveryScalarType) {
  int types[] = {DT_BOOL,      DT_CHAR,   DT_SHORT,   DT_INT,     DT_LONG,     DT_DATE,       DT_MONTH,
                 DT_TIME,      DT_MINUTE, DT_SECOND,  DT_DATETIME, DT_TIMESTAMP, DT_NANOTIME, DT_NANOTIMESTAMP,
                 DT_FLOAT,     DT_DOUBLE, DT_SYMBOL,  DT_STRING,  DT_UUID,     DT_DATEHOUR,   DT_IP,
                 DT_INT128,    DT_BLOB,   DT_COMPLEX, DT_POINT,   DT_DURATION, DT_DECIMAL32,  DT_DECIMAL64,
                 DT_DECIMAL128};
  for (int type : types) {
    SCOPED_TRACE(getDataTypeName(type));
    // The scale of 2 is passed for every type, but only the decimal types use it.
    ConstantPtr zero = Util::createConstant(type, 2);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->isScalar());
    EXPECT_EQ(zero->getType(), type);
    EXPECT_EQ(zero->getFlags() & 0xFF, 3u);  // temporary, as every new value
    ConstantPtr null = Util::createNullConstant(type, 2);
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->isNull());
    EXPECT_EQ(null->getType(), type);
    if (isDecimalType(type)) {
      EXPECT_EQ(null->getScale(), 2);
    }
    // Two zeroed elements with room for four, so the appended null lands at index 2 and must read
    // back as a null of the vector's own type.
    VectorPtr v = Util::createVector(type, 2, 4, true, 2);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getType(), type);
    EXPECT_EQ(v->size(), 2);
    ASSERT_TRUE(v->append(null));
    EXPECT_TRUE(v->isNull(2));
    EXPECT_EQ(v->get(2)->getType(), type);
  }
  // A function type has no zero scalar, so the pointer is empty; DT_VOID still gives a real null
  // object.
  EXPECT_FALSE(Util::createConstant(DT_FUNCTIONDEF));
  EXPECT_TRUE(Util::createNullConstant(DT_VOID)->isNull());
  EXPECT_FALSE(Util::createVector(DT_FUNCTIONDEF, 1));
}

TEST(UtilFactories, IndexRepeatingAndFromValues) {
  EXPECT_EQ(Util::createIndexVector(3, 4)->getString(), "[3,4,5,6]");
  // The bool picks the other overload, where 3 is the length and not the start.
  EXPECT_EQ(Util::createIndexVector(3, true)->getString(), "[0,1,2]");
  // Length 0 is a valid empty vector; only a negative length gives an empty pointer.
  EXPECT_EQ(Util::createIndexVector(0, 0)->size(), 0);
  EXPECT_FALSE(Util::createIndexVector(0, -1));
  // Unscaled 125 at scale 2 is 1.25, and the vector must take over the scale along with the type.
  VectorPtr rep = Util::createRepeatingVector(Util::createDecimal64(125, 2), 3);
  EXPECT_EQ(rep->getString(), "[1.25,1.25,1.25]");
  EXPECT_EQ(rep->getScale(), 2);
  // Void has no vector of its own, so its copies go into an ANY vector.
  VectorPtr nulls = Util::createRepeatingVector(Util::nullConstant(), 2);
  EXPECT_EQ(nulls->getType(), DT_ANY);
  // The INT 1 is converted to DOUBLE, and the untyped null becomes a null element, printed as
  // nothing after the last comma.
  VectorPtr from = Util::createVectorFrom(DT_DOUBLE, {Util::createInt(1), Util::createDouble(2.5), Util::nullConstant()});
  EXPECT_EQ(from->getString(), "[1,2.5,]");
  EXPECT_THROW(Util::createVectorFrom(DT_INT, {Util::createString("x")}), RuntimeException);
  VectorPtr pair = Util::createPair(DT_STRING);
  EXPECT_EQ(pair->getForm(), DF_PAIR);
  EXPECT_EQ(pair->size(), 2);
  EXPECT_FALSE(Util::createMatrix(DT_INT, -1, 2));
}

TEST(UtilFactories, ArrayVectorSpreadsItsValues) {
  // Four values over two rows give the row ends 2 and 4, hence two zeros in each row.
  VectorPtr av = Util::createArrayVector(DT_INT + DT_ARRAY_BASE, 2, 2, 4, 4);
  ASSERT_TRUE(av);
  EXPECT_EQ(av->size(), 2);
  EXPECT_EQ(av->getString(), "[[0,0],[0,0]]");
  // Three values with no row to hold them are refused.
  EXPECT_FALSE(Util::createArrayVector(DT_INT + DT_ARRAY_BASE, 0, 0, 3, 3));
  VectorPtr plain = Util::createVector(DT_DOUBLE + DT_ARRAY_BASE, 0, 10);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->getType(), DT_DOUBLE + DT_ARRAY_BASE);
}

TEST(UtilHelpers, VariableNamesAndText) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"x", true}, {"price_2", true}, {"A1", true}, {"", false}, {"1x", false},
               {"_x", false}, {"a-b", false}, {"a b", false}};
  for (const Case& c : cases) EXPECT_EQ(Util::isVariableCandidate(c.name), c.valid) << c.name;
  EXPECT_EQ(Util::split("3.00.4 2025.10.23", ' '), (std::vector<std::string>{"3.00.4", "2025.10.23"}));
  // Neighbouring delimiters and a trailing one each produce an empty part.
  EXPECT_EQ(Util::split("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(Util::trim("  x y \t\n"), "x y");
  EXPECT_EQ(Util::upper("abC"), "ABC");
  EXPECT_EQ(Util::lower("AbC"), "abc");
  EXPECT_TRUE(Util::startWith("prefix", "pre"));
  EXPECT_FALSE(Util::endWith("x", "xx"));
  unsigned char bytes[3] = {0x01, 0xab, 0xff};
  EXPECT_EQ(Util::toHex(bytes, 3), "01abff");
  EXPECT_EQ(Util::toHex(bytes, 3, Util::LITTLE_ENDIAN_ORDER), "ffab01");
  EXPECT_EQ(Util::countDays(1970, 1, 2), 1);
  EXPECT_EQ(Util::countDays(2023, 2, 30), INT_MIN);
}

TEST(UtilHelpers, ClockAndDirectories) {
  long long ms = Util::getEpochTime(), ns = Util::getNanoEpochTime();
  EXPECT_GT(ms, 1600000000000LL);
  // The two clocks are read one after the other, so they may differ slightly; one second is
  // allowed.
  EXPECT_NEAR(static_cast<double>(ns / 1000000), static_cast<double>(ms), 1000.0);
  long long local = Util::toLocalNanoTimestamp(ns);
  // Local time may be ahead of or behind UTC, hence the absolute value; 15 hours is wider than
  // real time zone offsets.
  EXPECT_LE(std::llabs(local - ns), 15LL * 3600 * 1000000000LL);
  EXPECT_FALSE(Util::WORKING_DIR.empty());
  EXPECT_FALSE(Util::EXEC_DIR.empty());
}

}  // namespace vlm::util_test
