// Vectors of type ANY: each element is a counted constant of any form, and the
// vector stores and returns the very objects it is given. The array of elements
// counts against the engine's memory limit, each element for its pointer and for a
// small scalar it may point to (scalars come from scalar_pool.h, outside that count):
// so an ANY vector of many scalars meets the limit when its array grows, before the
// scalars are made.
#pragma once

#include <vector>

#include "engine/values/scalar_pool.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm {

class AnyVector : public Vector {
 public:
  using Items = std::vector<ConstantPtr, memory_budget::CountingAllocator<ConstantPtr, scalar_pool::kBlockSize>>;

  // `size` null elements with room for `capacity`.
  explicit AnyVector(INDEX size = 0, INDEX capacity = 0);
  explicit AnyVector(std::vector<ConstantPtr> items);
  explicit AnyVector(Items items);
  // The first `rows` elements of `owner`'s list, borrowed (see frozenPrefix): read in
  // place, never changed or freed by this vector, which holds `keeper`.
  AnyVector(const AnyVector& owner, INDEX rows, ObjectPtr<Object> keeper);
  // Releases the elements without nesting destructor calls (nested_release.h).
  ~AnyVector() override;

  // A copy of the list: the elements themselves are shared, not copied.
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  // Equal to an ANY vector of the same size whose elements are equal one by one.
  bool equal(const ConstantPtr& other) const override;
  int compare(INDEX index, const ConstantPtr& target) const override;
  // "(1,[2,3],abc)"
  std::string getString() const override;
  std::string getString(INDEX index) const override;
  std::string getElementScript(INDEX index) const override;
  using Vector::getString;

  INDEX size() const override { return keeper_ ? borrowedRows_ : static_cast<INDEX>(items_.size()); }
  INDEX capacity() const override { return keeper_ ? borrowedRows_ : static_cast<INDEX>(items_.capacity()); }
  int getUnitLength() const override { return 0; }
  VectorPtr frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const override;
  VectorPtr getSubVector(INDEX start, INDEX length) const override;
  VectorPtr getByIndices(const INDEX* indices, INDEX count) const override;
  // The element itself; a position outside gives a null.
  ConstantPtr get(INDEX index) const override;
  // Element `index` (0 <= index < size()) as the vector holds it, without a new reference.
  const ConstantPtr& item(INDEX index) const { return itemArray()[index]; }
  using Vector::get;

  bool isNull(INDEX index) const override;
  bool hasNull() override;
  bool hasNull(INDEX start, INDEX length) override;
  bool getNullFlag() const override { return true; }
  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  using Vector::isNull;

  // Typed reads of scalar elements; false when an element in the range is not a scalar.
  char getBool(INDEX index) const override { return get(index)->getBool(); }
  char getChar(INDEX index) const override { return get(index)->getChar(); }
  short getShort(INDEX index) const override { return get(index)->getShort(); }
  int getInt(INDEX index) const override { return get(index)->getInt(); }
  long long getLong(INDEX index) const override { return get(index)->getLong(); }
  INDEX getIndex(INDEX index) const override { return get(index)->getIndex(); }
  float getFloat(INDEX index) const override { return get(index)->getFloat(); }
  double getDouble(INDEX index) const override { return get(index)->getDouble(); }
  bool getBool(INDEX start, int len, char* buf) const override;
  bool getChar(INDEX start, int len, char* buf) const override;
  bool getShort(INDEX start, int len, short* buf) const override;
  bool getInt(INDEX start, int len, int* buf) const override;
  bool getLong(INDEX start, int len, long long* buf) const override;
  bool getIndex(INDEX start, int len, INDEX* buf) const override { return getInt(start, len, buf); }
  bool getFloat(INDEX start, int len, float* buf) const override;
  bool getDouble(INDEX start, int len, double* buf) const override;
  bool getString(INDEX start, int len, std::string* buf) const override;
  bool getDecimal32(INDEX start, int len, int scale, int* buf) const override;
  bool getDecimal64(INDEX start, int len, int scale, long long* buf) const override;
  bool getDecimal128(INDEX start, int len, int scale, int128* buf) const override;
  using Vector::getBool;
  using Vector::getChar;
  using Vector::getShort;
  using Vector::getInt;
  using Vector::getLong;
  using Vector::getIndex;
  using Vector::getFloat;
  using Vector::getDouble;

  // Stores the very object `value`.
  bool set(INDEX index, const ConstantPtr& value) override;
  bool set(const ConstantPtr& index, const ConstantPtr& value) override;
  using Vector::set;
  void setNull(INDEX index) override;
  bool setNull(INDEX start, int len) override;
  using Vector::setNull;

  // A scalar, a table, a dictionary or a typed vector is appended as one element; the
  // elements of an ANY vector are appended one by one.
  bool append(const ConstantPtr& value) override;
  // Elements [start, start + length) of `value`: the objects of an ANY vector, the
  // element scalars of a typed vector, or `length` references to a scalar.
  bool append(const ConstantPtr& value, INDEX start, INDEX length) override;
  bool appendRepeat(const ConstantPtr& value, INDEX count) override;

  bool remove(INDEX count) override;
  bool removeRanges(const ElementRange* ranges, size_t count) override;
  void clear() override { items_.clear(); }
  void reserve(INDEX capacity) override;
  bool resize(INDEX newSize) override;
  void fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset = 0) override;
  void reverse() override { reverse(0, size()); }
  void reverse(INDEX start, INDEX length) override;
  INDEX find(const ConstantPtr& target) const override;

 private:
  template <class B, class Read>
  bool readScalars(INDEX start, int len, B* buf, Read read) const;
  bool validRange(INDEX start, long long len) const { return start >= 0 && len >= 0 && start <= size() - len; }
  // Throws when `value` is this vector: a vector that held itself could never be
  // printed, compared or freed.
  void refuseSelf(const ConstantPtr& value) const;
  // The elements read: the vector's own, or the borrowed ones of a window. Changes
  // (never made to a window) go to items_.
  const ConstantPtr* itemArray() const { return keeper_ ? borrowed_ : items_.data(); }

  Items items_;
  const ConstantPtr* borrowed_ = nullptr;  // a window's elements, kept alive by keeper_
  INDEX borrowedRows_ = 0;
  ObjectPtr<Object> keeper_;  // set only for a window
};

}  // namespace vlm
