#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "engine/types/text_format.h"

namespace vlm::value_text_test {

using namespace vlm::text;

// ---- durations ------------------------------------------------------------------------

TEST(DurationText, EveryUnitRoundTrips) {
  // The array is indexed by the DURATION_UNIT code, so its order has to follow the enum from DU_NS
  // = 0 to DU_B = 10. A unit added to the enum needs an entry here and a new loop bound.
  const char* units[] = {"ns", "us", "ms", "s", "m", "H", "d", "w", "M", "y", "B"};
  for (int unit = DU_NS; unit <= DU_B; ++unit) {
    EXPECT_EQ(durationUnitName(unit), units[unit]);
    EXPECT_EQ(parseDurationUnit(units[unit]), unit);
    std::string text = std::string("5") + units[unit];
    // The starting values 0 and -1 differ from any expected result, so a parser that returns true
    // without setting its outputs is noticed.
    int count = 0, parsedUnit = -1;
    ASSERT_TRUE(parseDuration(text, count, parsedUnit)) << text;
    EXPECT_EQ(count, 5);
    EXPECT_EQ(parsedUnit, unit);
    EXPECT_EQ(formatDuration(5, unit), text);
  }
  int count, unit;
  ASSERT_TRUE(parseDuration("-3d", count, unit));
  EXPECT_EQ(count, -3);
  EXPECT_EQ(unit, DU_D);
  ASSERT_TRUE(parseDuration("2147483647ms", count, unit));
  EXPECT_EQ(count, INT_MAX);
  // "m" is minutes and "M" months: the case matters
  ASSERT_TRUE(parseDuration("1M", count, unit));
  EXPECT_EQ(unit, DU_MONTH);
}

TEST(DurationText, BadTextsAreRefused) {
  int count = 7, unit = 7;
  // The count has to fit in an int without being the null: "-2147483648m" is refused since that
  // number is INT_NULL, which formatDuration writes as the empty text. Unlike the temporal
  // parsers, this one takes no blanks, and "5S" fails because units are case-sensitive.
  for (const char* text : {"", "5", "m", "5x", "5mm", "5 m", "- 5m", "2147483648m", "-2147483648m", "1.5s", "5S"}) {
    EXPECT_FALSE(parseDuration(text, count, unit)) << text;
  }
  EXPECT_EQ(count, 7);  // outputs untouched on failure
  EXPECT_EQ(parseDurationUnit("h"), DU_INVALID);
  EXPECT_EQ(formatDuration(INT_NULL, DU_S), "");
  EXPECT_EQ(formatDuration(1, DU_INVALID), "");
  EXPECT_EQ(durationUnitName(42), "");
}

// ---- 16-byte values ------------------------------------------------------------------------

std::string hexOf(const unsigned char b[16]) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 15]);
  }
  return s;
}

TEST(UuidText, RoundTripAndLittleEndianBytes) {
  unsigned char b[16];
  ASSERT_TRUE(parseUuid("01020304-0506-0708-090a-0b0c0d0e0f10", b));
  EXPECT_EQ(hexOf(b), "100f0e0d0c0b0a090807060504030201");  // byte 15 holds the first digits
  EXPECT_EQ(formatUuid(b), "01020304-0506-0708-090a-0b0c0d0e0f10");
  // Upper-case digits are accepted but lower case is written, so only lower-case texts come back
  // unchanged.
  ASSERT_TRUE(parseUuid("5D212A78-CC48-E3B1-4235-B4D91473EE87", b));
  EXPECT_EQ(formatUuid(b), "5d212a78-cc48-e3b1-4235-b4d91473ee87");
  // null: sixteen zero bytes, written as the empty text
  ASSERT_TRUE(parseUuid("", b));
  EXPECT_EQ(hexOf(b), std::string(32, '0'));
  EXPECT_EQ(formatUuid(b), "");
  // The spelled-out zero UUID is a valid text, yet it has the same bytes as the null and so
  // formats as the empty text.
  ASSERT_TRUE(parseUuid("00000000-0000-0000-0000-000000000000", b));
  EXPECT_EQ(formatUuid(b), "");
}

TEST(UuidText, MalformedTextsAreRefusedAndGiveNull) {
  for (const char* text : {"5d212a78-cc48-e3b1-4235-b4d91473ee8",    // one digit short
                           "5d212a78-cc48-e3b1-4235-b4d91473ee877",  // one too many
                           "5d212a78cc48-e3b1-4235-b4d91473ee87-",   // dash misplaced
                           "5d212a78-cc48-e3b1-4235-b4d91473ee8g",   // not hex
                           "5d212a78_cc48_e3b1_4235_b4d91473ee87"}) {
    unsigned char b[16];
    // The buffer is filled with a non-zero pattern first, so the zeros checked below can only have
    // been written by the failing parser. Callers that ignore the return value are left with the
    // null rather than with old bytes.
    std::memset(b, 0xAB, 16);
    EXPECT_FALSE(parseUuid(text, b)) << text;
    EXPECT_EQ(hexOf(b), std::string(32, '0')) << text;
  }
}

TEST(Int128Text, HexRoundTrip) {
  unsigned char b[16];
  ASSERT_TRUE(parseInt128("e1671797c52e15f763380b45e841ec32", b));
  EXPECT_EQ(b[15], 0xe1);
  EXPECT_EQ(b[0], 0x32);
  EXPECT_EQ(formatInt128(b), "e1671797c52e15f763380b45e841ec32");
  // The text is the number with its most significant digit first, so the last two digits land in
  // byte 0: "0A" gives 10.
  ASSERT_TRUE(parseInt128("0000000000000000000000000000000A", b));
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(formatInt128(b), "0000000000000000000000000000000a");
  EXPECT_FALSE(parseInt128("e1671797c52e15f763380b45e841ec3", b));
  // The dashed grouping belongs to UUID text only; INT128 text must be exactly 32 hex digits, or
  // empty for the null.
  EXPECT_FALSE(parseInt128("e1671797-c52e-15f7-6338-0b45e841ec32", b));
  EXPECT_FALSE(parseInt128("x1671797c52e15f763380b45e841ec32", b));
  ASSERT_TRUE(parseInt128("", b));
  EXPECT_EQ(formatInt128(b), "");
}

TEST(IPAddrText, CanonicalTextsRoundTrip) {
  const char* canonical[] = {
      "192.168.1.1", "0.0.0.0", "255.255.255.255", "::1", "2001:db8::1", "fe80::1:2:3:4",
      "1::",         "1:0:0:2::3",  // the longer zero run is compressed
      "2001:db8:0:1:1:1:1:1",        // a single zero group stays
      "1:2:3:4:5:6:7:8", "::ffff:0:1.2.3.4" /* not mapped: written in hex */};
  for (const char* text : canonical) {
    unsigned char b[16];
    ASSERT_TRUE(parseIPAddr(text, b)) << text;
    // In "1:0:0:2::3" the groups are 1, 0, 0, 2, 0, 0, 0, 3: the run of three zeros becomes "::"
    // and the run of two is written out.
    std::string back = formatIPAddr(b);
    if (std::strcmp(text, "::ffff:0:1.2.3.4") == 0) {
      EXPECT_EQ(back, "::ffff:0:102:304");
    } else {
      EXPECT_EQ(back, text);
    }
  }
}

TEST(IPAddrText, ByteLayoutAndEquivalentTexts) {
  unsigned char b[16];
  ASSERT_TRUE(parseIPAddr("192.168.1.2", b));
  EXPECT_EQ(hexOf(b), "0201a8c0ffff00000000000000000000");  // ::ffff:192.168.1.2, little-endian
  unsigned char mapped[16];
  ASSERT_TRUE(parseIPAddr("::FFFF:192.168.1.2", mapped));
  EXPECT_EQ(std::memcmp(b, mapped, 16), 0);
  ASSERT_TRUE(parseIPAddr("2001:db8::1", b));
  EXPECT_EQ(b[15], 0x20);
  EXPECT_EQ(b[14], 0x01);
  EXPECT_EQ(b[0], 0x01);
  unsigned char full[16];
  ASSERT_TRUE(parseIPAddr("2001:0DB8:0000:0000:0000:0000:0000:0001", full));
  EXPECT_EQ(std::memcmp(b, full, 16), 0);
  // "::1" is IPv6 loopback, not the IPv4 address 0.0.0.1
  ASSERT_TRUE(parseIPAddr("::1", b));
  EXPECT_EQ(formatIPAddr(b), "::1");
  // the null is the empty text and "::"; 0.0.0.0 is an address, not the null
  ASSERT_TRUE(parseIPAddr("", b));
  EXPECT_EQ(formatIPAddr(b), "");
  ASSERT_TRUE(parseIPAddr("::", b));
  EXPECT_EQ(formatIPAddr(b), "");
  ASSERT_TRUE(parseIPAddr("0.0.0.0", b));
  EXPECT_EQ(formatIPAddr(b), "0.0.0.0");
}

TEST(IPAddrText, MalformedTextsAreRefused) {
  for (const char* text : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.", ".1.2.3", "1..2.3", "1.2.3.4a",
                           "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1::2::3", ":1:2:3:4:5:6:7", "1:2:3:4:5:6:7:",
                           "12345::1", "g::1", ":::", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "fe80::1%eth0",
                           "1.2.3.4 ", " ::1"}) {
    unsigned char b[16];
    EXPECT_FALSE(parseIPAddr(text, b)) << text;
  }
}

// ---- decimals -------------------------------------------------------------------------------

TEST(DecimalText, ParsesAtAScaleWithRounding) {
  // One expected value serves the 32-, 64- and 128-bit parsers, so the rows have to stay within
  // the range of an int and use scales from 0 to 9.
  struct Case {
    const char* text;
    int scale;
    long long expected;
  } cases[] = {
      {"-12.345", 3, -12345}, {"12.345", 2, 1235},   {"-12.345", 2, -1235},  // half away from zero
      {"12.344", 2, 1234},    {"1e3", 0, 1000},      {"1.5e-3", 4, 15},      {"1.5E+2", 1, 1500},
      {"0.004", 2, 0},        {"0.005", 2, 1},       {".5", 0, 1},           {"5.", 1, 50},
      {"+7", 2, 700},         {"  3.14 ", 2, 314},   {"0", 9, 0},            {"1e-100000000", 2, 0},
      {"000000000000000000000000000000000000000000000012.5", 1, 125},
  };
  for (const auto& c : cases) {
    long long v64 = 0;
    // The result is the number times 10^scale, rounded on its magnitude: 12.345 at scale 2 is
    // 1234.5 and becomes 1235, and -12.345 becomes -1235. An exponent shifts the point first, so
    // "1.5e-3" at scale 4 is 15. Leading zeros do not count towards overflow, however long the
    // text.
    ASSERT_TRUE(parseDecimal64(c.text, c.scale, v64)) << c.text;
    EXPECT_EQ(v64, c.expected) << c.text;
    int v32 = 0;
    ASSERT_TRUE(parseDecimal32(c.text, c.scale, v32)) << c.text;
    EXPECT_EQ(v32, c.expected) << c.text;
    int128 v128 = 0;
    ASSERT_TRUE(parseDecimal128(c.text, c.scale, v128)) << c.text;
    EXPECT_TRUE(v128 == c.expected) << c.text;
  }
}

TEST(DecimalText, OverflowAndBadTextAreRefused) {
  int v32;
  EXPECT_TRUE(parseDecimal32("21474836.47", 2, v32));
  EXPECT_EQ(v32, INT_MAX);
  EXPECT_TRUE(parseDecimal32("-21474836.47", 2, v32));
  // The smallest accepted value is -INT_MAX, not INT_MIN, which keeps the range symmetric around
  // zero and the null out of reach.
  EXPECT_EQ(v32, -INT_MAX);
  EXPECT_FALSE(parseDecimal32("21474836.48", 2, v32));
  EXPECT_FALSE(parseDecimal32("-21474836.48", 2, v32));  // would be the null
  // The range has to be checked after rounding: the digits kept are 2147483647, which still fits,
  // but the dropped 5 raises them to 2147483648. In the next case, 3 at scale 9 is 3000000000,
  // also beyond INT_MAX.
  EXPECT_FALSE(parseDecimal32("21474836.475", 2, v32));  // rounding up overflows
  EXPECT_FALSE(parseDecimal32("3", 9, v32));             // the trailing zeros overflow
  EXPECT_FALSE(parseDecimal32("1", 10, v32));            // scale beyond DECIMAL32
  EXPECT_FALSE(parseDecimal32("1", -1, v32));
  long long v64;
  EXPECT_TRUE(parseDecimal64("9223372036854775807", 0, v64));
  EXPECT_EQ(v64, LLONG_MAX);
  EXPECT_FALSE(parseDecimal64("9223372036854775808", 0, v64));
  EXPECT_FALSE(parseDecimal64("1e19", 0, v64));
  EXPECT_FALSE(parseDecimal64("1", 19, v64));
  int128 v128;
  // Shifting the all-ones unsigned value right by one clears the top bit and leaves 2^127 - 1, the
  // largest signed value.
  const int128 max128 = static_cast<int128>(~static_cast<uint128>(0) >> 1);
  EXPECT_TRUE(parseDecimal128("170141183460469231731687303715884105727", 0, v128));
  EXPECT_TRUE(v128 == max128);
  EXPECT_FALSE(parseDecimal128("170141183460469231731687303715884105728", 0, v128));
  // At scale 38 there is room for little more than 1.7: the limit is about 1.7014 * 10^38. So 1.7
  // fits as 17 * 10^37, while 2 does not.
  EXPECT_TRUE(parseDecimal128("1.7", 38, v128));
  EXPECT_TRUE(v128 == powerOfTen128(37) * 17);
  EXPECT_FALSE(parseDecimal128("2", 38, v128));
  EXPECT_FALSE(parseDecimal128("1e100000000", 0, v128));
  EXPECT_FALSE(parseDecimal128("1", 39, v128));
  for (const char* text : {"", "-", ".", "1..2", "1.2.3", "abc", "1e", "1e+", "e5", "1,5", "nan", "inf", "- 1", "1 2"}) {
    EXPECT_FALSE(parseDecimal64(text, 2, v64)) << text;
  }
}

// The scale is the number of fraction digits minus the exponent, held at 0 or above: "1.5e-3"
// gives 1 + 3 = 4, "1.25e1" gives 2 - 1 = 1, and "1e3" would be -3 but gives 0. This leaves -1
// free to signal bad text.
TEST(DecimalText, TextScale) {
  EXPECT_EQ(decimalTextScale("1.50"), 2);
  EXPECT_EQ(decimalTextScale("-0.001"), 3);
  EXPECT_EQ(decimalTextScale("12"), 0);
  EXPECT_EQ(decimalTextScale("1.5e-3"), 4);
  EXPECT_EQ(decimalTextScale("1.25e1"), 1);
  EXPECT_EQ(decimalTextScale("1e3"), 0);
  EXPECT_EQ(decimalTextScale("1.2.3"), -1);
  EXPECT_EQ(decimalTextScale(""), -1);
}

TEST(DecimalText, Formats) {
  EXPECT_EQ(formatDecimal32(-12345, 3), "-12.345");
  EXPECT_EQ(formatDecimal32(5, 3), "0.005");
  // The sign cannot come from the integer part, which is 0 here and would lose it; padding with
  // zeros then gives the three fraction digits.
  EXPECT_EQ(formatDecimal32(-5, 3), "-0.005");
  EXPECT_EQ(formatDecimal32(150, 2), "1.50");
  EXPECT_EQ(formatDecimal32(0, 2), "0.00");
  EXPECT_EQ(formatDecimal32(42, 0), "42");
  EXPECT_EQ(formatDecimal32(INT_MAX, 9), "2.147483647");
  EXPECT_EQ(formatDecimal32(INT_NULL, 2), "");
  EXPECT_EQ(formatDecimal64(LLONG_MAX, 18), "9.223372036854775807");
  EXPECT_EQ(formatDecimal64(LONG_NULL, 2), "");
  EXPECT_EQ(formatDecimal128(-1, 38), "-0.00000000000000000000000000000000000001");
  EXPECT_EQ(formatDecimal128(DECIMAL128_NULL, 2), "");
  // format then parse at the same scale gives the value back
  for (long long v : {0LL, 1LL, -1LL, 123456789012345678LL, -999999999999999999LL}) {
    long long back;
    ASSERT_TRUE(parseDecimal64(formatDecimal64(v, 7), 7, back));
    EXPECT_EQ(back, v);
  }
}

TEST(Int128Decimal, TextAndPowersOfTen) {
  const int128 max128 = static_cast<int128>(~static_cast<uint128>(0) >> 1);
  EXPECT_EQ(int128ToString(0), "0");
  EXPECT_EQ(int128ToString(-42), "-42");
  EXPECT_EQ(int128ToString(max128), "170141183460469231731687303715884105727");
  // The magnitude of the minimum, 2^127, has no positive int128 counterpart, so the conversion
  // cannot simply negate the value. Unlike the decimal functions, this pair treats the minimum as
  // an ordinary number and not as a null.
  EXPECT_EQ(int128ToString(INT128_MIN_VALUE), "-170141183460469231731687303715884105728");
  int128 v;
  ASSERT_TRUE(parseInt128Decimal("-170141183460469231731687303715884105728", v));
  EXPECT_TRUE(v == INT128_MIN_VALUE);
  ASSERT_TRUE(parseInt128Decimal("+170141183460469231731687303715884105727", v));
  EXPECT_TRUE(v == max128);
  EXPECT_FALSE(parseInt128Decimal("170141183460469231731687303715884105728", v));
  for (const char* text : {"", "-", "+", "1.5", "12a", " 1"}) EXPECT_FALSE(parseInt128Decimal(text, v)) << text;
  EXPECT_TRUE(powerOfTen128(0) == 1);
  EXPECT_EQ(int128ToString(powerOfTen128(18)), "1000000000000000000");
  // 10^38 is the last power of ten below 2^127, which is why the exponent stops at 38.
  EXPECT_EQ(int128ToString(powerOfTen128(38)), "1" + std::string(38, '0'));
}

// ---- floating point --------------------------------------------------------------------------

TEST(FloatText, ShortestRoundTrip) {
  EXPECT_EQ(formatDouble(1.5), "1.5");
  EXPECT_EQ(formatDouble(0.1), "0.1");
  EXPECT_EQ(formatDouble(1e20), "1e+20");
  EXPECT_EQ(formatDouble(-3), "-3");
  // The sum differs from 0.3 in its last bits, and it takes all 17 digits to tell the two doubles
  // apart.
  EXPECT_EQ(formatDouble(0.1 + 0.2), "0.30000000000000004");
  // The float needs its own shortest form: widened to double, 0.1f would be written as
  // 0.10000000149011612.
  EXPECT_EQ(formatFloat(0.1f), "0.1");
  EXPECT_EQ(formatDouble(DOUBLE_NULL), "");
  EXPECT_EQ(formatFloat(FLOAT_NULL), "");
  EXPECT_EQ(formatDouble(std::nan("")), "nan");
  EXPECT_EQ(formatDouble(-std::numeric_limits<double>::infinity()), "-inf");
  // The values include the smallest subnormal, the largest finite number and the smallest normal
  // magnitude, where a digit too few would read back as a neighbour, zero or infinity. Reading
  // back with strtod keeps the check independent of the engine's own code.
  for (double d : {5e-324, 1.7976931348623157e308, -2.2250738585072014e-308, 123456.789, 1.0 / 3}) {
    EXPECT_EQ(std::strtod(formatDouble(d).c_str(), nullptr), d) << formatDouble(d);
  }
  for (float f : {1e-45f, 3.4028235e38f, 1.0f / 3}) {
    EXPECT_EQ(std::strtof(formatFloat(f).c_str(), nullptr), f) << formatFloat(f);
  }
}

}  // namespace vlm::value_text_test
