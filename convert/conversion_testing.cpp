#include "convert/converter.h"
#include "convert/registration.h"
#include "convert/type_argument.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace conversion_testing_detail {

using converter::Converter;

// A descriptor as (type name, scale or None).
py::tuple describe(const TypeDescriptor& t) {
  return py::make_tuple(dataTypeName(t), t.hasScale() ? py::object(py::int_(t.scale)) : py::object(py::none()));
}

py::object typeCacheFlags() {
  if (!typeCacheBuilt()) return py::none();
  const PythonTypeCache& c = typeCache();
  py::dict flags;
  flags["numpyIs120OrLater"] = c.numpyIs120OrLater;
  flags["pandasIs20OrLater"] = c.pandasIs20OrLater;
  flags["pandasIs12OrLater"] = c.pandasIs12OrLater;
  flags["pyarrowImported"] = c.pyarrowImported;
  flags["pyarrowFound"] = c.pyarrowFound;
  return flags;
}

// The members whose presence depends on the installed libraries.
py::object typeCacheMember(const std::string& name) {
  const PythonTypeCache& c = typeCache();
  const std::pair<const char*, const py::object*> members[] = {
      {"numpyModule", &c.numpyModule},     {"pyarrowModule", &c.pyarrowModule},
      {"float32Dtype", &c.float32Dtype},   {"float64Dtype", &c.float64Dtype},
      {"paBool", &c.paBool},               {"paTableType", &c.paTableType},
      {"arrowDtypeType", &c.arrowDtypeType}, {"ndarrayType", &c.ndarrayType},
  };
  for (const auto& [memberName, member] : members)
    if (name == memberName) return *member ? *member : py::object(py::none());
  throw py::key_error(name);
}

py::tuple dtypeToType(py::handle dtype, bool allowArrow) {
  bool isArrow = false, isExtension = false;
  TypeDescriptor t = Converter::dtypeToType(dtype, isArrow, isExtension, allowArrow);
  return py::make_tuple(describe(t), isArrow, isExtension);
}

py::tuple inferElementType(py::handle x, int mode) {
  bool isNull = false;
  int rank = 0;
  TypeDescriptor t = Converter::inferElementType(x, isNull, rank, mode);
  return py::make_tuple(describe(t), isNull, rank);
}

py::tuple inferSequenceType(py::handle sequence, int mode) {
  typeCache();
  converter::InferenceState state;
  TypeDescriptor t = Converter::inferSequenceType(sequence, mode, state);
  return py::make_tuple(describe(t), state.nested, state.allNull);
}

py::tuple mergeTypes(py::handle a, py::handle b) {
  bool compatible = true;
  TypeDescriptor t = converter::mergeElementTypes(parseTypeArgument(a), parseTypeArgument(b), compatible);
  return py::make_tuple(describe(t), compatible);
}

// Throws the Bind exception of the given class name with `message`.
void raiseBindException(const std::string& name, const std::string& message) {
  if (name == "BindWarning") throw BindWarning(message);
  if (name == "BindException") throw BindException(message);
  if (name == "BindInterfaceException") throw BindInterfaceException(message);
  if (name == "BindDatabaseException") throw BindDatabaseException(message);
  if (name == "BindDataException") throw BindDataException(message);
  if (name == "BindOperationalException") throw BindOperationalException(message);
  if (name == "BindIntegrityException") throw BindIntegrityException(message);
  if (name == "BindInternalException") throw BindInternalException(message);
  if (name == "BindProgrammingException") throw BindProgrammingException(message);
  if (name == "BindNotSupportedException") throw BindNotSupportedException(message);
  if (name == "RuntimeException") throw vlm::RuntimeException(message);
  throw py::key_error(name);
}

}  // namespace conversion_testing_detail

void registerConversionTesting(py::module_& m) {
  using namespace conversion_testing_detail;
  py::module_ t = m.def_submodule("_convert_testing", "Direct access to the conversion steps, for tests.");
  t.def("type_cache_flags", &typeCacheFlags);
  t.def("type_cache_member", &typeCacheMember);
  t.def("release_type_cache", &releaseTypeCache);
  // The address of the cache record, to tell one build from another.
  t.def("type_cache_identity", []() { return reinterpret_cast<uintptr_t>(&typeCache()); });
  t.def("raise_bind_exception", &raiseBindException);
  t.def("parse_type", [](py::handle argument) { return describe(parseTypeArgument(argument)); });
  t.def("parse_type_string", [](const std::string& text) { return describe(parseTypeString(text)); });
  t.def("unpack_data_type_value", [](int packed) { return describe(unpackDataTypeValue(packed)); });
  t.def("packed_data_type_value", [](py::handle argument) { return packedDataTypeValue(parseTypeArgument(argument)); });
  t.def("dtype_to_type", &dtypeToType, py::arg("dtype"), py::arg("allow_arrow") = false);
  t.def("arrow_type_to_type", [](py::handle type) { return describe(Converter::arrowTypeToType(type)); });
  t.def("decimal_scale", [](py::handle d) {
    int s = Converter::decimalScale(d);
    return s == SCALE_NONE ? py::object(py::none()) : py::object(py::int_(s));
  });
  t.def("is_null_like", &Converter::isNullLike);
  t.def("infer_element_type", &inferElementType, py::arg("x"), py::arg("mode") = 0);
  t.def("infer_sequence_type", &inferSequenceType, py::arg("sequence"), py::arg("mode") = 0);
  t.def("merge_types", &mergeTypes);
  t.def("arrow_type_code", [](py::handle type) { return Converter::arrowTypeToType(type).type; });
  t.def("get_dtype", [](py::handle object) {
    py::object dtype = Converter::getDtype(object);
    return dtype ? dtype : py::object(py::none());
  });
}

}  // namespace pybind_velmora
