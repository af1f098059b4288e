// Compiled values: conversion to and from engine values, type names, nulls and the
// converting store of one compiled value into another.
#include <cmath>

#include "engine/script/compiled_function.h"
#include "engine/util/util.h"

namespace vlm::Falcore {

namespace falcore_value_detail {

// The compiled code of engine scalar types 1..16; -1 for the types kept as COUNTER.
int codeOfType(int type) {
  switch (type) {
    case DT_BOOL: return FalcoreValue::BOOL;
    case DT_CHAR: return FalcoreValue::CHAR;
    case DT_SHORT: return FalcoreValue::SHORT;
    case DT_INT: return FalcoreValue::INT;
    case DT_LONG: return FalcoreValue::LONG;
    case DT_DATE: return FalcoreValue::DATE;
    case DT_TIME: return FalcoreValue::TIME;
    case DT_SECOND: return FalcoreValue::SECOND;
    case DT_TIMESTAMP: return FalcoreValue::TIMESTAMP;
    case DT_FLOAT: return FalcoreValue::FLOAT;
    case DT_DOUBLE: return FalcoreValue::DOUBLE;
    default: return -1;
  }
}

bool is64Bit(int code) { return code == FalcoreValue::LONG || code == FalcoreValue::TIMESTAMP; }
bool isFloating(int code) { return code == FalcoreValue::FLOAT || code == FalcoreValue::DOUBLE; }

// The payload of a scalar code as a signed 64-bit integer (sign-extended).
long long integerOf(const FalcoreValue& v) {
  switch (v.type) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: return v.payload.i8;
    case FalcoreValue::SHORT: return v.payload.i16;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: return v.payload.i64;
    default: return v.payload.i32;
  }
}

// Writes `x` into a target of an integer code, keeping the low bits its width holds.
void storeInteger(FalcoreValue& target, long long x) {
  switch (target.type) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: target.payload.i8 = static_cast<int8_t>(x); break;
    case FalcoreValue::SHORT: target.payload.i16 = static_cast<int16_t>(x); break;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: target.payload.i64 = x; break;
    default: target.payload.i32 = static_cast<int32_t>(x); break;
  }
}

// Truncates `d` toward zero into the integer the conversion goes through (64 bits for
// LONG and TIMESTAMP, else 32 bits); false for NaN and for values outside that range.
bool truncated(double d, bool wide, long long& out) {
  if (std::isnan(d)) return false;
  double t = std::trunc(d);
  if (wide) {
    // [-2^63, 2^63): 2^63 itself is the first double beyond the range.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  } else if (t < -2147483648.0 || t > 2147483647.0) {
    return false;
  }
  out = static_cast<long long>(t);
  return true;
}

// A new engine scalar of a scalar code holding the payload as it is.
ConstantPtr scalarOf(const FalcoreValue& v) {
  switch (v.type) {
    case FalcoreValue::BOOL: return Util::createBool(v.payload.i8);
    case FalcoreValue::CHAR: return Util::createChar(v.payload.i8);
    case FalcoreValue::SHORT: return Util::createShort(v.payload.i16);
    case FalcoreValue::INT: return Util::createInt(v.payload.i32);
    case FalcoreValue::LONG: return Util::createLong(v.payload.i64);
    case FalcoreValue::TIMESTAMP: return Util::createTemporal(DT_TIMESTAMP, v.payload.i64);
    case FalcoreValue::TIME: return Util::createTemporal(DT_TIME, v.payload.i32);
    case FalcoreValue::SECOND: return Util::createTemporal(DT_SECOND, v.payload.i32);
    case FalcoreValue::DATE: return Util::createTemporal(DT_DATE, v.payload.i32);
    case FalcoreValue::FLOAT: return Util::createFloat(v.payload.f32);
    default: return Util::createDouble(v.payload.f64);
  }
}

}  // namespace falcore_value_detail

std::string getTypeName(int code) {
  static const char* const names[] = {"BOOL", "CHAR",   "SHORT", "INT",   "LONG",      "TIME",   "TIMESTAMP",
                                      "SECOND", "DATE", "FLOAT", "DOUBLE", "DECIMAL64", "COUNTER"};
  return code >= 0 && code <= FalcoreValue::COUNTER ? names[code] : "UNKNOWN";
}

void setNull(FalcoreValue& v, bool null) {
  if (!null) {
    v.flags &= ~1u;
    return;
  }
  if (v.type < 0 || v.type > FalcoreValue::COUNTER)
    throw RuntimeException("FalcoreValue::setNull not support type: " + getTypeName(v.type));
  v.flags |= 1u;
  switch (v.type) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: v.payload.i8 = INT8_MIN; break;
    case FalcoreValue::SHORT: v.payload.i16 = INT16_MIN; break;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: v.payload.i64 = INT64_MIN; break;
    case FalcoreValue::FLOAT: v.payload.f32 = FLOAT_NULL; break;
    case FalcoreValue::DOUBLE: v.payload.f64 = DOUBLE_NULL; break;
    case FalcoreValue::DECIMAL64:
    case FalcoreValue::COUNTER:
      if (v.payload.object) v.payload.object->setNull();
      break;
    default: v.payload.i32 = INT32_MIN; break;
  }
}

void assignValue(FalcoreValue& target, const FalcoreValue& source, const std::string& attribute,
                 const std::string& className) {
  if (target.type == source.type) {
    target = source;
    return;
  }
  if (target.type > FalcoreValue::DOUBLE || target.type < 0)
    throw RuntimeException("JIT: Data type does not match when assign value to attribute '" + attribute +
                           "' in class '" + className + "'.");
  if (source.type > FalcoreValue::DOUBLE || source.type < 0) throw RuntimeException("JIT internal error");
  // The target keeps its code and takes the source's null state: a null stays null
  // whatever the payload converts to.
  if (source.isNull()) {
    setNull(target, true);
    return;
  }
  target.flags &= ~1u;
  if (target.type == FalcoreValue::DOUBLE) {
    target.payload.f64 = source.type == FalcoreValue::FLOAT ? source.payload.f32
                         : source.type == FalcoreValue::DOUBLE
                             ? source.payload.f64
                             : static_cast<double>(falcore_value_detail::integerOf(source));
    return;
  }
  if (target.type == FalcoreValue::FLOAT) {
    target.payload.f32 = source.type == FalcoreValue::DOUBLE ? static_cast<float>(source.payload.f64)
                         : source.type == FalcoreValue::FLOAT
                             ? source.payload.f32
                             : static_cast<float>(falcore_value_detail::integerOf(source));
    return;
  }
  if (!falcore_value_detail::isFloating(source.type)) {
    falcore_value_detail::storeInteger(target, falcore_value_detail::integerOf(source));
    return;
  }
  double d = source.type == FalcoreValue::FLOAT ? source.payload.f32 : source.payload.f64;
  long long x;
  // NaN, or a value no integer of the conversion holds, has no integer: the target is null.
  if (!falcore_value_detail::truncated(d, falcore_value_detail::is64Bit(target.type), x)) {
    setNull(target, true);
    return;
  }
  falcore_value_detail::storeInteger(target, x);
}

FalcoreValue toFalcoreValue(const ConstantPtr& value) {
  FalcoreValue out;
  // The compiled value shares the engine value: no engine function may reuse it as a
  // result buffer while compiled code holds it.
  value->setTemporary(false);
  int code = value->isScalar() ? falcore_value_detail::codeOfType(value->getType()) : -1;
  if (code < 0) {
    out.type = FalcoreValue::COUNTER;
    out.payload.object = value.get();
    return out;
  }
  out.type = code;
  if (value->isNull()) {
    setNull(out, true);
    return out;
  }
  switch (code) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: out.payload.i8 = static_cast<int8_t>(value->getChar()); break;
    case FalcoreValue::SHORT: out.payload.i16 = value->getShort(); break;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: out.payload.i64 = value->getLong(); break;
    case FalcoreValue::FLOAT: out.payload.f32 = value->getFloat(); break;
    case FalcoreValue::DOUBLE: out.payload.f64 = value->getDouble(); break;
    default: out.payload.i32 = value->getInt(); break;
  }
  return out;
}

void readFalcoreValue(const FalcoreValue& v, ConstantPtr& slot) {
  static const int types[] = {DT_BOOL, DT_CHAR, DT_SHORT, DT_INT, DT_LONG, DT_TIME, DT_TIMESTAMP, DT_SECOND, DT_DATE, DT_FLOAT, DT_DOUBLE};
  if (v.type < 0 || v.type > FalcoreValue::DOUBLE || !slot || slot->refCount() != 1 || slot->isStatic() ||
      !slot->isScalar() || slot->getType() != types[v.type]) {
    slot = fromFalcoreValue(v);
    return;
  }
  Constant& scalar = *slot;
  if (v.isNull() || (v.type == FalcoreValue::DOUBLE && std::isnan(v.payload.f64)) ||
      (v.type == FalcoreValue::FLOAT && std::isnan(v.payload.f32))) {
    scalar.setNull();
    return;
  }
  switch (v.type) {
    case FalcoreValue::BOOL: scalar.setBool(v.payload.i8 == INT8_MIN ? CHAR_NULL : v.payload.i8 != 0); break;
    case FalcoreValue::CHAR: scalar.setChar(v.payload.i8); break;
    case FalcoreValue::SHORT: scalar.setShort(v.payload.i16); break;
    case FalcoreValue::LONG:
    case FalcoreValue::TIMESTAMP: scalar.setLong(v.payload.i64); break;
    case FalcoreValue::FLOAT: scalar.setFloat(v.payload.f32); break;
    case FalcoreValue::DOUBLE: scalar.setDouble(v.payload.f64); break;
    default: scalar.setInt(v.payload.i32); break;
  }
}

ConstantPtr fromFalcoreValue(const FalcoreValue& v) {
  if (v.type == FalcoreValue::COUNTER || v.type == FalcoreValue::DECIMAL64) {
    if (!v.payload.object) return Util::nullConstant();
    return ConstantPtr(v.payload.object);
  }
  if (v.type < 0 || v.type > FalcoreValue::DOUBLE)
    throw RuntimeException("A compiled value has the unknown type code " + std::to_string(v.type) + ".");
  // The null flag and a NaN (null everywhere in the engine) read as null: the scalar
  // made from the code's null payload. So does the BOOL null byte, the "no indicator"
  // marker compiled callers pass with the flag clear, as every BOOL made from it is.
  if (v.isNull() || (v.type == FalcoreValue::DOUBLE && std::isnan(v.payload.f64)) ||
      (v.type == FalcoreValue::FLOAT && std::isnan(v.payload.f32))) {
    FalcoreValue null = v;
    setNull(null, true);
    return falcore_value_detail::scalarOf(null);
  }
  return falcore_value_detail::scalarOf(v);
}

}  // namespace vlm::Falcore
