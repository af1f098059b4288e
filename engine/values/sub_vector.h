// A window [offset, offset + length) over another vector, sharing its storage. Reads
// go to the source; writes go to it only when the window is mutable, and otherwise
// throw "Immutable sub vector doesn't support method <name>". A window never grows.
#pragma once

#include "engine/values/vector.h"

namespace vlm {

class SubVector : public Vector {
 public:
  // The window must lie inside the source.
  SubVector(const VectorPtr& source, INDEX offset, INDEX length, bool isMutable = false);
  // A read-only window over `borrowed`, a vector that borrows another vector's storage
  // for a frozen prefix or window (Vector::frozenPrefix) and that nothing else reaches.
  static VectorPtr frozen(const VectorPtr& borrowed, INDEX offset, INDEX length);

  const VectorPtr& getSource() const noexcept { return source_; }
  INDEX getOffset() const noexcept { return offset_; }
  bool isMutable() const noexcept { return mutable_; }
  // Whether the elements read never change while the window is held (a frozen window,
  // made by `frozen`): any thread may then read them without a lock.
  bool readsFrozenStorage() const noexcept { return frozen_; }
  // Moves the window over the same source (zero-copy); false when it would leave it.
  bool reset(INDEX offset, INDEX length);

  bool isView() const override { return true; }
  // A stand-alone copy of the window's elements.
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  int getScale() const override { return source_->getScale(); }
  int getExtraParamForType() const override { return source_->getExtraParamForType(); }
  SymbolBasePtr getSymbolBase() const override { return source_->getSymbolBase(); }
  long long getAllocatedMemory() const override { return sizeof(*this); }
  uint64_t hash() const override { return getValue()->hash(); }
  bool equal(const ConstantPtr& other) const override { return getValue()->equal(other); }
  int compare(INDEX index, const ConstantPtr& target) const override;
  std::string getString(INDEX index) const override;
  const std::string& getStringRef(INDEX index) const override;
  std::string getElementScript(INDEX index) const override;
  using Vector::getString;

  INDEX size() const override { return length_; }
  int getUnitLength() const override { return source_->getUnitLength(); }
  // The source's storage from the window's first element, when the source is contiguous.
  void* getDataArray() const override;
  VectorPtr getSubVector(INDEX start, INDEX length) const override;
  VectorPtr getByIndices(const INDEX* indices, INDEX count) const override;
  ConstantPtr get(INDEX index) const override;
  using Vector::get;

  bool isNull(INDEX index) const override;
  bool getNullFlag() const override { return source_->getNullFlag(); }
  bool hasNull() override { return source_->hasNull(offset_, length_); }
  bool hasNull(INDEX start, INDEX length) override;
  char getBool(INDEX index) const override;
  char getChar(INDEX index) const override;
  short getShort(INDEX index) const override;
  int getInt(INDEX index) const override;
  long long getLong(INDEX index) const override;
  INDEX getIndex(INDEX index) const override;
  float getFloat(INDEX index) const override;
  double getDouble(INDEX index) const override;
  int128 getInt128(INDEX index) const override;
  const unsigned char* getBinary(INDEX index) const override;
  int getDecimal32(INDEX index, int scale) const override;
  long long getDecimal64(INDEX index, int scale) const override;
  int128 getDecimal128(INDEX index, int scale) const override;
  using Vector::isNull;
  using Vector::getBool;
  using Vector::getChar;
  using Vector::getShort;
  using Vector::getInt;
  using Vector::getLong;
  using Vector::getIndex;
  using Vector::getFloat;
  using Vector::getDouble;
  using Vector::getInt128;
  using Vector::getBinary;
  using Vector::getDecimal32;
  using Vector::getDecimal64;
  using Vector::getDecimal128;

  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool getBool(INDEX start, int len, char* buf) const override;
  bool getChar(INDEX start, int len, char* buf) const override;
  bool getShort(INDEX start, int len, short* buf) const override;
  bool getInt(INDEX start, int len, int* buf) const override;
  bool getLong(INDEX start, int len, long long* buf) const override;
  bool getIndex(INDEX start, int len, INDEX* buf) const override;
  bool getFloat(INDEX start, int len, float* buf) const override;
  bool getDouble(INDEX start, int len, double* buf) const override;
  bool getSymbol(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const override;
  bool getString(INDEX start, int len, std::string* buf) const override;
  bool getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  bool getDecimal32(INDEX start, int len, int scale, int* buf) const override;
  bool getDecimal64(INDEX start, int len, int scale, long long* buf) const override;
  bool getDecimal128(INDEX start, int len, int scale, int128* buf) const override;

  const char* getBoolConst(INDEX start, int len, char* buf) const override;
  const char* getCharConst(INDEX start, int len, char* buf) const override;
  const short* getShortConst(INDEX start, int len, short* buf) const override;
  const int* getIntConst(INDEX start, int len, int* buf) const override;
  const long long* getLongConst(INDEX start, int len, long long* buf) const override;
  const INDEX* getIndexConst(INDEX start, int len, INDEX* buf) const override;
  const float* getFloatConst(INDEX start, int len, float* buf) const override;
  const double* getDoubleConst(INDEX start, int len, double* buf) const override;
  const int* getSymbolConst(INDEX start, int len, int* buf, SymbolBase* symBase, bool insertIfNotThere) const override;
  const std::string_view* getStringConst(INDEX start, int len, std::string_view* buf) const override;
  const unsigned char* getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  const int* getDecimal32Const(INDEX start, int len, int scale, int* buf) const override;
  const long long* getDecimal64Const(INDEX start, int len, int scale, long long* buf) const override;
  const int128* getDecimal128Const(INDEX start, int len, int scale, int128* buf) const override;

  // ---- writes: forwarded to the source when mutable --------------------------------------
  void setBool(INDEX index, char val) override;
  void setChar(INDEX index, char val) override;
  void setShort(INDEX index, short val) override;
  void setInt(INDEX index, int val) override;
  void setLong(INDEX index, long long val) override;
  void setIndex(INDEX index, INDEX val) override;
  void setFloat(INDEX index, float val) override;
  void setDouble(INDEX index, double val) override;
  void setString(INDEX index, const std::string& val) override;
  bool setBinary(INDEX index, int unitLength, const unsigned char* val) override;
  void setNull(INDEX index) override;
  void setDecimal32(INDEX index, int scale, int val) override;
  void setDecimal64(INDEX index, int scale, long long val) override;
  void setDecimal128(INDEX index, int scale, int128 val) override;
  bool set(INDEX index, const ConstantPtr& value) override;
  using Vector::set;
  using Vector::setBool;
  using Vector::setChar;
  using Vector::setShort;
  using Vector::setInt;
  using Vector::setLong;
  using Vector::setIndex;
  using Vector::setFloat;
  using Vector::setDouble;
  using Vector::setString;
  using Vector::setBinary;
  using Vector::setNull;
  using Vector::setDecimal32;
  using Vector::setDecimal64;
  using Vector::setDecimal128;
  bool setInt(INDEX start, int len, const int* buf) override;
  bool setLong(INDEX start, int len, const long long* buf) override;
  bool setDouble(INDEX start, int len, const double* buf) override;
  bool setDecimal128(INDEX start, int len, int scale, const int128* buf) override;
  void fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset = 0) override;

 private:
  // Whether the window is the whole source (its positions are the source's).
  bool wholeSource() const;
  // Throws unless the window is mutable.
  void checkMutable(const char* method) const;
  // Throws unless [start, start + len) lies in the window.
  void checkRange(INDEX start, long long len) const;
  bool inRange(INDEX start, long long len) const { return start >= 0 && len >= 0 && start <= length_ - len; }
  INDEX at(INDEX index) const { return index >= 0 && index < length_ ? offset_ + index : -1; }

  VectorPtr source_;
  INDEX offset_;
  INDEX length_;
  bool mutable_;
  bool frozen_ = false;
};

}  // namespace vlm
