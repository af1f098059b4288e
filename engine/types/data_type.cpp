/*
 * Answers questions about type codes from one table in which a row's position is its code, so rows
 * must keep the order of DATA_TYPE. Array codes have no row: category and name handle them through
 * the offset of 64, while symbol and width treat them as unknown. Name lookup searches the same
 * table in reverse, and the packing pair uses the category to decide whether a scale travels with
 * the code.
 */
#include "engine/types/data_type.h"

#include <algorithm>
#include <cctype>

namespace vlm {

namespace {

// Symbols are not unique (FLOAT and FUNCTIONDEF share 'f'), so a symbol alone cannot be mapped
// back to a type.
struct TypeInfo {
  const char* name;
  DATA_CATEGORY category;
  char symbol;
  int width;
};

// Indexed by type code.
const TypeInfo kTypes[] = {
    {"VOID", NOTHING, 'v', 0},            // 0
    {"BOOL", LOGICAL, 'b', 1},            // 1
    {"CHAR", INTEGRAL, 'c', 1},           // 2
    {"SHORT", INTEGRAL, 'h', 2},          // 3
    {"INT", INTEGRAL, 'i', 4},            // 4
    {"LONG", INTEGRAL, 'l', 8},           // 5
    {"DATE", TEMPORAL, 'd', 4},           // 6
    {"MONTH", TEMPORAL, 'M', 4},          // 7
    {"TIME", TEMPORAL, 't', 4},           // 8
    {"MINUTE", TEMPORAL, 'm', 4},         // 9
    {"SECOND", TEMPORAL, 's', 4},         // 10
    {"DATETIME", TEMPORAL, 'D', 4},       // 11
    {"TIMESTAMP", TEMPORAL, 'T', 8},      // 12
    {"NANOTIME", TEMPORAL, 'n', 8},       // 13
    {"NANOTIMESTAMP", TEMPORAL, 'N', 8},  // 14
    {"FLOAT", FLOATING, 'f', 4},          // 15
    {"DOUBLE", FLOATING, 'F', 8},         // 16
    {"SYMBOL", LITERAL, 'S', 4},          // 17
    {"STRING", LITERAL, 'W', 0},          // 18
    {"UUID", BINARY, 'U', 16},            // 19
    {"FUNCTIONDEF", SYSTEM, 'f', 0},      // 20
    {"HANDLE", SYSTEM, 'H', 0},           // 21
    {"CODE", SYSTEM, 'C', 0},             // 22
    {"DATASOURCE", SYSTEM, 'S', 0},       // 23
    {"RESOURCE", SYSTEM, 'R', 0},         // 24
    {"ANY", MIXED, 'A', 0},               // 25
    {"COMPRESS", INTEGRAL, 'Z', 1},       // 26
    {"DICTIONARY", SYSTEM, 'X', 0},       // 27
    {"DATEHOUR", TEMPORAL, 'H', 4},       // 28
    {"DATEMINUTE", TEMPORAL, 'm', 4},     // 29
    {"IPADDR", BINARY, 'P', 16},          // 30
    {"INT128", BINARY, 'I', 16},          // 31
    {"BLOB", LITERAL, 'B', 0},            // 32
    {"DECIMAL", DENARY, 'E', 0},          // 33
    {"COMPLEX", BINARY, 'C', 16},         // 34
    {"POINT", BINARY, 'P', 16},           // 35
    {"DURATION", SYSTEM, 'u', 8},         // 36
    {"DECIMAL32", DENARY, 'E', 4},        // 37
    {"DECIMAL64", DENARY, 'E', 8},        // 38
    {"DECIMAL128", DENARY, 'E', 16},      // 39
    {"OBJECT", SYSTEM, 'O', 0},           // 40
};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// Guards each index into kTypes; codes 41 to 63, between the last row and the arrays, fail here.
bool knownType(int t) { return t >= 0 && t < kTypeCount; }

}  // namespace

DATA_CATEGORY getCategoryOf(int type) {
  // Tested first, so a code from 64 to 127 is ARRAY even when its element code has no row.
  if (isArrayType(type)) return ARRAY;
  return knownType(type) ? kTypes[type].category : NOTHING;
}

std::string getDataTypeName(int type) {
  // 68 gives "INT[]"; 120 has element code 56, which has no row, so it falls through to the
  // unknown text.
  if (isArrayType(type) && knownType(type - DT_ARRAY_BASE)) return std::string(kTypes[type - DT_ARRAY_BASE].name) + "[]";
  if (knownType(type)) return kTypes[type].name;
  return "Unknown data type " + std::to_string(type);
}

std::optional<int> findDataTypeCode(const std::string& name) {
  std::string up(name);
  // Taking unsigned char matters: std::toupper is undefined for negative values other than EOF.
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  // Strips one "[]" and looks up the rest: "int[]" finds 4 and returns 68. "INT[][]" fails because
  // its inner result is already an array, and a bare "[]" is too short to be stripped.
  if (up.size() > 2 && up.compare(up.size() - 2, 2, "[]") == 0) {
    std::optional<int> t = findDataTypeCode(up.substr(0, up.size() - 2));
    if (!t || *t == DT_OBJECT || isArrayType(*t)) return std::nullopt;
    return *t + DT_ARRAY_BASE;
  }
  // Aliases the table lacks: its own name for DT_IP is "IPADDR", and INDEX is an int.
  if (up == "IP") return DT_IP;
  if (up == "INDEX") return DT_INT;
  for (int t = 0; t < kTypeCount; ++t)
    if (up == kTypes[t].name) return t;
  return std::nullopt;
}

int getDataTypeCode(const std::string& name) { return findDataTypeCode(name).value_or(DT_OBJECT); }

std::string getDataFormName(int form) {
  static const char* names[] = {"SCALAR", "VECTOR", "PAIR", "MATRIX", "SET", "DICTIONARY", "TABLE", "CHART", "CHUNK", "SYSOBJ", "TENSOR"};
  // The bound is written by hand and must change together with the list of names.
  if (form >= 0 && form < 11) return names[form];
  return "Unknown data form " + std::to_string(form);
}

std::string getCategoryName(int category) {
  static const char* names[] = {"NOTHING", "LOGICAL", "INTEGRAL", "FLOATING", "TEMPORAL", "LITERAL",
                                "SYSTEM", "MIXED", "BINARY", "COMPLEX", "ARRAY", "DENARY"};
  if (category >= 0 && category < 12) return names[category];
  return "UNKNOWN";
}

char getDataTypeSymbol(int type) { return knownType(type) ? kTypes[type].symbol : '?'; }

int getTypeWidth(int type) { return knownType(type) ? kTypes[type].width : 0; }

int packTypeAndScale(int type, int scale) {
  // The element type is tested so that decimal arrays pack a scale too; their own category would
  // be ARRAY.
  if (getCategoryOf(elementType(type)) == DENARY) {
    // A missing scale packs as 0, so unpacking cannot tell it from an explicit 0. For DECIMAL64
    // (38) with scale 4 the result is 0x80040026; the 15-bit mask keeps the scale out of the top
    // bit, which marks a packed value.
    unsigned s = scale == DECIMAL_SCALE_NONE ? 0u : static_cast<unsigned>(scale);
    return static_cast<int>(0x80000000u | ((s & 0x7FFFu) << 16) | (static_cast<unsigned>(type) & 0xFFFFu));
  }
  return type;
}

void unpackTypeAndScale(int packed, int& type, int& scale) {
  // The top bit makes packed values negative, so a non-negative input is a plain code; a plain
  // decimal code gets scale 0.
  if (packed >= 0) {
    type = packed;
    scale = getCategoryOf(elementType(type)) == DENARY ? 0 : DECIMAL_SCALE_NONE;
    return;
  }
  int t = packed & 0xFFFF;
  if (getCategoryOf(elementType(t)) == DENARY) {
    type = t;
    // The mask also removes the sign bits that the right shift of a negative value brings in.
    scale = (packed >> 16) & 0x7FFF;
  } else {
    // A negative value whose low 16 bits name no decimal type yields DT_VOID.
    type = DT_VOID;
    scale = DECIMAL_SCALE_NONE;
  }
}

}  // namespace vlm
