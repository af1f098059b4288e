// Items converted to a type the caller names: numbers, temporal values and decimals are
// gathered into typed buffers and appended in chunks; texts in batches; other types
// one scalar at a time.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "convert/checked_conversion.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/decimal_conversion.h"
#include "convert/native_column.h"
#include "convert/sequence_conversion.h"
#include "convert/text_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace typed_sequence_detail {

constexpr size_t ITEM_CHUNK = 65535;
constexpr size_t TEXT_BATCH = 1024;

// The value of an engine scalar of type `t` as the vector of `t` stores it.
template <class T>
T rawOf(const vlm::Constant& s, const TypeDescriptor& t) {
  if (s.isNull()) return storageNull<T>();
  int scale = t.engineScale();
  if constexpr (std::is_same_v<T, char>) return t.type == vlm::DT_BOOL ? s.getBool() : s.getChar();
  else if constexpr (std::is_same_v<T, short>) return s.getShort();
  else if constexpr (std::is_same_v<T, int>) return t.type == vlm::DT_DECIMAL32 ? s.getDecimal32(scale) : s.getInt();
  else if constexpr (std::is_same_v<T, long long>)
    return t.type == vlm::DT_DECIMAL64 ? s.getDecimal64(scale) : s.getLong();
  else if constexpr (std::is_same_v<T, float>) return s.getFloat();
  else if constexpr (std::is_same_v<T, double>) return s.getDouble();
  else return s.getDecimal128(scale);
}

template <class T>
bool fitsStorage(long long v) {
  return v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
         v <= static_cast<long long>(std::numeric_limits<T>::max());
}

// Reads the common Python values straight into the storage, with the same result and
// the same messages as the scalar conversion would give; false for anything else.
template <class T>
bool readPlainValue(PyObject* p, const TypeDescriptor& t, T& out) {
  bool decimal = vlm::isDecimalType(t.type);
  if (PyLong_CheckExact(p)) {
    if constexpr (std::is_floating_point_v<T>) {
      double v = PyLong_AsDouble(p);
      if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if constexpr (std::is_same_v<T, float>) out = narrowToFloat(v);
      else out = v;
      return true;
    } else if constexpr (!std::is_same_v<T, vlm::int128>) {
      if (decimal) return false;
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
      if (overflow) return false;
      if (!fitsStorage<T>(v)) raiseExceedsRange("int", t);
      out = static_cast<T>(v);
      return true;
    }
    return false;
  }
  if (PyFloat_CheckExact(p)) {
    if constexpr (std::is_same_v<T, double>) {
      out = PyFloat_AS_DOUBLE(p);
      return true;
    } else if constexpr (std::is_same_v<T, float>) {
      // Beyond the float range a FLOAT is infinite, as the scalar conversion makes it.
      out = narrowToFloat(PyFloat_AS_DOUBLE(p));
      return true;
    }
    return false;
  }
  if (PyBool_Check(p)) {
    if (t.type != vlm::DT_BOOL) return false;
    out = static_cast<T>(p == Py_True ? 1 : 0);
    return true;
  }
  if constexpr (std::is_integral_v<T> || std::is_same_v<T, vlm::int128>) {
    if (decimal && isInstance(p, typeCache().decimalType)) {
      bool hasNull = false;
      out = static_cast<T>(decimalFromPython(p, t.type, t.scale, hasNull));
      return true;
    }
  }
  return false;
}

// The items and how failures are reported.
struct ItemConversion {
  const SequenceItems& items;
  TypeDescriptor type;
  const VectorInfo& info;
  // Failures name the element's place instead of passing the scalar conversion's message.
  bool elementErrors;

  [[noreturn]] void elementError(size_t i) const {
    raiseElementTypeError(static_cast<int>(i), pythonText(items[i]), dataTypeName(type.type), info);
  }

  // Runs `convert` for item i, turning its failures into the element error when asked.
  template <class F>
  auto guarded(size_t i, F convert) const {
    if (!elementErrors) return convert();
    try {
      return convert();
    } catch (py::error_already_set&) {
      elementError(i);
    } catch (std::exception&) {
      elementError(i);
    }
  }

  template <class T>
  T read(size_t i) const {
    py::handle x = items[i];
    if (Converter::isNullLike(x)) return storageNull<T>();
    return guarded(i, [&]() -> T {
      T out{};
      if (readPlainValue<T>(x.ptr(), type, out)) return out;
      vlm::ConstantPtr s = Converter::toScalar(x, type, true);
      return rawOf<T>(*s, type);
    });
  }
};

template <class T>
bool appendStorage(const vlm::VectorPtr& vector, const T* buffer, int count, const TypeDescriptor& t) {
  if constexpr (std::is_same_v<T, vlm::int128>) {
    return appendDecimalValues(vector, buffer, count, t.engineScale());
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
    if (vlm::isDecimalType(t.type)) return appendDecimalValues(vector, buffer, count, t.engineScale());
    return appendTypedBuffer(vector, buffer, count);
  } else {
    return appendTypedBuffer(vector, buffer, count);
  }
}

// Items from `start` converted into the storage T and appended in chunks; the items
// before `start` are nulls.
template <class T>
vlm::VectorPtr appendTypedChunk(const ItemConversion& conv, size_t start) {
  size_t n = conv.items.size();
  vlm::VectorPtr vector = createTypedVector(conv.type, 0, static_cast<vlm::INDEX>(n));
  std::vector<T> buffer(std::min(n, ITEM_CHUNK));
  for (size_t pos = 0; pos < n;) {
    size_t k = std::min(ITEM_CHUNK, n - pos);
    for (size_t i = 0; i < k; ++i) buffer[i] = pos + i < start ? storageNull<T>() : conv.read<T>(pos + i);
    if (!appendStorage(vector, buffer.data(), static_cast<int>(k), conv.type)) conv.elementError(pos);
    pos += k;
  }
  return vector;
}

// STRING, SYMBOL and BLOB from Python sequences: texts as the scalar conversion reads
// them (str as UTF-8, bytes as they are, nulls as the empty text), in batches.
vlm::VectorPtr fillTexts(const ItemConversion& conv) {
  size_t n = conv.items.size();
  vlm::VectorPtr vector = createTypedVector(conv.type, 0, static_cast<vlm::INDEX>(n));
  std::vector<std::string> texts;
  texts.reserve(std::min(n, TEXT_BATCH));
  size_t batchStart = 0;
  for (size_t i = 0; i < n; ++i) {
    PyObject* p = conv.items[i].ptr();
    std::string text;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_CheckExact(p) ? PyUnicode_AsUTF8AndSize(p, &size) : nullptr;
    if (utf8) {
      text.assign(utf8, static_cast<size_t>(size));
    } else if (PyBytes_CheckExact(p)) {
      text.assign(PyBytes_AS_STRING(p), static_cast<size_t>(PyBytes_GET_SIZE(p)));
    } else {
      PyErr_Clear();
      if (!Converter::isNullLike(conv.items[i]))
        text = conv.guarded(i, [&] { return Converter::toScalar(conv.items[i], conv.type, true)->getString(); });
    }
    texts.push_back(std::move(text));
    if (texts.size() == TEXT_BATCH || i + 1 == n) {
      if (!vector->appendString(texts.data(), static_cast<int>(texts.size()))) conv.elementError(batchStart);
      texts.clear();
      batchStart = i + 1;
    }
  }
  return vector;
}

// UUID, IPADDR and INT128 from Python sequences: each item through the scalar
// conversion, as 16 bytes.
vlm::VectorPtr fillBinary16(const ItemConversion& conv) {
  size_t n = conv.items.size();
  vlm::VectorPtr vector = createTypedVector(conv.type, 0, static_cast<vlm::INDEX>(n));
  for (size_t i = 0; i < n; ++i) {
    vlm::ConstantPtr s = conv.guarded(i, [&] { return Converter::toScalar(conv.items[i], conv.type, true); });
    unsigned char zero[16] = {};
    const unsigned char* bytes = s->isNull() ? zero : s->getBinary();
    if (!vector->appendBinary(bytes, 1, 16)) conv.elementError(i);
  }
  return vector;
}

// Types without a typed buffer: one scalar at a time.
vlm::VectorPtr fillScalars(const ItemConversion& conv) {
  size_t n = conv.items.size();
  vlm::VectorPtr vector = createTypedVector(conv.type, 0, static_cast<vlm::INDEX>(n));
  for (size_t i = 0; i < n; ++i)
    if (!vector->append(conv.guarded(i, [&] { return Converter::toScalar(conv.items[i], conv.type, true); })))
      conv.elementError(i);
  return vector;
}

// The scale of the first item that is not null, and the number of nulls before it;
// SCALE_NONE when every item is null.
int leadingDecimalScale(const ItemConversion& conv, size_t& leadingNulls) {
  const PythonTypeCache& c = typeCache();
  TypeDescriptor unscaled(conv.type.type);
  leadingNulls = 0;
  for (const py::object& item : conv.items) {
    int scale = SCALE_NONE;
    bool found = false;
    try {
      vlm::ConstantPtr value;
      if (Converter::unwrapConstant(item, value)) {
        found = value->isScalar() && typeCategory(value->getType()) == vlm::DENARY;
        if (found && !value->isNull()) scale = value->getExtraParamForType();
      } else if (Converter::isNullLike(item)) {
        found = true;
      } else if (isInstance(item, c.decimalType)) {
        found = true;
        scale = Converter::decimalScale(item);
        // A positive exponent (1E+3) is a whole number: scale 0.
        if (scale != SCALE_NONE) scale = std::max(scale, 0);
      }
    } catch (py::error_already_set&) {
    } catch (std::exception&) {
    }
    if (!found)
      raiseElementTypeError(static_cast<int>(leadingNulls), pythonText(item), dataTypeName(unscaled), conv.info);
    if (scale != SCALE_NONE) return scale;
    ++leadingNulls;
  }
  return SCALE_NONE;
}

}  // namespace typed_sequence_detail

vlm::VectorPtr _create_And_Indicate_As_Vector(const SequenceItems& items, ItemSource source, const TypeDescriptor& t,
                                              const VectorInfo& info) {
  using namespace typed_sequence_detail;
  bool objectArray = source == ItemSource::ObjectArray;
  // A failing item is named by its place: its index, or its column and row in a table
  // or matrix column. Only the temporal items of an object array outside a column
  // report the scalar conversion's own message.
  bool column = info.contextKind != VectorInfo::Sequence;
  ItemConversion conv{items, t, info, column || !objectArray || !vlm::isTemporalType(t.type)};
  size_t leadingNulls = 0;
  if (typeCategory(t.type) == vlm::DENARY && !t.hasScale()) {
    int scale = leadingDecimalScale(conv, leadingNulls);
    if (scale == SCALE_NONE)
      return createTypedVectorFilled(TypeDescriptor(t.type), static_cast<vlm::INDEX>(items.size()), 0);
    conv.type = TypeDescriptor(t.type, scale);
  }
  switch (t.type) {
    case vlm::DT_BOOL: case vlm::DT_CHAR:
      return appendTypedChunk<char>(conv, leadingNulls);
    case vlm::DT_SHORT:
      return appendTypedChunk<short>(conv, leadingNulls);
    case vlm::DT_INT: case vlm::DT_DATE: case vlm::DT_MONTH: case vlm::DT_TIME: case vlm::DT_MINUTE:
    case vlm::DT_SECOND: case vlm::DT_DATETIME: case vlm::DT_DATEHOUR: case vlm::DT_DECIMAL32:
      return appendTypedChunk<int>(conv, leadingNulls);
    case vlm::DT_LONG: case vlm::DT_TIMESTAMP: case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP:
    case vlm::DT_DECIMAL64:
      return appendTypedChunk<long long>(conv, leadingNulls);
    case vlm::DT_FLOAT:
      return appendTypedChunk<float>(conv, leadingNulls);
    case vlm::DT_DOUBLE:
      return appendTypedChunk<double>(conv, leadingNulls);
    case vlm::DT_DECIMAL128:
      return appendTypedChunk<vlm::int128>(conv, leadingNulls);
    case vlm::DT_SYMBOL: case vlm::DT_STRING: case vlm::DT_UUID: case vlm::DT_IP: case vlm::DT_INT128:
      if (objectArray) {
        vlm::VectorPtr vector = createTypedVector(t, 0, static_cast<vlm::INDEX>(items.size()));
        pythonStringItemsToVector(vector, items, 0, info);
        return vector;
      }
      return t.type == vlm::DT_SYMBOL || t.type == vlm::DT_STRING ? fillTexts(conv) : fillBinary16(conv);
    case vlm::DT_BLOB:
      if (objectArray) {
        vlm::VectorPtr vector = createTypedVector(t, static_cast<vlm::INDEX>(items.size()),
                                                  static_cast<vlm::INDEX>(items.size()));
        pythonBytesItemsToBlobVector(vector, items, 0, info);
        return vector;
      }
      return fillTexts(conv);
    default:
      if (objectArray) throw BindDataException("Cannot convert to data type " + dataTypeName(t) + ".");
      return fillScalars(conv);
  }
}

}  // namespace pybind_velmora::converter
