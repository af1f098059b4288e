#include "plugins/backtest/quotation/array_rows.h"

#include <algorithm>
#include <cstring>

#include "engine/values/array_vector.h"

namespace vlm::BacktestPlugin {

namespace array_rows {

// `count` values of T from `from` copied into `target` without a call per step, when the
// target is a plain vector of T holding `type` with room for them; false, with nothing
// done, otherwise.
template <class T>
bool assignInPlain(const T* from, int count, bool containNull, int type, Vector& target) {
  if (!asPlainVector<T>(target, type)) return false;
  return static_cast<FixedVector<T>&>(target).assignInRoom(from, count, containNull);
}

// The same from `values` at `start`, when it is a plain vector of T holding `type` too.
template <class T>
bool assignPlain(const Vector& values, int start, int count, int type, Vector& target) {
  const FixedVector<T>* from = asPlainVector<T>(values, type);
  return from && assignInPlain<T>(from->data() + start, count, from->getNullFlag(), type, target);
}

}  // namespace array_rows

ArraySlice arrayRowSlice(const Constant& column, int row) {
  const auto& array = static_cast<const ArrayVector&>(column);
  // Borrowed: a row of a message costs no reference count changes.
  const Vector& ends = array.indexVector();
  ArraySlice slice;
  // The array vector keeps its value vector alive.
  slice.values = &array.valueVector();
  if (const FixedVector<int>* plain = asPlainVector<int>(ends, DT_INT)) {
    const int* end = plain->data();
    slice.start = row == 0 ? 0 : end[row - 1];
    slice.count = end[row] - slice.start;
    return slice;
  }
  // The row's bounds in one block read: the previous row's end and its own.
  int bounds[2];
  if (row == 0) {
    slice.count = *ends.getIntConst(0, 1, bounds);
  } else {
    const int* read = ends.getIntConst(row - 1, 2, bounds);
    slice.start = read[0];
    slice.count = read[1] - slice.start;
  }
  return slice;
}

ArrayColumnRows resolveArrayColumnRows(const Constant* column) {
  ArrayColumnRows rows;
  rows.column = column;
  const auto* array = dynamic_cast<const ArrayVector*>(column);
  if (!array) return rows;
  const FixedVector<int>* ends = asPlainVector<int>(array->indexVector(), DT_INT);
  const Vector& values = array->valueVector();
  const int type = values.getType();
  const void* data = nullptr;
  if (const FixedVector<double>* doubles = type == DT_DOUBLE ? asPlainVector<double>(values, DT_DOUBLE) : nullptr)
    data = doubles->data();
  else if (const FixedVector<long long>* longs = type == DT_LONG ? asPlainVector<long long>(values, DT_LONG) : nullptr)
    data = longs->data();
  if (!ends || !data) return rows;
  rows.ends = ends->data();
  rows.values = data;
  rows.valueType = type;
  rows.containNull = values.getNullFlag();
  return rows;
}

void copyArrayRow(const ArrayColumnRows& rows, int row, int elementType, Vector& target) {
  if (rows.values && rows.valueType == elementType) {
    const int start = row == 0 ? 0 : rows.ends[row - 1];
    const int count = rows.ends[row] - start;
    // (An empty row goes the general way: it clears the target.)
    using array_rows::assignInPlain;
    if (count > 0 && (elementType == DT_DOUBLE
                          ? assignInPlain<double>(static_cast<const double*>(rows.values) + start, count,
                                                  rows.containNull, DT_DOUBLE, target)
                          : assignInPlain<long long>(static_cast<const long long*>(rows.values) + start, count,
                                                     rows.containNull, DT_LONG, target)))
      return;
  }
  copyArraySlice(arrayRowSlice(*rows.column, row), elementType, target);
}

void copyArraySlice(const ArraySlice& slice, int elementType, Vector& target) {
  const int start = slice.start, count = slice.count;
  // Plain vectors of the element type on both sides (as a table's levels and a message's
  // arrays are): one block copy into the room the target has.
  if (count > 0) {
    using array_rows::assignPlain;
    const Vector& from = *slice.values;
    if (elementType == DT_DOUBLE ? assignPlain<double>(from, start, count, DT_DOUBLE, target)
        : elementType == DT_LONG ? assignPlain<long long>(from, start, count, DT_LONG, target)
        : elementType == DT_INT  ? assignPlain<int>(from, start, count, DT_INT, target)
                                 : false)
      return;
  }
  target.clear();
  if (count <= 0) return;
  const Vector& values = *slice.values;
  // Contiguous elements of the message's own type: one block copy.
  const bool blockType = elementType == DT_INT || elementType == DT_LONG || elementType == DT_DOUBLE;
  const auto* source = blockType ? static_cast<const char*>(values.getDataArray()) : nullptr;
  if (source && values.getType() == elementType && target.getType() == elementType && target.growUnwritten(count)) {
    if (void* destination = target.getDataArray()) {
      const size_t width = elementType == DT_INT ? sizeof(int) : sizeof(long long);
      std::memcpy(destination, source + static_cast<size_t>(start) * width, static_cast<size_t>(count) * width);
      target.setNullFlag(values.getNullFlag());
      return;
    }
    target.clear();
  }
  constexpr int kChunk = 256;
  for (int done = 0; done < count; done += kChunk) {
    int n = std::min(kChunk, count - done);
    if (elementType == DT_DOUBLE) {
      double buf[kChunk];
      target.appendDouble(values.getDoubleConst(start + done, n, buf), n);
    } else if (elementType == DT_DECIMAL128) {
      int128 buf[kChunk];
      int scale = target.getScale();
      target.appendDecimal128(values.getDecimal128Const(start + done, n, scale, buf), n, scale);
    } else if (elementType == DT_INT) {
      int buf[kChunk];
      target.appendInt(values.getIntConst(start + done, n, buf), n);
    } else {
      long long buf[kChunk];
      target.appendLong(values.getLongConst(start + done, n, buf), n);
    }
  }
}

}  // namespace vlm::BacktestPlugin
