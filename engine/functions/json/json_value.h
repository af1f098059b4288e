// A small JSON document model and its writer, for the JSON builtins (json_reader.h
// reads JSON text into it). Nesting is limited to MAX_JSON_DEPTH levels both ways, so
// that deep input can never exhaust the stack.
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

  // Declared here, defined where Value is complete: some standard libraries check the
  // member pair's completeness when the implicit ones are declared inside the class.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  // The member named `key` (the first one), or nullptr.
  const Value* member(std::string_view key, bool caseSensitive = true) const;
  bool isNumber() const { return kind == INTEGER || kind == NUMBER; }
  double asDouble() const { return kind == INTEGER ? static_cast<double>(integer) : number; }
};

// JSON text of a string (quoted, escaped).
std::string quote(std::string_view s);
// JSON text of a value (compact).
std::string write(const Value& v);
// The text a JSON value gives a cast from STRING: "" for null, "true" or "false",
// numbers as written (when their text is known), strings as they are, arrays and
// objects as their JSON text.
std::string castText(const Value& v);
std::string scalarText(Value::Kind kind, bool boolean, long long integer, double number, const std::string& text);

// JSON text of a double: the shortest text that reads back the same; "null" for NaN
// and infinities, which JSON can't hold.
std::string numberText(double v);

}  // namespace vlm::json
