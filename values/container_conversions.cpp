#include "values/container_conversions.h"

#include "convert/converter.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace container_conversions_detail {

const converter::ToPythonOption DEFAULT_OPTION{};

// The conversions between Python containers and engine containers are being built in
// the conversion layer; until they are in place these entries refuse clearly.
[[noreturn]] void notYet(const char* what) {
  throw BindInterfaceException(std::string("Converting ") + what + " is not available yet.");
}

}  // namespace container_conversions_detail

using container_conversions_detail::DEFAULT_OPTION;

py::object vectorToNumpy(const vlm::ConstantPtr&) { container_conversions_detail::notYet("vectors to numpy arrays"); }

py::object vectorToList(const vlm::ConstantPtr& vector) { return converter::Converter::toPython_List(vector, DEFAULT_OPTION); }

py::object matrixToNumpy(const vlm::ConstantPtr&) { container_conversions_detail::notYet("matrices to numpy arrays"); }

py::object matrixToList(const vlm::ConstantPtr& matrix) {
  return converter::Converter::toPython_Matrix(matrix, DEFAULT_OPTION);
}

py::object setToPython(const vlm::ConstantPtr& set) { return converter::Converter::toPython_Set(set, DEFAULT_OPTION); }

py::object dictionaryToPython(const vlm::ConstantPtr& dictionary) {
  return converter::Converter::toPython_Dictionary(dictionary, DEFAULT_OPTION);
}

py::object tableToPandas(const vlm::ConstantPtr&) { container_conversions_detail::notYet("tables to pandas"); }

vlm::ConstantPtr vectorFromSequence(py::handle, const TypeDescriptor&, converter::CreationKind) {
  container_conversions_detail::notYet("Python sequences to vectors");
}

vlm::ConstantPtr vectorFromNumpy(py::handle, const TypeDescriptor&, converter::CreationKind, int) {
  container_conversions_detail::notYet("numpy arrays to vectors");
}

vlm::ConstantPtr setFromPython(py::handle, const TypeDescriptor&) {
  container_conversions_detail::notYet("Python sets to engine sets");
}

vlm::ConstantPtr dictionaryFromPython(py::handle, const TypeDescriptor&, const TypeDescriptor&) {
  container_conversions_detail::notYet("Python dicts to engine dictionaries");
}

vlm::ConstantPtr tableFromPandas(py::handle, const py::dict&) { container_conversions_detail::notYet("pandas frames to tables"); }

}  // namespace pybind_velmora
