// Compiled classes and their instances: conversions on assignment, nulls, member access.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/values/code_buffer.h"
#include "plugins/backtest/core/jit_class.h"
#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::Falcore::jit_instance_test {

using namespace backtest_test;

// Builds a tagged value whose payload member follows the type code; codes without a case of their
// own, such as INT and DATE, go through i32. The cast already narrows x here, so a source meant to
// be wide needs a wide code: 4294967301 survives as LONG but would arrive as 5 under INT.
FalcoreValue integer(int code, long long x) {
  FalcoreValue v;
  v.type = code;
  switch (code) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: v.payload.i8 = static_cast<int8_t>(x); break;
    case FalcoreValue::SHORT: v.payload.i16 = static_cast<int16_t>(x); break;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: v.payload.i64 = x; break;
    default: v.payload.i32 = static_cast<int32_t>(x); break;
  }
  return v;
}
// NaN and infinity pass through unchanged, so the conversion to a null is left to the store under
// test.
FalcoreValue real(double d) {
  FalcoreValue v;
  v.type = FalcoreValue::DOUBLE;
  v.payload.f64 = d;
  return v;
}

// One attribute of every scalar kind the conversions reach, and a text.
OstrelClassPtr kinds() {
  // The order is part of the contract: the tests address attributes by position, so 0 is b, 3 is
  // i, 5 is d, 6 is t and 8 is ts. Inserting or moving an entry shifts those positions.
  return createJitClass({{"b", DT_BOOL, 0},
                         {"c", DT_CHAR, 0},
                         {"s", DT_SHORT, 0},
                         {"i", DT_INT, 0},
                         {"l", DT_LONG, 0},
                         {"d", DT_DOUBLE, 0},
                         {"t", DT_STRING, 0},
                         {"day", DT_DATE, 0},
                         {"ts", DT_TIMESTAMP, 0}},
                        "Kinds");
}

TEST(BacktestCompiledInstances, AssignmentConvertsBetweenKinds) {
  JITOstrelInstancePtr m = createJitInstance(kinds());
  struct Case {
    const char* what;
    int attribute;
    FalcoreValue source;
    // An empty text also means that the attribute must report null, both as an engine value and as
    // a raw one.
    std::string reads;  // getString of the attribute afterwards
  };
  // Integers narrow by keeping their low bits: 4294967301 is 2^32 + 5 and leaves 5, 300 - 256
  // leaves 44, and 256 has a zero low byte, hence false. Doubles truncate toward zero. A DATE
  // counts days from 1970.01.01, so 19724 is 2024.01.02.
  const Case cases[] = {
      {"DOUBLE 2.9 into INT", 3, real(2.9), "2"},
      {"DOUBLE -2.9 into INT", 3, real(-2.9), "-2"},
      {"LONG 4294967301 into INT", 3, integer(FalcoreValue::LONG, 4294967301LL), "5"},
      {"SHORT 300 into CHAR", 1, integer(FalcoreValue::SHORT, 300), "44"},
      {"INT 256 into BOOL", 0, integer(FalcoreValue::INT, 256), "false"},
      {"CHAR -3 into LONG", 4, integer(FalcoreValue::CHAR, -3), "-3"},
      {"INT into DOUBLE", 5, integer(FalcoreValue::INT, 7), "7"},
      {"INT into DATE", 7, integer(FalcoreValue::INT, 19724), "2024.01.02"},
      {"TIMESTAMP into LONG", 4, integer(FalcoreValue::TIMESTAMP, 1704187800000LL), "1704187800000"},
      // A floating value without an integer of the target's width stores the target's null.
      {"NaN into INT", 3, real(std::nan("")), ""},
      {"1e10 into INT", 3, real(1e10), ""},
      {"1e10 into LONG", 4, real(1e10), "10000000000"},
  };
  // One instance serves all the rows, so a row starts from what earlier ones stored: the NaN row
  // has to replace the 5 left in attribute 3.
  for (const Case& c : cases) {
    m->setAttributeChecked(c.attribute, c.source);
    ConstantPtr read = m->getAttribute(c.attribute);
    EXPECT_EQ(read->getString(), c.reads) << c.what;
    EXPECT_EQ(read->isNull(), c.reads.empty()) << c.what;
    EXPECT_EQ(m->value(c.attribute).isNull(), c.reads.empty()) << c.what;
  }
  // The last store into attribute 3 was the 1e10 row. The raw payload must hold the INT null
  // itself, not merely be flagged as null.
  EXPECT_EQ(m->value(3).payload.i32, INT_NULL);

  ConstantPtr text = str("abc");
  // The two directions fail differently: a text into a number gives a general message, a number
  // into a text names the attribute and the class.
  EXPECT_EQ(failure([&] { m->setAttributeChecked(3, toFalcoreValue(text)); }), "JIT internal error");
  EXPECT_EQ(failure([&] { m->setAttributeChecked(6, integer(FalcoreValue::INT, 1)); }),
            "JIT: Data type does not match when assign value to attribute 't' in class 'Kinds'.");
  EXPECT_EQ(m->getAttribute(6)->getType(), DT_VOID);  // a failed store leaves the attribute as it was
}

TEST(BacktestCompiledInstances, NewInstancesStartNullAndStoredValuesReadAsValues) {
  JITOstrelInstancePtr m = createJitInstance(kinds());
  EXPECT_TRUE(m->getAttribute(3)->isNull());
  EXPECT_EQ(m->getAttribute(3)->getType(), DT_INT);
  EXPECT_EQ(m->getAttribute(6)->getType(), DT_VOID);
  // A new instance holds the type's null in the payload too, so code reading the raw value sees it
  // without asking for the flag.
  EXPECT_EQ(m->value(4).payload.i64, LONG_NULL);
  // Stores through engine values set the null flag from the value, also across kinds.
  m->setAttributeValue(str("i"), Util::createLong(12));
  // A numeric key is a position, even as a DOUBLE: 5.0 selects d, which is read back by name
  // below.
  m->setAttributeValue(Util::createDouble(5.0), Util::createDouble(1.25));
  m->setAttributeValue(Util::createInt(6), str("BTC"));
  EXPECT_EQ(m->getAttribute(3)->getInt(), 12);
  EXPECT_FALSE(m->getAttribute(3)->isNull());
  EXPECT_EQ(m->getMember("d")->getDouble(), 1.25);
  EXPECT_EQ(m->getMember("t")->getString(), "BTC");
  // The null is of another type than the INT attribute, and the store after it must clear the null
  // flag again.
  m->setAttributeValue(str("i"), Util::createNullConstant(DT_DOUBLE));
  EXPECT_TRUE(m->getAttribute(3)->isNull());
  m->setAttributeValue(str("i"), Util::createInt(4));
  EXPECT_FALSE(m->getAttribute(3)->isNull());
  // A DOUBLE that is not finite reads back as the null.
  m->setAttributeChecked(5, real(INFINITY));
  EXPECT_TRUE(m->getMember("d")->isNull());
}

TEST(BacktestCompiledInstances, MembersByNameAndPosition) {
  JITOstrelInstancePtr m = createJitInstance(kinds());
  const std::string missing = "JIT: member 'nope' not found in 'Backtest::Kinds'.";
  EXPECT_EQ(failure([&] { m->getMember("nope"); }), missing);
  EXPECT_EQ(failure([&] { m->setAttributeValue(str("nope"), Util::createInt(1)); }), missing);
  EXPECT_EQ(failure([&] { m->setAttributeValue(Util::createInt(9), Util::createInt(1)); }),
            "JIT: member '9' not found in 'Backtest::Kinds'.");
  // With nine attributes the valid positions are 0 to 8, so both ends of the range are tried.
  EXPECT_EQ(failure([&] { m->setAttributeValue(Util::createInt(-1), Util::createInt(1)); }),
            "JIT: member '-1' not found in 'Backtest::Kinds'.");
  EXPECT_EQ(failure([&] { m->getAttribute(9); }), "JIT: member '9' not found in 'Backtest::Kinds'.");
  ByteArrayCodeBuffer code;
  EXPECT_EQ(failure([&] { m->serialize(code); }),
            "serialize for OOP instance is not supported in JIT.");

  // Nine attributes: the ninth lives past the inline ones and prints with the rest.
  m->setAttributeValue(str("ts"), Util::createTemporal(DT_TIMESTAMP, 0));
  // Attributes still null print their name and nothing after the colon; only ts has a value, zero
  // milliseconds from the epoch.
  std::string text = m->getString();
  EXPECT_EQ(text.rfind("<Instance of Backtest::Kinds ", 0), 0u) << text;
  EXPECT_NE(text.find(">\nb: \nc: \ns: \ni: \nl: \nd: \nt: \nday: \nts: 1970.01.01T00:00:00.000\n"), std::string::npos)
      << text;
}

TEST(BacktestCompiledInstances, CopiesKeepTheirTexts) {
  JITOstrelInstancePtr m = createJitInstance(kinds());
  ConstantPtr symbol = str("A");
  m->setAttributeValue(str("t"), symbol);
  m->setAttributeValue(str("l"), Util::createLong(5));
  // The copy must be taken before the text is rewritten. The instance keeps the string object it
  // was given and so follows the change to "B", while the copy has a text of its own.
  ConstantPtr copy = m->getValue();
  symbol->setString("B");  // builders rewrite message texts in place
  EXPECT_EQ(m->getMember("t")->getString(), "B");
  EXPECT_EQ(copy->getMember(str("t"))->getString(), "A");
  EXPECT_EQ(copy->getMember(str("l"))->getLong(), 5);
}

TEST(BacktestCompiledInstances, ScriptReadsAndWritesAttributes) {
  SessionPtr session = VelmoraLib::createSession();
  JITOstrelInstancePtr m = createJitInstance(
      createJitClass({{"price", DT_DOUBLE, 0}, {"qty", DT_LONG, 0}, {"symbol", DT_STRING, 0}}, "Msg"));
  m->setAttributeValue(str("price"), Util::createDouble(9.5));
  // The session works on this same instance, which is why the script's writes can be checked
  // through m afterwards.
  session->uploadVariables({"m"}, {m});
  // Reads price by name and by position: 9.5 + 9.5.
  EXPECT_EQ(VelmoraLib::execute(session, "m.price + m[0]")->getDouble(), 19.0);
  // Covers the three ways to write: member, name in brackets and position. The integer 3 is
  // converted to the LONG of qty.
  VelmoraLib::execute(session, "m.qty = 3; m[\"symbol\"] = \"X\"; m[0] = 1.5");
  EXPECT_EQ(m->getMember("qty")->getLong(), 3);
  EXPECT_EQ(m->getMember("symbol")->getString(), "X");
  EXPECT_EQ(m->getMember("price")->getDouble(), 1.5);
  // Stays empty if nothing is thrown, which fails the search below. The message is searched for
  // rather than compared whole, so text around it is accepted.
  std::string error;
  try {
    VelmoraLib::execute(session, "m.volume");
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("JIT: member 'volume' not found in 'Backtest::Msg'."), std::string::npos) << error;
}

}  // namespace vlm::Falcore::jit_instance_test
