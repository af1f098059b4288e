// Vectors of 16-byte values (UUID, IPADDR, INT128, POINT, COMPLEX) in one contiguous
// buffer of 16-byte units.
#pragma once

#include "engine/values/vector.h"

namespace vlm {

class Binary16Vector : public Vector {
 public:
  struct Unit {
    unsigned char bytes[16];
  };

  Binary16Vector(int type, INDEX size, INDEX capacity);
  // Takes ownership of a malloc'ed buffer of `capacity` units.
  Binary16Vector(int type, void* data, INDEX size, INDEX capacity, bool containNull);
  // The first `rows` units of `owner`'s buffer, borrowed (see frozenPrefix): never
  // freed by this vector, which holds `keeper` and must not be changed.
  Binary16Vector(const Binary16Vector& owner, INDEX rows, ObjectPtr<Object> keeper);
  Binary16Vector(const Binary16Vector&) = delete;
  Binary16Vector& operator=(const Binary16Vector&) = delete;
  ~Binary16Vector() override;

  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  int compare(INDEX index, const ConstantPtr& target) const override;
  std::string getString(INDEX index) const override;
  std::string getElementScript(INDEX index) const override;
  using Vector::getString;

  INDEX size() const override { return size_; }
  INDEX capacity() const override { return capacity_; }
  int getUnitLength() const override { return 16; }
  void* getDataArray() const override { return data_; }
  VectorPtr frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const override;
  VectorPtr getSubVector(INDEX start, INDEX length) const override;
  VectorPtr getByIndices(const INDEX* indices, INDEX count) const override;
  ConstantPtr get(INDEX index) const override;
  using Vector::get;

  bool isNull(INDEX index) const override;
  bool getNullFlag() const override { return containNull_; }
  void setNullFlag(bool containNull) override { containNull_ = containNull; }
  bool hasNull() override;
  bool hasNull(INDEX start, INDEX length) override;
  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  bool isNull(const INDEX* indices, int len, char* buf) const override;
  bool isValid(const INDEX* indices, int len, char* buf) const override;
  using Vector::isNull;

  int128 getInt128(INDEX index) const override;
  const unsigned char* getBinary(INDEX index) const override;
  bool getBinary(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  bool getBinary(const INDEX* indices, int len, int unitLength, unsigned char* buf) const override;
  const unsigned char* getBinaryConst(INDEX start, int len, int unitLength, unsigned char* buf) const override;
  bool getString(INDEX start, int len, std::string* buf) const override;
  bool getString(const INDEX* indices, int len, std::string* buf) const override;

  unsigned char* getBinaryBuffer(INDEX start, int len, int unitLength, unsigned char* buf) const override {
    return unitLength == 16 && validRange(start, len) ? reinterpret_cast<unsigned char*>(data_ + start) : buf;
  }
  bool setBinary(INDEX index, int unitLength, const unsigned char* val) override;
  bool setBinary(INDEX start, int len, int unitLength, const unsigned char* buf) override;
  // Parses the text of a UUID, IPADDR or INT128; bad text stores the null.
  void setString(INDEX index, const std::string& val) override;
  void setNull(INDEX index) override;
  bool setNull(INDEX start, int len) override;
  bool set(INDEX index, const ConstantPtr& value) override;
  bool set(const ConstantPtr& index, const ConstantPtr& value) override;
  using Vector::set;
  using Vector::setBinary;
  using Vector::setString;
  using Vector::setNull;
  void fillIfNull(const ConstantPtr& value) override;

  bool append(const ConstantPtr& value, INDEX start, INDEX length) override;
  bool appendRepeat(const ConstantPtr& value, INDEX count) override;
  using Vector::append;
  bool appendBinary(const unsigned char* buf, int len, int unitLength) override;
  // Texts of UUIDs, IP addresses or 128-bit integers; false (nothing appended) when
  // one of them is not such a text.
  bool appendString(const std::string* buf, int len) override;

  bool remove(INDEX count) override;
  bool removeRanges(const ElementRange* ranges, size_t count) override;
  void clear() override;
  void reserve(INDEX capacity) override;
  bool resize(INDEX newSize) override;
  void fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset = 0) override;
  void reverse() override { reverse(0, size_); }
  void reverse(INDEX start, INDEX length) override;
  INDEX find(const ConstantPtr& target) const override;
  bool isSorted(bool asc, bool strict = false) const override;

 private:
  // The 16 bytes of a scalar value: its own bytes, the null of a void, parsed text.
  bool unitOf(const Constant& value, Unit& out) const;
  // Units [start, start + len) of `value` (a vector of this type, or texts).
  bool unitsOf(const Constant& value, INDEX start, INDEX len, Unit* out) const;
  void nullUnit(Unit& out) const;
  bool isNullUnit(const Unit& u) const;
  int compareUnits(const Unit& a, const Unit& b) const;
  void grow(INDEX minCapacity);
  void noteNulls(INDEX start, INDEX len);
  bool validRange(INDEX start, long long len) const { return start >= 0 && len >= 0 && start <= size_ - len; }

  Unit* data_ = nullptr;
  INDEX size_ = 0;
  INDEX capacity_ = 0;
  bool containNull_ = false;
  ObjectPtr<Object> keeper_;  // set when the buffer is borrowed from another vector
};

}  // namespace vlm
