/*
 * Recognises numpy masked arrays and turns their masked elements into engine nulls. An array is
 * split into plain data and a contiguous mask, and the mask then steers a caller-supplied
 * conversion that knows nothing of masks. Object arrays get None written at the masked places
 * beforehand, while other arrays get a harmless placeholder that is overwritten with null
 * afterwards.
 */
#include "convert/masked_arrays.h"

#include <cstdint>

#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/type_cache.h"
#include "engine/values/vector.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

bool isMaskedElement(py::handle object) {
  const PythonTypeCache& c = typeCache();
  PyObject* p = object.ptr();
  if (p == c.maskedConstant.ptr()) return true;
  if (!PyObject_TypeCheck(p, reinterpret_cast<PyTypeObject*>(c.maskedArrayType.ptr()))) return false;
  // The type test above makes this borrow valid without a conversion; arrays with dimensions leave
  // here, before the slower Python call.
  if (py::reinterpret_borrow<py::array>(object).ndim() != 0) return false;
  return c.numpyModule.attr("ma").attr("is_masked")(object).cast<bool>();
}

bool isMaskedArray(py::handle object) {
  const PythonTypeCache& c = typeCache();
  // Plain arrays, the common case, without an instance test.
  if (Py_TYPE(object.ptr()) == reinterpret_cast<PyTypeObject*>(c.ndarrayType.ptr())) return false;
  return isInstance(object, c.maskedArrayType);
}

MaskedData splitMaskedArray(py::handle array) {
  const PythonTypeCache& c = typeCache();
  py::object ma = c.numpyModule.attr("ma");
  MaskedData split;
  split.data = py::reinterpret_steal<py::array>(ma.attr("getdata")(array, py::arg("subok") = false).release());
  // getmaskarray gives a full-size array even when no mask was set, and contiguity lets
  // convertWithNullMask walk it by raw pointer.
  py::object mask = c.numpyModule.attr("ascontiguousarray")(ma.attr("getmaskarray")(array));
  if (mask.attr("any")().cast<bool>()) split.mask = mask;
  return split;
}

vlm::ConstantPtr convertWithNullMask(const py::array& data, const py::array& mask,
                                     const std::function<vlm::ConstantPtr(const py::array&)>& convert) {
  const PythonTypeCache& c = typeCache();
  // The masked places are overwritten below, so the work is done on a copy and the caller's array
  // keeps its values.
  py::array filled = data.attr("copy")();
  if (equals(data.dtype(), c.dtypeObject)) {
    filled.attr("__setitem__")(mask, py::none());
    return convert(filled);
  }
  const auto* marks = static_cast<const uint8_t*>(mask.data());
  auto size = static_cast<py::ssize_t>(mask.size());
  py::ssize_t first = 0;
  while (first < size && marks[first]) ++first;
  if (first == size) {
    // Converting an empty slice yields the element type without reading a masked value.
    py::array none = data[py::slice(0, 0, 1)];
    return createTypedVectorFilled(typeOfValue(convert(none)), static_cast<vlm::INDEX>(size),
                                   static_cast<vlm::INDEX>(size));
  }
  // The first unmasked element stands in for the masked ones: it converts as the rest.
  py::array standIn = data[py::slice(first, first + 1, 1)];
  // The one-element slice is broadcast over the masked places: data [7, 999, 8] with only 999
  // masked becomes [7, 7, 8], and index 1 is set to null after the conversion.
  c.numpyModule.attr("copyto")(filled, standIn, py::arg("where") = mask);
  vlm::ConstantPtr result = convert(filled);
  auto* vector = dynamic_cast<vlm::Vector*>(result.get());
  if (!vector) throw BindDataException("Cannot set the masked elements of a " + dataTypeName(typeOfValue(result)) + " to null.");
  for (py::ssize_t i = 0; i < size; ++i)
    if (marks[i]) vector->setNull(static_cast<vlm::INDEX>(i));
  return result;
}

}  // namespace pybind_velmora::converter
