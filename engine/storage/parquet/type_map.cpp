/*
 * Decides which engine types can be stored in Parquet and how one column of each is described
 * there. isStorableType is the gate, and leafElement then builds the schema node for a scalar type
 * or for the element type of an array. The node pairs a physical type with annotations that tell
 * other readers what the numbers mean. physicalWidth gives the byte size of a physical value.
 */
#include "engine/storage/parquet/type_map.h"

#include "engine/types/data_type.h"

namespace vlm::parquet {

namespace type_map_detail {

// Lists the same types as the switch in leafElement; a type added here needs a case there, or its
// node keeps default settings.
bool isStorableScalar(int type) {
  switch (type) {
    case DT_BOOL: case DT_CHAR: case DT_SHORT: case DT_INT: case DT_LONG:
    case DT_DATE: case DT_MONTH: case DT_TIME: case DT_MINUTE: case DT_SECOND: case DT_DATETIME:
    case DT_TIMESTAMP: case DT_NANOTIME: case DT_NANOTIMESTAMP: case DT_DATEHOUR:
    case DT_FLOAT: case DT_DOUBLE: case DT_SYMBOL: case DT_STRING: case DT_BLOB:
    case DT_UUID: case DT_IP: case DT_INT128: case DT_COMPLEX: case DT_POINT:
    case DT_DECIMAL32: case DT_DECIMAL64: case DT_DECIMAL128: return true;
    default: return false;
  }
}

LogicalType integer(int bits) {
  LogicalType t;
  t.kind = LogicalType::Kind::Integer;
  t.bitWidth = static_cast<int8_t>(bits);
  return t;
}

LogicalType temporal(LogicalType::Kind kind, TimeUnit unit) {
  LogicalType t;
  t.kind = kind;
  t.unit = unit;
  // Marks the values as wall-clock times without a time zone.
  t.adjustedToUtc = false;
  return t;
}

void decimal(SchemaElement& e, int precision, int scale) {
  // Precision and scale are written twice, for readers of the older converted type and of the
  // logical type, and the two must agree.
  e.convertedType = ConvertedType::Decimal;
  e.precision = precision;
  e.scale = scale;
  e.logicalType.kind = LogicalType::Kind::Decimal;
  e.logicalType.precision = precision;
  e.logicalType.scale = scale;
}

}  // namespace type_map_detail

using namespace type_map_detail;

bool isStorableType(int type) {
  if (!isArrayType(type)) return isStorableScalar(type);
  int element = elementType(type);
  // Array elements need a fixed width. SYMBOL is excluded by name, since its vectors hold integer
  // ids.
  return isStorableScalar(element) && getTypeWidth(element) > 0 && element != DT_SYMBOL;
}

SchemaElement leafElement(int type, int scale) {
  SchemaElement e;
  // Optional lets any row be null.
  e.repetition = Repetition::Optional;
  switch (type) {
    case DT_BOOL: e.type = PhysicalType::Boolean; break;
    case DT_CHAR:
    case DT_SHORT:
    case DT_INT: {
      // Parquet has no integer narrower than 32 bits, so CHAR and SHORT are stored widened and the
      // annotation keeps their width.
      int bits = type == DT_CHAR ? 8 : type == DT_SHORT ? 16 : 32;
      e.type = PhysicalType::Int32;
      e.logicalType = integer(bits);
      e.convertedType = bits == 8 ? ConvertedType::Int8 : bits == 16 ? ConvertedType::Int16 : ConvertedType::Int32;
      break;
    }
    case DT_LONG: e.type = PhysicalType::Int64; break;
    case DT_DATE:
      e.type = PhysicalType::Int32;
      e.logicalType.kind = LogicalType::Kind::Date;
      e.convertedType = ConvertedType::Date;
      break;
    case DT_MONTH:
    case DT_MINUTE:
    case DT_SECOND:
    case DT_DATETIME:
    // Parquet has no annotation for these units, so other readers see plain integers.
    case DT_DATEHOUR: e.type = PhysicalType::Int32; break;
    case DT_TIME:
      e.type = PhysicalType::Int32;
      // Parquet keeps milliseconds of a day in 32 bits, but nanoseconds need 64.
      e.logicalType = temporal(LogicalType::Kind::Time, TimeUnit::Millis);
      break;
    case DT_NANOTIME:
      e.type = PhysicalType::Int64;
      e.logicalType = temporal(LogicalType::Kind::Time, TimeUnit::Nanos);
      break;
    case DT_TIMESTAMP:
      e.type = PhysicalType::Int64;
      e.logicalType = temporal(LogicalType::Kind::Timestamp, TimeUnit::Millis);
      break;
    case DT_NANOTIMESTAMP:
      e.type = PhysicalType::Int64;
      e.logicalType = temporal(LogicalType::Kind::Timestamp, TimeUnit::Nanos);
      break;
    case DT_FLOAT: e.type = PhysicalType::Float; break;
    case DT_DOUBLE: e.type = PhysicalType::Double; break;
    case DT_SYMBOL:
    case DT_STRING:
      e.type = PhysicalType::ByteArray;
      e.logicalType.kind = LogicalType::Kind::String;
      e.convertedType = ConvertedType::Utf8;
      break;
    // Not marked as text, since the bytes need not be UTF-8.
    case DT_BLOB: e.type = PhysicalType::ByteArray; break;
    case DT_UUID:
      e.type = PhysicalType::FixedLenByteArray;
      e.typeLength = 16;
      e.logicalType.kind = LogicalType::Kind::Uuid;
      break;
    case DT_IP:
    case DT_INT128:
    case DT_COMPLEX:
    case DT_POINT:
      e.type = PhysicalType::FixedLenByteArray;
      e.typeLength = 16;
      break;
    case DT_DECIMAL32:
      e.type = PhysicalType::Int32;
      // Nine digits is the most that always fits 32 bits: 999,999,999 is below 2,147,483,647. By
      // the same rule 64 bits take 18 digits and 16 bytes take 38.
      decimal(e, 9, scale);
      break;
    case DT_DECIMAL64:
      e.type = PhysicalType::Int64;
      decimal(e, 18, scale);
      break;
    case DT_DECIMAL128:
      e.type = PhysicalType::FixedLenByteArray;
      e.typeLength = 16;
      decimal(e, 38, scale);
      break;
    default: break;
  }
  return e;
}

// Returns 0 for booleans, which are packed as bits, and for byte arrays, whose length varies. A
// fixed-length type returns typeLength unchecked.
int physicalWidth(PhysicalType type, int typeLength) {
  switch (type) {
    case PhysicalType::Int32:
    case PhysicalType::Float: return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double: return 8;
    case PhysicalType::Int96: return 12;
    case PhysicalType::FixedLenByteArray: return typeLength;
    default: return 0;
  }
}

}  // namespace vlm::parquet
