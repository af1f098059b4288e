// The room a table's fixed-width column (a LONG-, INT- or DOUBLE-wide vector) gives rows a
// writer writes in place, and their taking: what BasicTable::appendInPlace and DirectRows
// share. Included by those two only.
#pragma once

#include <typeinfo>

#include "engine/values/fixed_vector.h"
#include "engine/values/vector_storage.h"

namespace vlm::fixed_column_room {

// The vector classes written in place.
enum class Width : char { None, Long, Int, Double };

// The class of `column` when it is one written in place (told apart by the address of the
// type information: a miss only costs the general path).
inline Width widthOf(const Vector& column) {
  const std::type_info* t = &typeid(column);
  if (t == &typeid(FixedVector<long long>)) return Width::Long;
  if (t == &typeid(FixedVector<int>)) return Width::Int;
  if (t == &typeid(FixedVector<double>)) return Width::Double;
  return Width::None;
}

// Sets `room` to where `rows` more elements of `vector` (a FixedVector<T> of the table's
// `tableRows`, the table's alone) go without growing it: in its room, when they fit and
// their pages need no ask ahead (a row or a few at a time); null when it must grow first
// (roomAfterGrowth). False, with nothing set, when it was resized outside the table.
template <class T>
inline bool roomWithoutGrowth(Vector& vector, INDEX tableRows, INDEX rows, void*& room) {
  auto& column = static_cast<FixedVector<T>&>(vector);
  INDEX size = column.FixedVector<T>::size();
  if (size != tableRows) return false;
  T* at = column.roomInPlace(rows);
  size_t from = static_cast<size_t>(size) * sizeof(T);
  size_t to = from + static_cast<size_t>(rows) * sizeof(T);
  if (at && !vector_storage::noPagesAheadFor(from, to, static_cast<size_t>(column.FixedVector<T>::capacity()) * sizeof(T)))
    at = nullptr;
  room = at;
  return true;
}

// roomWithoutGrowth for a column of the class `width` (not None).
inline bool roomWithoutGrowth(Width width, Vector& vector, INDEX tableRows, INDEX rows, void*& room) {
  switch (width) {
    case Width::Long:
      return roomWithoutGrowth<long long>(vector, tableRows, rows, room);
    case Width::Int:
      return roomWithoutGrowth<int>(vector, tableRows, rows, room);
    case Width::Double:
      return roomWithoutGrowth<double>(vector, tableRows, rows, room);
    case Width::None:
      break;
  }
  return false;
}

// The room of `rows` more elements of `column` (of the class `width`) after the growth an
// append makes; null for a column that borrows its storage. Throws when it can't grow.
inline void* roomAfterGrowth(Width width, Vector& column, INDEX rows) {
  switch (width) {
    case Width::Long:
      return static_cast<FixedVector<long long>&>(column).roomFor(rows);
    case Width::Int:
      return static_cast<FixedVector<int>&>(column).roomFor(rows);
    case Width::Double:
      return static_cast<FixedVector<double>&>(column).roomFor(rows);
    case Width::None:
      break;
  }
  return nullptr;
}

// The rows written into the room of `column` (of the class `width`) become its own;
// `nullWritten` says whether one of them may be null.
inline void takeWritten(Width width, Vector& column, INDEX rows, bool nullWritten) {
  switch (width) {
    case Width::Long:
      return static_cast<FixedVector<long long>&>(column).takeWritten(rows, nullWritten);
    case Width::Int:
      return static_cast<FixedVector<int>&>(column).takeWritten(rows, nullWritten);
    case Width::Double:
      return static_cast<FixedVector<double>&>(column).takeWritten(rows, nullWritten);
    case Width::None:
      break;
  }
}

}  // namespace vlm::fixed_column_room
