// The vector base: the engine's columnar container. Vectors, pairs and matrices
// are Vectors (a matrix is column-major with a column count; a pair has two
// elements). Concrete classes hold typed contiguous data; operators and builtin
// functions reach it through getDataArray() and the typed bulk accessors, never
// through a virtual call per element.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "engine/values/constant.h"

namespace vlm {

struct ColumnHold;  // engine/values/column_hold.cpp

// Elements [start, end) of a vector.
struct ElementRange {
  INDEX start;
  INDEX end;
};

class Vector : public Constant {
 public:
  using Constant::Constant;
  ~Vector() override;

  // ---- shape ---------------------------------------------------------------------
  INDEX size() const override = 0;
  virtual INDEX capacity() const { return size(); }
  virtual int getUnitLength() const { return getTypeWidth(getType()); }
  // Raw contiguous storage of a fixed-width vector (nullptr for strings, ANY,
  // array vectors and views that are not contiguous).
  virtual void* getDataArray() const { return nullptr; }
  virtual bool isView() const { return false; }
  // A read-only window onto elements [0, rows) in this vector's own storage, for
  // readers on other threads while its owner goes on appending: the window reads
  // nothing of this object but that storage, and holds `keeper` (which must keep this
  // vector alive). The owner must neither change those elements nor move or free the
  // storage while `keeper` is held by a window. Empty when the vector can't give one.
  virtual VectorPtr frozenPrefix(INDEX rows, const ObjectPtr<Object>& keeper) const { return VectorPtr(); }
  // The same onto elements [start, start + length): a window over the prefix's borrowed
  // storage that starts at `start`. Empty when the vector can't give one.
  virtual VectorPtr frozenWindow(INDEX start, INDEX length, const ObjectPtr<Object>& keeper) const;
  // Whether appending `rows` rows of `value` (as append takes them: a scalar is one
  // row) leaves the storage of the present elements where it is, so that windows onto
  // them stay valid; and a copy of this vector with room to do so (the room grows
  // geometrically, so that such copies stay rare).
  virtual bool appendFitsInPlace(const Constant& value, INDEX rows) const { return capacity() - size() >= rows; }
  virtual VectorPtr copyWithRoomFor(const Constant& value, INDEX rows) const { return copyWithRoom(rows); }
  // A copy with room for `extra` more elements (about twice the elements then held).
  VectorPtr copyWithRoom(INDEX extra) const;
  // Stand-alone copy of elements [start, start + length).
  virtual VectorPtr getSubVector(INDEX start, INDEX length) const = 0;
  // Copy of the elements at the given positions (a position outside the vector gives null).
  virtual VectorPtr getByIndices(const INDEX* indices, INDEX count) const = 0;

  // ---- appends: false when nothing was appended (the base refuses everything) -------
  // Appends every element of `value` (a scalar appends one element).
  virtual bool append(const ConstantPtr& value) { return append(value, 0, value->size()); }
  virtual bool append(const ConstantPtr& value, INDEX start, INDEX length) { return false; }
  // Appends `count` copies of the scalar `value`.
  virtual bool appendRepeat(const ConstantPtr& value, INDEX count) { return false; }
  virtual bool appendBool(const char* buf, int len) { return false; }
  virtual bool appendChar(const char* buf, int len) { return false; }
  virtual bool appendShort(const short* buf, int len) { return false; }
  virtual bool appendInt(const int* buf, int len) { return false; }
  virtual bool appendLong(const long long* buf, int len) { return false; }
  virtual bool appendIndex(const INDEX* buf, int len) { return false; }
  virtual bool appendFloat(const float* buf, int len) { return false; }
  virtual bool appendDouble(const double* buf, int len) { return false; }
  virtual bool appendString(const std::string* buf, int len) { return false; }
  virtual bool appendString(const char* const* buf, int len) { return false; }
  // Texts that lie in someone else's memory (they are copied).
  virtual bool appendStringViews(const std::string_view* buf, int len) { return false; }
  virtual bool appendBinary(const unsigned char* buf, int len, int unitLength) { return false; }
  virtual bool appendDecimal32(const int* buf, int len, int scale) { return false; }
  virtual bool appendDecimal64(const long long* buf, int len, int scale) { return false; }
  virtual bool appendDecimal128(const int128* buf, int len, int scale) { return false; }

  // ---- edits -----------------------------------------------------------------------
  virtual bool remove(INDEX count) { return false; }  // drops the last `count` elements
  // Drops the elements at the positions `indices` lists (a scalar or a vector, in any
  // order, repeats allowed), as removeRanges does; false, nothing changed, for a position
  // outside the vector or a vector that can't.
  virtual bool remove(const ConstantPtr& indices);
  // Drops the elements of `ranges` (ascending, disjoint, none empty, each within the
  // vector) and moves the kept ones down within the vector's own storage, in their order:
  // nothing is allocated, so nothing refuses part of the way. False, with nothing changed,
  // for a vector that can't change its storage in place (a window onto another vector's
  // storage, a view); with no ranges it answers that alone.
  virtual bool removeRanges(const ElementRange* ranges, size_t count) { return false; }
  // Puts the elements in the order `order` gives (a permutation of 0 .. size - 1: element
  // i becomes the one at order[i]) by moving them, not copying them. False, with nothing
  // changed, for a vector that doesn't (the caller copies); MemoryException, with nothing
  // changed, when the limit has no room for the new element array.
  virtual bool reorder(const INDEX* order) { return false; }
  virtual void clear() {}
  virtual void reserve(INDEX capacity) {}
  virtual bool resize(INDEX newSize) { return false; }  // new elements are null
  // Grows the vector to `newSize` elements whose new ones are left unwritten (whatever
  // the storage holds), for a caller that writes every one of them into the storage
  // before anything reads them and then sets the null flag; false when this vector
  // can't (use resize).
  virtual bool growUnwritten(INDEX newSize) { return false; }
  // Fills [start, start + length) with element(s) of `value` (a scalar repeats).
  virtual void fill(INDEX start, INDEX length, const ConstantPtr& value, INDEX valueOffset = 0) {}
  virtual void reverse() {}
  virtual void reverse(INDEX start, INDEX length) {}
  virtual void replaceNull(const ConstantPtr& value) { fillIfNull(value); }

  // ---- search ---------------------------------------------------------------------
  // Position of the first element equal to the scalar `target`, or -1.
  virtual INDEX find(const ConstantPtr& target) const { return -1; }
  virtual bool isSorted(bool asc, bool strict = false) const { return false; }

  // ---- text ---------------------------------------------------------------------------
  // "[1,2,3]" for a vector, "1 : 2" for a pair, a table of columns for a matrix; a null
  // element shows as nothing ("[1,,3]").
  std::string getString() const override;
  using Constant::getString;
  // Script text that evaluates to this value: "[1,2,3]", "1:2", "matrix([1,2],[3,4])".
  std::string getScript() const override;
  // Script text of one element (a typed null as "00i", a string quoted).
  virtual std::string getElementScript(INDEX index) const { return getString(index); }

  // ---- element access shared by every vector -------------------------------------------
  // A scalar index gives the element (a matrix gives the column); an index vector gives
  // the elements at those positions. A position outside the vector gives null.
  ConstantPtr get(const ConstantPtr& index) const override;
  using Constant::get;
  // Iterates the elements (the columns of a matrix).
  ConstantPtr getIterator(const ConstantPtr& self) const override;

  // ---- matrix support (form MATRIX) -------------------------------------------------
  INDEX columns() const override { return getForm() == DF_MATRIX ? matrixColumns_ : 1; }
  INDEX rows() const override {
    return getForm() == DF_MATRIX ? (matrixColumns_ ? size() / matrixColumns_ : emptyMatrixRows_) : size();
  }
  // Turns this vector into a matrix of the given column count (size must divide).
  bool reshape(INDEX columns, INDEX rows);
  // Column `index` of a matrix as a new vector (the value itself for other forms).
  ConstantPtr getColumn(INDEX index) const override;
  // A matrix's item is its column; a vector's item is its element.
  ConstantPtr getItem(INDEX index) const override;
  ConstantPtr get(INDEX column, INDEX row) const override;
  // A scalar sets one cell; a vector fills the column from `row` down.
  bool set(INDEX column, INDEX row, const ConstantPtr& value) override;
  using Constant::set;
  // The sub-matrix of the given columns and rows, as a new matrix.
  ConstantPtr getWindow(INDEX colStart, int colLength, INDEX rowStart, int rowLength) const override;
  ConstantPtr getRowLabel() const override { return rowLabel_; }
  ConstantPtr getColumnLabel() const override { return columnLabel_; }
  void setRowLabel(const ConstantPtr& label) { rowLabel_ = label; }
  void setColumnLabel(const ConstantPtr& label) { columnLabel_ = label; }

  // Name used when the vector is a table column or a named argument.
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // ---- columns shared by tables ---------------------------------------------------------
  // A join whose result keeps the left table's rows takes its columns as they are instead
  // of copying them, and marks them here: the vector may then be a column of several
  // tables. A table copies such a column before it changes it while anything else holds
  // it, and whoever changes it in place outside its tables changes a copy, so that a
  // change never shows through another table.
  bool sharedByTables() const noexcept { return sharedByTables_.load(std::memory_order_acquire); }
  void markSharedByTables(bool shared) const noexcept { sharedByTables_.store(shared, std::memory_order_release); }
  // ---- a table's column ----------------------------------------------------------------
  // What a change in place made from outside a table does to a vector: its values only
  // (fill!, sort!, x[i] = v), or its length as well (append!, erase!, clear!).
  enum class Change : unsigned char { kValues, kLength };
  // Every table that holds this vector as its column says so (holdAsColumn), with the
  // column's name and what it lets a change from outside it do: change the values (a
  // plain table's column), or nothing, with the table's refusal (a key column, whose
  // values the key index reads; a stream table's column, a snapshot of its rows). Never
  // the length, which the table's other columns and key index keep. Every change in place
  // made from outside the tables (a builtin that changes an argument, an assignment by
  // index, a Python object) passes checkChange, whatever reached the vector (t.x, t.col(i),
  // values(t), a tuple holding it, a parameter); the tables' own changes do not. A table
  // that drops, replaces or copies its column, or ends, lets the vector go
  // (releaseAsColumn); once no table holds it, it is free again. Copies are free.
  void checkChange(Change change, std::string_view function) const {
    if (columnRule_.load(std::memory_order_acquire) > (change == Change::kLength ? kFree : kValuesChange))
      refuseChange(change, function);
  }
  // One more table holds this vector as its column `name`: a change from outside may
  // change its values when `refusal` is empty, else nothing (`refusal` says why). With
  // several holders the strictest rule holds until the last lets go.
  void holdAsColumn(const std::string& name, const std::string& refusal) const;
  // A table that holds this vector renamed it or made its rule stricter (a keyed table
  // over columns it took as a plain table): as holdAsColumn, without one more holder.
  void describeAsColumn(const std::string& name, const std::string& refusal) const;
  // A table hands this vector out as a snapshot of rows it keeps and reads itself (a
  // database table's read, a stream engine's latest rows): no change from outside may
  // touch it, with `refusal`, for as long as the vector lives.
  void freezeAsColumn(const std::string& name, const std::string& refusal) const;
  // A table that held this vector as its column lets it go.
  void releaseAsColumn() const;
  bool isHeldAsColumn() const noexcept { return columnHolders_.load(std::memory_order_acquire) > 0; }

 protected:
  // Copies this vector's matrix shape and labels onto `target`.
  void copyShapeTo(Vector* target) const;

  INDEX matrixColumns_ = 0;
  // The row count of a matrix without columns, which its size cannot tell.
  INDEX emptyMatrixRows_ = 0;
  ConstantPtr rowLabel_;
  ConstantPtr columnLabel_;
  std::string name_;
  mutable std::atomic<bool> sharedByTables_{false};

 private:
  // What checkChange lets through: any change, values only, or nothing.
  static constexpr unsigned char kFree = 0, kValuesChange = 1, kNoChange = 2;
  [[noreturn]] void refuseChange(Change change, std::string_view function) const;
  // Keeps the words of a holder of rule at least the present one (under the vector's lock).
  void describeLocked(const std::string& name, const std::string& refusal) const;
  mutable std::atomic<unsigned char> columnRule_{kFree};
  mutable std::atomic<int> columnHolders_{0};
  // The column's name and refusal from its strictest holder, while held (used under a lock).
  mutable ColumnHold* columnHold_ = nullptr;
};

}  // namespace vlm
