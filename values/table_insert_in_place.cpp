#include "values/table_insert_in_place.h"

#include <array>
#include <limits>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "convert/native_column.h"
#include "convert/numpy_conversion.h"
#include "convert/type_cache.h"
#include "engine/functions/registry.h"
#include "engine/streaming/stream_table.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"
#include "values/interpreter_lock_policy.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace table_insert_in_place_detail {

// The widest table appended in place (writers are kept on the stack); wider tables
// take the general call.
constexpr size_t MAX_COLUMNS = 64;

size_t widthOf(converter::NativeKind kind) {
  using converter::NativeKind;
  switch (kind) {
    case NativeKind::Bool: case NativeKind::Int8: case NativeKind::UInt8: return 1;
    case NativeKind::Int16: case NativeKind::UInt16: return 2;
    case NativeKind::Int32: case NativeKind::UInt32: case NativeKind::Float32: return 4;
    default: return 8;
  }
}

// Writes the values of a plain numeric array as its conversion to a vector of its
// own type writes them. It runs under the table's locks, so it must not reach Python:
// values of the vector's own type are copied (NaN and infinities made nulls) and never
// refused, so the refusal's text, which asks the dtype for its name, is never needed.
class ArrayWriter final : public vlm::ColumnWriter {
 public:
  explicit ArrayWriter(const converter::PlainNumericArray& array)
      : data_(static_cast<const char*>(array.column.data)), kind_(array.column.kind), type_(array.type) {}
  bool write(vlm::INDEX from, vlm::INDEX count, void* dst) const override {
    converter::NativeColumn part;
    part.data = data_ + static_cast<size_t>(from) * widthOf(kind_);
    part.kind = kind_;
    part.count = static_cast<size_t>(count);
    return converter::nativeColumnInto(part, TypeDescriptor(type_), dst);
  }

 private:
  const char* data_;
  converter::NativeKind kind_;
  int type_;
};

}  // namespace table_insert_in_place_detail

bool isTableInsert(const vlm::FunctionDef& target) {
  static const vlm::SystemFunctionBody TABLE_INSERT = [] {
    vlm::FunctionDefPtr builtin = vlm::FunctionRegistry::instance().find("tableInsert");
    auto* system = dynamic_cast<const vlm::SystemFunction*>(builtin.get());
    return system ? system->body() : nullptr;
  }();
  // The builtins are SystemFunction objects themselves (a class test, not a cast).
  return TABLE_INSERT && typeid(target) == typeid(vlm::SystemFunction) &&
         static_cast<const vlm::SystemFunction&>(target).body() == TABLE_INSERT;
}

bool mayInsertInPlace(const py::tuple& positional) {
  if (positional.size() < 2 || !typeCacheBuilt()) return false;
  PyObject* firstValue = PyTuple_GET_ITEM(positional.ptr(), 1);
  return Py_TYPE(firstValue) == reinterpret_cast<PyTypeObject*>(typeCache().ndarrayType.ptr());
}

bool insertInPlace(const vlm::ConstantPtr& table, const py::tuple& positional, long long& inserted) {
  using namespace table_insert_in_place_detail;
  vlm::streaming::StreamTable* stream = vlm::streaming::asStreamTable(table);
  // A class derived from the stream table might append otherwise.
  if (!stream || typeid(*stream) != typeid(vlm::streaming::StreamTable)) return false;
  auto columns = static_cast<size_t>(stream->columns());
  size_t given = positional.size() - 1;
  int stamp = stream->timestampColumn();
  // The timestamp column is filled by the append: left out when it is the last column
  // (given, its values would be checked and then replaced: the general call does that).
  bool stampLeftOut = stamp >= 0 && static_cast<size_t>(stamp) == columns - 1 && given == columns - 1;
  if (columns > MAX_COLUMNS || given == 0 || (given != columns && !stampLeftOut) || (stamp >= 0 && !stampLeftOut))
    return false;
  // Writers for the columns given only (the storage is left as it is otherwise).
  static_assert(std::is_trivially_destructible_v<ArrayWriter>);
  alignas(ArrayWriter) unsigned char storage[MAX_COLUMNS * sizeof(ArrayWriter)];
  std::array<const vlm::ColumnWriter*, MAX_COLUMNS> writers;
  long long rows = -1;
  for (size_t c = 0; c < columns; ++c) {
    writers[c] = nullptr;
    if (c == given) break;
    converter::PlainNumericArray array;
    if (!converter::plainNumericArray(PyTuple_GET_ITEM(positional.ptr(), static_cast<Py_ssize_t>(c + 1)), array) ||
        array.type != stream->getColumnType(static_cast<vlm::INDEX>(c)))
      return false;
    auto count = static_cast<long long>(array.column.count);
    if (rows >= 0 && count != rows) return false;
    rows = count;
    writers[c] = new (storage + c * sizeof(ArrayWriter)) ArrayWriter(array);
  }
  if (rows <= 0 || rows > std::numeric_limits<vlm::INDEX>::max()) return false;
  // What the engine call does before the function runs.
  vlm::cancellation::check();
  std::span<const vlm::ColumnWriter* const> written(writers.data(), columns);
  try {
    if (keepsInterpreterLockFor(rows)) {
      // A short append keeps the interpreter lock, so it must not wait with it.
      if (!stream->tryAppendWritten(written, static_cast<vlm::INDEX>(rows))) return false;
    } else {
      // A longer one copies its rows with the interpreter lock let go, as numpy copies
      // its own arrays, and may then wait for the table's locks. The arrays and their
      // buffers stay as they are meanwhile: the call's argument tuple holds them, and
      // numpy refuses to resize or release the buffer of an array others refer to. The
      // writers and the table never reach Python.
      ReleasedInterpreterLock release;
      if (!stream->tryAppendWritten(written, static_cast<vlm::INDEX>(rows), true)) return false;
    }
  } catch (const std::exception& e) {
    // The rows are in: the purge that follows failed, which tableInsert reports so.
    throw vlm::RuntimeException(std::string("tableInsert: ") + e.what());
  }
  inserted = rows;
  return true;
}

}  // namespace pybind_velmora
