/*
 * Holds the writing side of the JSON model: values become compact JSON text, or the plain text
 * that a cast starts from. The two differ for null, which is written as "null" but cast as empty
 * text, and for strings, which are quoted only in JSON. Both prefer a non-integer number's
 * original text and format the double only when that text is empty.
 */
#include "engine/functions/json/json_value.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace vlm::json {

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;


namespace json_detail {
// Compares byte by byte. The casts to unsigned char matter because std::tolower is undefined for
// negative values other than EOF.
bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Appends to one shared string, so nested values need no temporary strings of their own. It
// recurses once per nesting level.
void writeTo(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::NUL: out += "null"; break;
    case Value::BOOL: out += v.boolean ? "true" : "false"; break;
    // Integers are written from their value, not their text, so -0 comes out as 0, while 2.50
    // below stays 2.50.
    case Value::INTEGER: out += std::to_string(v.integer); break;
    case Value::NUMBER: out += v.text.empty() ? numberText(v.number) : v.text; break;
    case Value::STRING: out += quote(v.text); break;
    case Value::ARRAY:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        writeTo(v.items[i], out);
      }
      out += ']';
      break;
    case Value::OBJECT:
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        out += quote(v.members[i].first);
        out += ':';
        writeTo(v.members[i].second, out);
      }
      out += '}';
      break;
  }
}
}  // namespace json_detail

// Scans in document order, so the first duplicate wins. The pointer refers into `members` and
// lasts only while they are unchanged.
const Value* Value::member(std::string_view key, bool caseSensitive) const {
  for (const auto& m : members)
    if (caseSensitive ? m.first == key : json_detail::equalFolded(m.first, key)) return &m.second;
  return nullptr;
}

std::string quote(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters; as unsigned they are copied unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string write(const Value& v) {
  std::string out;
  json_detail::writeTo(v, out);
  return out;
}

std::string scalarText(Value::Kind kind, bool boolean, long long integer, double number, const std::string& text) {
  switch (kind) {
    case Value::NUL: return "";
    case Value::BOOL: return boolean ? "true" : "false";
    case Value::INTEGER: return text.empty() ? std::to_string(integer) : text;
    case Value::NUMBER: return text.empty() ? numberText(number) : text;
    default: return text;
  }
}

std::string castText(const Value& v) {
  if (v.kind == Value::ARRAY || v.kind == Value::OBJECT) return write(v);
  return scalarText(v.kind, v.boolean, v.integer, v.number, v.text);
}

std::string numberText(double v) {
  if (!std::isfinite(v)) return "null";
  // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
  // adds no terminator, hence the end pointer below.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, r.ptr);
}

}  // namespace vlm::json
