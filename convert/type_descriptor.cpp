/*
 * Translates between type codes, packed DataType values and type strings. A type string is
 * upper-cased first; if it has the decimal shape, its width and scale are read as digits and the
 * scale is checked before any array offset is added. Text of another shape goes whole to the
 * engine's name lookup. Failures raise BindDataException with the offending text, width or scale
 * in the message.
 */
#include "convert/type_descriptor.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "engine/util/util.h"
#include "module/exceptions.h"

namespace pybind_velmora {

namespace type_descriptor_detail {

// An empty run is refused, so "DECIMAL32()" does not count as decimal text. The unsigned char
// parameter keeps bytes above 127 within the range std::isdigit accepts.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Reads a run of decimal digits; false when it does not fit a signed 32-bit integer.
bool readInt32(const std::string& digits, int& out) {
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Testing after each digit keeps v small enough that the next multiplication cannot overflow,
    // however long the run is. "2147483647" passes and "2147483648" fails at its last digit.
    if (v > INT_MAX) return false;
  }
  out = static_cast<int>(v);
  return true;
}

// Splits "DECIMALw(s)" into its two digit runs; false when the text has another shape.
bool splitDecimalText(const std::string& up, std::string& width, std::string& scale) {
  static const std::string prefix = "DECIMAL";
  // The 4 stands for the shortest possible rest: one width digit, "(", one scale digit and ")".
  // The text must already be upper-case.
  if (up.size() < prefix.size() + 4 || up.compare(0, prefix.size(), prefix) != 0 || up.back() != ')') return false;
  size_t open = up.find('(', prefix.size());
  if (open == std::string::npos) return false;
  // For "DECIMAL32(2)" open is 9, so the width is the 2 characters from 7 ("32") and the scale the
  // 12 - 9 - 2 = 1 character from 10 ("2").
  width = up.substr(prefix.size(), open - prefix.size());
  scale = up.substr(open + 1, up.size() - open - 2);
  return allDigits(width) && allDigits(scale);
}

TypeDescriptor parseDecimalText(const std::string& widthText, const std::string& scaleText) {
  int width = 0;
  if (!readInt32(widthText, width))
    throw BindDataException("Invalid type string. Unsupported DECIMAL" + widthText + ".");
  if (width != 32 && width != 64 && width != 128)
    throw BindDataException("Invalid type string. Unsupported DECIMAL" + std::to_string(width) + ".");
  int type = width == 32 ? vlm::DT_DECIMAL32 : width == 64 ? vlm::DT_DECIMAL64 : vlm::DT_DECIMAL128;
  int scale = 0;
  if (!readInt32(scaleText, scale))
    throw BindDataException("Invalid type string. The scale " + scaleText + " of " + dataTypeName(type) +
                            " is out of range.");
  TypeDescriptor result(type, scale);
  checkDecimalScale(result);
  return result;
}

}  // namespace type_descriptor_detail

std::string dataTypeName(int type) {
  if (type == TYPE_EXTENSION) return "extension";
  if (type == TYPE_UNKNOWN) return "unknown";
  return vlm::Util::getDataTypeString(type);
}

vlm::DATA_CATEGORY typeCategory(int type) { return vlm::Util::getCategory(type); }

bool typeHasScale(int type) { return typeCategory(vlm::elementType(type)) == vlm::DENARY; }

int packedDataTypeValue(const TypeDescriptor& t) { return vlm::packTypeAndScale(t.type, t.scale); }

TypeDescriptor unpackDataTypeValue(int packed) {
  TypeDescriptor t;
  vlm::unpackTypeAndScale(packed, t.type, t.scale);
  return t;
}

void checkDecimalScale(const TypeDescriptor& t) {
  // Non-decimal types and decimals without a scale pass unchecked, so a caller need not test for
  // them first.
  if (!typeHasScale(t.type) || !t.hasScale()) return;
  int maxScale = vlm::maxDecimalScale(t.type);
  if (t.scale < 0 || t.scale > maxScale)
    throw BindDataException("The scale of " + dataTypeName(t.type) + " must be between 0 and " +
                            std::to_string(maxScale) + ", not " + std::to_string(t.scale) + ".");
}

TypeDescriptor parseTypeString(const std::string& text) {
  std::string up(text);
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  bool array = up.size() >= 2 && up.compare(up.size() - 2, 2, "[]") == 0;
  std::string width, scale;
  // Only the decimal branch works on the text without "[]"; the name lookup below gets the suffix
  // too. "DECIMAL32(2)[][]" loses one pair, no longer ends in ")" and so falls through to that
  // lookup.
  if (type_descriptor_detail::splitDecimalText(array ? up.substr(0, up.size() - 2) : up, width, scale)) {
    TypeDescriptor result = type_descriptor_detail::parseDecimalText(width, scale);
    if (array) result.type += vlm::DT_ARRAY_BASE;
    return result;
  }
  // A text that names no type is refused: passed on, it would read as OBJECT, which
  // means "infer the type", and a misspelt type would go unnoticed.
  std::optional<int> code = vlm::Util::findDataType(up);
  if (!code) throw BindDataException("Invalid type string: " + text + ".");
  return TypeDescriptor(*code, SCALE_NONE);
}

}  // namespace pybind_velmora
