#include "convert/checked_conversion.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "module/exceptions.h"

namespace pybind_velmora {

namespace checked_conversion_detail {

bool fitsWidth(IntWidth width, vlm::int128 value) {
  switch (width) {
    case IntWidth::Int8: return value >= SCHAR_MIN && value <= SCHAR_MAX;
    case IntWidth::Int16: return value >= SHRT_MIN && value <= SHRT_MAX;
    case IntWidth::Int32: return value >= INT_MIN && value <= INT_MAX;
    case IntWidth::Int64: return value >= LLONG_MIN && value <= LLONG_MAX;
    default: return true;
  }
}

// The makers of the width (the low bits of the value).
ConstantPtr makeOfWidth(const TypeDescriptor& t, IntWidth width, vlm::int128 value, bool raw) {
  switch (width) {
    case IntWidth::Int8: return makeScalarFromInt8(t, static_cast<int>(value));
    case IntWidth::Int16: return makeScalarFromInt16(t, static_cast<int>(value));
    case IntWidth::Int32: return makeScalarFromInt32(t, static_cast<int>(value), raw);
    case IntWidth::Int64: return makeScalarFromInt64(t, static_cast<long long>(value), raw);
    default: return ConstantPtr();
  }
}

bool isFinite(double v) { return std::isfinite(v); }

// A temporal scalar parsed from text by the engine's parser of its type; empty for
// bad text.
ConstantPtr parseTemporalText(int type, std::string_view text) {
  long long v = vlm::text::parseTemporal(type, text);
  bool is64 = type == vlm::DT_TIMESTAMP || type == vlm::DT_NANOTIME || type == vlm::DT_NANOTIMESTAMP;
  if (v == (is64 ? LLONG_MIN : static_cast<long long>(INT_MIN))) return ConstantPtr();
  return makeTemporal(type, v);
}

ConstantPtr parseBinary16Text(int type, std::string_view text) {
  unsigned char bytes[16];
  bool ok = type == vlm::DT_UUID ? vlm::text::parseUuid(text, bytes)
            : type == vlm::DT_IP ? vlm::text::parseIPAddr(text, bytes)
                                 : vlm::text::parseInt128(text, bytes);
  return ok ? vlm::Util::createBinary16(type, bytes) : ConstantPtr();
}

ConstantPtr parseDurationText(std::string_view text) {
  int count = 0, unit = 0;
  return vlm::text::parseDuration(text, count, unit) ? vlm::Util::createDuration(count, unit) : ConstantPtr();
}

}  // namespace checked_conversion_detail

void raiseCannotConvert(const char* source, const TypeDescriptor& t) {
  throw BindDataException(std::string("Cannot convert ") + source + " to " + dataTypeName(t) + ".");
}

void raiseExceedsRange(const char* source, const TypeDescriptor& t) {
  throw BindDataException(std::string(source) + " cannot be converted because it exceeds the range of " +
                          dataTypeName(t) + ".");
}

ConstantPtr convertCheckedBool(const TypeDescriptor& t, const char* source, bool value) {
  if (t.type == vlm::DT_BOOL) return makeBool(value ? 1 : 0);
  raiseCannotConvert(source, t);
}

// The makers are tried from the source's own width upward, then the 128-bit decimal
// and the floating types (which take any integer), then, each behind a range check,
// the narrower widths. A value that fails a range check exceeds the range of the
// target whatever the target is.
ConstantPtr convertCheckedInteger(const TypeDescriptor& t, const char* source, IntWidth width, vlm::int128 value,
                                  bool rawDecimal) {
  using namespace checked_conversion_detail;
  for (int w = static_cast<int>(width); w <= static_cast<int>(IntWidth::Int64); ++w)
    if (ConstantPtr r = makeOfWidth(t, static_cast<IntWidth>(w), value, rawDecimal)) return r;
  if (t.type == vlm::DT_DECIMAL128)
    if (ConstantPtr r = makeDecimalValue(t.type, t.scale, value, rawDecimal)) return r;
  if (t.type == vlm::DT_FLOAT) return makeFloat(static_cast<float>(value));
  if (ConstantPtr r = makeScalarFromDouble(t, static_cast<double>(value), false)) return r;
  for (int w = static_cast<int>(width) - 1; w >= static_cast<int>(IntWidth::Int8); --w) {
    if (!fitsWidth(static_cast<IntWidth>(w), value)) raiseExceedsRange(source, t);
    if (ConstantPtr r = makeOfWidth(t, static_cast<IntWidth>(w), value, rawDecimal)) return r;
  }
  raiseCannotConvert(source, t);
}

ConstantPtr convertCheckedFloat(const TypeDescriptor& t, const char* source, float value) {
  if (!checked_conversion_detail::isFinite(value)) return createNullConstant(t);
  if (t.type == vlm::DT_FLOAT) return makeFloat(value);
  if (ConstantPtr r = makeScalarFromFloat(t, value, true)) return r;
  if (ConstantPtr r = makeScalarFromDouble(t, value, true)) return r;
  raiseCannotConvert(source, t);
}

ConstantPtr convertCheckedDouble(const TypeDescriptor& t, const char* source, double value) {
  if (!checked_conversion_detail::isFinite(value)) return createNullConstant(t);
  if (t.type == vlm::DT_DOUBLE) return makeDouble(value);
  if (ConstantPtr r = makeScalarFromDouble(t, value, true)) return r;
  // A double beyond the float range becomes an infinite FLOAT. A decimal the double maker
  // refused does not fit its width: narrowing it to a float first would only round it
  // into range (21474836.48 as 21474836 in DECIMAL32(2)) or make it a null.
  if (ConstantPtr r = makeScalarFromFloat(t, narrowToFloat(value), false)) return r;
  raiseCannotConvert(source, t);
}

ConstantPtr parseScalarText(const TypeDescriptor& t, const char* source, std::string_view text) {
  using namespace checked_conversion_detail;
  if (text.empty()) return createNullConstant(t);
  ConstantPtr result;
  switch (t.type) {
    case vlm::DT_CHAR:
      if (text.size() == 1) result = makeChar(static_cast<unsigned char>(text[0]));
      break;
    case vlm::DT_DATE: case vlm::DT_MONTH: case vlm::DT_TIME: case vlm::DT_MINUTE: case vlm::DT_SECOND:
    case vlm::DT_DATETIME: case vlm::DT_TIMESTAMP: case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP:
    case vlm::DT_DATEHOUR:
      result = parseTemporalText(t.type, text);
      break;
    case vlm::DT_DURATION:
      result = parseDurationText(text);
      break;
    case vlm::DT_SYMBOL:
      return createSymbolConstant(text);
    case vlm::DT_STRING:
      return makeString(text);
    case vlm::DT_BLOB:
      return makeBlob(text);
    case vlm::DT_UUID: case vlm::DT_IP: case vlm::DT_INT128:
      result = parseBinary16Text(t.type, text);
      break;
    case vlm::DT_DECIMAL32: case vlm::DT_DECIMAL64: case vlm::DT_DECIMAL128:
      result = makeDecimalFromText(t.type, t.scale, text);
      break;
    default:
      break;
  }
  if (!result) raiseCannotConvert(source, t);
  return result;
}

}  // namespace pybind_velmora
