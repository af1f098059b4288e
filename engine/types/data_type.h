// Data types, data forms and categories of engine values, with their names and
// null sentinels.
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace vlm {

using INDEX = int;  // element positions and counts; vectors hold at most 2^31-1 elements
using int128 = __int128;
using uint128 = unsigned __int128;

enum DATA_TYPE : int {
  DT_VOID = 0,
  DT_BOOL = 1,
  DT_CHAR = 2,
  DT_SHORT = 3,
  DT_INT = 4,
  DT_LONG = 5,
  DT_DATE = 6,
  DT_MONTH = 7,
  DT_TIME = 8,
  DT_MINUTE = 9,
  DT_SECOND = 10,
  DT_DATETIME = 11,
  DT_TIMESTAMP = 12,
  DT_NANOTIME = 13,
  DT_NANOTIMESTAMP = 14,
  DT_FLOAT = 15,
  DT_DOUBLE = 16,
  DT_SYMBOL = 17,
  DT_STRING = 18,
  DT_UUID = 19,
  DT_FUNCTIONDEF = 20,
  DT_HANDLE = 21,
  DT_CODE = 22,
  DT_DATASOURCE = 23,
  DT_RESOURCE = 24,
  DT_ANY = 25,
  DT_COMPRESS = 26,
  DT_DICTIONARY = 27,
  DT_DATEHOUR = 28,
  DT_DATEMINUTE = 29,
  DT_IP = 30,
  DT_INT128 = 31,
  DT_BLOB = 32,
  DT_DECIMAL = 33,
  DT_COMPLEX = 34,
  DT_POINT = 35,
  DT_DURATION = 36,
  DT_DECIMAL32 = 37,
  DT_DECIMAL64 = 38,
  DT_DECIMAL128 = 39,
  DT_OBJECT = 40,
  DT_ARRAY_BASE = 64,  // an array vector of type t has code t + 64
};

enum DATA_FORM : int {
  DF_SCALAR = 0,
  DF_VECTOR = 1,
  DF_PAIR = 2,
  DF_MATRIX = 3,
  DF_SET = 4,
  DF_DICTIONARY = 5,
  DF_TABLE = 6,
  DF_CHART = 7,
  DF_CHUNK = 8,
  DF_SYSOBJ = 9,
  DF_TENSOR = 10,
};

enum DATA_CATEGORY : int {
  NOTHING = 0,
  LOGICAL = 1,
  INTEGRAL = 2,
  FLOATING = 3,
  TEMPORAL = 4,
  LITERAL = 5,
  SYSTEM = 6,
  MIXED = 7,
  BINARY = 8,
  COMPLEX = 9,
  ARRAY = 10,
  DENARY = 11,
};

// Kinds of script object, reported by Constant::getObjectType.
enum OBJECT_TYPE : int {
  OBJ_CONSTOBJ = 0,
  OBJ_VAR = 1,
  OBJ_SHARED = 2,
  OBJ_COLUMN = 3,
  OBJ_FUNCTION = 4,
  OBJ_EXPRESSION = 5,
  OBJ_TUPLE = 6,
  OBJ_OBJECT = 7,
};

// ---- null sentinels -----------------------------------------------------------
constexpr char CHAR_NULL = CHAR_MIN;                     // also BOOL
constexpr short SHORT_NULL = SHRT_MIN;
constexpr int INT_NULL = INT_MIN;                       // INT, DATE, MONTH, TIME, ..., DECIMAL32
constexpr long long LONG_NULL = LLONG_MIN;               // LONG, TIMESTAMP, ..., DECIMAL64
constexpr float FLOAT_NULL = -FLT_MAX;
constexpr double DOUBLE_NULL = -DBL_MAX;
constexpr int128 INT128_MIN_VALUE = static_cast<int128>(static_cast<uint128>(1) << 127);
constexpr int128 DECIMAL128_NULL = INT128_MIN_VALUE;
constexpr int DECIMAL_SCALE_NONE = INT_MIN;  // "no scale given"

inline constexpr bool isArrayType(int type) { return type >= DT_ARRAY_BASE && type < 128; }
inline constexpr int elementType(int type) { return type >= DT_ARRAY_BASE ? type - DT_ARRAY_BASE : type; }
inline constexpr bool isDecimalType(int type) {
  int t = elementType(type);
  return t == DT_DECIMAL32 || t == DT_DECIMAL64 || t == DT_DECIMAL128;
}
inline constexpr bool isTemporalType(int type) {
  return (type >= DT_DATE && type <= DT_NANOTIMESTAMP) || type == DT_DATEHOUR;
}
inline constexpr int maxDecimalScale(int type) {
  switch (elementType(type)) {
    case DT_DECIMAL32: return 9;
    case DT_DECIMAL64: return 18;
    case DT_DECIMAL128: return 38;
    default: return 0;
  }
}

// Category of a type code (array codes give ARRAY).
DATA_CATEGORY getCategoryOf(int type);
// "INT", "DECIMAL64", "INT[]" ...; unknown codes give "Unknown data type <code>".
std::string getDataTypeName(int type);
// Code of a type name (case-insensitive, "INT[]" gives 68); nothing for a name that
// names no type ("INTT", "OBJECT[]").
std::optional<int> findDataTypeCode(const std::string& name);
// As findDataTypeCode, but a name that names no type gives DT_OBJECT, which script code
// reads as "any object" (a class name, for example).
int getDataTypeCode(const std::string& name);
// "SCALAR", "VECTOR", ...
std::string getDataFormName(int form);
std::string getCategoryName(int category);
// One-character symbol of a type used in typed null literals ("00d" for a null DATE).
char getDataTypeSymbol(int type);
// Width in bytes of one element of a fixed-width type (0 for variable-width types).
int getTypeWidth(int type);

// A type with its scale packed in one 32-bit value, as the cast operator takes it:
// a decimal type packs 0x80000000 | scale << 16 | code; any other type is its code.
int packTypeAndScale(int type, int scale);
void unpackTypeAndScale(int packed, int& type, int& scale);

}  // namespace vlm
