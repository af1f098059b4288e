// The entry through which any Python value becomes an engine constant.
#include "convert/converter.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

vlm::ConstantPtr Converter::toConstant(py::handle object, const TypeDescriptor& type) {
  const PythonTypeCache& c = typeCache();
  vlm::ConstantPtr engineValue;
  if (unwrapConstant(object, engineValue)) return engineValue;
  const py::object* containers[] = {&c.dataFrameType, &c.tupleType, &c.listType, &c.ndarrayType,
                                    &c.seriesType,    &c.indexType, &c.setType,  &c.dictType};
  for (const py::object* container : containers)
    if (isInstance(object, *container))
      throw BindDataException("Cannot convert " + py::str(py::type::of(object)).cast<std::string>() +
                              " to a Constant: containers are not converted yet.");
  return toScalar(object, type, false);
}

}  // namespace pybind_velmora::converter
