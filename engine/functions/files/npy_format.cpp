/*
 * Converts between .npy bytes and engine values. decode parses the text header into a Header,
 * turns its descr into an Element that fixes width, byte order and result type, checks the
 * announced shape against the bytes present, and then walks the elements into a vector. encode
 * goes the other way, writing a padded header and the values in the engine's own column order.
 * Both directions translate missing floats and times: NaN and NaT on the numpy side, the engine's
 * null constants on this side.
 */
#include "engine/functions/files/npy_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm::npy {

namespace npy_detail {

const char MAGIC[] = "\x93NUMPY";
constexpr size_t MAGIC_SIZE = 6;

// What the header says of the array.
struct Header {
  std::string descr;
  bool fortranOrder = false;
  std::vector<long long> shape;
  // Offset of the first element, counted from the start of the file; readHeader makes sure it
  // doesn't pass the end.
  size_t dataOffset = 0;
};

// The element type of a descr: the engine type, the width of one stored element and
// how to read it.
struct Element {
  enum Kind { BOOL, SIGNED, UNSIGNED, FLOAT, DATETIME, BYTES, UNICODE } kind;
  int width;         // bytes of one stored element
  bool swap;         // stored big-endian
  int type;          // engine type of the result
  long long widenFactor = 1;  // datetime64: engine units per stored unit
};

[[noreturn]] void fail(const std::string& function, const std::string& source, const std::string& what) {
  throw RuntimeException(function + ": " + source + " is not a valid .npy array: " + what + ".");
}

// The text after `'key':` in the header dictionary, up to the next top-level ',' or '}'.
std::string_view headerValue(std::string_view dict, std::string_view key) {
  // Searching with the quotes keeps a key from matching part of a longer word. In {'shape': (3,
  // 4), } the comma within the parentheses is passed over at depth 1, so the value is (3, 4). A
  // missing key gives an empty view, which the checks in readHeader refuse. The view points into
  // dict and owns nothing.
  std::string quoted = "'" + std::string(key) + "'";
  size_t at = dict.find(quoted);
  if (at == std::string_view::npos) return {};
  size_t colon = dict.find(':', at + quoted.size());
  if (colon == std::string_view::npos) return {};
  size_t start = colon + 1, end = start;
  int depth = 0;
  bool inQuote = false;
  for (; end < dict.size(); ++end) {
    char c = dict[end];
    if (c == '\'') inQuote = !inQuote;
    else if (!inQuote && c == '(') ++depth;
    else if (!inQuote && c == ')') --depth;
    else if (!inQuote && depth == 0 && (c == ',' || c == '}')) break;
  }
  std::string_view value = dict.substr(start, end - start);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return value;
}

Header readHeader(const std::string& function, const std::string& source, std::string_view bytes) {
  // Two version bytes and two length bytes follow the signature, so after this test everything up
  // to bytes[9] can be read.
  if (bytes.size() < MAGIC_SIZE + 4 || bytes.substr(0, MAGIC_SIZE) != std::string_view(MAGIC, MAGIC_SIZE))
    fail(function, source, "the file does not start with the .npy signature");
  unsigned major = static_cast<unsigned char>(bytes[6]);
  size_t headerLength, headerStart;
  if (major == 1) {
    headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    headerStart = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) fail(function, source, "the header is cut short");
    headerLength = 0;
    // Versions 2 and 3 have a four-byte little-endian length, so the loop starts with the highest
    // byte, bytes[11].
    for (int i = 3; i >= 0; --i) headerLength = headerLength << 8 | static_cast<unsigned char>(bytes[8 + i]);
    headerStart = 12;
  } else {
    fail(function, source, "format version " + std::to_string(major) + " is unknown");
  }
  if (headerLength > bytes.size() - headerStart) fail(function, source, "the header is cut short");
  std::string_view dict = bytes.substr(headerStart, headerLength);
  Header h;
  h.dataOffset = headerStart + headerLength;
  std::string_view descr = headerValue(dict, "descr");
  if (descr.size() < 2 || descr.front() != '\'' || descr.back() != '\'')
    fail(function, source, "the header has no simple descr (structured arrays are not supported)");
  h.descr = std::string(descr.substr(1, descr.size() - 2));
  std::string_view order = headerValue(dict, "fortran_order");
  if (order != "True" && order != "False") fail(function, source, "the header has no fortran_order");
  h.fortranOrder = order == "True";
  std::string_view shape = headerValue(dict, "shape");
  if (shape.size() < 2 || shape.front() != '(' || shape.back() != ')') fail(function, source, "the header has no shape");
  shape = shape.substr(1, shape.size() - 2);
  while (!shape.empty()) {
    size_t comma = shape.find(',');
    std::string item = Util::trim(std::string(shape.substr(0, comma)));
    // (3,) splits into 3 and an empty item, which is skipped, leaving one dimension; () leaves
    // none and means a scalar.
    if (!item.empty()) {
      // At most 12 digits keep stoll in range, and a sign is refused too, so no dimension is
      // negative.
      if (item.size() > 12 || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fail(function, source, "the shape holds " + item);
      h.shape.push_back(std::stoll(item));
    }
    if (comma == std::string_view::npos) break;
    shape.remove_prefix(comma + 1);
  }
  return h;
}

Element elementOf(const std::string& function, const std::string& source, const std::string& descr) {
  // This comes before the length test because |O has just two characters.
  if (descr.size() >= 2 && descr[1] == 'O')
    fail(function, source, "arrays of Python objects are not read (they would run pickled code)");
  if (descr.size() < 3) fail(function, source, "the element type '" + descr + "' is unknown");
  char order = descr[0], code = descr[1];
  if (order != '<' && order != '>' && order != '|' && order != '=')
    fail(function, source, "the element type '" + descr + "' is unknown");
  bool swap = order == '>';
  std::string rest = descr.substr(2);
  if (code == 'M') {
    static const struct { const char* unit; int type; } units[] = {
        {"8[D]", DT_DATE}, {"8[s]", DT_DATETIME}, {"8[ms]", DT_TIMESTAMP},
        {"8[us]", DT_NANOTIMESTAMP}, {"8[ns]", DT_NANOTIMESTAMP}};
    for (const auto& u : units)
      if (rest == u.unit) {
        Element e{Element::DATETIME, 8, swap, u.type};
        e.widenFactor = rest == "8[us]" ? 1000 : 1;  // microseconds widen to nanoseconds
        return e;
      }
    fail(function, source, "the datetime64 unit of '" + descr + "' is not supported (D, s, ms, us, ns are)");
  }
  // At most 9 digits fit an int, so stoi can't go out of range.
  if (rest.empty() || rest.size() > 9 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    fail(function, source, "the element type '" + descr + "' is unknown");
  int width = std::stoi(rest);
  switch (code) {
    case 'b':
      if (width == 1) return {Element::BOOL, 1, false, DT_BOOL};
      break;
    case 'i':
      if (width == 1) return {Element::SIGNED, 1, false, DT_CHAR};
      if (width == 2) return {Element::SIGNED, 2, swap, DT_SHORT};
      if (width == 4) return {Element::SIGNED, 4, swap, DT_INT};
      if (width == 8) return {Element::SIGNED, 8, swap, DT_LONG};
      break;
    case 'u':
      // Unsigned values go to the next wider signed type, because 255 doesn't fit a CHAR; the same
      // holds for 65535 in a SHORT and 4294967295 in an INT.
      if (width == 1) return {Element::UNSIGNED, 1, false, DT_SHORT};
      if (width == 2) return {Element::UNSIGNED, 2, swap, DT_INT};
      if (width == 4) return {Element::UNSIGNED, 4, swap, DT_LONG};
      if (width == 8) fail(function, source, "uint64 values may not fit a LONG; convert the array to int64 first");
      break;
    case 'f':
      if (width == 4) return {Element::FLOAT, 4, swap, DT_FLOAT};
      if (width == 8) return {Element::FLOAT, 8, swap, DT_DOUBLE};
      break;
    case 'S':
      if (width > 0) return {Element::BYTES, width, false, DT_STRING};
      break;
    case 'U':
      // numpy stores four bytes per character; the limit of 2^24 characters keeps width * 4 within
      // an int.
      if (width > 0 && width <= (1 << 24)) return {Element::UNICODE, width * 4, swap, DT_STRING};
      break;
    default: break;
  }
  fail(function, source, "the element type '" + descr + "' is not supported");
}

// Reads stored element `i` as an unsigned integer of `width` bytes in the stored order.
unsigned long long rawAt(const unsigned char* p, int width, bool swap) {
  // Building the value byte by byte works for an unaligned p and whatever the host's byte order.
  // Bytes 01 02 give 0x0201 = 513 without swap and 0x0102 = 258 with it. width must not exceed 8,
  // or the first bytes are shifted out.
  unsigned long long v = 0;
  if (swap)
    for (int b = 0; b < width; ++b) v = v << 8 | p[b];
  else
    for (int b = width - 1; b >= 0; --b) v = v << 8 | p[b];
  return v;
}

void appendUtf8(std::string& out, uint32_t cp) {
  // Expects a code point up to 0x10FFFF, which textAt ensures. 0x20AC takes the three-byte branch
  // and becomes E2 82 AC.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text of one stored byte or unicode element, without its trailing zero padding.
std::string textAt(const unsigned char* p, const Element& e) {
  std::string out;
  if (e.kind == Element::BYTES) {
    size_t n = e.width;
    while (n > 0 && p[n - 1] == 0) --n;
    out.assign(reinterpret_cast<const char*>(p), n);
    return out;
  }
  int chars = e.width / 4;
  while (chars > 0 && rawAt(p + (chars - 1) * 4, 4, e.swap) == 0) --chars;
  for (int c = 0; c < chars; ++c) {
    auto cp = static_cast<uint32_t>(rawAt(p + c * 4, 4, e.swap));
    // Surrogates and values beyond 0x10FFFF have no valid UTF-8 form, so they become the
    // replacement character U+FFFD.
    appendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp);
  }
  return out;
}

// Writes stored element `src` into position `dst` of the result vector.
void storeElement(const Element& e, const unsigned char* src, const VectorPtr& out, INDEX dst) {
  void* data = out->getDataArray();
  // Texts can be wider than the 8 bytes rawAt can hold; decode sends them through textAt instead.
  unsigned long long raw = e.kind == Element::BYTES || e.kind == Element::UNICODE ? 0 : rawAt(src, e.width, e.swap);
  switch (e.kind) {
    case Element::BOOL: static_cast<char*>(data)[dst] = raw != 0; break;
    case Element::SIGNED:
      // The narrowing cast restores the sign: stored bytes FE FF give raw 0xFFFE, which as a short
      // is -2.
      if (e.width == 1) static_cast<char*>(data)[dst] = static_cast<char>(raw);
      else if (e.width == 2) static_cast<short*>(data)[dst] = static_cast<short>(raw);
      else if (e.width == 4) static_cast<int*>(data)[dst] = static_cast<int>(raw);
      else static_cast<long long*>(data)[dst] = static_cast<long long>(raw);
      break;
    case Element::UNSIGNED:
      if (e.width == 1) static_cast<short*>(data)[dst] = static_cast<short>(raw);
      else if (e.width == 2) static_cast<int*>(data)[dst] = static_cast<int>(raw);
      else static_cast<long long*>(data)[dst] = static_cast<long long>(raw);
      break;
    case Element::FLOAT:
      if (e.width == 4) {
        float f;
        auto bits = static_cast<uint32_t>(raw);
        // Copies the bit pattern, where a cast would convert the integer's value. A NaN of
        // whatever payload then turns into the engine's null.
        std::memcpy(&f, &bits, 4);
        static_cast<float*>(data)[dst] = std::isnan(f) ? FLOAT_NULL : f;
      } else {
        double d;
        std::memcpy(&d, &raw, 8);
        static_cast<double*>(data)[dst] = std::isnan(d) ? DOUBLE_NULL : d;
      }
      break;
    case Element::DATETIME: {
      auto v = static_cast<long long>(raw);
      // NaT, numpy's missing time, is the smallest 64-bit integer. It becomes the null of the
      // result's width: INT for days and seconds, LONG for the finer units.
      if (v == LONG_NULL) {
        if (e.type == DT_DATE || e.type == DT_DATETIME) static_cast<int*>(data)[dst] = INT_NULL;
        else static_cast<long long*>(data)[dst] = LONG_NULL;
      } else if (e.type == DT_DATE || e.type == DT_DATETIME) {
        static_cast<int*>(data)[dst] = v > INT_MAX || v <= INT_MIN ? INT_NULL : static_cast<int>(v);
      } else if (e.widenFactor > 1) {
        long long factor = e.widenFactor;
        // Dividing the limit keeps the test itself from overflowing. With factor 1000, 5 becomes
        // 5000, while a count beyond 9223372036854775 in either direction becomes null.
        static_cast<long long*>(data)[dst] = v > LLONG_MAX / factor || v < -(LLONG_MAX / factor) ? LONG_NULL : v * factor;
      } else {
        static_cast<long long*>(data)[dst] = v;
      }
      break;
    }
    case Element::BYTES:
    case Element::UNICODE: break;
  }
}

}  // namespace npy_detail

using namespace npy_detail;

ConstantPtr decode(const std::string& function, const std::string& source, std::string_view bytes) {
  Header h = readHeader(function, source, bytes);
  Element e = elementOf(function, source, h.descr);
  if (h.shape.size() > 2)
    fail(function, source, "arrays of " + std::to_string(h.shape.size()) + " dimensions are not supported (0 to 2 are)");
  long long count = 1;
  for (long long d : h.shape) {
    // Keeps count within an int at every step: 100000 by 100000 fails at the second dimension, as
    // 100000 > INT_MAX / 100000 = 21474. A dimension of 0 passes and gives an empty array.
    if (d > INT_MAX || (d > 0 && count > INT_MAX / d)) fail(function, source, "the array is larger than a vector can hold");
    count *= d;
  }
  // Must come before the loops below, which read without further checks. Dividing by the element
  // width, which is at least 1, avoids a product; spare bytes after the last element are ignored.
  if (count > static_cast<long long>((bytes.size() - h.dataOffset) / e.width))
    fail(function, source, "the data is cut short (" + std::to_string(count) + " elements announced)");
  long long rows = h.shape.size() >= 1 ? h.shape[0] : 1;
  long long cols = h.shape.size() == 2 ? h.shape[1] : 1;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + h.dataOffset);
  bool text = e.kind == Element::BYTES || e.kind == Element::UNICODE;
  // The text vector starts empty and grows by appending, while the others get their full size here
  // and are filled by position.
  VectorPtr out = text ? Util::createVector(DT_STRING, 0, static_cast<INDEX>(count))
                       : Util::createVector(e.type, static_cast<INDEX>(count), 0, true, 0, nullptr, nullptr, 0, true);
  if (!out) throw RuntimeException(function + ": can't make a vector for " + source + ".");
  // The engine keeps matrices column by column: element (r, c) goes to c * rows + r.
  for (long long c = 0; c < cols; ++c)
    for (long long r = 0; r < rows; ++r) {
      // In a 2 by 3 array in C order, element (0, 1) is stored at 0 * 3 + 1 = 1 and goes to 1 * 2
      // + 0 = 2. Walking column by column also makes the appended texts land in engine order, so
      // the two loops can't be swapped.
      long long stored = h.fortranOrder || h.shape.size() < 2 ? c * rows + r : r * cols + c;
      const unsigned char* src = data + stored * e.width;
      if (text) {
        std::string s = textAt(src, e);
        out->appendString(&s, 1);
      } else {
        storeElement(e, src, out, static_cast<INDEX>(c * rows + r));
      }
    }
  // storeElement writes nulls straight into the data array, so the vector has to be told that it
  // may hold some.
  out->setNullFlag(true);
  if (h.shape.empty()) return out->get(0);
  if (h.shape.size() == 2 && !out->reshape(static_cast<INDEX>(cols), static_cast<INDEX>(rows)))
    throw RuntimeException(function + ": can't make a matrix for " + source + ".");
  return out;
}

namespace npy_detail {

// The descr of an engine type, and whether its values are stored widened to 64 bits.
std::string descrOf(const std::string& function, int type) {
  // elementOf maps each of these descrs back to the same engine type. The temporal ones are 8
  // bytes wide even for DATE and DATETIME, which the engine keeps as ints, so encode widens those
  // two; a type added here needs a matching branch there.
  switch (type) {
    case DT_BOOL: return "|b1";
    case DT_CHAR: return "|i1";
    case DT_SHORT: return "<i2";
    case DT_INT: return "<i4";
    case DT_LONG: return "<i8";
    case DT_FLOAT: return "<f4";
    case DT_DOUBLE: return "<f8";
    case DT_DATE: return "<M8[D]";
    case DT_DATETIME: return "<M8[s]";
    case DT_TIMESTAMP: return "<M8[ms]";
    case DT_NANOTIMESTAMP: return "<M8[ns]";
    default:
      throw RuntimeException(function + ": " + getDataTypeName(type) +
                             " values have no numpy form; numeric, DATE, DATETIME, TIMESTAMP and NANOTIMESTAMP values do.");
  }
}

}  // namespace npy_detail

std::string encode(const std::string& function, const ConstantPtr& value) {
  if (!(value->isVector() || value->isMatrix()))
    throw RuntimeException(function + ": the value must be a vector or a matrix.");
  auto* v = static_cast<Vector*>(value.get());
  int type = value->getType();
  std::string descr = descrOf(function, type);
  INDEX n = value->size();
  // The comma in (3,) makes it a one-element tuple in Python; without it the shape would be a
  // plain number.
  std::string shape = value->isMatrix() ? "(" + std::to_string(value->rows()) + ", " + std::to_string(value->columns()) + ")"
                                        : "(" + std::to_string(n) + ",)";
  // A matrix is declared as Fortran order because its column-by-column values are written without
  // reordering.
  std::string dict = "{'descr': '" + descr + "', 'fortran_order': " + (value->isMatrix() ? "True" : "False") +
                     ", 'shape': " + shape + ", }";
  // The padding makes the data start at a multiple of 64 bytes. For a vector of 3 INT values dict
  // has 57 characters, so 6 + 4 + 57 + 1 = 68, and 60 spaces bring the total to 128. The outer %
  // 64 adds none when the size already fits.
  size_t unpadded = MAGIC_SIZE + 4 + dict.size() + 1;
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict += '\n';
  std::string out(MAGIC, MAGIC_SIZE);
  // Version 1.0 has two length bytes, enough for a short descr and at most two dimensions. In the
  // example above dict.size() is now 118, written as bytes 76 00.
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(dict.size() & 0xFF);
  out += static_cast<char>(dict.size() >> 8);
  out += dict;
  int width = getTypeWidth(type);
  bool widen = type == DT_DATE || type == DT_DATETIME;
  size_t dataStart = out.size();
  out.resize(dataStart + static_cast<size_t>(n) * (widen ? 8 : width));
  char* dst = out.data() + dataStart;
  const void* src = v->getDataArray();
  std::vector<char> copy;
  if (!src) {  // a view or another non-contiguous vector: read it through a copy
    VectorPtr plain = v->getSubVector(0, n);
    src = plain->getDataArray();
    if (!src) throw RuntimeException(function + ": can't read the values of the " + getDataTypeName(type) + " vector.");
    // plain is released at the end of this block, so the values move to copy, which lasts until
    // the function returns.
    copy.assign(static_cast<const char*>(src), static_cast<const char*>(src) + static_cast<size_t>(n) * width);
    src = copy.data();
  }
  if (type == DT_BOOL) {
    const char* b = static_cast<const char*>(src);
    for (INDEX i = 0; i < n; ++i)
      if (b[i] == CHAR_NULL)
        throw RuntimeException(function + ": numpy booleans have no null; fill the nulls of the BOOL values first.");
    std::memcpy(dst, src, n);
  } else if (type == DT_FLOAT || type == DT_DOUBLE) {
    // numpy's missing value is NaN.
    for (INDEX i = 0; i < n; ++i) {
      if (type == DT_FLOAT) {
        float f = static_cast<const float*>(src)[i];
        if (f == FLOAT_NULL) f = std::nanf("");
        std::memcpy(dst + static_cast<size_t>(i) * 4, &f, 4);
      } else {
        double d = static_cast<const double*>(src)[i];
        if (d == DOUBLE_NULL) d = std::nan("");
        std::memcpy(dst + static_cast<size_t>(i) * 8, &d, 8);
      }
    }
  } else if (widen) {
    for (INDEX i = 0; i < n; ++i) {
      int x = static_cast<const int*>(src)[i];
      // Without this test a null would widen to an ordinary count and no longer read as missing.
      long long wide = x == INT_NULL ? LONG_NULL : x;  // a null is NaT
      std::memcpy(dst + static_cast<size_t>(i) * 8, &wide, 8);
    }
  } else {
    // Nulls of CHAR, SHORT, INT and LONG go out as their stored numbers, since numpy integers have
    // no missing value. The two timestamp types need no translation, because their null is already
    // NaT.
    std::memcpy(dst, src, static_cast<size_t>(n) * width);
  }
  return out;
}

}  // namespace vlm::npy
