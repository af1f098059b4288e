// Engine vectors and matrices to numpy arrays, engine tables to pandas DataFrames.
// Numbers and times are read from the engine in bulk straight into the array's
// buffer; text, binary and decimal elements become Python objects, read in chunks of
// at most 8192.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstring>

#include "convert/converter.h"
#include "convert/decimal_conversion.h"
#include "convert/native_column.h"
#include "convert/text_conversion.h"
#include "convert/type_cache.h"
#include "convert/wrapper_factory.h"
#include "engine/tables/table.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/symbol_base.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace numpy_output_detail {

// Bounds how many elements are fetched per call, so the element buffers can be of fixed size and
// reused. Several readers keep theirs on the stack, where raising this costs stack space: 8192
// `long long` values already take 64 KiB.
constexpr int CHUNK = 8192;

// Makes a one-dimensional array that owns its buffer. Numeric elements are not initialised, so the
// caller must fill all `n` of them before Python sees the array.
py::array newArray(const char* dtype, vlm::INDEX n) {
  return py::array(py::dtype(dtype), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
}

// Walks the vector in chunks; `read(start, count)` fills or points at `count` elements.
template <class Use>
void readEngineChunks(vlm::INDEX n, Use use) {
  // With n = 20000 the calls are (0, 8192), (8192, 8192) and (16384, 3616); with n = 0 there is no
  // call. The count never exceeds `CHUNK`, so it fits the `int` parameter and the buffers of the
  // callers.
  for (vlm::INDEX start = 0; start < n; start += CHUNK) use(start, std::min<vlm::INDEX>(CHUNK, n - start));
}

// An object array whose items are set one by one (each item a new reference).
class ObjectArray {
 public:
  explicit ObjectArray(vlm::INDEX n) : array_(newArray("object", n)) {
    // The pointer stays valid because `array_` keeps the buffer alive. `array()` hands out another
    // reference to the same array, not a copy.
    items_ = static_cast<PyObject**>(array_.mutable_data());
  }
  // Takes over the reference held by `item`. The old item is released only after the slot holds
  // the new one, because a release can run Python code that must not find a dead pointer there.
  // The index is not checked, so it must be below `n`.
  void set(vlm::INDEX i, py::object item) {
    PyObject* old = items_[i];
    items_[i] = item.release().ptr();
    Py_XDECREF(old);
  }
  py::array array() const { return array_; }

 private:
  py::array array_;
  PyObject** items_ = nullptr;
};

// Integers: their own dtype without nulls; float64 with NaN when the vector has nulls.
template <class T>
py::array integers(const vlm::ConstantPtr& v, vlm::INDEX n, bool nullable, const char* dtype) {
  // Without nulls the engine writes straight into the numpy buffer. The caller must be sure of
  // that: a null would come out as an ordinary number, the smallest of its width.
  if (!nullable) {
    py::array a = newArray(dtype, n);
    T* out = static_cast<T*>(a.mutable_data());
    bool ok;
    // The getter has to match the width of `T`, since it fills `out` directly. The casts only
    // bridge distinct C++ types of the same size, such as `int64_t` being `long` on some
    // platforms.
    if constexpr (std::is_same_v<T, int8_t>) ok = v->getChar(0, n, reinterpret_cast<char*>(out));
    else if constexpr (std::is_same_v<T, int16_t>) ok = v->getShort(0, n, out);
    else if constexpr (std::is_same_v<T, int32_t>) ok = v->getInt(0, n, out);
    else ok = v->getLong(0, n, reinterpret_cast<long long*>(out));
    // An empty vector has nothing to read, so a false answer counts as a failure only when n > 0.
    if (!ok && n > 0) throw BindDataException("Cannot read the elements of the vector.");
    return a;
  }
  py::array a = newArray("float64", n);
  double* out = static_cast<double*>(a.mutable_data());
  readEngineChunks(n, [&](vlm::INDEX start, int count) {
    long long buffer[CHUNK];
    // The values are used through the returned pointer, because `buffer` need not be where they
    // are. All widths are read as 64-bit here, so the one comparison with `LONG_NULL` relies on
    // the getter widening a narrower null to it. Doubles hold integers exactly up to 2^53; beyond
    // that they are rounded, as 9007199254740993 becomes 9007199254740992.
    const long long* values = v->getLongConst(start, count, buffer);
    for (int i = 0; i < count; ++i)
      out[start + i] = values[i] == vlm::LONG_NULL ? NAN : static_cast<double>(values[i]);
  });
  return a;
}

// Temporal values as 64-bit counts of their unit (the engine's null reads as NaT).
py::array temporals(const vlm::ConstantPtr& v, vlm::INDEX n, const char* dtype, long long offset) {
  py::array a = newArray(dtype, n);
  auto* out = static_cast<long long*>(a.mutable_data());
  if (!v->getLong(0, n, out) && n > 0) throw BindDataException("Cannot read the elements of the vector.");
  // Moves the origin of the counts to that of numpy, 1970. Month 2024.01 is stored as 2024 * 12 =
  // 24288, and 24288 - 23640 gives 648 months after 1970-01. Nulls are skipped because NaT is
  // exactly the smallest int64, and subtracting from it would overflow.
  if (offset)
    for (vlm::INDEX i = 0; i < n; ++i)
      if (out[i] != vlm::LONG_NULL) out[i] -= offset;
  return a;
}

template <class T>
py::array floats(const vlm::ConstantPtr& v, vlm::INDEX n, const char* dtype, bool hasNull) {
  py::array a = newArray(dtype, n);
  T* out = static_cast<T*>(a.mutable_data());
  bool ok;
  if constexpr (std::is_same_v<T, float>) ok = v->getFloat(0, n, out);
  else ok = v->getDouble(0, n, out);
  if (!ok && n > 0) throw BindDataException("Cannot read the elements of the vector.");
  if (hasNull) {
    // The engine's null is a finite number, so left in place it would enter sums and comparisons
    // as a huge negative value. The test is exact equality with that one value, made in the type
    // of the array.
    constexpr T null = std::is_same_v<T, float> ? vlm::FLOAT_NULL : vlm::DOUBLE_NULL;
    for (vlm::INDEX i = 0; i < n; ++i)
      if (out[i] == null) out[i] = std::numeric_limits<T>::quiet_NaN();
  }
  return a;
}

// The bool dtype has no room for a third state, so nullable data becomes an object array of True,
// False and None.
py::array bools(const vlm::ConstantPtr& v, vlm::INDEX n, bool nullable) {
  if (!nullable) {
    py::array a = newArray("bool", n);
    if (!v->getBool(0, n, static_cast<char*>(a.mutable_data())) && n > 0)
      throw BindDataException("Cannot read the elements of the vector.");
    return a;
  }
  ObjectArray result(n);
  readEngineChunks(n, [&](vlm::INDEX start, int count) {
    char buffer[CHUNK];
    const char* values = v->getBoolConst(start, count, buffer);
    for (int i = 0; i < count; ++i) {
      char b = values[i];
      result.set(start + i, b == vlm::CHAR_NULL ? py::object(py::none()) : py::object(py::bool_(b != 0)));
    }
  });
  return result.array();
}

// Texts and bytes keep their stored length, zero bytes included.
py::array texts(const vlm::ConstantPtr& v, vlm::INDEX n, bool asBytes) {
  ObjectArray result(n);
  readEngineChunks(n, [&](vlm::INDEX start, int count) {
    std::string_view buffer[CHUNK];
    const std::string_view* values = v->getStringConst(start, count, buffer);
    for (int i = 0; i < count; ++i) {
      std::string_view text = values[i];
      // The views point at memory of the engine or of the chunk, so each text must become a Python
      // object before the next chunk is read.
      result.set(start + i, asBytes ? py::object(py::bytes(text.data(), text.size())) : decodeUtf8(text));
    }
  });
  return result.array();
}

// Each distinct symbol is decoded once; elements with the same symbol share one str.
py::array symbols(const vlm::ConstantPtr& v, vlm::INDEX n) {
  vlm::SymbolBasePtr base = v->getSymbolBase();
  if (!base) throw BindDataException("Cannot convert a SYMBOL vector without its symbol base to numpy ndarray.");
  // One slot per symbol id, empty until that id is first met. For the ids 2, 2, 0 the base is
  // asked twice, and the first two elements share one str.
  std::vector<py::object> decoded(static_cast<size_t>(base->size()));
  ObjectArray result(n);
  readEngineChunks(n, [&](vlm::INDEX start, int count) {
    int buffer[CHUNK];
    const int* ids = v->getIntConst(start, count, buffer);
    for (int i = 0; i < count; ++i) {
      int id = ids[i];
      // Ids outside the base read as None, like the null. The check also guards the index into
      // `decoded`.
      if (id == vlm::INT_NULL || id < 0 || id >= static_cast<int>(decoded.size())) {
        result.set(start + i, py::none());
        continue;
      }
      py::object& text = decoded[static_cast<size_t>(id)];
      if (!text) text = decodeUtf8(base->getSymbol(id));
      // `text` is passed by value, so the array gets its own reference and the cached one stays
      // for later elements.
      result.set(start + i, text);
    }
  });
  return result.array();
}

// Each element is a unit of 16 raw bytes, element 3 of a chunk starting at byte 48, and becomes a
// str. UUID and IP have their own formats; the remaining type, INT128, is written as hex digits.
py::array binary16(const vlm::ConstantPtr& v, vlm::INDEX n, int type) {
  ObjectArray result(n);
  std::vector<unsigned char> buffer(static_cast<size_t>(CHUNK) * 16);
  readEngineChunks(n, [&](vlm::INDEX start, int count) {
    const unsigned char* units = v->getBinaryConst(start, count, 16, buffer.data());
    for (int i = 0; i < count; ++i) {
      const unsigned char* unit = units + static_cast<size_t>(i) * 16;
      std::string text = type == vlm::DT_UUID ? vlm::text::formatUuid(unit)
                         : type == vlm::DT_IP ? vlm::text::formatIPAddr(unit)
                                              : vlm::Util::toHex(unit, 16, vlm::Util::LITTLE_ENDIAN_ORDER);
      result.set(start + i, py::str(text));
    }
  });
  return result.array();
}

// Decimals as decimal.Decimal with exactly the vector's scale; nulls as None.
template <class T>
py::array decimals(const vlm::ConstantPtr& v, vlm::INDEX n) {
  // The getters are asked for the vector's own scale, so the raw integers arrive unscaled: raw
  // 12345 with scale 2 stands for 123.45. `T` must be the storage type of the decimal, as it
  // selects both the getter and the null value.
  int scale = v->getExtraParamForType();
  ObjectArray result(n);
  std::vector<T> buffer(CHUNK);
  readEngineChunks(n, [&](vlm::INDEX start, int count) {
    const T* raw;
    if constexpr (std::is_same_v<T, int>) raw = v->getDecimal32Const(start, count, scale, buffer.data());
    else if constexpr (std::is_same_v<T, long long>) raw = v->getDecimal64Const(start, count, scale, buffer.data());
    else raw = v->getDecimal128Const(start, count, scale, buffer.data());
    for (int i = 0; i < count; ++i) {
      T value = raw[i];
      result.set(start + i, value == storageNull<T>() ? py::object(py::none())
                                                                    : decimalToPython(value, scale));
    }
  });
  return result.array();
}

}  // namespace numpy_output_detail

// Chooses the array's dtype by the engine type. `forceNullable` matters only for BOOL and the
// integers, whose dtype changes when nulls are possible; the other types show a null within their
// usual dtype or as an object.
py::object Converter::toNumpy_Vector(const vlm::ConstantPtr& vector, const ToPythonOption& option, bool forceNullable) {
  using namespace numpy_output_detail;
  typeCache();
  int type = vector->getType();
  vlm::INDEX n = vector->size();
  if (type >= vlm::DT_ARRAY_BASE) {
    // Decided once for the whole array vector and passed to each row, so that the rows agree in
    // dtype. With the INT rows [1, 2] and [3, null], both become float64, not int32 and float64.
    bool rowsNullable = forceNullable || vector->hasNull();
    ObjectArray result(n);
    for (vlm::INDEX i = 0; i < n; ++i) result.set(i, toNumpy_Vector(vector->get(i), option, rowsNullable));
    return result.array();
  }
  // The quick flag first; the scan only when it says the vector may hold nulls.
  auto hasNull = [&]() { return vector->getNullFlag() && vector->hasNull(); };
  switch (type) {
    case vlm::DT_VOID: return newArray("object", n);
    case vlm::DT_BOOL: return bools(vector, n, forceNullable || hasNull());
    case vlm::DT_CHAR: return integers<int8_t>(vector, n, forceNullable || hasNull(), "int8");
    case vlm::DT_SHORT: return integers<int16_t>(vector, n, forceNullable || hasNull(), "int16");
    case vlm::DT_INT: return integers<int32_t>(vector, n, forceNullable || hasNull(), "int32");
    case vlm::DT_LONG: return integers<int64_t>(vector, n, forceNullable || hasNull(), "int64");
    case vlm::DT_DATE: return temporals(vector, n, "datetime64[D]", 0);
    case vlm::DT_MONTH: return temporals(vector, n, "datetime64[M]", 1970 * 12);
    // Numpy has no dtype for a time of day, so such counts read as moments on 1970-01-01: 34200000
    // ms is 1970-01-01T09:30.
    case vlm::DT_TIME: case vlm::DT_TIMESTAMP: return temporals(vector, n, "datetime64[ms]", 0);
    case vlm::DT_MINUTE: return temporals(vector, n, "datetime64[m]", 0);
    case vlm::DT_SECOND: case vlm::DT_DATETIME: return temporals(vector, n, "datetime64[s]", 0);
    case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP: return temporals(vector, n, "datetime64[ns]", 0);
    case vlm::DT_DATEHOUR: return temporals(vector, n, "datetime64[h]", 0);
    case vlm::DT_FLOAT: return floats<float>(vector, n, "float32", hasNull());
    case vlm::DT_DOUBLE: return floats<double>(vector, n, "float64", hasNull());
    case vlm::DT_SYMBOL: return symbols(vector, n);
    case vlm::DT_STRING: return texts(vector, n, false);
    case vlm::DT_BLOB: return texts(vector, n, true);
    case vlm::DT_UUID: case vlm::DT_IP: case vlm::DT_INT128: return binary16(vector, n, type);
    case vlm::DT_DECIMAL32: return decimals<int>(vector, n);
    case vlm::DT_DECIMAL64: return decimals<long long>(vector, n);
    case vlm::DT_DECIMAL128: return decimals<vlm::int128>(vector, n);
    // Elements may differ in type, so each is wrapped on its own and kept as an object.
    case vlm::DT_ANY: {
      ObjectArray result(n);
      for (vlm::INDEX i = 0; i < n; ++i) result.set(i, wrapConstant(vector->get(i)));
      return result.array();
    }
    default:
      throw BindDataException("Cannot convert " + dataTypeName(type) + " to numpy ndarray.");
  }
}

py::object Converter::toNumpy_Matrix(const vlm::ConstantPtr& matrix, const ToPythonOption& option) {
  // Checked before any element is read, since mixed elements have no common dtype.
  if (typeCategory(matrix->getType()) == vlm::MIXED)
    throw BindDataException("Cannot create Matrix with mixing incompatible types.");
  // The engine keeps a matrix column after column: the flat array's rows of length
  // `rows` are the columns, and its transpose is the matrix.
  py::array flat = toNumpy_Vector(matrix, option, false);
  py::ssize_t rows = matrix->rows(), columns = matrix->columns();
  // For 2 rows and 3 columns the flat values a0 a1 b0 b1 c0 c1 are shaped (3, 2), one engine
  // column per line, and transposed to (2, 3). Swapping the two reshape arguments would still
  // succeed but scramble the values.
  return flat.attr("reshape")(columns, rows).attr("transpose")();
}

// The cast is unchecked, so `value` must be a table.
py::object Converter::toPandas_Table(const vlm::ConstantPtr& value, const ToPythonOption& option) {
  const PythonTypeCache& c = typeCache();
  const auto& table = static_cast<const vlm::Table&>(*value);
  py::dict columns;
  for (vlm::INDEX i = 0; i < table.columns(); ++i) {
    // Nulls are looked for column by column: an INT column with a null becomes float64 while its
    // neighbours keep their integer dtype.
    py::object series = c.seriesType(toNumpy_Vector(table.getColumn(i), option, false));
    // The dict keeps insertion order, which gives the frame the column order of the table.
    columns[py::str(table.getColumnName(i))] = series;
  }
  // The columns are new arrays that nothing else holds: the frame takes them as they are.
  return c.pandasModule.attr("DataFrame")(columns, py::arg("copy") = false);
}

}  // namespace pybind_velmora::converter
