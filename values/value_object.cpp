#include "values/value_object.h"

#include "module/exceptions.h"
#include "module/utility.h"
#include "values/enum_classes.h"
#include "values/shared_table_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

CorvalithConstant::CorvalithConstant(const vlm::ConstantPtr& value) { hold(value); }

void CorvalithConstant::hold(const vlm::ConstantPtr& value) {
  constant = value;
  // Shared engine constants are never temporary: they are only read here.
  if (constant && constant->isTemporary()) constant->setTemporary(false);
}

const vlm::ConstantPtr& CorvalithConstant::checkedConstant(const vlm::ConstantPtr& holder) {
  if (!holder) throw BindInterfaceException("Invalid Reference of Object.");
  return holder;
}

std::string CorvalithConstant::getString() const {
  const vlm::ConstantPtr& value = checked();
  SharedTableLock lock(value);
  return escapeInvalidUtf8(value->getString());
}

py::object CorvalithConstant::heldDataType() const {
  const vlm::ConstantPtr& value = checked();
  return dataTypeObject(value->getType(), value->getExtraParamForType());
}

bool CorvalithConstant::isNull() { return checked()->isNull(); }

py::object CorvalithConstant::OperatorBool() {
  throw BindNotSupportedException("The truth value of a Constant is ambigous.");
}

py::object CorvalithConstant::OperatorInt() { throw BindNotSupportedException("Conversion to python int is not supported."); }

py::object CorvalithScalar::getDataForm() { return dataFormObject(vlm::DF_SCALAR); }

py::object dataFormObject(int form) { return py::cast(std::make_unique<CorvalithDataForm>(form)); }

py::object dataTypeObject(int type, int scale) { return py::cast(std::make_unique<CorvalithDataType>(type, scale)); }

std::string heldTypeName(const vlm::ConstantPtr& value) {
  return CorvalithDataType::nameOf(value->getType(), value->getExtraParamForType());
}

py::str decodeForDisplay(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

CorvalithConstant* asValueObject(py::handle object) {
  // Every conversion asks this of each argument: the class test goes straight to the
  // type's bases (value classes have no instance check of their own) instead of
  // through the binding library's look-up and the metaclass's __instancecheck__.
  static PyTypeObject* const constantClass = reinterpret_cast<PyTypeObject*>(py::type::of<CorvalithConstant>().ptr());
  static const py::detail::type_info* const constantInfo = py::detail::get_type_info(typeid(CorvalithConstant));
  if (!PyType_IsSubtype(Py_TYPE(object.ptr()), constantClass)) return nullptr;
  // What the binding library's cast finds, without its look-ups of the registered
  // classes: with no C++ multiple inheritance below Constant, an object of a class that
  // derives from one registered class (a simple layout) holds its C++ object as its
  // value pointer. Anything else, and an object not initialised, takes the cast.
  auto* instance = reinterpret_cast<py::detail::instance*>(object.ptr());
  if (constantInfo && constantInfo->simple_type && instance->simple_layout && instance->simple_value_holder[0])
    return static_cast<CorvalithConstant*>(instance->simple_value_holder[0]);
  return &object.cast<CorvalithConstant&>();
}

}  // namespace pybind_velmora
