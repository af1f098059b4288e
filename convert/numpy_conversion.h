// numpy arrays (and the numpy data behind pandas columns) of a non-object dtype to
// engine vectors of a target type.
#pragma once

#include <pybind11/numpy.h>

#include "convert/conversion_context.h"
#include "convert/native_column.h"
#include "convert/type_descriptor.h"
#include "engine/values/constant.h"

namespace pybind_velmora::converter {

// Whose data the array is: refusals of pandas data name the pandas dtype, and a pandas
// column of text is not parsed as dates.
enum class NumpySource { Numpy, Pandas };

// A dtype's `isnative`, read from its record for the simple dtypes.
bool hasNativeByteOrder(const pybind11::dtype& dtype);

// The array (any shape, read as one dimension) as a vector of type `t`. The elements
// `mask` marks (a C-contiguous bool array of the array's length, when given) are nulls.
vlm::ConstantPtr numericArrayToVector(const pybind11::array& array, const TypeDescriptor& t, const VectorInfo& info,
                                      NumpySource source, pybind11::handle mask = pybind11::handle());
// A plain numeric array: one-dimensional, aligned, C-contiguous, of exact class
// ndarray, of a builtin numeric dtype (bool, int8 to int64, float32, float64, in native
// byte order). `column` is its buffer, `type` the type of the vector toVector_NdArray
// makes of it without a target type. Read from the array's record rather than its
// attributes; false for any other object.
struct PlainNumericArray {
  NativeColumn column;
  int type = 0;
};
bool plainNumericArray(pybind11::handle object, PlainNumericArray& out);
// A plain numeric array as the vector toVector_NdArray makes of it without a target
// type; empty for any other array, which then takes the general route.
vlm::ConstantPtr plainNumericArrayToVector(pybind11::handle array);
// A pandas Series or Index of a numpy dtype (neither object nor an extension dtype).
vlm::ConstantPtr _create_And_Append_Vector_With_PANDAS(pybind11::handle data, pybind11::handle dtype,
                                                       const TypeDescriptor& t, const VectorInfo& info);

}  // namespace pybind_velmora::converter
