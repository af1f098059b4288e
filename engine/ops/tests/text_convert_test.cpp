/*
 * Checks the conversions of text_convert.h in each direction against literal values, and then both
 * together by a round trip. The parse and format helpers size the output from the input and return
 * it as a vector, so a test compares whole arrays in one expectation. The round trip calls
 * parseTexts and formatRaw directly, because its cases mix types of different widths.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/ops/text_convert.h"

namespace vlm::ops {
namespace text_convert_test {

// T must be the raw element type of `to`: the buffer is passed as void*, so the compiler can't
// catch a mismatch in width.
template <class T>
std::vector<T> parse(std::vector<std::string_view> texts, ElemType to) {
  std::vector<T> out(texts.size());
  parseTexts(texts.data(), to, out.data(), static_cast<INDEX>(texts.size()));
  return out;
}

template <class T>
std::vector<std::string> format(std::vector<T> raw, ElemType from) {
  std::vector<std::string> out(raw.size());
  formatRaw(from, raw.data(), out.data(), static_cast<INDEX>(raw.size()));
  return out;
}

TEST(TextConvert, NumbersParseWholeTextsOrGiveNull) {
  // 3000000000 is past int's maximum, and -2147483648 is the value that stands for null, so
  // neither can be a result.
  EXPECT_EQ(parse<int>({"42", " -7 ", "+3", "", "4x", "1.5", "3000000000", "-2147483648"}, {DT_INT, 0}),
            (std::vector<int>{42, -7, 3, INT_NULL, INT_NULL, INT_NULL, INT_NULL, INT_NULL}));
  EXPECT_EQ(parse<double>({"1.5", "1e3", "abc", "nan", ""}, {DT_DOUBLE, 0}),
            (std::vector<double>{1.5, 1000, DOUBLE_NULL, DOUBLE_NULL, DOUBLE_NULL}));
  EXPECT_EQ(parse<char>({"true", "FALSE", "1", "yes"}, {DT_BOOL, 0}), (std::vector<char>{1, 0, 1, CHAR_NULL}));
  // A lone digit is read as a number, so "7" gives 7 and not its byte, 55.
  EXPECT_EQ(parse<char>({"a", "65", "7", ""}, {DT_CHAR, 0}), (std::vector<char>{'a', 65, 7, CHAR_NULL}));
}

TEST(TextConvert, TemporalDecimalAndBinaryValuesRoundTrip) {
  struct Case {
    ElemType type;
    std::vector<std::string_view> texts;
  };
  const Case cases[] = {
      {{DT_DATE, 0}, {"2024.01.02", "1969.12.31", ""}},
      {{DT_MONTH, 0}, {"2024.01M", ""}},
      {{DT_TIME, 0}, {"13:30:00.123", ""}},
      {{DT_TIMESTAMP, 0}, {"2024.01.02T13:30:00.123", ""}},
      {{DT_NANOTIMESTAMP, 0}, {"2024.01.02T13:30:00.123456789"}},
      {{DT_DATEHOUR, 0}, {"2024.01.02T13"}},
      {{DT_DECIMAL32, 2}, {"-12.50", "0.00", ""}},
      {{DT_DECIMAL128, 10}, {"12345678901234567890.0123456789"}},
      {{DT_UUID, 0}, {"5d212a78-cc48-e3b1-4235-b4d91473ee87", ""}},
      {{DT_IP, 0}, {"192.168.1.1", "2001:db8::1"}},
      {{DT_LONG, 0}, {"-9223372036854775807", ""}},
      {{DT_DOUBLE, 0}, {"0.1", "1e+20", ""}},
      {{DT_BOOL, 0}, {"true", "false", ""}},
  };
  for (const auto& c : cases) {
    // Sixteen bytes per text are enough for the widest type here; narrower elements lie packed at
    // the front of the buffer.
    std::vector<int128> raw(c.texts.size());
    parseTexts(c.texts.data(), c.type, raw.data(), static_cast<INDEX>(c.texts.size()));
    std::vector<std::string> back(c.texts.size());
    formatRaw(c.type, raw.data(), back.data(), static_cast<INDEX>(back.size()));
    EXPECT_EQ(back, std::vector<std::string>(c.texts.begin(), c.texts.end())) << elemTypeName(c.type);
  }
}

// At scale 2, 1.005 is 100.5 hundredths, which rounds away from zero to 101, and -1.005 likewise
// to -101.
TEST(TextConvert, DecimalTextRoundsAtTheTargetScale) {
  EXPECT_EQ(parse<long long>({"1.005", "-1.005", "12", "abc"}, {DT_DECIMAL64, 2}),
            (std::vector<long long>{101, -101, 1200, LONG_NULL}));
}

TEST(TextConvert, FormsOfNumbers) {
  EXPECT_EQ(format<int>({-5, INT_NULL}, {DT_INT, 0}), (std::vector<std::string>{"-5", ""}));
  EXPECT_EQ(format<char>({'x', CHAR_NULL}, {DT_CHAR, 0}), (std::vector<std::string>{"120", ""}));
  // The text must be the shortest for a float; 0.1f widened to double would show further digits.
  EXPECT_EQ(format<float>({0.1f, FLOAT_NULL}, {DT_FLOAT, 0}), (std::vector<std::string>{"0.1", ""}));
  EXPECT_EQ(format<long long>({1250, LONG_NULL}, {DT_DECIMAL64, 3}), (std::vector<std::string>{"1.250", ""}));
}

}  // namespace text_convert_test
}  // namespace vlm::ops
