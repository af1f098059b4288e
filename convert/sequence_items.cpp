// Snapshots of Python sequences, the array-like test and the creation messages that
// the sequence conversions share.
#include <climits>

#include <pybind11/numpy.h>

#include "convert/converter.h"
#include "convert/masked_arrays.h"
#include "convert/sequence_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace sequence_items_detail {

// The items of a one-dimensional numpy array of Python objects, read through its
// buffer: one pointer per item at the array's stride. A masked array is iterated
// instead, so that its masked items read as numpy.ma.masked.
bool snapshotObjectArray(const PythonTypeCache& c, py::handle sequence, SequenceItems& items) {
  if (!isInstance(sequence, c.ndarrayType) || isMaskedArray(sequence)) return false;
  py::array array = py::reinterpret_borrow<py::array>(sequence);
  if (array.ndim() != 1 || !equals(array.dtype(), c.dtypeObject)) return false;
  py::ssize_t n = array.shape(0);
  checkElementCount(static_cast<size_t>(n));
  const char* data = static_cast<const char*>(array.data());
  py::ssize_t stride = array.strides(0);
  items.reserve(static_cast<size_t>(n));
  for (py::ssize_t i = 0; i < n; ++i) {
    PyObject* item = *reinterpret_cast<PyObject* const*>(data + i * stride);
    items.push_back(py::reinterpret_borrow<py::object>(item ? item : Py_None));
  }
  return true;
}

}  // namespace sequence_items_detail

SequenceItems snapshotItems(py::handle sequence) {
  SequenceItems items;
  PyObject* s = sequence.ptr();
  if (PyList_Check(s) || PyTuple_Check(s)) {
    // No Python code runs while the items are taken, so the list cannot change.
    Py_ssize_t n = PySequence_Fast_GET_SIZE(s);
    checkElementCount(static_cast<size_t>(n));
    PyObject** raw = PySequence_Fast_ITEMS(s);
    items.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(py::reinterpret_borrow<py::object>(raw[i]));
    return items;
  }
  if (sequence_items_detail::snapshotObjectArray(typeCache(), sequence, items)) return items;
  Py_ssize_t hint = PyObject_LengthHint(s, 0);
  if (hint < 0) throw py::error_already_set();
  items.reserve(static_cast<size_t>(hint));
  for (py::handle item : sequence) {
    items.push_back(py::reinterpret_borrow<py::object>(item));
    checkElementCount(items.size());
  }
  return items;
}

bool isArrayLike(py::handle x) {
  PyObject* p = x.ptr();
  if (PyList_CheckExact(p) || PyTuple_CheckExact(p)) return true;
  if (p == Py_None || PyBool_Check(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyUnicode_CheckExact(p) ||
      PyBytes_CheckExact(p))
    return false;
  const PythonTypeCache& c = typeCache();
  // A masked element is a null, though numpy makes it an array.
  if (isMaskedElement(x)) return false;
  if (isInstance(x, c.ndarrayType) || isInstance(x, c.listType) || isInstance(x, c.tupleType) ||
      isInstance(x, c.seriesType) || isInstance(x, c.indexType))
    return true;
  vlm::ConstantPtr value;
  if (!Converter::unwrapConstant(x, value)) return false;
  return value->isArray();
}

void checkElementCount(size_t count) {
  if (count > static_cast<size_t>(INT_MAX))
    throw BindDataException("Cannot create a Vector of " + std::to_string(count) +
                            " elements: a vector holds at most 2147483647 elements.");
}

void throwCreationError(CreationKind kind, const std::string& reason) {
  const char* prefix = "Cannot create a Dictionary key ";
  switch (kind) {
    case CreationKind::Vector: prefix = "Cannot create a Vector "; break;
    case CreationKind::AnyVector: prefix = "Cannot create an AnyVector "; break;
    case CreationKind::ArrayVector: prefix = "Cannot create an ArrayVector "; break;
    case CreationKind::Set: prefix = "Cannot create a Set "; break;
    case CreationKind::DictionaryKey: break;
  }
  throw BindDataException(prefix + reason);
}

}  // namespace pybind_velmora::converter
