// Array vectors: a vector whose every element (row) is a vector of one element type.
// The rows are kept as one flat value vector and an INT vector of row ends (row i
// holds values [end(i-1), end(i))). The type code is the element type's code + 64.
#pragma once

#include "engine/values/vector.h"

namespace vlm {

class ArrayVector : public Vector {
 public:
  // An array vector over `values` with the cumulative row ends `rowEnds` (an INT
  // vector whose last element is values->size()); both are shared, not copied.
  ArrayVector(const VectorPtr& rowEnds, const VectorPtr& values);
  // No rows, room for `capacity` rows and `valueCapacity` values of `elementType`.
  ArrayVector(int elementType, INDEX capacity, INDEX valueCapacity, int scale = 0);

  int getElementType() const noexcept { return elementType(getType()); }
  // The flat value vector and the INT vector of row ends, as held.
  VectorPtr getValueVector() const { return values_; }
  VectorPtr getIndexVector() const { return rowEnds_; }
  // The same, borrowed (no reference counted): valid while this array vector holds them.
  const Vector& valueVector() const noexcept { return *values_; }
  const Vector& indexVector() const noexcept { return *rowEnds_; }
  // Replaces both; false (nothing changed) when they do not fit together or the vector
  // is a window.
  bool setVectors(const VectorPtr& rowEnds, const VectorPtr& values);
  // Position in the flat values of row `row`'s first value, and the row's length.
  INDEX rowStart(INDEX row) const;
  INDEX rowLength(INDEX row) const;

  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  int getScale() const override { return values_->getScale(); }
  int getExtraParamForType() const override { return values_->getExtraParamForType(); }
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  std::string getString(INDEX index) const override;
  std::string getElementScript(INDEX index) const override { return getRow(index)->getScript(); }
  // "arrayVector([2,3], [1,2,3])"
  std::string getScript() const override;
  using Vector::getString;

  INDEX size() const override { return rowEnds_->size(); }
  int getUnitLength() const override { return values_->getUnitLength(); }
  // A window is an array vector over windows onto the row ends and the values; it
  // refuses every change.
  VectorPtr frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const override;
  bool isView() const override { return static_cast<bool>(keeper_); }
  // From a later row, the row ends are counted again from the window's first value: they
  // are copied (four bytes a row), the values are a window.
  VectorPtr frozenWindow(INDEX start, INDEX length, const ObjectPtr<Object>& keeper) const override;
  // Room is needed both for the rows' ends and for their values.
  bool appendFitsInPlace(const Constant& value, INDEX rows) const override;
  VectorPtr copyWithRoomFor(const Constant& value, INDEX rows) const override;
  VectorPtr getSubVector(INDEX start, INDEX length) const override;
  VectorPtr getByIndices(const INDEX* indices, INDEX count) const override;
  // Row `index` as a new vector of the element type (empty outside the vector).
  ConstantPtr get(INDEX index) const override { return getRow(index); }
  using Vector::get;
  VectorPtr getRow(INDEX index) const;

  // A row without values is the null row.
  bool isNull(INDEX index) const override { return rowLength(index) == 0; }
  bool hasNull() override;
  bool hasNull(INDEX start, INDEX length) override;
  bool getNullFlag() const override { return true; }
  bool isNull(INDEX start, int len, char* buf) const override;
  bool isValid(INDEX start, int len, char* buf) const override;
  using Vector::isNull;

  // Changes refuse (false, or RuntimeException where nothing is answered) on a window.
  // Each is whole: the values and the row ends change together, or neither does (a
  // failure, the memory limit's included, leaves both as they were).
  // Replaces row `index` with the elements of `value` (a vector, or a scalar as a
  // one-value row).
  bool set(INDEX index, const ConstantPtr& value) override;
  // Replaces the rows at `index` (an index vector; a position given twice takes the
  // last of its rows) with the rows of `value`: an array vector or ANY vector of one row
  // per position, or one row (a vector of elements, or a scalar) for every position.
  // Rows that keep their lengths are written in place; otherwise the values are made
  // anew once, whatever the number of rows.
  bool set(const ConstantPtr& index, const ConstantPtr& value) override;
  using Vector::set;
  // Rows [start, start + length) take rows [valueOffset, valueOffset + length) of
  // `value` (an array vector or ANY vector), or the one row `value` is (a vector of
  // elements, or a scalar) each; throws RuntimeException when they can't.
  void fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset = 0) override;
  // The null values of the rows take the scalar `value` (nullFill); an empty row stays empty.
  void fillIfNull(const ConstantPtr& value) override;
  // An array vector or an ANY vector adds its rows; any other vector or pair adds one
  // row of its elements; a scalar adds a one-value row.
  bool append(const ConstantPtr& value) override;
  bool append(const ConstantPtr& value, INDEX start, INDEX length) override;

  bool remove(INDEX count) override;
  // The values of the removed rows go with them, the row ends of the kept ones move down
  // by the values removed before them: both in place.
  bool removeRanges(const ElementRange* ranges, size_t count) override;
  void clear() override;
  void reserve(INDEX capacity) override;
  bool resize(INDEX newSize) override;
  void reverse() override;
  using Vector::reverse;

 private:
  // A window over windows that are known to fit together, holding `keeper`.
  ArrayVector(const VectorPtr& rowEnds, const VectorPtr& values, ObjectPtr<Object> keeper);
  // The number of values appending `rows` rows of `value` adds (as append takes them).
  static long long valuesAppended(const Constant& value, INDEX rows);
  // Throws unless the vector may be changed.
  void checkChangeable() const;
  // Runs `append`, an append of rows that answers whether it took them; when it answers
  // false or throws, the rows and values it added are taken back.
  template <class Append>
  bool appendWhole(Append&& append);
  // Appends one row from the values [start, start + length) of `row`.
  bool appendRow(const ConstantPtr& row, INDEX start, INDEX length);
  // Appends rows [start, start + length) of another array vector.
  bool appendRows(const ArrayVector& other, INDEX start, INDEX length);
  // `value` as rows to write (set, fill): an array vector of this one's element type and
  // scale (rows of an ANY vector or another element type converted into one), or, for a
  // value that is one row, an array vector of that row alone (`oneRow` set). Null when
  // the value can't be such rows.
  ObjectPtr<ArrayVector> rowsToWrite(const ConstantPtr& value, bool& oneRow) const;
  // Row rows[i].first takes row rows[i].second of `source` (rows ascending by position,
  // each position once); false, nothing changed, when a value can't be written.
  bool replaceRows(const std::vector<std::pair<INDEX, INDEX>>& rows, const ArrayVector& source);
  // A new array vector made of the rows at `rows` (a position outside gives an empty row).
  VectorPtr selectRows(const std::vector<INDEX>& rows) const;

  VectorPtr rowEnds_;
  VectorPtr values_;
  ObjectPtr<Object> keeper_;  // set only for a window
};

using FastArrayVector = ArrayVector;

}  // namespace vlm
