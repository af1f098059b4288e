// Factories and helpers for engine values: the one place where code outside
// engine/values creates scalars, vectors, matrices, sets, dictionaries and tables.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm {

class Util {
 public:
  // ---- type helpers ------------------------------------------------------------------
  static std::string getDataTypeString(int type) { return getDataTypeName(type); }
  static int getDataType(const std::string& name) { return getDataTypeCode(name); }
  // The code of a type name; nothing when the name names no type.
  static std::optional<int> findDataType(const std::string& name) { return findDataTypeCode(name); }
  static std::string getDataFormString(int form) { return getDataFormName(form); }
  static DATA_CATEGORY getCategory(int type) { return getCategoryOf(type); }
  static char getDataTypeSymbol(int type) { return vlm::getDataTypeSymbol(type); }
  // Whether `name` can be a variable name: a letter first, then letters, digits, '_'.
  static bool isVariableCandidate(const std::string& name);

  // ---- scalars -----------------------------------------------------------------------
  // A new scalar of `type` (value 0 / empty / zero bytes); decimal types take `scale`.
  static ConstantPtr createConstant(int type, int scale = 0);
  // A new null scalar of `type`; DT_VOID gives a new null void.
  static ConstantPtr createNullConstant(int type, int scale = 0);
  // The null that stands for a missing element of `type`: the null scalar of the type,
  // or the untyped null for types without scalars (ANY, array types, functions,
  // code). Never empty, unlike createNullConstant.
  static ConstantPtr createNullValue(int type, int scale = 0);
  static ConstantPtr createBool(char v);
  static ConstantPtr createChar(char v);
  static ConstantPtr createShort(short v);
  static ConstantPtr createInt(int v);
  static ConstantPtr createLong(long long v);
  static ConstantPtr createFloat(float v);
  static ConstantPtr createDouble(double v);
  static ConstantPtr createString(const std::string& v);
  static ConstantPtr createBlob(const std::string& v);
  static ConstantPtr createSymbol(const std::string& v);
  // A temporal scalar of temporal `type` holding the integer `v` (widened for 32-bit types).
  static ConstantPtr createTemporal(int type, long long v);
  static ConstantPtr createDecimal32(int unscaled, int scale);
  static ConstantPtr createDecimal64(long long unscaled, int scale);
  static ConstantPtr createDecimal128(int128 unscaled, int scale);
  static ConstantPtr createDuration(int count, int unit);
  // UUID, IPADDR, INT128, POINT, COMPLEX from 16 bytes.
  static ConstantPtr createBinary16(int type, const unsigned char bytes[16]);
  // The shared void values: plain void (the "nothing" marker set), null void and the
  // default-argument void.
  static ConstantPtr voidConstant();
  static ConstantPtr nullConstant();
  static ConstantPtr defaultConstant();

  // ---- vectors -------------------------------------------------------------------------
  // A new vector of `type` with `size` elements (zeroed / empty) and room for
  // `capacity`. `extraParam` is the decimal scale. When `data` is given for a
  // fixed-width type the vector takes ownership of that malloc'ed buffer of
  // `capacity` (>= size) elements without copying. `containNull` marks it as possibly
  // holding nulls. Returns an empty pointer for a type that has no vector.
  static VectorPtr createVector(int type, INDEX size, INDEX capacity = 0, bool fast = true, int extraParam = 0,
                                void* data = nullptr, void** dataSegment = nullptr, int segmentSizeInBit = 0,
                                bool containNull = false);
  // An array vector (element type `type` + 64 or the element type) of `size` rows
  // whose flat values hold `valueSize` elements.
  static VectorPtr createArrayVector(int type, INDEX size, INDEX capacity, INDEX valueSize, INDEX valueCapacity,
                                     bool fast = true, int extraParam = 0);
  // An INT vector start, start + 1, ..., start + length - 1.
  static VectorPtr createIndexVector(INDEX start, INDEX length);
  // An INT vector 0, 1, ..., length - 1. The flag is accepted for callers that pass
  // one; the vector always owns its storage.
  static VectorPtr createIndexVector(INDEX length, bool arrayOwner);
  // A matrix (column-major) of `columns` x `rows`.
  static VectorPtr createMatrix(int type, INDEX columns, INDEX rows, INDEX columnCapacity = 0, int extraParam = 0);
  // A pair of two scalars of one type.
  static VectorPtr createPair(int type, int extraParam = 0);
  // A vector holding `count` copies of the scalar `value` (an ANY vector for values
  // whose type has no vector).
  static VectorPtr createRepeatingVector(const ConstantPtr& value, INDEX count);
  // A vector of `type` from the elements of `values` (scalars converted to `type`); an
  // ANY vector when `type` has no vector.
  static VectorPtr createVectorFrom(int type, const std::vector<ConstantPtr>& values, int extraParam = 0);

  // ---- sets and dictionaries -------------------------------------------------------------
  static SetPtr createSet(int keyType, const SymbolBasePtr& symbolBase, INDEX capacity, int extraParam = 0);
  static DictionaryPtr createDictionary(int keyType, const SymbolBasePtr& keySymbolBase, int valueType,
                                        const SymbolBasePtr& valueSymbolBase, int keyExtraParam = 0,
                                        int valueExtraParam = 0, bool ordered = false);

  // ---- tables --------------------------------------------------------------------------------
  // An in-memory table over the given columns (shared, not copied).
  static TablePtr createTable(const std::vector<std::string>& colNames, const std::vector<ConstantPtr>& cols);
  // An empty in-memory table of the given column types (decimal scales in `extraParams`).
  static TablePtr createTable(const std::vector<std::string>& colNames, const std::vector<int>& colTypes, INDEX size,
                              INDEX capacity, const std::vector<int>& extraParams = {});

  // ---- functions and resources ------------------------------------------------------------
  using SystemBody = ConstantPtr (*)(Heap* heap, std::vector<ConstantPtr>& args);
  // A builtin over `body` taking minParams..maxParams arguments (not registered: the
  // caller keeps it or registers it). A procedure's calls give VOID.
  static FunctionDefPtr createSystemFunction(const std::string& name, SystemBody body, int minParams, int maxParams,
                                             bool aggregate = false);
  static FunctionDefPtr createSystemProcedure(const std::string& name, SystemBody body, int minParams, int maxParams);
  // The function of that name as the heap's session sees it (builtins, its user
  // functions, function values in its variables); empty when there is none, or no
  // session. Never throws.
  static FunctionDefPtr getFuncDefFromHeap(Heap* heap, const std::string& name);
  // A RESOURCE value: getLong() is the handle, getString() the name; releasing its last
  // reference calls `closeProcedure` (may be empty) with the handle as a LONG and does
  // nothing else. The procedure runs without a heap, since `heap`'s session may be gone
  // by then.
  static ConstantPtr createResource(long long handle, const std::string& name, const FunctionDefPtr& closeProcedure,
                                    Heap* heap);

  // ---- text helpers -----------------------------------------------------------------------
  static std::string upper(const std::string& s);
  static std::string lower(const std::string& s);
  static bool endWith(const std::string& s, const std::string& suffix);
  static bool startWith(const std::string& s, const std::string& prefix);
  static std::vector<std::string> split(const std::string& s, char delimiter);
  static std::string trim(const std::string& s);
  static std::string toHex(const unsigned char* data, int length);
  // Hex text of `length` bytes; with `littleEndian` the bytes are a little-endian
  // number and the most significant byte (the last) is written first.
  static std::string toHex(const unsigned char* data, int length, bool littleEndian);
  static constexpr bool LITTLE_ENDIAN_ORDER = true;
  static int countDays(int year, int month, int day);

  // ---- time and directories -----------------------------------------------------------------
  static long long getEpochTime();        // milliseconds since the epoch, wall clock
  static long long getNanoEpochTime();    // nanoseconds since the epoch, wall clock
  // A UTC moment in nanoseconds as the same moment on the local clock (the local
  // time zone's offset added).
  static long long toLocalNanoTimestamp(long long utcNanos);
  // The engine's home, working and executable directories. The working directory
  // starts as the process's current directory and the executable directory as the
  // folder of the running program; the home directory starts as the working
  // directory. Starting the runtime may set them.
  static std::string HOME_DIR;
  static std::string WORKING_DIR;
  static std::string EXEC_DIR;
  static constexpr int BUF_SIZE = 1024;  // block size of bulk reads
};

}  // namespace vlm
