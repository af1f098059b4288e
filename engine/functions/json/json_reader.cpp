#include "engine/functions/json/json_reader.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vlm::json {

namespace json_reader_detail {

namespace od = simdjson::ondemand;

[[noreturn]] void failAt(size_t position, const std::string& what) {
  throw std::runtime_error("invalid JSON at position " + std::to_string(position) + ": " + what);
}

[[noreturn]] void failUnplaced(const std::string& what) { throw std::runtime_error("invalid JSON: " + what); }

std::string depthMessage() { return "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels"; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberSyntax(std::string_view token) {
  size_t i = 0, n = token.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && isDigit(token[i])) ++i;
    return i > start;
  };
  if (i < n && token[i] == '-') ++i;
  if (i < n && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Where the library gives no position: the first control character inside a string,
// or the first bracket nested deeper than the limit (the end of the text when there
// is none).
size_t locateUnplaced(std::string_view text, bool controlCharacter) {
  bool inString = false;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      else if (controlCharacter && static_cast<unsigned char>(c) < 0x20) return i;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (!controlCharacter && ++depth > MAX_JSON_DEPTH + 1) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// Where the value starting at `start` ends: after the bracket that closes an array or
// object, after the quote that closes a string, at the first blank, comma or bracket
// or colon after a scalar; the end of the text when it does not close. Only the extent is
// found here; the library reads and checks the value.
size_t valueEnd(std::string_view text, size_t start) {
  const size_t n = text.size();
  char first = text[start];
  if (first == '"') {
    for (size_t i = start + 1; i < n; ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return n;
  }
  if (first != '[' && first != '{') {
    size_t i = start;
    while (i < n && !isBlank(text[i]) && text[i] != ',' && text[i] != ':' && text[i] != '[' && text[i] != '{' &&
           text[i] != ']' && text[i] != '}' && text[i] != '"')
      ++i;
    return i == start ? start + 1 : i;
  }
  size_t depth = 0;
  for (size_t i = start; i < n; ++i) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return n;
}

// The text of a scalar as written (up to the next structural character).
std::string_view rawToken(od::value& v) { return v.raw_json_token(); }
std::string_view rawToken(od::document_reference& doc) {
  std::string_view token;
  return doc.raw_json_token().get(token) ? std::string_view() : token;
}

// Turns one document of the library into a Value, with the positions and wording of
// errors the library leaves to its caller.
class Converter {
 public:
  // Positions in `text` are reported `offset` bytes further (where it is a part of a
  // larger text).
  Converter(std::string_view text, od::document_reference doc, size_t offset = 0)
      : text_(text), doc_(doc), offset_(offset) {}

  // The document into `out`, whose buffers are reused.
  void root(Value& out) { convert(doc_, 0, '\0', out); }

  // Position of the library's cursor (the end of the text when it is past it).
  size_t position() {
    const char* at = nullptr;
    if (doc_.current_location().get(at)) return text_.size();
    size_t pos = static_cast<size_t>(at - text_.data());
    return pos > text_.size() ? text_.size() : pos;
  }

 private:
  std::string_view text_;
  od::document_reference doc_;
  size_t offset_;

  [[noreturn]] void failAt(size_t position, const std::string& what) const {
    json_reader_detail::failAt(offset_ + position, what);
  }

  char previousNonBlank(size_t pos) const {
    while (pos > 0) {
      char c = text_[--pos];
      if (!isBlank(c)) return c;
    }
    return '\0';
  }

  // Whether the string ending with the quote at `close` is an object's member name
  // (what stands before its opening quote is '{' or ',').
  bool stringIsName(size_t close) const {
    size_t at = close;
    while (at > 0) {
      --at;
      if (text_[at] != '"') continue;
      size_t backslashes = 0;
      while (at > backslashes && text_[at - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    char before = previousNonBlank(at);
    return before == '{' || before == ',';
  }

  // What an array (close ']') or object (close '}') expected where its reading failed.
  [[noreturn]] void containerError(char close, size_t pos) {
    char prev = previousNonBlank(pos);
    size_t prevAt = pos;
    while (prevAt > 0 && isBlank(text_[prevAt - 1])) --prevAt;
    const char* value = pos >= text_.size() ? "missing value" : "expected a value";
    if (close == ']') failAt(pos, prev == '[' || prev == ',' ? value : "expected ',' or ']'");
    if (prev == '{' || prev == ',') failAt(pos, "expected a member name");
    if (prev == ':') failAt(pos, value);
    if (prev == '"' && prevAt > 0 && stringIsName(prevAt - 1)) failAt(pos, "expected ':'");
    failAt(pos, "expected ',' or '}'");
  }

  template <class V>
  Value convert(V&& v, int depth, char enclosing) {
    Value out;
    convert(v, depth, enclosing, out);
    return out;
  }

  template <class V>
  void convert(V&& v, int depth, char enclosing, Value& out) {
    if (depth > MAX_JSON_DEPTH) failAt(position(), depthMessage());
    od::json_type type;
    if (v.type().get(type)) valueError(enclosing);
    // The buffers of `out` are reused: arrays and objects overwrite the items and
    // members they find and drop the rest.
    out.kind = Value::NUL;
    out.text.clear();
    if (type != od::json_type::array) out.items.clear();
    if (type != od::json_type::object) out.members.clear();
    switch (type) {
      case od::json_type::object: {
        od::object object;
        // The library refuses a document whose outermost object never closes.
        if (v.get_object().get(object)) containerError('}', text_.size());
        readObject(object, depth, out);
        break;
      }
      case od::json_type::array: {
        od::array array;
        if (v.get_array().get(array)) containerError(']', text_.size());
        readArray(array, depth, out);
        break;
      }
      case od::json_type::string: {
        std::string_view s;
        size_t start = position();
        if (v.get_string().get(s)) failAt(start, "bad escape in a string");
        out.kind = Value::STRING;
        out.text.assign(s);
        break;
      }
      case od::json_type::number: readNumber(v, enclosing, out); break;
      case od::json_type::boolean: {
        bool b;
        if (v.get_bool().get(b)) valueError(enclosing);
        checkLiteral(rawToken(v), b ? "true" : "false", enclosing);
        out.kind = Value::BOOL;
        out.boolean = b;
        break;
      }
      case od::json_type::null: {
        bool isNull = false;
        if (v.is_null().get(isNull) || !isNull) valueError(enclosing);
        checkLiteral(rawToken(v), "null", enclosing);
        break;
      }
    }
  }

  // A literal must stand alone: "nulls" is no null.
  void checkLiteral(std::string_view token, std::string_view literal, char enclosing) {
    while (!token.empty() && isBlank(token.back())) token.remove_suffix(1);
    if (token == literal) return;
    size_t after = static_cast<size_t>(token.data() - text_.data()) + literal.size();
    if (!enclosing) failAt(after, "unexpected text after the JSON value");
    containerError(enclosing, after);
  }

  [[noreturn]] void valueError(char enclosing) {
    size_t pos = position();
    if (enclosing && pos >= text_.size()) containerError(enclosing, pos);
    failAt(pos, pos >= text_.size() ? "missing value" : "expected a value");
  }

  void readObject(od::object& object, int depth, Value& out) {
    out.kind = Value::OBJECT;
    size_t count = 0;
    for (auto member : object) {
      od::field field;
      if (std::move(member).get(field)) containerError('}', position());
      std::string_view key;
      if (field.unescaped_key().get(key)) failAt(position(), "bad escape in a member name");
      if (count == out.members.size()) out.members.emplace_back();
      auto& [name, value] = out.members[count++];
      name.assign(key);
      convert(field.value(), depth + 1, '}', value);
    }
    out.members.resize(count);
  }

  void readArray(od::array& array, int depth, Value& out) {
    out.kind = Value::ARRAY;
    size_t count = 0;
    for (auto element : array) {
      od::value item;
      if (std::move(element).get(item)) containerError(']', position());
      if (count == out.items.size()) out.items.emplace_back();
      convert(item, depth + 1, ']', out.items[count++]);
    }
    out.items.resize(count);
  }

  // A number as written: an integer when whole and within 64 bits, else a double
  // (infinite beyond the double range); its text is kept. The library finds the token
  // and its place; the standard library reads it, exactly rounded.
  template <class V>
  void readNumber(V& v, char enclosing, Value& out) {
    std::string_view token = rawToken(v);
    while (!token.empty() && isBlank(token.back())) token.remove_suffix(1);
    if (!isNumberSyntax(token)) failAt(position(), token.empty() ? "expected a value" : "bad number");
    // A number that ends the text inside an array or object: it never closes.
    if (enclosing && token.data() + token.size() >= text_.data() + text_.size()) containerError(enclosing, text_.size());
    out.text.assign(token);
    const char* first = token.data();
    const char* last = first + token.size();
    if (token.find_first_of(".eE") == std::string_view::npos) {
      auto r = std::from_chars(first, last, out.integer);
      if (r.ec == std::errc()) {
        out.kind = Value::INTEGER;
        return;
      }
    }
    out.kind = Value::NUMBER;
    if (std::from_chars(first, last, out.number).ec != std::errc()) out.number = std::strtod(out.text.c_str(), nullptr);
  }
};

}  // namespace json_reader_detail

using namespace json_reader_detail;

// A text the library reads in place: `readable` bytes from its start may be read
// (at least SIMDJSON_PADDING past any value read from it); positions in it count
// from `offset` in the caller's text.
struct Source {
  std::string_view text;
  size_t readable;
  size_t offset;
};

struct Reader::State {
  od::parser parser;
  std::string buffer;  // a copy of a text followed by the padding the library reads past it

  Source load(std::string_view text, size_t offset) {
    buffer.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    buffer.assign(text);
    buffer.append(simdjson::SIMDJSON_PADDING, ' ');
    return Source{std::string_view(buffer.data(), text.size()), buffer.size(), offset};
  }

  // An error the library finds before any value is read, in `text` at `offset`.
  [[noreturn]] static void failWhole(simdjson::error_code error, std::string_view text, size_t offset) {
    switch (error) {
      case simdjson::EMPTY: failAt(offset + text.size(), "missing value");
      case simdjson::UNCLOSED_STRING: failAt(offset + text.size(), "unterminated string");
      case simdjson::UNESCAPED_CHARS: failAt(offset + locateUnplaced(text, true), "control character in a string");
      case simdjson::DEPTH_ERROR: failAt(offset + locateUnplaced(text, false), depthMessage());
      case simdjson::UTF8_ERROR: failUnplaced("the text is not valid UTF-8");
      case simdjson::CAPACITY: failUnplaced("the text is too large");
      default: failUnplaced(simdjson::error_message(error));
    }
  }

  // The value in [start, end) of `source`, into `out`.
  void value(const Source& source, size_t start, size_t end, Value& out) {
    std::string_view text = source.text.substr(start, end - start);
    od::document doc;
    simdjson::error_code error = parser.iterate(text.data(), text.size(), source.readable - start).get(doc);
    if (error) failWhole(error, text, source.offset + start);
    Converter(text, od::document_reference(doc), source.offset + start).root(out);
  }

  // Whether [start, end) of `source` holds exactly one array or object, read into `out`.
  bool wholeValue(const Source& source, size_t start, size_t end, Value& out) {
    char first = source.text[start], last = source.text[end - 1];
    if (!((first == '{' && last == '}') || (first == '[' && last == ']'))) return false;
    std::string_view text = source.text.substr(start, end - start);
    od::document doc;
    if (parser.iterate(text.data(), text.size(), source.readable - start).get(doc)) return false;
    Converter converter(text, od::document_reference(doc), source.offset + start);
    try {
      converter.root(out);
    } catch (const std::runtime_error&) {
      return false;
    }
    return converter.position() >= text.size();
  }

  static size_t skipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
  }

  Value document(std::string_view text) {
    Source source = load(text, 0);
    size_t start = skipBlanks(source.text, 0);
    if (start == text.size()) failAt(start, "missing value");
    size_t end = valueEnd(source.text, start);
    Value v;
    value(source, start, end, v);
    size_t rest = skipBlanks(source.text, end);
    if (rest < text.size()) failAt(rest, "unexpected text after the JSON value");
    return v;
  }

  // JSON Lines, the usual case: each line holds one array or object (a comma may
  // follow it). Visits the lines of `source` from `at` on while they do, stopping
  // early when `padded` is false and a line comes too close to the end to be read in
  // place; returns where it stopped.
  size_t lines(const Source& source, size_t at, bool padded, const std::function<void(Value&)>& visit, Value& v) {
    std::string_view text = source.text;
    while (at < text.size()) {
      const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
      size_t next = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) + 1 : text.size();
      size_t start = at, end = next;
      while (start < end && isBlank(text[start])) ++start;
      while (end > start && isBlank(text[end - 1])) --end;
      if (end > start && text[end - 1] == ',') --end;
      if (end > start) {
        if (!padded && end + simdjson::SIMDJSON_PADDING > source.readable) return at;
        if (!wholeValue(source, start, end, v)) return at;
        visit(v);
      }
      at = next;
    }
    return at;
  }

  // Values one after another, with blanks, line breaks or commas between them. Lines
  // are read in place; the end of the text, and everything from the first line that
  // is not one value, on a padded copy, where the extent of each value is looked for.
  void sequence(std::string_view text, const std::function<void(Value&)>& visit) {
    Value v;
    size_t at = lines(Source{text, text.size(), 0}, 0, false, visit, v);
    if (at == text.size()) return;
    Source rest = load(text.substr(at), at);
    for (size_t local = lines(rest, 0, true, visit, v);;) {
      while (local < rest.text.size() && (isBlank(rest.text[local]) || rest.text[local] == ',')) ++local;
      if (local == rest.text.size()) return;
      size_t end = valueEnd(rest.text, local);
      value(rest, local, end, v);
      visit(v);
      local = end;
    }
  }
};

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;

Value Reader::parse(std::string_view text) { return state_->document(text); }

std::vector<Value> Reader::parseSequence(std::string_view text) {
  std::vector<Value> out;
  forEachInSequence(text, [&](Value& v) { out.push_back(std::move(v)); });
  return out;
}

void Reader::forEachInSequence(std::string_view text, const std::function<void(Value&)>& visit) {
  size_t first = State::skipBlanks(text, 0);
  if (first < text.size() && text[first] == '[') {
    Value array = state_->document(text);
    for (Value& v : array.items) visit(v);
  } else {
    state_->sequence(text, visit);
  }
}

}  // namespace vlm::json
