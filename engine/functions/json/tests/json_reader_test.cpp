// Reading JSON text: the values (kinds, numbers as written, member order, escapes),
// sequences of values, and the position and wording of every kind of error.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "engine/functions/json/json_reader.h"

namespace vlm::json_reader_test {

using json::Value;

// Returns the message so that tests can compare it whole. Text that parses gives "no error", which
// matches no expected message. Only std::runtime_error is caught, so an exception of an unrelated
// type fails the test.
std::string errorOf(const std::string& text, bool sequence = false) {
  json::Reader reader;
  try {
    if (sequence) reader.parseSequence(text);
    else reader.parse(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// One reader takes all the valid texts in turn, so anything left in its buffers by an earlier text
// would show up in a later result.
TEST(JsonReader, ReadsValuesAsWritten) {
  json::Reader reader;
  const std::pair<std::string, std::string> roundTrips[] = {
      {R"({"b":1,"a":[true,false,null],"b":2})", R"({"b":1,"a":[true,false,null],"b":2})"},  // order, duplicates
      {" [ 1 , 2.50 , -3e2 , {} , [] ] ", "[1,2.50,-3e2,{},[]]"},                             // numbers as written
      {R"("caf\u00e9 \ud83d\ude00 \n\"\\\/")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \\n\\\"\\\\/\""},
      {R"({"k\u0041y":"v"})", R"({"kAy":"v"})"},
      {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
  };
  for (const auto& [text, written] : roundTrips) EXPECT_EQ(json::write(reader.parse(text)), written) << text;

  // Only the field matching `kind` is compared; the other is a filler 0.
  struct Number {
    std::string text;
    Value::Kind kind;
    long long integer;
    double number;
  };
  // 9223372036854775808 is one more than the largest signed 64-bit integer, so it turns into a
  // double. 1e400 is too large for a double and is expected as infinity, not as an error, with its
  // text kept.
  const Number numbers[] = {
      {"0", Value::INTEGER, 0, 0},
      {"-0", Value::INTEGER, 0, 0},
      {"-9223372036854775808", Value::INTEGER, INT64_MIN, 0},
      {"9223372036854775808", Value::NUMBER, 0, 9223372036854775808.0},  // beyond 64 bits signed
      {"123456789012345678901234567890", Value::NUMBER, 0, 1.2345678901234568e29},
      {"1.5", Value::NUMBER, 0, 1.5},
      {"0.1", Value::NUMBER, 0, 0.1},
      {"-2.5E-3", Value::NUMBER, 0, -0.0025},
      {"1e400", Value::NUMBER, 0, HUGE_VAL},
  };
  for (const Number& n : numbers) {
    // Each number is read both as a whole document and as an array item, so a scalar at the root
    // gets the same checks as a nested one.
    for (const std::string& text : {n.text, "[" + n.text + "]"}) {
      Value v = reader.parse(text);
      const Value& x = v.kind == Value::ARRAY ? v.items.at(0) : v;
      EXPECT_EQ(x.kind, n.kind) << text;
      EXPECT_EQ(x.text, n.text) << text;
      if (n.kind == Value::INTEGER) EXPECT_EQ(x.integer, n.integer) << text;
      else EXPECT_EQ(x.number, n.number) << text;
    }
  }
  // As deep as allowed, and one level more.
  const int deepest = json::MAX_JSON_DEPTH + 1;
  // 257 nested arrays are accepted and 258 are refused, so the outermost one comes on top of the
  // 256 levels.
  EXPECT_EQ(reader.parse(std::string(deepest, '[') + std::string(deepest, ']')).kind, Value::ARRAY);
  EXPECT_NE(errorOf(std::string(deepest + 1, '[') + std::string(deepest + 1, ']')).find("nesting deeper than 256 levels"),
            std::string::npos);
  // Far beyond the limit the message must still be the same.
  EXPECT_NE(errorOf(std::string(5000, '[') + std::string(5000, ']')).find("nesting deeper than 256 levels"),
            std::string::npos);
}

TEST(JsonReader, ReadsSequencesOfValues) {
  json::Reader reader;
  // The number is how many values come out. An array counts by its items, so the bracketed text
  // gives 3 and not 1, a trailing comma adds nothing, and blank text is an empty list, although
  // parse refuses it.
  const std::pair<std::string, size_t> sequences[] = {
      {"{\"a\":1}\n{\"a\":2}\n", 2},
      {"{\"a\":1} {\"a\":2}", 2},
      {"{\"a\":1}{\"a\":2}", 2},
      {"{\"a\":1},\n{\"a\":2},\n", 2},  // separated by commas
      {"[{\"a\":1}, {\"a\":2}, {\"a\":3}]", 3},
      {"1 \"x\" null", 3},
      {"", 0},
      {" \n ", 0},
  };
  for (const auto& [text, count] : sequences) EXPECT_EQ(reader.parseSequence(text).size(), count) << text;
  std::vector<Value> rows = reader.parseSequence("{\"a\":1}\n{\"a\":[2, 3]}");
  EXPECT_EQ(json::write(rows[1]), R"({"a":[2,3]})");
  // Many lines, in more than one batch of the library.
  std::string lines;
  // A line with a five-digit id takes 50 bytes, so the whole text comes to about 2 MB.
  for (int i = 0; i < 40000; ++i) lines += "{\"id\": " + std::to_string(i) + ", \"name\": \"row " + std::string(20, 'x') + "\"}\n";
  rows = reader.parseSequence(lines);
  // ASSERT stops the test here on a wrong count, before rows[39999] could be read out of bounds.
  ASSERT_EQ(rows.size(), 40000u);
  // The last id equals its index, so the order holds across batches.
  EXPECT_EQ(rows[39999].members[0].second.integer, 39999);
}

TEST(JsonReader, ErrorsNameTheirPosition) {
  // Positions are byte offsets from 0. A missing piece is reported where it was expected: in {"a"
  // 1} the colon should stand at 5, where the 1 is. If the text just ends, the position is its
  // length. Bad numbers and bad escapes point to the start of their token, a control character to
  // itself, and invalid UTF-8 has no position.
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2", "invalid JSON at position 5: expected ',' or ']'"},
      {"{\"a\": 1", "invalid JSON at position 7: expected ',' or '}'"},
      {"{\"a\" 1}", "invalid JSON at position 5: expected ':'"},
      {"{\"a\":\"x\" \"b\":2}", "invalid JSON at position 9: expected ',' or '}'"},
      {"{\"a\":1 \"b\":2}", "invalid JSON at position 7: expected ',' or '}'"},
      {"{\"a\":1,}", "invalid JSON at position 7: expected a member name"},
      {"{1:2}", "invalid JSON at position 1: expected a member name"},
      {"[1,]", "invalid JSON at position 3: expected a value"},
      {"[1 2]", "invalid JSON at position 3: expected ',' or ']'"},
      {"", "invalid JSON at position 0: missing value"},
      {"   ", "invalid JSON at position 3: missing value"},
      {"tru", "invalid JSON at position 0: expected a value"},
      {"[nul]", "invalid JSON at position 1: expected a value"},
      {"[1,2] x", "invalid JSON at position 6: unexpected text after the JSON value"},
      {"\"abc", "invalid JSON at position 4: unterminated string"},
      {"[\"a\tb\"]", "invalid JSON at position 3: control character in a string"},
      {"[01]", "invalid JSON at position 1: bad number"},
      {"[1.]", "invalid JSON at position 1: bad number"},
      {"[\"\\x\"]", "invalid JSON at position 1: bad escape in a string"},
      {"\"\xff\"", "invalid JSON: the text is not valid UTF-8"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(errorOf(text), message) << text;
  // In a sequence, positions count from the start of the whole text.
  EXPECT_EQ(errorOf("{\"a\":1}\n{\"a\" 2}", true), "invalid JSON at position 13: expected ':'");
  // The second value starts at 8 and its five characters end the text, so the position is the
  // total length, 13.
  EXPECT_EQ(errorOf("{\"a\":1}\n{\"a\":", true), "invalid JSON at position 13: missing value");
  EXPECT_EQ(errorOf("{\"a\":1}\nx", true), "invalid JSON at position 8: expected a value");
}

}  // namespace vlm::json_reader_test
