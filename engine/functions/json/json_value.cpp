#include "engine/functions/json/json_value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vlm::json {

namespace json_detail {
bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Value document() {
    Value v = value(0);
    skipBlanks();
    if (at_ != s_.size()) fail("unexpected text after the JSON value");
    return v;
  }

  std::vector<Value> sequence() {
    std::vector<Value> out;
    skipBlanks();
    if (at_ < s_.size() && s_[at_] == '[') {
      Value array = value(0);
      skipBlanks();
      if (at_ != s_.size()) fail("unexpected text after the JSON array");
      return std::move(array.items);
    }
    while (skipBlanks(), at_ < s_.size()) {
      out.push_back(value(0));
      skipBlanks();
      if (at_ < s_.size() && s_[at_] == ',') ++at_;
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("invalid JSON at position " + std::to_string(at_) + ": " + what);
  }

  void skipBlanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }

  bool consume(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  Value value(int depth) {
    if (depth > MAX_JSON_DEPTH) fail("nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    skipBlanks();
    if (at_ >= s_.size()) fail("missing value");
    Value v;
    char c = s_[at_];
    if (c == '{') {
      v.kind = Value::OBJECT;
      ++at_;
      skipBlanks();
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return v;
      }
      while (true) {
        skipBlanks();
        if (at_ >= s_.size() || s_[at_] != '"') fail("expected a member name");
        std::string key = string();
        skipBlanks();
        if (at_ >= s_.size() || s_[at_] != ':') fail("expected ':'");
        ++at_;
        v.members.emplace_back(std::move(key), value(depth + 1));
        skipBlanks();
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          continue;
        }
        if (at_ < s_.size() && s_[at_] == '}') {
          ++at_;
          return v;
        }
        fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.kind = Value::ARRAY;
      ++at_;
      skipBlanks();
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return v;
      }
      while (true) {
        v.items.push_back(value(depth + 1));
        skipBlanks();
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          continue;
        }
        if (at_ < s_.size() && s_[at_] == ']') {
          ++at_;
          return v;
        }
        fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.kind = Value::STRING;
      v.text = string();
      return v;
    }
    if (consume("true")) {
      v.kind = Value::BOOL;
      v.boolean = true;
      return v;
    }
    if (consume("false")) {
      v.kind = Value::BOOL;
      return v;
    }
    if (consume("null")) return v;
    return number();
  }

  Value number() {
    size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    size_t digits = at_;
    while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    if (at_ == digits) fail("expected a value");
    bool whole = true;
    if (at_ < s_.size() && s_[at_] == '.') {
      whole = false;
      ++at_;
      while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      whole = false;
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    Value v;
    const char* first = s_.data() + start;
    const char* last = s_.data() + at_;
    v.text.assign(first, last);
    if (whole) {
      auto r = std::from_chars(first, last, v.integer);
      if (r.ec == std::errc() && r.ptr == last) {
        v.kind = Value::INTEGER;
        return v;
      }
    }
    auto r = std::from_chars(first, last, v.number);
    if (r.ptr != last) fail("bad number");
    v.kind = Value::NUMBER;
    return v;
  }

  unsigned hex4() {
    if (at_ + 4 > s_.size()) fail("bad \\u escape");
    unsigned code = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= h - '0';
      else if (h >= 'a' && h <= 'f') code |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') code |= h - 'A' + 10;
      else fail("bad \\u escape");
    }
    return code;
  }

  std::string string() {
    ++at_;  // the opening quote
    std::string out;
    while (true) {
      if (at_ >= s_.size()) fail("unterminated string");
      char c = s_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) fail("unterminated string");
      char e = s_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = hex4();
          if (code >= 0xD800 && code < 0xDC00 && s_.substr(at_, 2) == "\\u") {
            at_ += 2;
            unsigned low = hex4();
            if (low >= 0xDC00 && low < 0xE000) code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            else fail("bad surrogate pair");
          }
          appendUtf8(out, code);
          break;
        }
        default: fail("bad escape");
      }
    }
  }

  std::string_view s_;
  size_t at_ = 0;
};

void writeTo(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::NUL: out += "null"; break;
    case Value::BOOL: out += v.boolean ? "true" : "false"; break;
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

const Value* Value::member(std::string_view key, bool caseSensitive) const {
  for (const auto& m : members)
    if (caseSensitive ? m.first == key : json_detail::equalFolded(m.first, key)) return &m.second;
  return nullptr;
}

Value parse(std::string_view text) { return json_detail::Parser(text).document(); }

std::vector<Value> parseSequence(std::string_view text) { return json_detail::Parser(text).sequence(); }

std::string quote(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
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

std::string numberText(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, r.ptr);
}

}  // namespace vlm::json
