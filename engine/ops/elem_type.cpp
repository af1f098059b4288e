/*
 * Sorts type codes by how one element lies in memory, by promotion order and by null value, so
 * that casts and kernels can work on raw blocks. The rest leans on rawKindOf: the kind it returns
 * decides both the bytes per element and the C++ type through which writeNullRaw stores. The
 * functions share no state and need no order of calls.
 */
#include "engine/ops/elem_type.h"

#include <cstring>

#include "engine/ops/raw_dispatch.h"

namespace vlm::ops {

RawKind rawKindOf(int type) noexcept {
  switch (type) {
    case DT_BOOL:
    case DT_CHAR:
      return RawKind::I8;
    case DT_SHORT:
      return RawKind::I16;
    case DT_INT:
    case DT_DATE:
    case DT_MONTH:
    case DT_TIME:
    case DT_MINUTE:
    case DT_SECOND:
    case DT_DATETIME:
    case DT_DATEHOUR:
    case DT_DECIMAL32:
      return RawKind::I32;
    case DT_LONG:
    case DT_TIMESTAMP:
    case DT_NANOTIME:
    case DT_NANOTIMESTAMP:
    case DT_DECIMAL64:
      return RawKind::I64;
    case DT_FLOAT:
      return RawKind::F32;
    case DT_DOUBLE:
      return RawKind::F64;
    case DT_DECIMAL128:
    case DT_UUID:
    case DT_IP:
    case DT_INT128:
      return RawKind::I128;
    case DT_STRING:
    case DT_SYMBOL:
    case DT_BLOB:
      return RawKind::STR;
    // DURATION and ANY end here. Their width is then 0, which makes element assignment write them
    // as values instead of copying raw memory.
    default:
      return RawKind::NONE;
  }
}

int rawWidth(RawKind kind) noexcept {
  switch (kind) {
    case RawKind::I8: return 1;
    case RawKind::I16: return 2;
    case RawKind::I32:
    case RawKind::F32: return 4;
    case RawKind::I64:
    case RawKind::F64: return 8;
    case RawKind::I128: return 16;
    case RawKind::STR: return static_cast<int>(sizeof(std::string_view));
    default: return 0;
  }
}

TypeClass typeClassOf(int type) noexcept {
  if (type == DT_BOOL) return TypeClass::BOOL;
  if (isIntegralType(type)) return TypeClass::INTEGRAL;
  if (isFloatingType(type)) return TypeClass::FLOATING;
  if (isTemporalType(type)) return TypeClass::TEMPORAL;
  if (isDecimalType(type)) return TypeClass::DECIMAL;
  if (isLiteralType(type)) return TypeClass::LITERAL;
  if (isBinary16Type(type)) return TypeClass::BINARY16;
  return TypeClass::OTHER;
}

int numericRank(int type) noexcept {
  switch (type) {
    case DT_BOOL: return 0;
    case DT_CHAR: return 1;
    case DT_SHORT: return 2;
    case DT_INT: return 3;
    case DT_LONG: return 4;
    case DT_FLOAT: return 5;
    case DT_DOUBLE: return 6;
    default: return -1;
  }
}

// A type outside the numeric order ranks -1 and loses to any numeric one; on a tie the first is
// returned. LONG with FLOAT gives FLOAT (4 against 5).
int widerNumeric(int a, int b) noexcept { return numericRank(a) >= numericRank(b) ? a : b; }

int decimalTypeFor(int type) noexcept {
  switch (type) {
    case DT_DECIMAL32:
    case DT_DECIMAL64:
    case DT_DECIMAL128:
      return type;
    case DT_LONG:
      return DT_DECIMAL64;
    // FLOAT, DOUBLE and text would also land here, so callers must rule them out first.
    default:
      return DT_DECIMAL32;
  }
}

// Compares the type codes themselves, so the codes of the decimal types must rise with their
// width.
int widerDecimal(int a, int b) noexcept { return a >= b ? a : b; }

// Both types must have a fixed unit: MONTH has unit 0 and would pass as finer than DATE.
int finerTemporal(int a, int b) noexcept { return temporalUnitNanos(a) <= temporalUnitNanos(b) ? a : b; }

std::string elemTypeName(const ElemType& t) {
  std::string name = getDataTypeName(t.type);
  if (isDecimalType(t.type)) name += "(" + std::to_string(t.scale) + ")";
  return name;
}

// The caller provides rawWidthOf(type) bytes at `out`, aligned for the stored type; when the
// result is false, nothing has been written.
bool writeNullRaw(int type, void* out) noexcept {
  switch (rawKindOf(type)) {
    case RawKind::I8: *static_cast<char*>(out) = CHAR_NULL; return true;
    case RawKind::I16: *static_cast<short*>(out) = SHORT_NULL; return true;
    case RawKind::I32: *static_cast<int*>(out) = INT_NULL; return true;
    case RawKind::I64: *static_cast<long long*>(out) = LONG_NULL; return true;
    case RawKind::F32: *static_cast<float*>(out) = FLOAT_NULL; return true;
    case RawKind::F64: *static_cast<double*>(out) = DOUBLE_NULL; return true;
    case RawKind::I128:
      // DECIMAL128 shares its kind with the 16-byte opaque types but not their null: all zero
      // bytes would be the ordinary decimal 0.
      if (type == DT_DECIMAL128) {
        int128 v = DECIMAL128_NULL;
        std::memcpy(out, &v, 16);
      } else {
        std::memset(out, 0, 16);
      }
      return true;
    case RawKind::STR: *static_cast<std::string_view*>(out) = std::string_view(); return true;
    default: return false;
  }
}

void throwNoRawDispatch(int type) {
  throw RuntimeException("No raw element kernel for type " + getDataTypeName(type));
}

}  // namespace vlm::ops
