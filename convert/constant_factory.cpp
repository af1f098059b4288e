/*
 * Builds engine scalars on top of the vlm::Util creators and reports refusals in two ways: an
 * empty pointer where a caller may try something else, an exception where it may not. Decimals
 * take one of two paths. Floating values are first written as text and parsed like decimal text,
 * while integers are scaled in 128 bits and range-checked; both paths end in decimalOfWidth. The
 * makers by source width answer only for the types of their width, so that a caller can run
 * through them in turn. castConstant leaves the actual cast to the engine.
 */
#include "convert/constant_factory.h"

#include <climits>
#include <cmath>
#include <string>

#include "engine/ops/operator_imp.h"
#include "engine/types/text_format.h"
#include "convert/type_descriptor.h"
#include "engine/util/util.h"
#include "module/exceptions.h"

namespace pybind_velmora {

namespace constant_factory_detail {

// The number of characters after the first '.' (0 without one): the scale a decimal
// text gets when the caller names none.
int countFractionDigits(std::string_view text) {
  // Trailing zeros count, so "1.250" gives 5 - 1 - 1 = 3, and "7." gives 0.
  size_t dot = text.find('.');
  return dot == std::string_view::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

// Whether `value` is a usable unscaled value of the decimal width of `type`: inside the
// width and not its smallest value, which is the null.
bool fitsDecimalWidth(int type, vlm::int128 value) {
  // For DECIMAL32, -2147483647 passes and -2147483648 does not. The 128-bit case needs no bounds,
  // since the argument already has that width; only the null has to be kept out.
  switch (type) {
    case vlm::DT_DECIMAL32: return value > INT_MIN && value <= INT_MAX;
    case vlm::DT_DECIMAL64: return value > LLONG_MIN && value <= LLONG_MAX;
    default: return value != vlm::DECIMAL128_NULL;
  }
}

// The casts drop high bits silently, so the value must already fit the width. decimalFromText gets
// it from a parser of that width, and makeDecimalValue calls fitsDecimalWidth first.
ConstantPtr decimalOfWidth(int type, int scale, vlm::int128 unscaled) {
  switch (type) {
    case vlm::DT_DECIMAL32: return vlm::Util::createDecimal32(static_cast<int>(unscaled), scale);
    case vlm::DT_DECIMAL64: return vlm::Util::createDecimal64(static_cast<long long>(unscaled), scale);
    default: return vlm::Util::createDecimal128(unscaled, scale);
  }
}

// `scale` must be a real scale here, never SCALE_NONE: callers pass engineScale() or a counted
// number of digits. Each width has its own parser writing to a native variable, which is then
// widened so that one return serves all three. A failed parse gives an empty pointer.
ConstantPtr decimalFromText(int type, int scale, std::string_view text) {
  vlm::int128 unscaled = 0;
  bool ok = false;
  if (type == vlm::DT_DECIMAL32) {
    int v = 0;
    ok = vlm::text::parseDecimal32(text, scale, v);
    unscaled = v;
  } else if (type == vlm::DT_DECIMAL64) {
    long long v = 0;
    ok = vlm::text::parseDecimal64(text, scale, v);
    unscaled = v;
  } else {
    ok = vlm::text::parseDecimal128(text, scale, unscaled);
  }
  return ok ? decimalOfWidth(type, scale, unscaled) : ConstantPtr();
}

bool isDecimalCode(int type) {
  return type == vlm::DT_DECIMAL32 || type == vlm::DT_DECIMAL64 || type == vlm::DT_DECIMAL128;
}

// Picks the temporal types that makeScalarFromInt32 accepts; is64BitTemporal does the same for
// makeScalarFromInt64. A type must be in just one of the two, or a value would be taken at the
// wrong width.
bool is32BitTemporal(int type) {
  switch (type) {
    case vlm::DT_DATE: case vlm::DT_MONTH: case vlm::DT_TIME: case vlm::DT_MINUTE: case vlm::DT_SECOND:
    case vlm::DT_DATETIME: case vlm::DT_DATEHOUR:
      return true;
    default:
      return false;
  }
}

bool is64BitTemporal(int type) {
  return type == vlm::DT_TIMESTAMP || type == vlm::DT_NANOTIME || type == vlm::DT_NANOTIMESTAMP;
}

}  // namespace constant_factory_detail

ConstantPtr voidConstant() { return vlm::Util::voidConstant(); }
ConstantPtr defaultConstant() { return vlm::Util::defaultConstant(); }
ConstantPtr nullConstant() { return vlm::Util::nullConstant(); }

ConstantPtr makeBool(int value) { return vlm::Util::createBool(static_cast<char>(value)); }
ConstantPtr makeChar(int value) { return vlm::Util::createChar(static_cast<char>(value)); }
ConstantPtr makeShort(int value) { return vlm::Util::createShort(static_cast<short>(value)); }
ConstantPtr makeInt(int value) { return vlm::Util::createInt(value); }
ConstantPtr makeLong(long long value) { return vlm::Util::createLong(value); }
ConstantPtr makeFloat(float value) { return vlm::Util::createFloat(value); }
ConstantPtr makeDouble(double value) {
  return vlm::Util::createDouble(std::isfinite(value) ? value : vlm::DOUBLE_NULL);
}
ConstantPtr makeString(std::string_view bytes) { return vlm::Util::createString(std::string(bytes)); }
ConstantPtr makeBlob(std::string_view bytes) { return vlm::Util::createBlob(std::string(bytes)); }
ConstantPtr makeTemporal(int type, long long value) {
  ConstantPtr result = vlm::Util::createTemporal(type, value);
  // Raised as a Python TypeError, whereas createNullConstant and createSymbolConstant throw
  // BindDataException.
  if (!result) throw pybind11::type_error(dataTypeName(type) + " is not a temporal type.");
  return result;
}

ConstantPtr makeDecimalFromDouble(int type, int scale, double value) {
  TypeDescriptor t(type, scale);
  // The scale is checked before the value is looked at, so NaN does not bypass the check.
  checkDecimalScale(t);
  if (!std::isfinite(value)) return createNullConstant(t);
  return constant_factory_detail::decimalFromText(type, t.engineScale(), vlm::text::formatDouble(value));
}

ConstantPtr makeDecimalFromFloat(int type, int scale, float value) {
  TypeDescriptor t(type, scale);
  checkDecimalScale(t);
  if (!std::isfinite(value)) return createNullConstant(t);
  // The float is formatted as a float and not widened first. Widened, 0.1f reads 0.10000000149...,
  // which at scale 10 would give the unscaled value 1000000015 instead of 1000000000.
  return constant_factory_detail::decimalFromText(type, t.engineScale(), vlm::text::formatFloat(value));
}

ConstantPtr makeDecimalFromText(int type, int scale, std::string_view text) {
  // The scale is settled first because the limit below must also hold for a counted one. Text with
  // more fraction digits than the type allows then comes back empty, which parseScalarText reports
  // as "Cannot convert", and does not reach checkDecimalScale.
  if (scale == SCALE_NONE) scale = constant_factory_detail::countFractionDigits(text);
  if (scale > vlm::maxDecimalScale(type)) return ConstantPtr();
  checkDecimalScale(TypeDescriptor(type, scale));
  return constant_factory_detail::decimalFromText(type, scale, text);
}

ConstantPtr makeDecimalValue(int type, int scale, vlm::int128 value, bool raw) {
  TypeDescriptor t(type, scale);
  checkDecimalScale(t);
  if (raw) {
    // This must come before fitsDecimalWidth, which refuses the smallest value of the width. The
    // test depends on the type: INT_MIN is the null of a DECIMAL32 but an ordinary unscaled value
    // of a DECIMAL64.
    bool isNull = (type == vlm::DT_DECIMAL32 && value == INT_MIN) ||
                  (type == vlm::DT_DECIMAL64 && value == LLONG_MIN) || value == vlm::DECIMAL128_NULL;
    if (isNull) return createNullConstant(t);
    if (!constant_factory_detail::fitsDecimalWidth(type, value)) return ConstantPtr();
    return constant_factory_detail::decimalOfWidth(type, t.engineScale(), value);
  }
  vlm::int128 unscaled = 0;
  // Overflow is tested first because `unscaled` holds a wrapped product after one. For DECIMAL32
  // at scale 2, 21474836 becomes 2147483600 and fits, while 21474837 becomes 2147483700 and is
  // refused. A whole number that lands on the null pattern is refused too, not turned into a null.
  if (__builtin_mul_overflow(value, vlm::text::powerOfTen128(t.engineScale()), &unscaled) ||
      !constant_factory_detail::fitsDecimalWidth(type, unscaled))
    return ConstantPtr();
  return constant_factory_detail::decimalOfWidth(type, t.engineScale(), unscaled);
}

// An empty result tells convertCheckedInteger to go on to the next width.
ConstantPtr makeScalarFromInt8(const TypeDescriptor& t, int value) {
  if (t.type == vlm::DT_BOOL) return makeBool(value);
  if (t.type == vlm::DT_CHAR) return makeChar(value);
  return ConstantPtr();
}

ConstantPtr makeScalarFromInt16(const TypeDescriptor& t, int value) {
  return t.type == vlm::DT_SHORT ? makeShort(value) : ConstantPtr();
}

ConstantPtr makeScalarFromInt32(const TypeDescriptor& t, int value, bool raw) {
  if (t.type == vlm::DT_INT) return makeInt(value);
  if (constant_factory_detail::is32BitTemporal(t.type)) return makeTemporal(t.type, value);
  // Empty can also mean that the scaled value did not fit. An Int32 source of 21474837 for
  // DECIMAL32(2) finds no other maker, then fails the Int16 range check in convertCheckedInteger
  // and is reported as out of range.
  if (t.type == vlm::DT_DECIMAL32) return makeDecimalValue(t.type, t.scale, value, raw);
  return ConstantPtr();
}

ConstantPtr makeScalarFromInt64(const TypeDescriptor& t, long long value, bool raw) {
  if (t.type == vlm::DT_LONG) return makeLong(value);
  if (constant_factory_detail::is64BitTemporal(t.type)) return makeTemporal(t.type, value);
  if (t.type == vlm::DT_DECIMAL64) return makeDecimalValue(t.type, t.scale, value, raw);
  return ConstantPtr();
}

ConstantPtr makeScalarFromFloat(const TypeDescriptor& t, float value, bool decimal) {
  if (t.type == vlm::DT_FLOAT) return makeFloat(value);
  if (decimal && constant_factory_detail::isDecimalCode(t.type)) return makeDecimalFromFloat(t.type, t.scale, value);
  return ConstantPtr();
}

ConstantPtr makeScalarFromDouble(const TypeDescriptor& t, double value, bool decimal) {
  if (t.type == vlm::DT_DOUBLE) return makeDouble(value);
  // convertCheckedInteger passes `decimal` as false, so an integer is not turned into a decimal by
  // way of a double, which could round it.
  if (decimal && constant_factory_detail::isDecimalCode(t.type)) return makeDecimalFromDouble(t.type, t.scale, value);
  return ConstantPtr();
}

ConstantPtr createNullConstant(const TypeDescriptor& t) {
  if (t.type == TYPE_UNKNOWN || t.type == vlm::DT_VOID) return vlm::Util::createNullConstant(vlm::DT_VOID);
  checkDecimalScale(t);
  ConstantPtr result = vlm::Util::createNullConstant(t.type, t.engineScale());
  if (!result) throw BindDataException("Cannot create a null Constant with data type " + dataTypeName(t) + ".");
  return result;
}

TypeDescriptor typeOfValue(const ConstantPtr& value) {
  int type = value->getType();
  // The extra parameter is read only for types with a scale; for others the descriptor says
  // SCALE_NONE whatever the value reports.
  return TypeDescriptor(type, typeHasScale(type) ? value->getExtraParamForType() : SCALE_NONE);
}

ConstantPtr createSymbolConstant(std::string_view text) {
  ConstantPtr result = vlm::Util::createSymbol(std::string(text));
  if (!result) throw BindDataException("Cannot create a Symbol Constant with val [" + std::string(text) + "].");
  return result;
}

}  // namespace pybind_velmora

namespace pybind_velmora {

// The result may be the very object passed in, so callers must not treat it as a fresh copy.
ConstantPtr castConstant(const ConstantPtr& value, const TypeDescriptor& t) {
  if (t.isUnknown()) return value;
  // The same type is kept as it is; a decimal also keeps its scale when none is named
  // (rather than being rounded to scale 0).
  if (value->getType() == t.type &&
      (!typeHasScale(t.type) || !t.hasScale() || value->getExtraParamForType() == t.scale))
    return value;
  checkDecimalScale(t);
  // The engine takes the target as an INT constant in which type and scale are packed together, so
  // the scale is checked before packing.
  return vlm::OperatorImp::cast(value, makeInt(packedDataTypeValue(t)));
}

}  // namespace pybind_velmora
