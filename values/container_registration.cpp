// The Python container classes: Vector, AnyVector, ArrayVector, Pair, Matrix, Set,
// Dictionary (with its items view), Table and Unknown, with their static from_*
// methods and their wrapper factories.
#include <memory>

#include "convert/type_argument.h"
#include "convert/type_cache.h"
#include "convert/wrapper_factory.h"
#include "module/exceptions.h"
#include "values/container_classes.h"
#include "values/container_conversions.h"
#include "values/iterator_classes.h"
#include "values/trampolines.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace container_registration_detail {

using converter::CreationKind;

template <class T>
py::object wrapAs(const vlm::ConstantPtr& value) {
  return py::cast(std::make_unique<T>(value));
}

// Refuses data of any other Python type than `expected` with `message`.
void requireInstance(py::handle data, const py::object& expected, const char* message) {
  if (!isInstance(data, expected)) throw BindDataException(message);
}

// The Python data each from_* method admits.
enum class Source { List, Tuple, Numpy };

void requireSource(Source source, py::handle data) {
  const PythonTypeCache& c = typeCache();
  switch (source) {
    case Source::List: return requireInstance(data, c.listType, "need convert from python list.");
    case Source::Tuple: return requireInstance(data, c.tupleType, "need convert from python tuple.");
    case Source::Numpy: return requireInstance(data, c.ndarrayType, "need convert from numpy ndarray.");
  }
}

py::object convertSource(Source source, py::handle data, const TypeDescriptor& type, CreationKind kind,
                         int dimensions = 1) {
  if (source == Source::Numpy) return wrapConstant(vectorFromNumpy(data, type, kind, dimensions));
  return wrapConstant(vectorFromSequence(data, type, kind));
}

// from_list, from_tuple and from_numpy with a keyword-only type. The data is tested
// before the type argument is parsed.
template <CreationKind Kind, class Cls>
void addTypedFactories(Cls& cls) {
  auto factory = [](Source source) {
    return [source](const py::object& data, const py::object& type) {
      requireSource(source, data);
      return convertSource(source, data, parseTypeArgument(type), Kind);
    };
  };
  cls.def_static("from_list", factory(Source::List), py::arg("data"), py::arg("type") = py::none())
      .def_static("from_tuple", factory(Source::Tuple), py::arg("data"), py::arg("type") = py::none())
      .def_static("from_numpy", factory(Source::Numpy), py::arg("data"), py::arg("type") = py::none());
}

// The same for AnyVector, whose element type is always ANY.
template <class Cls>
void addAnyFactories(Cls& cls) {
  auto factory = [](Source source) {
    return [source](const py::object& data) {
      requireSource(source, data);
      return convertSource(source, data, TypeDescriptor(vlm::DT_ANY), CreationKind::AnyVector);
    };
  };
  cls.def_static("from_list", factory(Source::List), py::arg("data"))
      .def_static("from_tuple", factory(Source::Tuple), py::arg("data"))
      .def_static("from_numpy", factory(Source::Numpy), py::arg("data"));
}

void registerVectors(py::module_& m) {
  py::class_<CorvalithVector, CorvalithConstant, PyCorvalithVector> vector(m, "Vector");
  vector.def(py::init([] { return std::make_unique<CorvalithVector>(); }, [] { return std::make_unique<PyCorvalithVector>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](const CorvalithConstant& self) { return iterateValue(self); });
  addTypedFactories<CreationKind::Vector>(vector);
  vector.def("to_numpy", &CorvalithVector::toNumpy).def("to_list", &CorvalithVector::toList);
  registerWrapperFactory(WrapperClass::Vector, &wrapAs<CorvalithVector>);

  py::class_<CorvalithAnyVector, CorvalithVector> anyVector(m, "AnyVector");
  anyVector.def(py::init([] { return std::make_unique<CorvalithAnyVector>(); }));
  addAnyFactories(anyVector);
  anyVector.def("to_numpy", &CorvalithVector::toNumpy).def("to_list", &CorvalithVector::toList);
  registerWrapperFactory(WrapperClass::AnyVector, &wrapAs<CorvalithAnyVector>);

  py::class_<CorvalithArrayVector, CorvalithVector> array(m, "ArrayVector");
  array.def(py::init([] { return std::make_unique<CorvalithArrayVector>(); }));
  addTypedFactories<CreationKind::ArrayVector>(array);
  array.def("to_numpy", &CorvalithVector::toNumpy).def("to_list", &CorvalithVector::toList);
  registerWrapperFactory(WrapperClass::ArrayVector, &wrapAs<CorvalithArrayVector>);
}

void registerPairAndMatrix(py::module_& m) {
  py::class_<CorvalithPair, CorvalithConstant>(m, "Pair")
      .def(py::init([] { return std::make_unique<CorvalithPair>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](const CorvalithConstant& self) { return iterateValue(self); })
      .def("to_list", &CorvalithPair::toList);
  registerWrapperFactory(WrapperClass::Pair, &wrapAs<CorvalithPair>);

  py::class_<CorvalithMatrix, CorvalithVector>(m, "Matrix")
      .def(py::init([] { return std::make_unique<CorvalithMatrix>(); }))
      .def_static(
          "from_numpy",
          [](const py::object& data, const py::object& type) {
            requireSource(Source::Numpy, data);
            return convertSource(Source::Numpy, data, parseTypeArgument(type), CreationKind::Vector, 2);
          },
          py::arg("data"), py::arg("type") = py::none())
      .def("to_numpy", &CorvalithMatrix::toNumpy);
  registerWrapperFactory(WrapperClass::Matrix, &wrapAs<CorvalithMatrix>);
}

void registerSetAndDictionary(py::module_& m) {
  py::class_<CorvalithSet, CorvalithConstant>(m, "Set")
      .def(py::init([] { return std::make_unique<CorvalithSet>(); }))
      .def("__iter__", [](const CorvalithConstant& self) { return iterateKeys(self); })
      .def_static(
          "from_set",
          [](const py::object& data, const py::object& type) {
            requireInstance(data, typeCache().setType, "need convert from python set.");
            return wrapConstant(setFromPython(data, parseTypeArgument(type)));
          },
          py::arg("data"), py::arg("type") = py::none())
      .def("to_set", &CorvalithSet::toSet);
  registerWrapperFactory(WrapperClass::Set, &wrapAs<CorvalithSet>);

  py::class_<CorvalithDictionary, CorvalithConstant>(m, "Dictionary")
      .def(py::init([] { return std::make_unique<CorvalithDictionary>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](const CorvalithConstant& self) { return iterateKeys(self); })
      .def("items",
           [](const CorvalithConstant& self) {
             // An empty object is refused here, before any engine call.
             return CorvalithDictionaryItems(CorvalithConstant::checkedConstant(self.constant));
           })
      .def_static(
          "from_dict",
          [](const py::object& data, const py::object& keyType, const py::object& valueType) {
            requireInstance(data, typeCache().dictType, "need convert from python dict.");
            TypeDescriptor key = parseTypeArgument(keyType);
            TypeDescriptor value = parseTypeArgument(valueType);
            return wrapConstant(dictionaryFromPython(data, key, value));
          },
          py::arg("data"), py::arg("key_type") = py::none(), py::arg("val_type") = py::none())
      .def("to_dict", &CorvalithDictionary::toDict);
  registerWrapperFactory(WrapperClass::Dictionary, &wrapAs<CorvalithDictionary>);
  registerDictionaryItemClasses(m);
}

void registerTable(py::module_& m) {
  py::class_<CorvalithTable, CorvalithConstant>(m, "Table")
      .def(py::init([] { return std::make_unique<CorvalithTable>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](const CorvalithConstant& self) { return iterateValue(self); })
      .def("__getattr__", &CorvalithTable::column)
      .def_static(
          "from_pandas",
          [](const py::object& data, const py::dict& types) {
            requireInstance(data, typeCache().dataFrameType, "need convert from pandas DataFrame.");
            return wrapConstant(tableFromPandas(data, types));
          },
          py::arg("data"), py::arg("types") = py::dict())
      .def("to_pandas", &CorvalithTable::toPandas)
      .def_property_readonly("name", &CorvalithTable::name)
      .def_property_readonly("types", &CorvalithTable::types)
      .def(
          "share",
          [](py::object self, const std::string& name, bool readonly) {
            self.cast<CorvalithTable&>().share(name, readonly);
            return self;
          },
          py::arg("name"), py::arg("readonly") = false)
      .def_property_readonly("is_shared", &CorvalithTable::isShared);
  registerWrapperFactory(WrapperClass::Table, &wrapAs<CorvalithTable>);
}

}  // namespace container_registration_detail

void registerContainerClasses(py::module_& m) {
  using namespace container_registration_detail;
  registerVectors(m);
  registerPairAndMatrix(m);
  registerSetAndDictionary(m);
  registerTable(m);
}

void registerUnknownClass(py::module_& m) {
  py::class_<CorvalithUnknown, CorvalithConstant>(m, "Unknown");
  registerWrapperFactory(WrapperClass::Unknown, &container_registration_detail::wrapAs<CorvalithUnknown>);
}

}  // namespace pybind_velmora
