// The engine's value base class.
//
// Every engine value (scalar, vector, pair, matrix, set, dictionary, table, function
// definition, MetaCode ...) is a Constant. A Constant carries a flag word with its
// data form, data type and category, and answers a large set of virtual operations
// through which the interpreter, the operators and the module read, write and
// inspect any value. An operation a class does not support answers with a neutral
// value, forwards to a simpler operation, or throws RuntimeException with a fixed
// message; the defaults below are those answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types/data_type.h"
#include "engine_support/object.h"

namespace vlm {

class Constant;
class Vector;
class Table;
class Dictionary;
class Set;
class FunctionDef;
class Heap;
class Session;
class SymbolBase;
class DataInputStream;
class DataOutputStream;
class ByteArrayCodeBuffer;

using ConstantPtr = ObjectPtr<Constant>;
using VectorPtr = ObjectPtr<Vector>;
using TablePtr = ObjectPtr<Table>;
using DictionaryPtr = ObjectPtr<Dictionary>;
using SetPtr = ObjectPtr<Set>;
using FunctionDefPtr = ObjectPtr<FunctionDef>;
using HeapPtr = SmartPointer<Heap>;
using SessionPtr = SmartPointer<Session>;
using SymbolBasePtr = SmartPointer<SymbolBase>;

// Flag word layout: bit 0 temporary, bit 1 set on creation, bit 4 the "nothing"
// marker of voids, bit 5 static, bits 8-11 data form, bit 15 pooled, bits 16-23 data
// type, bits 24-27 category.
namespace flags {
constexpr uint32_t TEMPORARY = 1u;
constexpr uint32_t CREATED = 2u;
constexpr uint32_t NOTHING = 16u;
constexpr uint32_t STATIC = 32u;  // a process-wide constant that must never be changed in place
// A value its producer rewrites in place between uses (a message and its scalars): a
// holder that keeps it beyond the use keeps a copy (engine/values/pooled.h).
constexpr uint32_t POOLED = 0x8000u;
inline constexpr uint32_t make(int form, int type, int category) {
  return 3u | (static_cast<uint32_t>(form & 0xF) << 8) | (static_cast<uint32_t>(type & 0xFF) << 16) |
         (static_cast<uint32_t>(category & 0xF) << 24);
}
}  // namespace flags

class Constant : public Object {
 public:
  explicit Constant(uint32_t flagWord) : flags_(flagWord) {}
  Constant(int form, int type, int category) : flags_(flags::make(form, type, category)) {}
  Constant(int form, int type) : flags_(flags::make(form, type, getCategoryOf(type))) {}
  ~Constant() override = default;

  // ---- header ------------------------------------------------------------------
  uint32_t getFlags() const noexcept { return flags_; }
  void setFlags(uint32_t f) noexcept { flags_ = f; }
  DATA_FORM getForm() const noexcept { return static_cast<DATA_FORM>((flags_ >> 8) & 0xF); }
  DATA_TYPE getType() const noexcept { return static_cast<DATA_TYPE>((flags_ >> 16) & 0xFF); }
  DATA_CATEGORY getCategory() const noexcept { return static_cast<DATA_CATEGORY>((flags_ >> 24) & 0xF); }
  // Rewrites type and category in place, keeping every other bit.
  void setTypeAndCategory(int type, int category) noexcept {
    flags_ = (flags_ & 0xF000FFFFu) | (static_cast<uint32_t>(type & 0xFF) << 16) |
             (static_cast<uint32_t>(category & 0xF) << 24);
  }
  void setForm(int form) noexcept { flags_ = (flags_ & ~0xF00u) | (static_cast<uint32_t>(form & 0xF) << 8); }
  bool isTemporary() const noexcept { return flags_ & flags::TEMPORARY; }
  // Writes only a change: objects shared between threads (never temporary) are
  // assigned to variables on several threads at once.
  void setTemporary(bool t) noexcept {
    if (isTemporary() != t) flags_ ^= flags::TEMPORARY;
  }
  bool isNothing() const noexcept { return flags_ & flags::NOTHING; }
  void setNothing(bool n) noexcept { flags_ = n ? (flags_ | flags::NOTHING) : (flags_ & ~flags::NOTHING); }
  bool isStatic() const noexcept { return flags_ & flags::STATIC; }
  void setStatic(bool s) noexcept { flags_ = s ? (flags_ | flags::STATIC) : (flags_ & ~flags::STATIC); }
  bool isPooled() const noexcept { return flags_ & flags::POOLED; }
  void setPooled(bool p) noexcept { flags_ = p ? (flags_ | flags::POOLED) : (flags_ & ~flags::POOLED); }

  bool isScalar() const noexcept { return getForm() == DF_SCALAR; }
  bool isVector() const noexcept { return getForm() == DF_VECTOR; }
  bool isPair() const noexcept { return getForm() == DF_PAIR; }
  bool isMatrix() const noexcept { return getForm() == DF_MATRIX; }
  bool isSet() const noexcept { return getForm() == DF_SET; }
  bool isDictionary() const noexcept { return getForm() == DF_DICTIONARY; }
  bool isTable() const noexcept { return getForm() == DF_TABLE; }
  // A vector, pair or matrix: anything stored as a Vector.
  bool isArray() const noexcept {
    DATA_FORM f = getForm();
    return f == DF_VECTOR || f == DF_PAIR || f == DF_MATRIX;
  }

  // ---- value identity --------------------------------------------------------------
  virtual ConstantPtr getValue() const = 0;     // a copy (a container shares nothing it may change)
  virtual ConstantPtr getInstance() const = 0;  // a new value of the same type and shape
  virtual ConstantPtr getValue(Heap*) const { return getValue(); }
  virtual ConstantPtr getReference(Heap*) const { return getValue(); }
  virtual int getRawType() const { return getType(); }
  virtual int getExtraParamForType() const { return getScale(); }
  virtual int getScale() const { return 0; }
  virtual OBJECT_TYPE getObjectType() const { return OBJ_CONSTOBJ; }
  virtual bool isDatabase() const { return false; }
  virtual long long getAllocatedMemory() const { return 0; }

  // ---- text ----------------------------------------------------------------------
  virtual std::string getString() const = 0;
  virtual std::string getString(INDEX index) const { return getString(); }
  // Script text that evaluates to this value (typed nulls like "00i", quoted strings).
  virtual std::string getScript() const { return getString(); }
  virtual const std::string& getStringRef() const;
  virtual const std::string& getStringRef(INDEX index) const;

  // ---- hashing and comparison -----------------------------------------------------
  virtual uint64_t hash() const { return reinterpret_cast<uintptr_t>(this); }
  virtual bool equal(const ConstantPtr& other) const { return other.get() == this; }
  // -1, 0, 1 of element `index` against the scalar `target`; nulls sort first.
  virtual int compare(INDEX index, const ConstantPtr& target) const { return 0; }

  // ---- scalar reads (vectors answer for element 0 where it makes sense) ------------
  virtual bool isNull() const { return false; }
  virtual char getBool() const;
  virtual char getChar() const;
  virtual short getShort() const;
  virtual int getInt() const;
  virtual long long getLong() const;
  virtual INDEX getIndex() const;
  virtual float getFloat() const;
  virtual double getDouble() const;
  virtual int128 getInt128() const;
  virtual const unsigned char* getBinary() const;
  virtual int getDecimal32(int scale) const;
  virtual long long getDecimal64(int scale) const;
  virtual int128 getDecimal128(int scale) const;

  // ---- element reads by index --------------------------------------------------------
  virtual bool isNull(INDEX index) const { return isNull(); }
  virtual char getBool(INDEX index) const { return getBool(); }
  virtual char getChar(INDEX index) const { return getChar(); }
  virtual short getShort(INDEX index) const { return getShort(); }
  virtual int getInt(INDEX index) const { return getInt(); }
  virtual long long getLong(INDEX index) const { return getLong(); }
  virtual INDEX getIndex(INDEX index) const { return getIndex(); }
  virtual float getFloat(INDEX index) const { return getFloat(); }
  virtual double getDouble(INDEX index) const { return getDouble(); }
  virtual int128 getInt128(INDEX index) const { return getInt128(); }
  virtual const unsigned char* getBinary(INDEX index) const { return getBinary(); }
  virtual int getDecimal32(INDEX index, int scale) const;
  virtual long long getDecimal64(INDEX index, int scale) const;
  virtual int128 getDecimal128(INDEX index, int scale) const;

  // ---- container access -------------------------------------------------------------
  virtual ConstantPtr get(INDEX index) const { return getValue(); }
  virtual ConstantPtr get(INDEX column, INDEX row) const { return get(row); }
  virtual ConstantPtr get(const ConstantPtr& index) const { return getValue(); }
  virtual ConstantPtr getColumn(INDEX index) const { return getValue(); }
  virtual ConstantPtr getColumnRef(INDEX index) const;
  virtual ConstantPtr getItem(INDEX index) const { return get(index); }
  // The element at `index` itself, where a class keeps elements as objects of their own.
  virtual ConstantPtr getExactItem(INDEX index) const;
  virtual ConstantPtr getWindow(INDEX colStart, int colLength, INDEX rowStart, int rowLength) const { return getValue(); }
  virtual ConstantPtr getSlice(const ConstantPtr& rowIndex, const ConstantPtr& colIndex) const;
  virtual ConstantPtr getRowLabel() const;
  virtual ConstantPtr getColumnLabel() const;
  virtual ConstantPtr getMember(const ConstantPtr& key) const;
  // The method or the operator of that name of an object of a script class.
  virtual FunctionDefPtr getMethod(const std::string& name) const;
  virtual FunctionDefPtr getOperator(const std::string& name) const;
  virtual ConstantPtr keys() const;
  virtual ConstantPtr values() const;
  virtual bool contain(const ConstantPtr& target, const ConstantPtr& resultSet) const;
  virtual ConstantPtr getIterator(const ConstantPtr& self) const;
  virtual ConstantPtr next();

  virtual INDEX size() const { return 1; }
  virtual INDEX rows() const { return size(); }
  virtual INDEX columns() const { return 1; }
  virtual bool getNullFlag() const { return isNull(); }
  virtual void setNullFlag(bool containNull) {}
  virtual bool hasNull() { return isNull(); }
  virtual bool hasNull(INDEX start, INDEX length) { return isNull(); }
  virtual SymbolBasePtr getSymbolBase() const { return SymbolBasePtr(); }

  // ---- bulk reads into a caller's buffer: false when the class cannot read -----------
  virtual bool isNull(INDEX start, int len, char* buf) const { return false; }
  virtual bool isValid(INDEX start, int len, char* buf) const { return false; }
  virtual bool getBool(INDEX start, int len, char* buf) const { return false; }
  virtual bool getChar(INDEX start, int len, char* buf) const { return false; }
  virtual bool getShort(INDEX start, int len, short* buf) const { return false; }
  virtual bool getInt(INDEX start, int len, int* buf) const { return false; }
  virtual bool getLong(INDEX start, int len, long long* buf) const { return false; }
  virtual bool getIndex(INDEX start, int len, INDEX* buf) const { return false; }
  virtual bool getFloat(INDEX start, int len, float* buf) const { return false; }
  virtual bool getDouble(INDEX start, int len, double* buf) const { return false; }
  virtual bool getSymbol(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const { return false; }
  virtual bool getString(INDEX start, int len, std::string* buf) const { return false; }
  virtual bool getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const { return false; }
  virtual bool getDecimal32(INDEX start, int len, int scale, int* buf) const;
  virtual bool getDecimal64(INDEX start, int len, int scale, long long* buf) const;
  virtual bool getDecimal128(INDEX start, int len, int scale, int128* buf) const;

  // Same reads at scattered positions.
  virtual bool isNull(const INDEX* indices, int len, char* buf) const { return false; }
  virtual bool isValid(const INDEX* indices, int len, char* buf) const { return false; }
  virtual bool getBool(const INDEX* indices, int len, char* buf) const { return false; }
  virtual bool getChar(const INDEX* indices, int len, char* buf) const { return false; }
  virtual bool getShort(const INDEX* indices, int len, short* buf) const { return false; }
  virtual bool getInt(const INDEX* indices, int len, int* buf) const { return false; }
  virtual bool getLong(const INDEX* indices, int len, long long* buf) const { return false; }
  virtual bool getIndex(const INDEX* indices, int len, INDEX* buf) const { return false; }
  virtual bool getFloat(const INDEX* indices, int len, float* buf) const { return false; }
  virtual bool getDouble(const INDEX* indices, int len, double* buf) const { return false; }
  virtual bool getString(const INDEX* indices, int len, std::string* buf) const { return false; }
  virtual bool getBinary(const INDEX* indices, int len, int unitLength, unsigned char* buf) const { return false; }

  // Read-only pointers to `len` values from `start`: either straight into the stored
  // data or into `buf` (converted). Unsupported classes throw "<name> method not supported".
  virtual const char* getBoolConst(INDEX start, int len, char* buf) const;
  virtual const char* getCharConst(INDEX start, int len, char* buf) const;
  virtual const short* getShortConst(INDEX start, int len, short* buf) const;
  virtual const int* getIntConst(INDEX start, int len, int* buf) const;
  virtual const long long* getLongConst(INDEX start, int len, long long* buf) const;
  virtual const INDEX* getIndexConst(INDEX start, int len, INDEX* buf) const;
  virtual const float* getFloatConst(INDEX start, int len, float* buf) const;
  virtual const double* getDoubleConst(INDEX start, int len, double* buf) const;
  virtual const int* getSymbolConst(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const;
  virtual const std::string_view* getStringConst(INDEX start, int len, std::string_view* buf) const;
  virtual const unsigned char* getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const;
  virtual const int* getDecimal32Const(INDEX start, int len, int scale, int* buf) const;
  virtual const long long* getDecimal64Const(INDEX start, int len, int scale, long long* buf) const;
  virtual const int128* getDecimal128Const(INDEX start, int len, int scale, int128* buf) const;

  // ---- writable buffers ------------------------------------------------------------------
  // A pointer to `len` writable elements from `start`, which the caller fills and then
  // hands to the matching range write (setInt(start, len, p) ...): straight into the
  // storage when it holds exactly that element type, otherwise the caller's `buf`.
  virtual char* getBoolBuffer(INDEX start, int len, char* buf) const { return buf; }
  virtual char* getCharBuffer(INDEX start, int len, char* buf) const { return buf; }
  virtual short* getShortBuffer(INDEX start, int len, short* buf) const { return buf; }
  virtual int* getIntBuffer(INDEX start, int len, int* buf) const { return buf; }
  virtual long long* getLongBuffer(INDEX start, int len, long long* buf) const { return buf; }
  virtual INDEX* getIndexBuffer(INDEX start, int len, INDEX* buf) const { return buf; }
  virtual float* getFloatBuffer(INDEX start, int len, float* buf) const { return buf; }
  virtual double* getDoubleBuffer(INDEX start, int len, double* buf) const { return buf; }
  virtual unsigned char* getBinaryBuffer(INDEX start, int len, int unitLength, unsigned char* buf) const { return buf; }
  virtual int* getDecimal32Buffer(INDEX start, int len, int scale, int* buf) const;
  virtual long long* getDecimal64Buffer(INDEX start, int len, int scale, long long* buf) const;
  virtual int128* getDecimal128Buffer(INDEX start, int len, int scale, int128* buf) const;

  // ---- scalar writes (no-ops unless the class stores such a value) -------------------
  virtual void setBool(char val) {}
  virtual void setChar(char val) {}
  virtual void setShort(short val) {}
  virtual void setInt(int val) {}
  virtual void setLong(long long val) {}
  virtual void setIndex(INDEX val) {}
  virtual void setFloat(float val) {}
  virtual void setDouble(double val) {}
  virtual void setString(const std::string& val) {}
  virtual bool setBinary(const unsigned char* val, int unitLength) { return false; }
  virtual void setNull() {}

  // ---- element writes ------------------------------------------------------------------
  virtual void setBool(INDEX index, char val) { setBool(val); }
  virtual void setChar(INDEX index, char val) { setChar(val); }
  virtual void setShort(INDEX index, short val) { setShort(val); }
  virtual void setInt(INDEX index, int val) { setInt(val); }
  virtual void setLong(INDEX index, long long val) { setLong(val); }
  virtual void setIndex(INDEX index, INDEX val) { setIndex(val); }
  virtual void setFloat(INDEX index, float val) { setFloat(val); }
  virtual void setDouble(INDEX index, double val) { setDouble(val); }
  virtual void setString(INDEX index, const std::string& val) { setString(val); }
  virtual bool setBinary(INDEX index, int unitLength, const unsigned char* val) { return setBinary(val, unitLength); }
  virtual void setNull(INDEX index) { setNull(); }
  virtual void setDecimal32(INDEX index, int scale, int val);
  virtual void setDecimal64(INDEX index, int scale, long long val);
  virtual void setDecimal128(INDEX index, int scale, int128 val);
  // Element `index` from element `valueIndex` of `value`.
  virtual bool set(INDEX index, const ConstantPtr& value, INDEX valueIndex) { return set(index, value->get(valueIndex)); }
  virtual bool set(INDEX index, const ConstantPtr& value) { return false; }
  virtual bool set(INDEX column, INDEX row, const ConstantPtr& value) { return false; }
  // Keyed or indexed assignment (`x[index] = value`).
  virtual bool set(const ConstantPtr& index, const ConstantPtr& value) { return false; }
  virtual bool assign(const ConstantPtr& value) { return false; }
  virtual void fillIfNull(const ConstantPtr& value) {}

  // ---- bulk writes from a caller's buffer: false when the class cannot write ---------
  virtual bool setBool(INDEX start, int len, const char* buf) { return false; }
  virtual bool setChar(INDEX start, int len, const char* buf) { return false; }
  virtual bool setShort(INDEX start, int len, const short* buf) { return false; }
  virtual bool setInt(INDEX start, int len, const int* buf) { return false; }
  virtual bool setLong(INDEX start, int len, const long long* buf) { return false; }
  virtual bool setIndex(INDEX start, int len, const INDEX* buf) { return false; }
  virtual bool setFloat(INDEX start, int len, const float* buf) { return false; }
  virtual bool setDouble(INDEX start, int len, const double* buf) { return false; }
  virtual bool setString(INDEX start, int len, const std::string* buf) { return false; }
  virtual bool setString(INDEX start, int len, const char* const* buf) { return false; }
  virtual bool setBinary(INDEX start, int len, int unitLength, const unsigned char* buf) { return false; }
  virtual bool setNull(INDEX start, int len) { return false; }
  virtual bool setDecimal32(INDEX start, int len, int scale, const int* buf);
  virtual bool setDecimal64(INDEX start, int len, int scale, const long long* buf);
  virtual bool setDecimal128(INDEX start, int len, int scale, const int128* buf);
  virtual bool add(INDEX start, INDEX len, long long inc) { return false; }
  virtual bool add(INDEX start, INDEX len, double inc) { return false; }

  // ---- serialization hooks (the marshal layer implements the engine's format) --------
  // The value in code form; the form with a heap passes it by.
  virtual void serialize(ByteArrayCodeBuffer& buffer) const;
  virtual void serialize(Heap* heap, ByteArrayCodeBuffer& buffer) const { serialize(buffer); }
  virtual int serialize(char* buf, int bufSize, INDEX indexStart, int offset, int& numElement, int& partial) const;
  virtual int deserialize(DataInputStream* in, INDEX indexStart, int offset, INDEX targetNumElement,
                          INDEX& numElement, int& partial);

 protected:
  // "Data type [T] form [F] does not implement `name`"
  [[noreturn]] void throwDecimalUnsupported(const char* name) const;

 private:
  uint32_t flags_;
};

// The shared empty string returned by getStringRef of values that hold no text.
extern const std::string DEMPTY;

}  // namespace vlm
