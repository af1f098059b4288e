// The fused check-and-parse of a field (readFieldAs) against the two steps it replaces:
// for every type inference tries, on valid texts of each type and on many texts made
// from them by small changes, it matches exactly when fieldMatches does, and then gives
// the value the parser (ops::parseTexts) gives for the field.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/functions/files/field_reading.h"
#include "engine/ops/elem_type.h"
#include "engine/ops/text_convert.h"

namespace vlm::csv::field_reading_test {

const int kTypes[] = {DT_BOOL,     DT_INT,      DT_LONG,     DT_DOUBLE,  DT_DATE,      DT_MONTH,
                      DT_MINUTE,   DT_SECOND,   DT_TIME,     DT_NANOTIME, DT_DATETIME, DT_TIMESTAMP,
                      DT_NANOTIMESTAMP, DT_UUID, DT_IP};

const char* const kSeeds[] = {
    "true", "FALSE", "0", "1", "-7", "+42", "2147483647", "-2147483647", "-2147483648", "2147483648",
    "9223372036854775807", "-9223372036854775808", "123456789012345678", "1.5", "-0.0", ".5", "5.", "+2e3",
    "60.3218090662", "9007199254740993", "0.30000000000000004", "1234567890123456789.5", "1.0000000000000000000001",
    "00012.50", "nan(1)", "1e400", "2024.01.02", "2024-1-3", "2024/01/04", "20240105", "1969.12.31", "0001.01.01",
    "2024.02.29", "2023.02.29", "2024.01M", "2024.13", "13:30", "09:05m", "13:30:01", "23:59:59", "24:00:00",
    "13:30:01.123", "13:30:01.1234", "13:30:01.123456789", "2024.01.02T13:30:01", "2024.01.02 13:30:02",
    "2024.01.02T13:30", "2024.01.02T13:30:01.5", "2024.01.02T13:30:01.123456", "2024.01.02T09:30:00.123456789",
    "1969.12.31T23:59:59.000000001", "2262.04.11T23:47:16.854775807", "1677.09.21T00:12:43.145224193",
    "2038.01.19T03:14:07", "2038.01.19T03:14:08", "1901.12.13T20:45:53", "1901.12.13T20:45:52",
    "2024.01.02T9:30:00", "2024.01.02T24:00:00", "2024.01.02T23:60:00", "2024.01.02T23:59:60", "2024.00.10",
    "2024.01.32", "2024.01.02T13:30:01.", "2024.01.02T13:30:01.1234567890", "0.1234567890123456789",
    "123456789.123456789", "9007199254740.9935", "4503599627370497.5", "5d2a7e4c-0b7e-4c47-9b1a-2f1f0f6b8d11", "1.2.3.4", "::1", "fe80::1:2", "S0100", "",
};

// A text made from `seed` by a few random edits: a character deleted, doubled,
// replaced by a digit, a separator or a blank, or blanks around it.
std::string mutate(std::string s, std::mt19937& rng) {
  static const char kChars[] = "0123456789.:-/+ T\tM\re";
  const int edits = static_cast<int>(rng() % 3) + 1;
  for (int e = 0; e < edits; ++e) {
    const size_t at = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 5) {
      case 0:
        if (!s.empty()) s.erase(at, 1);
        break;
      case 1:
        if (!s.empty()) s.insert(at, 1, s[at]);
        break;
      case 2:
        if (!s.empty()) s[at] = kChars[rng() % (sizeof(kChars) - 1)];
        break;
      case 3: s.insert(at, 1, kChars[rng() % (sizeof(kChars) - 1)]); break;
      default: s = (rng() % 2 ? " " : "\t") + s + (rng() % 2 ? " " : ""); break;
    }
  }
  return s;
}

TEST(FieldReading, FusedReadMatchesInferenceAndParsesAsTheParser) {
  std::vector<std::string> texts(std::begin(kSeeds), std::end(kSeeds));
  std::mt19937 rng(20261213);
  for (const char* seed : kSeeds)
    for (int i = 0; i < 400; ++i) texts.push_back(mutate(seed, rng));
  size_t matched = 0;
  for (int type : kTypes) {
    const size_t width = static_cast<size_t>(ops::rawWidthOf(type));
    for (const std::string& text : texts) {
      const std::string_view field = text, trimmed = trimBlanks(field);
      if (trimmed.empty()) continue;
      alignas(16) unsigned char fused[16] = {}, parsed[16] = {};
      const bool reads = readFieldAs(type, field, trimmed, fused);
      ASSERT_EQ(reads, fieldMatches(type, trimmed)) << getDataTypeName(type) << " '" << text << "'";
      if (!reads) continue;
      ++matched;
      ops::parseTexts(&field, ops::ElemType{type, 0}, parsed, 1);
      ASSERT_EQ(std::memcmp(fused, parsed, width), 0) << getDataTypeName(type) << " '" << text << "'";
    }
  }
  EXPECT_GT(matched, 2000u);  // the corpus reaches the parsing side of every type
}

}  // namespace vlm::csv::field_reading_test
