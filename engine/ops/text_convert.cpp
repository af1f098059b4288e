/*
 * Converts arrays between text and raw elements, choosing a branch once per call from the class of
 * the fixed-width type and then looping over the elements inside it. On the way in, the parse
 * helpers trim blanks and turn a failure into a null element, so the loop carries on with the next
 * text. On the way out, numbers and temporal values are checked for null before they are
 * formatted, while decimals and 16-byte values go straight to their formatters. The caller
 * provides both arrays, with room for n elements in dst.
 */
#include "engine/ops/text_convert.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/ops/raw_convert.h"
#include "engine/ops/raw_dispatch.h"
#include "engine/types/text_format.h"
#include "engine/values/literal_text.h"

namespace vlm::ops {

namespace text_convert_detail {

// Narrows the view without copying, so the result still points into the caller's text; a text of
// blanks alone becomes empty. The casts matter because isspace is undefined for negative char
// values, which bytes above 127 can be.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // Besides being a quick answer, this keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The digits are matched as text, not as numbers, so "01" and "1.0" give null.
char parseBool(std::string_view s) {
  s = trimBlanks(s);
  if (s == "1" || equalsIgnoreCase(s, "true")) return 1;
  if (s == "0" || equalsIgnoreCase(s, "false")) return 0;
  return CHAR_NULL;
}

template <class T>
T parseInteger(std::string_view s) {
  s = trimBlanks(s);
  // from_chars accepts a minus sign but no plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check rejects trailing characters: "4x" and "1.5" both stop after the first digit.
  // Numbers too large for long long are reported through ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return nullValueOf<T>();
  // The lower bound is excluded because the type's minimum is its null. For int, -2147483647 is
  // the smallest number accepted and 2147483647 the largest.
  if (v <= static_cast<long long>(std::numeric_limits<T>::min()) || v > static_cast<long long>(std::numeric_limits<T>::max()))
    return nullValueOf<T>();
  return static_cast<T>(v);
}

template <class T>
T parseFloating(std::string_view s) {
  s = trimBlanks(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "nan" and "inf" successfully, hence the finite check.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return nullValueOf<T>();
  // Matters when T is float: 1e39 is a valid double but past float's maximum, about 3.4e38, so it
  // becomes null before the narrowing cast.
  if (std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max())) return nullValueOf<T>();
  return static_cast<T>(v);
}

// Writes exactly 16 bytes to out. On failure all of them are set to zero, whatever the parser may
// have left there.
void parseBinary16(int type, std::string_view s, unsigned char* out) {
  s = trimBlanks(s);
  bool ok = type == DT_UUID ? text::parseUuid(s, out) : type == DT_IP ? text::parseIPAddr(s, out) : text::parseInt128(s, out);
  if (!ok) std::memset(out, 0, 16);
}

// T, deduced from the output element, selects the parser: int for 32 bits, long long for 64, and
// otherwise 128. A failed parse overwrites out with null.
template <class T>
void parseDecimalText(std::string_view s, int scale, T& out) {
  s = trimBlanks(s);
  bool ok;
  if constexpr (std::is_same_v<T, int>)
    ok = text::parseDecimal32(s, scale, out);
  else if constexpr (std::is_same_v<T, long long>)
    ok = text::parseDecimal64(s, scale, out);
  else
    ok = text::parseDecimal128(s, scale, out);
  if (!ok) out = nullValueOf<T>();
}

void formatBinary16(int type, const unsigned char* bytes, std::string& out) {
  out = type == DT_UUID ? text::formatUuid(bytes) : type == DT_IP ? text::formatIPAddr(bytes) : text::formatInt128(bytes);
}

}  // namespace text_convert_detail

void parseTexts(const std::string_view* src, const ElemType& to, void* dst, INDEX n) {
  using namespace text_convert_detail;
  // The class is looked up before any loop, so an unsupported type reaches the default branch even
  // when n is 0.
  switch (typeClassOf(to.type)) {
    case TypeClass::BOOL:
      for (INDEX i = 0; i < n; ++i) static_cast<char*>(dst)[i] = parseBool(src[i]);
      return;
    case TypeClass::INTEGRAL:
      if (to.type == DT_CHAR) {  // a number, or one character that is not a digit
        char* out = static_cast<char*>(dst);
        for (INDEX i = 0; i < n; ++i) {
          // The size is that of the untrimmed text: a single blank is kept as its byte, 32, while
          // " a" goes to parseInteger and gives null. Testing the size first also keeps src[i][0]
          // off empty texts.
          bool letter = src[i].size() == 1 && !std::isdigit(static_cast<unsigned char>(src[i][0]));
          out[i] = letter ? src[i][0] : parseInteger<char>(src[i]);
        }
        return;
      }
      // The pointer argument only carries the element type T to the lambda, so it has no name and
      // is not read.
      withIntegerRaw(to.type, [&]<class T>(T*) {
        for (INDEX i = 0; i < n; ++i) static_cast<T*>(dst)[i] = parseInteger<T>(src[i]);
      });
      return;
    case TypeClass::FLOATING:
      withFloatingRaw(to.type, [&]<class T>(T*) {
        for (INDEX i = 0; i < n; ++i) static_cast<T*>(dst)[i] = parseFloating<T>(src[i]);
      });
      return;
    case TypeClass::TEMPORAL:
      // Temporal types are stored in either 32 or 64 bits. The cast to int requires that
      // parseTemporal's result, null included, already fits an int for the 32-bit types.
      if (rawKindOf(to.type) == RawKind::I32) {
        for (INDEX i = 0; i < n; ++i) static_cast<int*>(dst)[i] = static_cast<int>(text::parseTemporal(to.type, src[i]));
      } else {
        for (INDEX i = 0; i < n; ++i) static_cast<long long*>(dst)[i] = text::parseTemporal(to.type, src[i]);
      }
      return;
    case TypeClass::DECIMAL:
      withDecimalRaw(to.type, [&]<class T>(T*) {
        for (INDEX i = 0; i < n; ++i) parseDecimalText(src[i], to.scale, static_cast<T*>(dst)[i]);
      });
      return;
    case TypeClass::BINARY16:
      // The byte offset is multiplied out in size_t, since it is sixteen times the index.
      for (INDEX i = 0; i < n; ++i) parseBinary16(to.type, src[i], static_cast<unsigned char*>(dst) + 16 * static_cast<size_t>(i));
      return;
    default:
      throwCannotConvert(ElemType{DT_STRING, 0}, to);
  }
}

void formatRaw(const ElemType& from, const void* src, std::string* dst, INDEX n) {
  using namespace text_convert_detail;
  switch (typeClassOf(from.type)) {
    case TypeClass::BOOL:
    case TypeClass::INTEGRAL:
    case TypeClass::TEMPORAL:
      // All three classes are stored as integers, so one loop serves them; from.type tells
      // integralText which form to write, such as a date or "true".
      withIntegerRaw(from.type, [&]<class T>(T*) {
        for (INDEX i = 0; i < n; ++i) {
          T v = static_cast<const T*>(src)[i];
          if (v == nullValueOf<T>())
            dst[i].clear();
          else
            dst[i] = integralText(from.type, v);
        }
      });
      return;
    case TypeClass::FLOATING:
      withFloatingRaw(from.type, [&]<class T>(T*) {
        for (INDEX i = 0; i < n; ++i) {
          T v = static_cast<const T*>(src)[i];
          if (isNullValue(v))
            dst[i].clear();
          else
            dst[i] = floatingText(from.type, v);
        }
      });
      return;
    case TypeClass::DECIMAL:
      // There is no null check here: the raw value goes to the formatter as it is, with the scale
      // that places the decimal point, so 1250 at scale 3 becomes "1.250".
      withDecimalRaw(from.type, [&]<class T>(T*) {
        for (INDEX i = 0; i < n; ++i) {
          T v = static_cast<const T*>(src)[i];
          if constexpr (std::is_same_v<T, int>)
            dst[i] = text::formatDecimal32(v, from.scale);
          else if constexpr (std::is_same_v<T, long long>)
            dst[i] = text::formatDecimal64(v, from.scale);
          else
            dst[i] = text::formatDecimal128(v, from.scale);
        }
      });
      return;
    case TypeClass::BINARY16:
      for (INDEX i = 0; i < n; ++i)
        formatBinary16(from.type, static_cast<const unsigned char*>(src) + 16 * static_cast<size_t>(i), dst[i]);
      return;
    default:
      throwCannotConvert(from, ElemType{DT_STRING, 0});
  }
}

}  // namespace vlm::ops
