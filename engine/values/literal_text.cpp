/*
 * Turns single stored numbers into plain text and into script source that keeps their type. The
 * bare text from integralText or floatingText goes into literalSuffix, which looks at its
 * characters to choose an ending. No state is shared.
 */
#include "engine/values/literal_text.h"

#include <cctype>
#include <cstdio>

#include "engine/types/data_type.h"
#include "engine/types/duration_storage.h"
#include "engine/types/text_format.h"

namespace vlm {

std::string integralText(int type, long long value) {
  if (type == DT_BOOL) return value ? "true" : "false";
  if (isTemporalType(type)) return text::formatTemporal(type, value);
  if (type == DT_DURATION)
    return text::formatDuration(duration_storage::countOf(value), duration_storage::unitOf(value));
  return std::to_string(value);
}

std::string floatingText(int type, double value) {
  // Narrowed first so that the digits are those a float needs: 0.1f held as a double would
  // otherwise print as 0.10000000149011612.
  if (type == DT_FLOAT) return text::formatFloat(static_cast<float>(value));
  return text::formatDouble(value);
}

std::string literalSuffix(int type, const std::string& text) {
  switch (type) {
    case DT_CHAR: return "c";
    case DT_SHORT: return "h";
    case DT_LONG: return "l";
    case DT_FLOAT: return "f";
    // "2" gets ".0", while "1e+20", "nan" and "inf" hold one of the searched characters and stay
    // as they are.
    case DT_DOUBLE:
      // A double written without a point or an exponent would read back as an integer.
      return text.find_first_of(".eEni") == std::string::npos ? ".0" : "";
    default: return "";
  }
}

std::string typedNullScript(int type) {
  // The null duration has no typed-null literal; it reads back from the empty text.
  if (type == DT_DURATION) return "duration(\"\")";
  return std::string("00") + getDataTypeSymbol(type);
}

std::string lowerCaseTypeName(int type) {
  std::string name = getDataTypeName(type);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string quoteScriptString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Read as unsigned so that bytes from 0x80 up (UTF-8 text) don't turn negative, pass for control
  // characters below 0x20 and get escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Byte 1 becomes \x01: four characters and the terminator, within the eight of the buffer.
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof(hex), "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vlm
