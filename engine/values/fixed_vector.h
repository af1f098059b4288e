// Vectors of fixed-width numbers in one contiguous malloc'ed buffer: BOOL and CHAR
// (char), SHORT, INT and the 32-bit temporal types (int), LONG and the 64-bit
// temporal types (long long), FLOAT, DOUBLE, and the decimals with their scale
// (int, long long, int128). Pairs and matrices are such vectors with another form.
//
// Every typed read and write converts between widths and keeps nulls; bulk
// operations run in tight loops (a plain copy when the widths match) and the
// get*Const reads point straight into the storage when no conversion is needed.
// The null flag records whether the vector may hold a null; hasNull() checks.
#pragma once

#include "engine/values/vector.h"

namespace vlm {

template <class T>
class FixedVector : public Vector {
 public:
  // A vector of `size` zero elements with room for `capacity` (at least size); the room
  // past the elements is not zeroed (it is no part of the contents until written and
  // taken). `scale` is the scale of a decimal type (ignored otherwise).
  FixedVector(int type, INDEX size, INDEX capacity, int scale = 0);
  // Takes ownership of the malloc'ed `data` (room for `capacity` elements, of which
  // the first `size` are the vector's); it is freed with free().
  FixedVector(int type, T* data, INDEX size, INDEX capacity, int scale, bool containNull);
  // The first `rows` elements of `owner`'s storage, borrowed (see frozenPrefix): never
  // freed by this vector, which holds `keeper` and must not be changed.
  FixedVector(const FixedVector& owner, INDEX rows, ObjectPtr<Object> keeper);
  FixedVector(const FixedVector&) = delete;
  FixedVector& operator=(const FixedVector&) = delete;
  ~FixedVector() override;

  bool isDecimal() const noexcept { return decimal_; }
  T* data() const noexcept { return data_; }
  // Appends the first `length` elements of `other` as they are: a vector of this class,
  // type and scale other than this one (a writer's buffer of a table column's own type),
  // so no conversion applies. Throws only when the storage can't grow.
  void appendSame(const FixedVector& other, INDEX length);
  // What appendSame does when the elements fit in the room the vector has: copied without
  // a call (a row at a time, into each column of a table). False, with nothing done, when
  // they do not fit.
  bool appendSameInRoom(const FixedVector& other, INDEX length) {
    if (length < 0 || length > capacity_ - size_) return false;
    INDEX first = size_;
    for (INDEX i = 0; i < length; ++i) data_[first + i] = other.data_[i];
    size_ += length;
    if (other.containNull_) noteNulls(first, length);
    return true;
  }

  // Rows written in place (a table's writer that fills its columns' storage itself):
  // roomInPlace answers where `length` more elements past the last go when they fit in the
  // room the vector has, roomFor the same after growing the storage as an append of them
  // would (throws only when it can't grow); both null for a vector whose storage is
  // borrowed. The writer writes every one of them there, then takeWritten makes them the
  // vector's; `nullWritten` tells whether one of them may be null. Until then the vector
  // is as it was (the room past its elements is not its contents).
  [[gnu::always_inline]] T* roomInPlace(INDEX length) noexcept {
    return keeper_ || length < 0 || length > capacity_ - size_ ? nullptr : data_ + size_;
  }
  T* roomFor(INDEX length);
  [[gnu::always_inline]] void takeWritten(INDEX length, bool nullWritten) {
    INDEX first = size_;
    size_ += length;
    if (nullWritten) noteNulls(first, length);
  }

  // Replaces the elements by the `count` values at `values` when they fit in the room the
  // vector has, with `containNull` as the null flag: copied without a call (a message's
  // array refilled for every quote). False, with nothing done, for a decimal or borrowed
  // vector, or when they do not fit.
  bool assignInRoom(const T* values, INDEX count, bool containNull) {
    if (decimal_ || keeper_ || count < 0 || count > capacity_) return false;
    if (count > 0) __builtin_memcpy(data_, values, static_cast<size_t>(count) * sizeof(T));
    size_ = count;
    containNull_ = containNull;
    return true;
  }

  // ---- identity ------------------------------------------------------------------------
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  int getScale() const override { return decimal_ ? scale_ : 0; }
  int getExtraParamForType() const override { return getScale(); }
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  // Equal to a vector of the same form, type (and scale), size and elements.
  bool equal(const ConstantPtr& other) const override;
  int compare(INDEX index, const ConstantPtr& target) const override;
  std::string getString(INDEX index) const override;
  std::string getElementScript(INDEX index) const override;
  std::string getScript() const override;
  using Vector::getString;

  // Raw bytes of the elements from `indexStart`, as AbstractScalar::serialize does for one.
  int serialize(char* buf, int bufSize, INDEX indexStart, int offset, int& numElement, int& partial) const override;

  // ---- shape -----------------------------------------------------------------------------
  INDEX size() const override { return size_; }
  INDEX capacity() const override { return capacity_; }
  int getUnitLength() const override { return static_cast<int>(sizeof(T)); }
  void* getDataArray() const override { return data_; }
  VectorPtr frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const override;
  VectorPtr getSubVector(INDEX start, INDEX length) const override;
  VectorPtr getByIndices(const INDEX* indices, INDEX count) const override;
  ConstantPtr get(INDEX index) const override;
  using Vector::get;

  // ---- nulls -----------------------------------------------------------------------------
  bool isNull(INDEX index) const override;
  bool getNullFlag() const override { return containNull_; }
  void setNullFlag(bool containNull) override { containNull_ = containNull; }
  bool hasNull() override;
  bool hasNull(INDEX start, INDEX length) override;
  using Vector::isNull;

  // ---- element reads ------------------------------------------------------------------------
  // The first element answers the scalar forms; an empty vector answers null.
  char getBool() const override { return getBool(0); }
  char getChar() const override { return getChar(0); }
  short getShort() const override { return getShort(0); }
  int getInt() const override { return getInt(0); }
  long long getLong() const override { return getLong(0); }
  INDEX getIndex() const override { return getInt(0); }
  float getFloat() const override { return getFloat(0); }
  double getDouble() const override { return getDouble(0); }
  int getDecimal32(int scale) const override { return getDecimal32(0, scale); }
  long long getDecimal64(int scale) const override { return getDecimal64(0, scale); }
  int128 getDecimal128(int scale) const override { return getDecimal128(0, scale); }
  char getBool(INDEX index) const override;
  char getChar(INDEX index) const override;
  short getShort(INDEX index) const override;
  int getInt(INDEX index) const override;
  long long getLong(INDEX index) const override;
  INDEX getIndex(INDEX index) const override { return getInt(index); }
  float getFloat(INDEX index) const override;
  double getDouble(INDEX index) const override;
  int getDecimal32(INDEX index, int scale) const override;
  long long getDecimal64(INDEX index, int scale) const override;
  int128 getDecimal128(INDEX index, int scale) const override;

  // ---- bulk reads: false when the range leaves the vector --------------------------------
  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool getBool(INDEX start, int len, char* buf) const override;
  bool getChar(INDEX start, int len, char* buf) const override;
  bool getShort(INDEX start, int len, short* buf) const override;
  bool getInt(INDEX start, int len, int* buf) const override;
  bool getLong(INDEX start, int len, long long* buf) const override;
  bool getIndex(INDEX start, int len, INDEX* buf) const override { return getInt(start, len, buf); }
  bool getFloat(INDEX start, int len, float* buf) const override;
  bool getDouble(INDEX start, int len, double* buf) const override;
  bool getString(INDEX start, int len, std::string* buf) const override;
  // Raw storage bytes; `unitLength` must be the element width.
  bool getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  bool getDecimal32(INDEX start, int len, int scale, int* buf) const override;
  bool getDecimal64(INDEX start, int len, int scale, long long* buf) const override;
  bool getDecimal128(INDEX start, int len, int scale, int128* buf) const override;
  // Scattered reads: a position outside the vector reads as null.
  bool isNull(const INDEX* indices, int len, char* buf) const override;
  bool isValid(const INDEX* indices, int len, char* buf) const override;
  bool getBool(const INDEX* indices, int len, char* buf) const override;
  bool getChar(const INDEX* indices, int len, char* buf) const override;
  bool getShort(const INDEX* indices, int len, short* buf) const override;
  bool getInt(const INDEX* indices, int len, int* buf) const override;
  bool getLong(const INDEX* indices, int len, long long* buf) const override;
  bool getIndex(const INDEX* indices, int len, INDEX* buf) const override { return getInt(indices, len, buf); }
  bool getFloat(const INDEX* indices, int len, float* buf) const override;
  bool getDouble(const INDEX* indices, int len, double* buf) const override;
  bool getString(const INDEX* indices, int len, std::string* buf) const override;
  bool getBinary(const INDEX* indices, int len, int unitLength, unsigned char* buf) const override;

  const char* getBoolConst(INDEX start, int len, char* buf) const override;
  const char* getCharConst(INDEX start, int len, char* buf) const override;
  const short* getShortConst(INDEX start, int len, short* buf) const override;
  const int* getIntConst(INDEX start, int len, int* buf) const override;
  const long long* getLongConst(INDEX start, int len, long long* buf) const override;
  const INDEX* getIndexConst(INDEX start, int len, INDEX* buf) const override { return getIntConst(start, len, buf); }
  const float* getFloatConst(INDEX start, int len, float* buf) const override;
  const double* getDoubleConst(INDEX start, int len, double* buf) const override;
  const unsigned char* getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  const int* getDecimal32Const(INDEX start, int len, int scale, int* buf) const override;
  const long long* getDecimal64Const(INDEX start, int len, int scale, long long* buf) const override;
  const int128* getDecimal128Const(INDEX start, int len, int scale, int128* buf) const override;

  // ---- writable buffers: the storage itself when no conversion is needed ----------------
  char* getBoolBuffer(INDEX start, int len, char* buf) const override { return writable(start, len, buf, DT_BOOL); }
  char* getCharBuffer(INDEX start, int len, char* buf) const override { return writable(start, len, buf, DT_CHAR); }
  short* getShortBuffer(INDEX start, int len, short* buf) const override { return writable(start, len, buf, 0); }
  int* getIntBuffer(INDEX start, int len, int* buf) const override { return writable(start, len, buf, 0); }
  long long* getLongBuffer(INDEX start, int len, long long* buf) const override { return writable(start, len, buf, 0); }
  INDEX* getIndexBuffer(INDEX start, int len, INDEX* buf) const override { return writable(start, len, buf, 0); }
  float* getFloatBuffer(INDEX start, int len, float* buf) const override { return writable(start, len, buf, 0); }
  double* getDoubleBuffer(INDEX start, int len, double* buf) const override { return writable(start, len, buf, 0); }
  unsigned char* getBinaryBuffer(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  int* getDecimal32Buffer(INDEX start, int len, int scale, int* buf) const override;
  long long* getDecimal64Buffer(INDEX start, int len, int scale, long long* buf) const override;
  int128* getDecimal128Buffer(INDEX start, int len, int scale, int128* buf) const override;

  // ---- element writes (a position outside the vector throws) ---------------------------
  void setBool(INDEX index, char val) override;
  void setChar(INDEX index, char val) override;
  void setShort(INDEX index, short val) override;
  void setInt(INDEX index, int val) override;
  void setLong(INDEX index, long long val) override;
  void setIndex(INDEX index, INDEX val) override { setInt(index, val); }
  void setFloat(INDEX index, float val) override;
  void setDouble(INDEX index, double val) override;
  void setNull(INDEX index) override;
  bool setBinary(INDEX index, int unitLength, const unsigned char* val) override;
  void setDecimal32(INDEX index, int scale, int val) override;
  void setDecimal64(INDEX index, int scale, long long val) override;
  void setDecimal128(INDEX index, int scale, int128 val) override;
  // Element `index` from the scalar `value`; false when the value's type cannot be stored.
  bool set(INDEX index, const ConstantPtr& value) override;
  // `x[index] = value`: a scalar or index vector, with a scalar or a vector of values.
  bool set(const ConstantPtr& index, const ConstantPtr& value) override;
  using Vector::set;

  // ---- bulk writes: false when the range leaves the vector --------------------------------
  bool setBool(INDEX start, int len, const char* buf) override;
  bool setChar(INDEX start, int len, const char* buf) override;
  bool setShort(INDEX start, int len, const short* buf) override;
  bool setInt(INDEX start, int len, const int* buf) override;
  bool setLong(INDEX start, int len, const long long* buf) override;
  bool setIndex(INDEX start, int len, const INDEX* buf) override { return setInt(start, len, buf); }
  bool setFloat(INDEX start, int len, const float* buf) override;
  bool setDouble(INDEX start, int len, const double* buf) override;
  bool setBinary(INDEX start, int len, int unitLength, const unsigned char* buf) override;
  bool setNull(INDEX start, int len) override;
  bool setDecimal32(INDEX start, int len, int scale, const int* buf) override;
  bool setDecimal64(INDEX start, int len, int scale, const long long* buf) override;
  bool setDecimal128(INDEX start, int len, int scale, const int128* buf) override;
  void fillIfNull(const ConstantPtr& value) override;
  bool add(INDEX start, INDEX len, long long inc) override;
  bool add(INDEX start, INDEX len, double inc) override;

  // ---- appends ---------------------------------------------------------------------------
  // Elements [start, start + length) of `value` (a scalar repeats); false when the
  // value's type cannot be stored here.
  bool append(const ConstantPtr& value, INDEX start, INDEX length) override;
  bool appendRepeat(const ConstantPtr& value, INDEX count) override;
  using Vector::append;
  bool appendBool(const char* buf, int len) override;
  bool appendChar(const char* buf, int len) override;
  bool appendShort(const short* buf, int len) override;
  bool appendInt(const int* buf, int len) override;
  bool appendLong(const long long* buf, int len) override;
  bool appendIndex(const INDEX* buf, int len) override { return appendInt(buf, len); }
  // A temporal vector refuses floating values.
  bool appendFloat(const float* buf, int len) override;
  bool appendDouble(const double* buf, int len) override;
  bool appendBinary(const unsigned char* buf, int len, int unitLength) override;
  bool appendDecimal32(const int* buf, int len, int scale) override;
  bool appendDecimal64(const long long* buf, int len, int scale) override;
  bool appendDecimal128(const int128* buf, int len, int scale) override;

  // ---- edits -----------------------------------------------------------------------------
  bool remove(INDEX count) override;
  bool removeRanges(const ElementRange* ranges, size_t count) override;
  void clear() override;
  void reserve(INDEX capacity) override;
  bool resize(INDEX newSize) override;
  bool growUnwritten(INDEX newSize) override;
  void fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset = 0) override;
  void reverse() override { reverse(0, size_); }
  void reverse(INDEX start, INDEX length) override;
  INDEX find(const ConstantPtr& target) const override;
  // Nulls sort first.
  bool isSorted(bool asc, bool strict = false) const override;

 private:
  // Whether values of type `type` may be stored here (with conversion).
  bool accepts(int type) const;
  // Reads `len` elements of `src` from `srcStart` into `dst`, converted to this
  // vector's storage; false when `src` cannot give them.
  bool readFrom(const Constant& src, INDEX srcStart, int len, T* dst) const;
  // Stored value of the scalar `value`, converted.
  bool scalarValue(const Constant& value, T& out) const;
  void grow(INDEX minCapacity);
  void noteNulls(INDEX start, INDEX len);
  // appendSame from element `start` of `same`.
  void appendSameFrom(const FixedVector& same, INDEX start, INDEX length);
  void checkIndex(INDEX index) const;
  bool validRange(INDEX start, int len) const { return start >= 0 && len >= 0 && start <= size_ - len; }
  std::string elementText(T v) const;
  // The storage from `start` when it holds D (and, for char, the asked type
  // `charType`: BOOL or CHAR); `buf` otherwise.
  template <class D>
  D* writable(INDEX start, int len, D* buf, int charType) const {
    if constexpr (std::is_same_v<D, T>) {
      bool sameKind = !std::is_same_v<T, char> || getType() == charType;
      if (!decimal_ && sameKind && validRange(start, len)) return data_ + start;
    }
    return buf;
  }
  template <class D>
  D* writableDecimal(INDEX start, int len, int scale, D* buf) const {
    if constexpr (std::is_same_v<D, T>) {
      if (decimal_ && scale == scale_ && validRange(start, len)) return data_ + start;
    }
    return buf;
  }

  template <class D>
  void readOut(const T* src, int len, D* dst, bool asBool) const;
  template <class D>
  bool readRange(INDEX start, int len, D* dst, bool asBool) const;
  template <class D>
  bool readScattered(const INDEX* indices, int len, D* dst, bool asBool) const;
  template <class D>
  const D* readConst(INDEX start, int len, D* buf, bool asBool) const;
  template <class D>
  D readOne(INDEX index, bool asBool) const;
  // Converts into the storage; answers whether a null was written.
  template <class S>
  bool writeIn(const S* src, int len, T* dst) const;
  template <class S>
  bool writeRange(INDEX start, int len, const S* buf);
  template <class S>
  void writeOne(INDEX index, S val);
  template <class S>
  bool appendValues(const S* buf, int len);
  template <class D>
  void readDecimalOut(const T* src, int len, int scale, D* dst) const;
  template <class S>
  void writeDecimalIn(const S* src, int len, int scale, T* dst) const;
  template <class D>
  bool readDecimalRange(INDEX start, int len, int scale, D* dst) const;
  template <class S>
  bool writeDecimalRange(INDEX start, int len, int scale, const S* buf);
  template <class S>
  bool appendDecimalValues(const S* buf, int len, int scale);

  // Moves the elements into a buffer of `capacity` from the engine's allocator (the room
  // past them zeroed when `zeroRoom`), out of the inline element or an allocated buffer.
  void moveStorage(INDEX capacity, bool zeroRoom);
  bool storedInline() const noexcept { return data_ == &inline_; }

  T* data_ = nullptr;
  // The storage of a vector made with room for at most one element (the one-value cells
  // that rows, results and ids are built of): no allocation to make, zero or release.
  T inline_{};
  INDEX size_ = 0;
  INDEX capacity_ = 0;
  int scale_ = 0;
  bool decimal_ = false;
  bool containNull_ = false;
  ObjectPtr<Object> keeper_;  // set when the storage is borrowed from another vector
};

extern template class FixedVector<char>;
extern template class FixedVector<short>;
extern template class FixedVector<int>;
extern template class FixedVector<long long>;
extern template class FixedVector<float>;
extern template class FixedVector<double>;
extern template class FixedVector<int128>;

}  // namespace vlm
