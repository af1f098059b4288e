/*
 * Turns literal syntax nodes into runtime constants, choosing the conversion by the node's data
 * type. Typed nulls are settled first, then numbers go through strtoll or strtod, and durations
 * and temporal values through the text parsers. Text that cannot be converted ends in badLiteral,
 * which throws with the node's position. Vector literals convert element by element through the
 * same function.
 */
#include "engine/script/literal_values.h"

#include <cerrno>
#include <cstdlib>

#include "engine/script/value_convert.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"

namespace vlm::script {

namespace literal_values_detail {

[[noreturn]] void badLiteral(const LiteralNode& literal) {
  throw SyntaxException("Syntax error at line " + std::to_string(literal.position().line) + ", column " +
                        std::to_string(literal.position().column) + ": invalid " +
                        getDataTypeName(literal.dataType) + " literal '" + literal.text + "'");
}

// The integer of a number literal without its type suffix ("-12l" gives -12).
long long integerOf(const LiteralNode& literal) {
  const char* begin = literal.text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  if (errno || end == begin) badLiteral(literal);
  return v;
}

double floatingOf(const LiteralNode& literal) {
  const char* begin = literal.text.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  // Only text with no leading number is refused; parsing stops at a suffix, so "1.5f" gives 1.5.
  if (end == begin) badLiteral(literal);
  return v;
}

}  // namespace literal_values_detail

ConstantPtr literalValue(const LiteralNode& literal) {
  using namespace literal_values_detail;
  int type = literal.dataType;
  // Must precede the switch: the text of a null such as "00i" would otherwise read as the number
  // 0.
  if (literal.isNull) return type == DT_VOID ? Util::nullConstant() : Util::createNullConstant(type);
  switch (type) {
    case DT_BOOL: return Util::createBool(literal.text == "true" ? 1 : 0);
    // The narrowing casts here do not check the range. The lexer has already held the digits of
    // such tokens to the maximum of their type.
    case DT_CHAR: return Util::createChar(static_cast<char>(integerOf(literal)));
    case DT_SHORT: return Util::createShort(static_cast<short>(integerOf(literal)));
    case DT_INT: return Util::createInt(static_cast<int>(integerOf(literal)));
    case DT_LONG: return Util::createLong(integerOf(literal));
    case DT_FLOAT: return Util::createFloat(static_cast<float>(floatingOf(literal)));
    case DT_DOUBLE: return Util::createDouble(floatingOf(literal));
    case DT_STRING: return Util::createString(literal.text);
    case DT_SYMBOL: return Util::createSymbol(literal.text);
    case DT_DURATION: {
      // The sign is taken off before parsing and put back on the count, so "-5m" is parsed as "5m"
      // and stored with count -5.
      bool negative = !literal.text.empty() && literal.text[0] == '-';
      int count = 0, unit = 0;
      if (!text::parseDuration(std::string_view(literal.text).substr(negative ? 1 : 0), count, unit))
        badLiteral(literal);
      return Util::createDuration(negative ? -count : count, unit);
    }
    default:
      break;
  }
  if (isTemporalType(type)) {
    long long v = text::parseTemporal(type, literal.text);
    // Real nulls returned earlier, so a null value here means the text did not parse.
    if (v == LONG_NULL || v == INT_NULL) badLiteral(literal);
    return Util::createTemporal(type, v);
  }
  badLiteral(literal);
}

ConstantPtr vectorLiteralValue(const VectorLiteralNode& literal) {
  std::vector<ConstantPtr> values;
  values.reserve(literal.elements.size());
  for (const auto& e : literal.elements) values.push_back(literalValue(*e));
  return makeVector(values);
}

}  // namespace vlm::script
