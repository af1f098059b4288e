// A small JSON document model with a parser and a writer, for the JSON builtins. The
// parser keeps object members in document order, reads numbers as integers when they
// are whole and fit 64 bits, refuses nesting deeper than MAX_JSON_DEPTH (so deep input
// can never exhaust the stack) and reports the position of the first error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlm::json {

constexpr int MAX_JSON_DEPTH = 256;

struct Value {
  enum Kind { NUL, BOOL, INTEGER, NUMBER, STRING, ARRAY, OBJECT };
  Kind kind = NUL;
  bool boolean = false;
  long long integer = 0;
  double number = 0;
  std::string text;  // STRING: the text; INTEGER, NUMBER: the number as written (may be empty)
  std::vector<Value> items;                             // ARRAY
  std::vector<std::pair<std::string, Value>> members;  // OBJECT, in document order

  // The member named `key` (the first one), or nullptr.
  const Value* member(std::string_view key, bool caseSensitive = true) const;
  bool isNumber() const { return kind == INTEGER || kind == NUMBER; }
  double asDouble() const { return kind == INTEGER ? static_cast<double>(integer) : number; }
};

// Parses one JSON document; throws std::runtime_error naming the position on bad input.
Value parse(std::string_view text);
// Parses a JSON array, or JSON values one after another (blanks or line breaks between
// them), into their list.
std::vector<Value> parseSequence(std::string_view text);

// JSON text of a string (quoted, escaped).
std::string quote(std::string_view s);
// JSON text of a value (compact).
std::string write(const Value& v);
// JSON text of a double: the shortest text that reads back the same; "null" for NaN
// and infinities, which JSON can't hold.
std::string numberText(double v);

}  // namespace vlm::json
