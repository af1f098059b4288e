// The entry through which any Python value becomes an engine constant.
#include "convert/converter.h"
#include "convert/masked_arrays.h"
#include "convert/numpy_conversion.h"
#include "convert/sequence_conversion.h"
#include "convert/table_checker.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace generic_conversion_detail {

// Containers nested in containers are converted by nested calls of toConstant: the
// interpreter's recursion limit bounds them, so that a list that holds itself raises
// RecursionError instead of exhausting the stack.
class NestingGuard {
 public:
  NestingGuard() {
    if (Py_EnterRecursiveCall(" while converting a Python value to an engine value")) throw py::error_already_set();
  }
  ~NestingGuard() { Py_LeaveRecursiveCall(); }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace generic_conversion_detail

vlm::ConstantPtr Converter::toConstant(py::handle object, const TypeDescriptor& type) {
  const PythonTypeCache& c = typeCache();
  generic_conversion_detail::NestingGuard nesting;
  PyObject* p = object.ptr();
  // A plain numeric numpy array, the common argument, straight from its buffer (an
  // array of the exact class carries no engine value).
  bool exactArray = Py_TYPE(p) == reinterpret_cast<PyTypeObject*>(c.ndarrayType.ptr());
  if (exactArray && type.isUnknown())
    if (vlm::ConstantPtr vector = plainNumericArrayToVector(object)) return vector;
  vlm::ConstantPtr engineValue;
  if (unwrapConstant(object, engineValue)) return engineValue;
  // The common scalars go straight to the scalar conversion.
  if (p == Py_None || PyBool_Check(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyUnicode_CheckExact(p) ||
      PyBytes_CheckExact(p))
    return toScalar(object, type, false);
  // A masked element (numpy.ma.masked, a zero-dimensional masked array with its mask set)
  // is a null, not an array.
  if (isMaskedElement(object)) return toScalar(object, type, false);
  VectorInfo info;
  // A plain numpy array, the common container, skips the tests of the other classes.
  if (exactArray)
    return toVector_NdArray(object, type, CreationKind::AnyVector, DIMENSIONS_ANY, info);
  if (isInstance(object, c.dataFrameType)) return toTable_DataFrame(object, TableChecker(py::dict()));
  if (isInstance(object, c.tupleType)) return tupleToVector(object, type, CreationKind::AnyVector, info);
  if (isInstance(object, c.listType)) return listToVector(object, type, CreationKind::AnyVector, info);
  if (isInstance(object, c.ndarrayType))
    return toVector_NdArray(object, type, CreationKind::AnyVector, DIMENSIONS_ANY, info);
  if (isInstance(object, c.seriesType) || isInstance(object, c.indexType))
    return toVector_Pandas(object, type, CreationKind::AnyVector, info);
  if (isInstance(object, c.setType)) return toSet_PySet(object, type);
  if (isInstance(object, c.dictType)) return toDictionary_PyDict(object, type, TypeDescriptor(), true);
  if (c.pyarrowImported && (isInstance(object, c.paArrayType) || isInstance(object, c.paChunkedArrayType)))
    return toVector_Arrow(object, type, info);
  return toScalar(object, type, false);
}

}  // namespace pybind_velmora::converter
