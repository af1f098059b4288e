/*
 * Reads the text of message fields into typed C++ vectors and copies these into engine vectors on
 * request. MessageColumn::create picks a text, scalar or array column for a type. A scalar column
 * first tries the one-pass plain readers in appendField; what they don't take goes through the
 * base appendField to append and parseValue, which also reads the items of an array. Both routes
 * have to agree on the values they give. A refused field leaves the column as it was, and dropLast
 * takes back an accepted one, so a caller can keep several columns in step.
 */
#include "engine/plugin_bases/quotation/message_columns.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/functions/support/function_args.h"
#include "engine/plugin_bases/quotation/plain_fields.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/element_convert.h"

namespace vlm::quotation {

namespace message_columns_detail {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only narrows the view, which still points into the caller's characters; a field of blanks comes
// back empty.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

inline bool parsePlainInteger(std::string_view s, long long& out) {
  // readPlainInteger also stops at a comma, so the text counts as read only if the returned
  // position is its end.
  const char* end = s.data() + s.size();
  return readPlainInteger(s.data(), end, out) == end;
}

// A whole decimal integer, an optional sign in front.
bool parseInteger(std::string_view s, long long& out) {
  // from_chars accepts a leading '-' but no '+', so one plus is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Both tests are needed: for "12x" from_chars reports success with 12, and only the end position
  // shows the leftover.
  return error == std::errc() && end == s.data() + s.size();
}

// Judges the shape, not the range: a digit string too long for 64 bits still counts as an integer,
// so parseValue refuses it instead of trying it as temporal text.
bool looksLikeInteger(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Narrows with a range check instead of wrapping: a 16-bit T refuses 40000, which a bare cast
// would store as -25536.
template <class T>
bool fitInteger(long long v, T& out) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}

// One value of `type` (storage T) from a field; an empty field is null.
template <class T>
bool parseValue(int type, std::string_view field, T& out) {
  if constexpr (!std::is_floating_point_v<T>) {
    // Most fields are plain integers without blanks: read them at once.
    long long plain = 0;
    // BOOL is left out because 7 would fit its storage without being a boolean. A plain integer
    // that doesn't fit T is refused here, with no second reading.
    if (type != DT_BOOL && parsePlainInteger(field, plain)) return fitInteger(plain, out);
  }
  std::string_view s = !field.empty() && !isBlank(field.front()) && !isBlank(field.back()) ? field : trimmed(field);
  if (s.empty()) {
    out = nullValueOf<T>();
    return true;
  }
  if constexpr (std::is_floating_point_v<T>) {
    if (s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return false;
    double v = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Tested before the range error: "1e999x" is refused for its tail, while "1e999" goes on to
    // strtod.
    if (end != s.data() + s.size()) return false;
    // Beyond the range (1e999, 1e-999): the nearest double, an infinity or zero.
    if (error == std::errc::result_out_of_range) v = std::strtod(std::string(s).c_str(), nullptr);
    else if (error != std::errc()) return false;
    // NaN and infinities are stored as null, as every result value is.
    T converted = static_cast<T>(v);
    // The converted value is tested, not v: 1e300 is finite as a double but not as a float.
    out = std::isfinite(converted) ? converted : nullValueOf<T>();
    return true;
  } else {
    if (type == DT_BOOL) {
      if (s == "true" || s == "1") out = 1;
      else if (s == "false" || s == "0") out = 0;
      else return false;
      return true;
    }
    long long v = 0;
    // Digits alone are a count in the type's unit; any other text goes to the temporal parser.
    if (isTemporalType(type) && !looksLikeInteger(s)) {
      v = text::parseTemporal(type, s);
      // Empty fields were dealt with above, so a null from the parser means unreadable text and is
      // refused, not stored. For storage narrower than 64 bits the null may also arrive as
      // INT_NULL.
      if (v == LONG_NULL || (sizeof(T) < sizeof(long long) && v == INT_NULL)) return false;
      return fitInteger(v, out);
    }
    return parseInteger(s, v) && fitInteger(v, out);
  }
}

template <class T>
void appendRaw(Vector& v, const T* data, INDEX n) {
  bool ok;
  if constexpr (std::is_same_v<T, char>) ok = v.appendChar(data, n);
  else if constexpr (std::is_same_v<T, short>) ok = v.appendShort(data, n);
  else if constexpr (std::is_same_v<T, int>) ok = v.appendInt(data, n);
  else if constexpr (std::is_same_v<T, long long>) ok = v.appendLong(data, n);
  else if constexpr (std::is_same_v<T, float>) ok = v.appendFloat(data, n);
  else ok = v.appendDouble(data, n);
  if (!ok) throw RuntimeException("Failed to collect the values of a " + getDataTypeName(v.getType()) + " column.");
}

// Fills the vector in one block. Without values it stays empty and appendRaw is skipped, as
// values.data() may then be null.
template <class T>
VectorPtr vectorOf(int type, const std::vector<T>& values) {
  INDEX n = static_cast<INDEX>(values.size());
  VectorPtr v = Util::createVector(type, 0, n);
  if (n) appendRaw(*v, values.data(), n);
  return v;
}

// Holds one value per row in storage type T. The engine type is kept beside it because parsing,
// the finished vector and the error text depend on it, not on T alone.
template <class T>
class ScalarColumn : public MessageColumn {
 public:
  explicit ScalarColumn(int type) : type_(type) {}
  bool append(std::string_view field) override {
    T v;
    if (!parseValue<T>(type_, field, v)) return false;
    values_.push_back(v);
    return true;
  }
  const char* appendField(const char* at, const char* end) override {
    if constexpr (std::is_floating_point_v<T>) {
      double plain = 0;
      if (const char* stop = readPlainDecimal(at, end, plain)) {
        // A FLOAT column narrows the double just as parseValue does, so both routes store the same
        // value.
        values_.push_back(static_cast<T>(plain));
        return stop;
      }
    } else {
      long long plain = 0;
      const char* stop = type_ == DT_BOOL ? nullptr : readPlainInteger(at, end, plain);
      if (stop) {
        T v;
        if (!fitInteger(plain, v)) return nullptr;
        values_.push_back(v);
        return stop;
      }
    }
    // Nothing has been appended yet, so the general reading starts again at the field's first
    // character. Blanks, a '+', exponents, temporal text and empty fields come this way.
    return MessageColumn::appendField(at, end);
  }
  void dropLast() override { values_.pop_back(); }
  void clear() override { values_.clear(); }
  INDEX size() const override { return static_cast<INDEX>(values_.size()); }
  VectorPtr toVector() const override { return vectorOf(type_, values_); }
  std::string expected() const override { return "a " + getDataTypeName(type_); }
  long long getLong(INDEX row) const override {
    const T v = values_[static_cast<size_t>(row)];
    if constexpr (std::is_floating_point_v<T>) return LONG_NULL;
    else return v == nullValueOf<T>() ? LONG_NULL : static_cast<long long>(v);
  }
  double getDouble(INDEX row) const override {
    const T v = values_[static_cast<size_t>(row)];
    // The null is tested in T before widening; afterwards a narrower type's null could pass for an
    // ordinary number.
    return v == nullValueOf<T>() ? DOUBLE_NULL : static_cast<double>(v);
  }

 private:
  int type_;
  std::vector<T> values_;
};

// Copies each text into its own string, blanks included, so the message body needn't outlive the
// call. With the inherited appendField a comma always ends the text.
class TextColumn : public MessageColumn {
 public:
  explicit TextColumn(int type) : type_(type) {}
  bool append(std::string_view field) override {
    values_.emplace_back(field);
    return true;
  }
  void dropLast() override { values_.pop_back(); }
  void clear() override { values_.clear(); }
  INDEX size() const override { return static_cast<INDEX>(values_.size()); }
  VectorPtr toVector() const override {
    INDEX n = static_cast<INDEX>(values_.size());
    VectorPtr v = Util::createVector(type_, 0, n);
    if (n && !v->appendString(values_.data(), n)) throw RuntimeException("Failed to collect the values of a text column.");
    return v;
  }
  std::string expected() const override { return "a " + getDataTypeName(type_); }
  std::string_view getText(INDEX row) const override { return values_[static_cast<size_t>(row)]; }

 private:
  int type_;
  std::vector<std::string> values_;
};

// Rows of values of element type `elementType`; each row ends where rowEnds_ says.
template <class T>
class ArrayColumn : public MessageColumn {
 public:
  explicit ArrayColumn(int elementType) : elementType_(elementType) {}
  bool append(std::string_view field) override {
    // Values are stored while the row is read, so the old length is kept to undo a half-read row:
    // for "1|x" the 1 is removed again.
    size_t before = values_.size();
    std::string_view rest = field;
    // "1|" gives one value and "1||2" gives 1, null, 2. An empty field skips the loop.
    while (!rest.empty()) {
      size_t bar = rest.find('|');
      std::string_view item = rest.substr(0, bar);
      T v;
      if (!parseValue<T>(elementType_, item, v)) {
        values_.resize(before);
        return false;
      }
      values_.push_back(v);
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    // Row ends are ints, so the total over all pending rows must fit one.
    if (values_.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      values_.resize(before);
      return false;
    }
    // Ends are cumulative: the fields "10|20", "" and "30" give values 10, 20, 30 and row ends 2,
    // 2, 3.
    rowEnds_.push_back(static_cast<int>(values_.size()));
    return true;
  }
  void dropLast() override {
    rowEnds_.pop_back();
    // The end of the row before is the new length of the values; without such a row it is 0.
    values_.resize(rowEnds_.empty() ? 0 : static_cast<size_t>(rowEnds_.back()));
  }
  void clear() override {
    values_.clear();
    rowEnds_.clear();
  }
  INDEX size() const override { return static_cast<INDEX>(rowEnds_.size()); }
  VectorPtr toVector() const override {
    return new ArrayVector(vectorOf(DT_INT, rowEnds_), vectorOf(elementType_, values_));
  }
  std::string expected() const override {
    return "a list of " + getDataTypeName(elementType_) + " values separated by '|'";
  }

 private:
  int elementType_;
  std::vector<T> values_;
  std::vector<int> rowEnds_;
};

}  // namespace message_columns_detail

const char* MessageColumn::appendField(const char* at, const char* end) {
  const char* stop = fieldEnd(at, end);
  return append(std::string_view(at, static_cast<size_t>(stop - at))) ? stop : nullptr;
}

// Defaults for the kinds that have no such value: TextColumn overrides only getText, ScalarColumn
// only the two numeric getters, ArrayColumn none.
long long MessageColumn::getLong(INDEX) const { return LONG_NULL; }
double MessageColumn::getDouble(INDEX) const { return DOUBLE_NULL; }
std::string_view MessageColumn::getText(INDEX) const { return {}; }

std::unique_ptr<MessageColumn> MessageColumn::create(int type) {
  using namespace message_columns_detail;
  if (type == DT_STRING || type == DT_SYMBOL) return std::make_unique<TextColumn>(type);
  // Numeric and temporal columns, and arrays of them.
  int element = elementType(type);
  // Returns empty instead of throwing, so that the caller can name the column in its own error.
  if (fnargs::storageOf(element) == fnargs::Storage::NONE) return nullptr;
  // Only the type of tag matters: it selects T for the column.
  return fnargs::withStorage(element, "QuotationHandler", [&](auto tag) -> std::unique_ptr<MessageColumn> {
    using T = decltype(tag);
    if (isArrayType(type)) return std::make_unique<ArrayColumn<T>>(element);
    return std::make_unique<ScalarColumn<T>>(type);
  });
}

}  // namespace vlm::quotation
