// The constant factory: the free functions through which the conversions make
// engine scalars, decimal scalars at a scale, null constants of a type descriptor,
// symbol constants and casts. Refusals that the caller may recover from come back as
// empty pointers; hard failures are DataErrors.
#pragma once

#include <string_view>

#include "convert/type_descriptor.h"
#include "engine/values/constant.h"

namespace pybind_velmora {

using vlm::ConstantPtr;

// The engine's shared void constants.
ConstantPtr voidConstant();
ConstantPtr defaultConstant();
ConstantPtr nullConstant();

// ---- scalars by class -------------------------------------------------------------
ConstantPtr makeBool(int value);   // the low byte
ConstantPtr makeChar(int value);   // the low byte
ConstantPtr makeShort(int value);  // the low 16 bits
ConstantPtr makeInt(int value);
ConstantPtr makeLong(long long value);
ConstantPtr makeFloat(float value);    // stored unchanged (NaN stays NaN)
ConstantPtr makeDouble(double value);  // NaN and infinities become the DOUBLE null
ConstantPtr makeString(std::string_view bytes);
ConstantPtr makeBlob(std::string_view bytes);
// A temporal scalar of `type` holding its raw integer (32-bit types take the low bits).
ConstantPtr makeTemporal(int type, long long value);

// ---- decimals ------------------------------------------------------------------------
// A decimal of `type` (DECIMAL32, DECIMAL64, DECIMAL128) at `scale` (none as 0) from a
// floating value, rounded half away from zero from its shortest text; NaN and the
// infinities give the null. Empty when the value does not fit.
ConstantPtr makeDecimalFromDouble(int type, int scale, double value);
ConstantPtr makeDecimalFromFloat(int type, int scale, float value);
// From decimal text; a scale of none takes the number of characters after the first
// '.'. Empty when the text is not a decimal or the value does not fit.
ConstantPtr makeDecimalFromText(int type, int scale, std::string_view text);
// From an integer: with `raw` the value is already unscaled (the width's smallest
// value is the null); otherwise it is a whole number multiplied by 10^scale. Empty
// when the result does not fit the width.
ConstantPtr makeDecimalValue(int type, int scale, vlm::int128 value, bool raw);

// ---- scalars by source width: the type the descriptor names, when that type holds a
// value of the width unchanged; empty otherwise ------------------------------------
ConstantPtr makeScalarFromInt8(const TypeDescriptor& t, int value);         // BOOL, CHAR
ConstantPtr makeScalarFromInt16(const TypeDescriptor& t, int value);        // SHORT
ConstantPtr makeScalarFromInt32(const TypeDescriptor& t, int value, bool raw);        // INT, 32-bit temporals, DECIMAL32
ConstantPtr makeScalarFromInt64(const TypeDescriptor& t, long long value, bool raw);  // LONG, 64-bit temporals, DECIMAL64
ConstantPtr makeScalarFromFloat(const TypeDescriptor& t, float value, bool decimal);   // FLOAT (+ decimals)
ConstantPtr makeScalarFromDouble(const TypeDescriptor& t, double value, bool decimal);  // DOUBLE (+ decimals)

// The null scalar of a type; no type and VOID give a new null void. DataError
// "Cannot create a null Constant with data type <name>." when the engine has none.
ConstantPtr createNullConstant(const TypeDescriptor& t);
// The type of an engine value, with its scale for the decimal types.
TypeDescriptor typeOfValue(const ConstantPtr& value);
// A SYMBOL scalar holding `text`.
ConstantPtr createSymbolConstant(std::string_view text);

// `value` as type `t`: the value itself when no type is named or when its type and
// scale already match; otherwise the engine's cast (whose errors pass unchanged).
ConstantPtr castConstant(const ConstantPtr& value, const TypeDescriptor& t);

}  // namespace pybind_velmora
