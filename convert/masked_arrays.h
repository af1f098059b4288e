// numpy masked arrays: a masked element is a null on every conversion, as a pandas
// mask or an Arrow validity bitmap makes it.
#pragma once

#include <functional>

#include <pybind11/numpy.h>

#include "engine/values/constant.h"

namespace pybind_velmora::converter {

// Whether `object` is a masked element, a null wherever it stands: numpy.ma.masked (what
// a masked element reads as), or a zero-dimensional masked array whose mask is set
// (numpy.ma.masked_array(5, mask=True)).
bool isMaskedElement(pybind11::handle object);
// Whether `object` is a numpy masked array (numpy.ma.MaskedArray or a subclass).
bool isMaskedArray(pybind11::handle object);

// A masked array's data (a plain array) and mask: a C-contiguous bool array of the
// data's shape, or an empty handle when no element is masked.
struct MaskedData {
  pybind11::array data;
  pybind11::object mask;
};
MaskedData splitMaskedArray(pybind11::handle array);

// The vector `convert` makes of one-dimensional `data`, with the elements `mask` marks
// null. For conversions that cannot read a mask beside the values: `convert` is given a
// copy whose masked elements are None (object arrays) or the first unmasked element,
// so that masked values are neither range-checked nor parsed, or an empty array when
// every element is masked (the vector is then all nulls of the type it gives).
vlm::ConstantPtr convertWithNullMask(const pybind11::array& data, const pybind11::array& mask,
                                     const std::function<vlm::ConstantPtr(const pybind11::array&)>& convert);

}  // namespace pybind_velmora::converter
