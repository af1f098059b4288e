#include "convert/text_conversion.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/converter.h"
#include "convert/type_cache.h"
#include "convert/type_descriptor.h"
#include "engine/types/text_format.h"
#include "engine/values/symbol_base.h"
#include "engine_support/logger.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace text_conversion_detail {

constexpr int STRING_BATCH = 1024;

// The text of an item for element messages: str(item), or its ascii() form when that
// text cannot be encoded.
std::string itemText(py::handle item) {
  PyObject* text = PyObject_Str(item.ptr());
  if (text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    std::string result = data ? std::string(data, static_cast<size_t>(size)) : std::string();
    Py_DECREF(text);
    if (data) return result;
  }
  PyErr_Clear();
  PyObject* ascii = PyObject_ASCII(item.ptr());
  if (!ascii) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(ascii).cast<std::string>();
}

// The UTF-8 text of a str; false when it holds code points UTF-8 cannot encode
// (lone surrogates).
bool utf8Of(py::handle str, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    return false;
  }
  out.assign(data, static_cast<size_t>(size));
  return true;
}

// The text an item stands for in a text vector; false when it has none.
bool textOf(py::handle item, std::string& out) {
  if (converter::Converter::isNullLike(item)) {
    out.clear();
    return true;
  }
  if (PyUnicode_Check(item.ptr())) return utf8Of(item, out);
  if (PyBytes_Check(item.ptr())) {
    out.assign(PyBytes_AS_STRING(item.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(item.ptr())));
    return true;
  }
  PyObject* text = PyObject_Str(item.ptr());
  if (!text) {
    PyErr_Clear();
    return false;
  }
  return utf8Of(py::reinterpret_steal<py::object>(text), out);
}

// Appends a batch of texts; the index within the batch of the first text the vector
// refused, or -1 when all were taken.
int appendBatch(vlm::Vector& vector, const std::vector<std::string>& texts) {
  int type = vector.getType();
  if (type == vlm::DT_STRING || type == vlm::DT_SYMBOL || type == vlm::DT_BLOB)
    return vector.appendString(texts.data(), static_cast<int>(texts.size())) ? -1 : 0;
  if (type != vlm::DT_UUID && type != vlm::DT_INT128 && type != vlm::DT_IP) return 0;
  std::vector<unsigned char> units(texts.size() * 16);
  for (size_t i = 0; i < texts.size(); ++i) {
    unsigned char* unit = units.data() + i * 16;
    bool ok = type == vlm::DT_UUID ? vlm::text::parseUuid(texts[i], unit)
              : type == vlm::DT_IP ? vlm::text::parseIPAddr(texts[i], unit)
                                   : vlm::text::parseInt128(texts[i], unit);
    if (!ok) return static_cast<int>(i);
  }
  return vector.appendBinary(units.data(), static_cast<int>(texts.size()), 16) ? -1 : 0;
}

// Appends symbol ids of the vector's own pool to a SYMBOL vector (0 is the null).
// Items to a SYMBOL vector: each distinct Python object's text is read and looked up
// in the pool once; its repeats (a column of a few names holds the same str objects
// over and over) cost one probe of a small cache keyed by the object. The ids are
// written straight into the vector, grown by the items first.
void symbolItemsToVector(vlm::Vector& vector, const converter::SequenceItems& items, int64_t firstIndex,
                         const converter::VectorInfo& info) {
  struct Slot {
    PyObject* object = nullptr;
    int id = 0;
  };
  constexpr int kCacheBits = 12;
  std::vector<Slot> cache(size_t(1) << kCacheBits);
  std::unordered_map<PyObject*, int> known;
  vlm::SymbolBasePtr pool = vector.getSymbolBase();
  const vlm::INDEX before = vector.size(), n = static_cast<vlm::INDEX>(items.size());
  if (n == 0) return;
  if (!vector.resize(before + n) || !vector.getDataArray())
    throw vlm::RuntimeException("Can't append to a " + dataTypeName(vector.getType()) + " vector.");
  int* ids = static_cast<int*>(vector.getDataArray()) + before;
  bool nulls = false;
  std::string text;
  try {
    for (vlm::INDEX i = 0; i < n; ++i) {
      PyObject* object = items[static_cast<size_t>(i)].ptr();
      Slot& slot = cache[(reinterpret_cast<uintptr_t>(object) >> 4) * 0x9E3779B97F4A7C15ULL >> (64 - kCacheBits)];
      if (slot.object != object) {
        auto [at, fresh] = known.try_emplace(object, 0);
        if (fresh) {
          if (!textOf(items[static_cast<size_t>(i)], text))
            raiseElementTypeError(static_cast<int>(firstIndex + static_cast<int64_t>(i)),
                                  itemText(items[static_cast<size_t>(i)]), dataTypeName(vector.getType()), info);
          at->second = pool->findOrInsert(text);
        }
        slot = Slot{object, at->second};
      }
      ids[i] = slot.id;
      nulls |= slot.id == 0;
    }
  } catch (...) {
    vector.resize(before);  // a refused element leaves the vector as it was
    throw;
  }
  if (nulls) vector.setNullFlag(true);
}

}  // namespace text_conversion_detail


py::object decodeUtf8(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  if (!text) {
    PyErr_Clear();
    text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "ignore");
    if (!text) throw py::error_already_set();
    if (vlm::log_inst.enabled(vlm::LOG_ERROR))
      vlm::log_inst.print(vlm::LOG_ERROR, "Cannot decode data: ", bytes,
                          ", Please encode the string using the UTF-8 format.");
  }
  return py::reinterpret_steal<py::object>(text);
}

void pythonStringItemsToVector(const vlm::VectorPtr& vector, const converter::SequenceItems& items,
                               int64_t firstIndex, const converter::VectorInfo& info) {
  using namespace text_conversion_detail;
  if (vector->getType() == vlm::DT_SYMBOL && vector->getSymbolBase()) {
    symbolItemsToVector(*vector, items, firstIndex, info);
    return;
  }
  std::string typeName = dataTypeName(vector->getType());
  std::vector<std::string> texts;
  texts.reserve(STRING_BATCH);
  size_t batchStart = 0;  // position in `items` of the batch's first text
  auto flush = [&]() {
    if (texts.empty()) return;
    int refused = appendBatch(*vector, texts);
    if (refused >= 0) {
      size_t at = batchStart + static_cast<size_t>(refused);
      raiseElementTypeError(static_cast<int>(firstIndex + static_cast<int64_t>(at)), itemText(items[at]), typeName,
                            info);
    }
    texts.clear();
  };
  for (size_t i = 0; i < items.size(); ++i) {
    if (texts.empty()) batchStart = i;
    std::string text;
    if (!textOf(items[i], text))
      raiseElementTypeError(static_cast<int>(firstIndex + static_cast<int64_t>(i)), itemText(items[i]), typeName,
                            info);
    texts.push_back(std::move(text));
    if (static_cast<int>(texts.size()) == STRING_BATCH) flush();
  }
  flush();
}

void pythonBytesItemsToBlobVector(const vlm::VectorPtr& vector, const converter::SequenceItems& items,
                                  int64_t firstIndex, const converter::VectorInfo& info) {
  using namespace text_conversion_detail;
  std::string typeName = dataTypeName(vector->getType());
  for (size_t i = 0; i < items.size(); ++i) {
    py::handle item = items[i];
    int64_t index = firstIndex + static_cast<int64_t>(i);
    std::string bytes;
    bool ok = converter::Converter::isNullLike(item) || (PyBytes_Check(item.ptr()) && textOf(item, bytes)) ||
              (PyUnicode_Check(item.ptr()) && utf8Of(item, bytes));
    if (!ok || index >= vector->size())
      raiseElementTypeError(static_cast<int>(index), itemText(item), typeName, info);
    vector->setString(static_cast<vlm::INDEX>(index), bytes);
  }
}

namespace text_conversion_detail {

// The items of `iterable` from `start`, at most `count` of them (all when count < 0).
converter::SequenceItems itemsFrom(py::handle iterable, int64_t start, int64_t count) {
  converter::SequenceItems items;
  int64_t index = 0;
  for (py::handle item : iterable) {
    if (count >= 0 && index - start >= count) break;
    if (index++ >= start) items.push_back(py::reinterpret_borrow<py::object>(item));
  }
  return items;
}

}  // namespace text_conversion_detail

void pythonStringsToVector(const vlm::VectorPtr& vector, py::handle iterable, int64_t count, int64_t start,
                           const converter::VectorInfo& info) {
  typeCache();
  pythonStringItemsToVector(vector, text_conversion_detail::itemsFrom(iterable, start, count), start, info);
}

void pythonBytesToBlobVector(const vlm::VectorPtr& vector, py::handle iterable, int64_t start,
                             const converter::VectorInfo& info) {
  typeCache();
  pythonBytesItemsToBlobVector(vector, text_conversion_detail::itemsFrom(iterable, start, -1), start, info);
}

int appendTextBatch(vlm::Vector& vector, const std::vector<std::string>& texts) {
  return text_conversion_detail::appendBatch(vector, texts);
}

std::string pythonText(py::handle item) { return text_conversion_detail::itemText(item); }

void raiseElementTypeError(int index, const std::string& value, const std::string& typeName,
                           const converter::VectorInfo& info) {
  std::string where;
  if (info.contextKind == converter::VectorInfo::TableColumn)
    where = "column \"" + info.columnName + "\", row " + std::to_string(index);
  else if (info.contextKind == converter::VectorInfo::Matrix && info.flag)
    where = "column " + std::to_string(info.columnIndex) + ", row " + std::to_string(index);
  else if (info.contextKind == converter::VectorInfo::Matrix)
    where = "column " + std::to_string(index) + ", col " + std::to_string(info.columnIndex);
  else
    where = "at index " + std::to_string(index);
  std::string message = "The value " + value + " (" + where + ") must be of " + typeName + " type.";
  if (!typeCache().numpyIs120OrLater) message += " Also check if the object is of an unsupported numpy dtype.";
  throw BindDataException(message);
}

}  // namespace pybind_velmora
