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
#include "values/direct_slots.h"
#include "values/instance_members.h"
#include "values/iterator_classes.h"
#include "values/scalar_free_list.h"
#include "values/trampolines.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace container_registration_detail {

using converter::CreationKind;

// Builds a new wrapper around an engine value and hands its ownership to Python through the
// unique_ptr. T needs a constructor from a ConstantPtr, and its class_ must be registered by the
// time this runs, because py::cast raises for a type pybind11 does not know.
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

// Each enumerator returns from its own case and nothing follows the switch. A new Source therefore
// needs a case here, or its data would pass without a type test.
void requireSource(Source source, py::handle data) {
  const PythonTypeCache& c = typeCache();
  switch (source) {
    case Source::List: return requireInstance(data, c.listType, "need convert from python list.");
    case Source::Tuple: return requireInstance(data, c.tupleType, "need convert from python tuple.");
    case Source::Numpy: return requireInstance(data, c.ndarrayType, "need convert from numpy ndarray.");
  }
}

// Lists and tuples share the sequence path, where `dimensions` is not read; it matters for numpy
// data only. The Python class on which the static method was called is not passed along: `type`,
// `kind` and, for numpy, `dimensions` are what shape the engine value that wrapConstant receives.
py::object convertSource(Source source, py::handle data, const TypeDescriptor& type, CreationKind kind,
                         int dimensions = 1) {
  if (source == Source::Numpy) return wrapConstant(vectorFromNumpy(data, type, kind, dimensions));
  return wrapConstant(vectorFromSequence(data, type, kind));
}

// from_list, from_tuple and from_numpy with a keyword-only type. The data is tested
// before the type argument is parsed.
template <CreationKind Kind, class Cls>
void addTypedFactories(Cls& cls) {
  // The outer lambda makes one callable per source, which keeps its Source by value, while Kind is
  // fixed at compile time. ArrayVector.from_tuple, for example, tests for a tuple, parses `type`,
  // then calls convertSource with Source::Tuple and CreationKind::ArrayVector.
  auto factory = [](Source source) {
    return [source](const py::object& data, const py::object& type) {
      requireSource(source, data);
      return convertSource(source, data, parseTypeArgument(type), Kind);
    };
  };
  cls.def_static("from_list", factory(Source::List), py::arg("data"), py::kw_only(), py::arg("type") = py::none(),
                 "A vector of a list's elements, of `type` or of their merged type. Raises DataError for\n"
                 "data that is no list and for elements that do not fit.")
      .def_static("from_tuple", factory(Source::Tuple), py::arg("data"), py::kw_only(), py::arg("type") = py::none(),
                  "A vector of a tuple's elements, as from_list.")
      .def_static("from_numpy", factory(Source::Numpy), py::arg("data"), py::kw_only(), py::arg("type") = py::none(),
                  "A vector of a one-dimensional numpy array, of `type` or of the dtype's type.");
}

// The same for AnyVector, whose element type is always ANY.
template <class Cls>
void addAnyFactories(Cls& cls) {
  // AnyVector derives from Vector in Python, so these three methods hide the typed ones it would
  // otherwise inherit. They bind no `type` argument, and passing one raises a TypeError.
  auto factory = [](Source source) {
    return [source](const py::object& data) {
      requireSource(source, data);
      return convertSource(source, data, TypeDescriptor(vlm::DT_ANY), CreationKind::AnyVector);
    };
  };
  cls.def_static("from_list", factory(Source::List), py::arg("data"), "An ANY vector of a list's elements.")
      .def_static("from_tuple", factory(Source::Tuple), py::arg("data"), "An ANY vector of a tuple's elements.")
      .def_static("from_numpy", factory(Source::Numpy), py::arg("data"), "An ANY vector of a numpy array's elements.");
}

// numpy's array protocol: np.asarray(v), np.array(v) and numpy's functions read the
// array to_numpy gives (of a subclass's to_numpy too) instead of walking the value as a
// sequence of wrapped elements. The array is always new, so it is never a view of the
// engine's data: numpy's copy=False (no copy allowed) is refused as numpy refuses it.
py::object arrayOf(const py::object& self, const py::object& dtype, const py::object& copy) {
  // Tested before to_numpy is called, so a refused request converts nothing. None and True both go
  // on: None leaves the choice to this side, and True asks for the copy that is made anyway.
  if (!copy.is_none() && !copy.cast<bool>())
    throw py::value_error("Unable to avoid copy while creating an array as requested: an engine value "
                          "is always copied into a new numpy array.");
  // The look-up by name on the Python object lets the one __array__ bound on Vector serve its
  // subclasses as well; for a Matrix it finds the two-dimensional to_numpy.
  py::object array = self.attr("to_numpy")();
  // With copy=False, astype returns the same array when the dtype already matches, which saves a
  // second copy. A float64 array asked for as float64 comes back as it is; asked for as float32,
  // it is converted into a new one.
  if (!dtype.is_none()) array = array.attr("astype")(dtype, py::arg("copy") = false);
  return array;
}

// Registers Vector ahead of AnyVector and ArrayVector, because pybind11 refuses a class whose C++
// base is not registered yet. For the same reason CorvalithConstant must be registered before this
// runs.
void registerVectors(py::module_& m) {
  py::class_<CorvalithVector, CorvalithConstant, PyCorvalithVector> vector(
      m, "Vector", "An engine vector: x[i], x[i] = v (positions, slices, masks), iteration, to_list, to_numpy.");
  // pybind11 calls the first factory for Vector itself and the second for a Python subclass. The
  // second makes the trampoline type, through which C++ virtual calls can reach methods overridden
  // in Python.
  vector.def(py::init([] { return std::make_unique<CorvalithVector>(); }, [] { return std::make_unique<PyCorvalithVector>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](py::object self) { return iterateValue(self.cast<const CorvalithConstant&>(), self); });
  // Set before the subclasses are registered: they take the slot from Vector.
  direct_slots::answerIter<CorvalithVector, CorvalithConstant, &iterateValue>(vector);
  addTypedFactories<CreationKind::Vector>(vector);
  // toNumpy and toList are virtual, so these bindings run the override of the object's real C++
  // class. Matrix relies on this for to_list, which it does not bind again.
  vector.def("to_numpy", &CorvalithVector::toNumpy, "The elements as a numpy array (NaN or NaT for nulls where the dtype has them).")
      .def("__array__", &arrayOf, py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
           "numpy's array protocol: the array to_numpy gives, as `dtype` when one is asked for.")
      .def("to_list", &CorvalithVector::toList, "The elements as a list of Python values (None for nulls).");
  registerWrapperFactory(WrapperClass::Vector, &wrapAs<CorvalithVector>);

  py::class_<CorvalithAnyVector, CorvalithVector> anyVector(m, "AnyVector", "A vector whose elements are values of any type.");
  // No trampoline type is given here, unlike for Vector. A Python subclass of AnyVector can
  // redefine to_numpy for callers in Python, but a C++ virtual call does not see that method.
  anyVector.def(py::init([] { return std::make_unique<CorvalithAnyVector>(); }));
  addAnyFactories(anyVector);
  // Binds the same member functions that Vector binds; the subclass gains its own help text, not
  // another behaviour.
  anyVector.def("to_numpy", &CorvalithVector::toNumpy, "The elements as an object array.")
      .def("to_list", &CorvalithVector::toList, "The elements as a list.");
  // Each pair that a dictionary's items() gives is one.
  registerWrapperFactory(WrapperClass::AnyVector, &scalar_free_list::wrapReusing<CorvalithAnyVector>);
  // Goes together with wrapReusing in the factory: the classes registered with wrapReusing also
  // call keepDeadObjects for the same type, and those registered with wrapAs do not.
  scalar_free_list::keepDeadObjects<CorvalithAnyVector>(anyVector);

  py::class_<CorvalithArrayVector, CorvalithVector> array(
      m, "ArrayVector", "A vector of rows of one element type (type INT[] ...); build it with the array type.");
  array.def(py::init([] { return std::make_unique<CorvalithArrayVector>(); }));
  // Hides the from_* methods inherited from Vector. The creation kind is the one difference, and
  // without this call ArrayVector.from_list would build with CreationKind::Vector.
  addTypedFactories<CreationKind::ArrayVector>(array);
  array.def("to_numpy", &CorvalithVector::toNumpy, "The rows as an object array of numpy arrays.")
      .def("to_list", &CorvalithVector::toList, "The rows as a list of lists.");
  registerWrapperFactory(WrapperClass::ArrayVector, &wrapAs<CorvalithArrayVector>);
}

void registerPairAndMatrix(py::module_& m) {
  // Pair derives from CorvalithConstant and not from Vector, so it inherits none of Vector's
  // methods and binds indexing, iteration and to_list itself. The class_ object is a temporary;
  // the module keeps the Python class alive.
  py::class_<CorvalithPair, CorvalithConstant>(m, "Pair", "An engine pair a : b (create_pair builds one).")
      .def(py::init([] { return std::make_unique<CorvalithPair>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](py::object self) { return iterateValue(self.cast<const CorvalithConstant&>(), self); })
      .def("to_list", &CorvalithPair::toList, "The two elements as a list.");
  registerWrapperFactory(WrapperClass::Pair, &wrapAs<CorvalithPair>);

  py::class_<CorvalithMatrix, CorvalithVector>(m, "Matrix", "An engine matrix, stored column by column.")
      .def(py::init([] { return std::make_unique<CorvalithMatrix>(); }))
      .def_static(
          "from_numpy",
          [](const py::object& data, const py::object& type) {
            // Tests the Python type alone. An array with another number of dimensions passes this
            // line and reaches the converter along with the matrix mode.
            requireSource(Source::Numpy, data);
            // The final 2 becomes DIMENSIONS_MATRIX in vectorFromNumpy. The creation kind stays
            // Vector, so this number is what sets the call apart from Vector.from_numpy, which
            // this method hides.
            return convertSource(Source::Numpy, data, parseTypeArgument(type), CreationKind::Vector, 2);
          },
          py::arg("data"), py::kw_only(), py::arg("type") = py::none(),
          "A matrix of a two-dimensional numpy array. Raises DataError for data that is no ndarray.")
      .def("to_numpy", &CorvalithMatrix::toNumpy, "The matrix as a two-dimensional numpy array.");
  registerWrapperFactory(WrapperClass::Matrix, &wrapAs<CorvalithMatrix>);
}

void registerSetAndDictionary(py::module_& m) {
  py::class_<CorvalithSet, CorvalithConstant>(m, "Set", "An engine set; iterating gives its keys.")
      .def(py::init([] { return std::make_unique<CorvalithSet>(); }))
      .def("__iter__", [](const CorvalithConstant& self) { return iterateKeys(self); })
      .def_static(
          "from_set",
          [](const py::object& data, const py::object& type) {
            // Runs before parseTypeArgument, so when both the data and the type are wrong, the
            // error is about the data.
            requireInstance(data, typeCache().setType, "need convert from python set.");
            return wrapConstant(setFromPython(data, parseTypeArgument(type)));
          },
          py::arg("data"), py::kw_only(), py::arg("type") = py::none(),
          "A set of a Python set's elements. Raises DataError for data that is no set.")
      .def("to_set", &CorvalithSet::toSet, "The keys as a Python set.");
  registerWrapperFactory(WrapperClass::Set, &wrapAs<CorvalithSet>);

  py::class_<CorvalithDictionary, CorvalithConstant> dictionary(
      m, "Dictionary", "An engine dictionary: d[key], d[key] = v, items(); iterating gives its keys.");
  dictionary.def(py::init([] { return std::make_unique<CorvalithDictionary>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](const CorvalithConstant& self) { return iterateKeys(self); })
      .def("items",
           [](const CorvalithConstant& self) {
             // An empty object is refused here, before any engine call.
             return dictionaryItems(CorvalithConstant::checkedConstant(self.constant));
           },
           "A view of the (key, value) pairs.")
      .def_static(
          "from_dict",
          [](const py::object& data, const py::object& keyType, const py::object& valueType) {
            requireInstance(data, typeCache().dictType, "need convert from python dict.");
            // The types are parsed into variables because C++ does not fix the order in which
            // function arguments are evaluated. This way a bad key_type is reported ahead of a bad
            // val_type.
            TypeDescriptor key = parseTypeArgument(keyType);
            TypeDescriptor value = parseTypeArgument(valueType);
            return wrapConstant(dictionaryFromPython(data, key, value));
          },
          py::arg("data"), py::kw_only(), py::arg("key_type") = py::none(), py::arg("val_type") = py::none(),
          "A dictionary of a Python dict. Raises DataError for data that is no dict, and for an\n"
          "empty dict without key_type.")
      .def("to_dict", &CorvalithDictionary::toDict, "The pairs as a Python dict.");
  // Must follow the binding of __getitem__ above, which would otherwise set the slot back to the
  // look-up by name. Only reading d[key] takes the short way; d[key] = v still goes through the
  // bound __setitem__.
  direct_slots::answerGetItem<CorvalithDictionary>(dictionary);
  // A message's bars are a dictionary object each, every step.
  registerWrapperFactory(WrapperClass::Dictionary, &scalar_free_list::wrapReusing<CorvalithDictionary>);
  scalar_free_list::keepDeadObjects<CorvalithDictionary>(dictionary);
  // The item classes may come after the items() binding, since they are needed when items() is
  // called and not when it is bound.
  registerDictionaryItemClasses(m);
}

void registerTable(py::module_& m) {
  // Python calls __getattr__ only after the normal look-up fails, so a column that shares its name
  // with a member is hidden: t.name gives the table's name, and a column called "name" is read as
  // t["name"]. For an unknown name, column() raises AttributeError, which makes hasattr answer
  // False; in a MetaCode context it returns a column reference without looking for the column.
  py::class_<CorvalithTable, CorvalithConstant>(
      m, "Table",
      "An engine table: t.column or t[\"column\"], t[row], iteration over rows as dictionaries,\n"
      "to_pandas(), share().")
      .def(py::init([] { return std::make_unique<CorvalithTable>(); }))
      .def("__getitem__", &CorvalithConstant::OperatorGetItem)
      .def("__setitem__", &CorvalithConstant::OperatorSetItem)
      .def("__iter__", [](py::object self) { return iterateValue(self.cast<const CorvalithConstant&>(), self); })
      .def("__getattr__", &CorvalithTable::column)
      .def_static(
          "from_pandas",
          [](const py::object& data, const py::dict& types) {
            requireInstance(data, typeCache().dataFrameType, "need convert from pandas DataFrame.");
            // The default for `types` is a single dict made at registration and shared by all
            // calls that omit it. That works because tableFromPandas copies the entries into its
            // own dict and must go on leaving its argument unchanged.
            return wrapConstant(tableFromPandas(data, types));
          },
          py::arg("data"), py::kw_only(), py::arg("types") = py::dict(),
          "A table of a pandas DataFrame; `types` names the engine type of some columns (keys read\n"
          "as str(key)). Raises DataError, naming the column, for data that does not convert.")
      .def("to_pandas", &CorvalithTable::toPandas, "The table as a pandas DataFrame.")
      .def_property_readonly("name", &CorvalithTable::name, "The table's name.")
      .def_property_readonly("types", &CorvalithTable::types, "A dict of column name to DataType.")
      .def(
          "share",
          [](py::object self, const std::string& name, bool readonly) {
            // `self` is taken as the Python object so that it can be returned as it is:
            // t.share("a") is t. If sharing throws, the exception leaves before the return.
            self.cast<CorvalithTable&>().share(name, readonly);
            return self;
          },
          py::arg("name"), py::kw_only(), py::arg("readonly") = false,
          "Shares the table under `name` for every session and returns it. Raises RuntimeError for a\n"
          "name that is taken.")
      .def_property_readonly("is_shared", &CorvalithTable::isShared, "Whether the table is shared.");
  // wrapAs runs the CorvalithTable constructor that takes an engine value, so wrapping a table
  // without a name also gives it a random one. Table() called from Python uses the default
  // constructor and names nothing.
  registerWrapperFactory(WrapperClass::Table, &wrapAs<CorvalithTable>);
}

}  // namespace container_registration_detail

void registerContainerClasses(py::module_& m) {
  using namespace container_registration_detail;
  registerVectors(m);
  // Must come after registerVectors, because Matrix names CorvalithVector as its base. Sets,
  // dictionaries and tables derive from CorvalithConstant and do not depend on the classes
  // registered here.
  registerPairAndMatrix(m);
  registerSetAndDictionary(m);
  registerTable(m);
}

void registerUnknownClass(py::module_& m) {
  // No constructor is bound, so calling Unknown() in Python raises a TypeError; instances come
  // from C++, through the factory registered below.
  py::class_<CorvalithUnknown, CorvalithConstant> unknown(m, "Unknown", "An engine value of a form no other class covers.");
  addInstanceMemberAccess(unknown);
  // A compiled strategy's bars and context arrive as Unknown objects, one per bar.
  registerWrapperFactory(WrapperClass::Unknown, &scalar_free_list::wrapReusing<CorvalithUnknown>);
  scalar_free_list::keepDeadObjects<CorvalithUnknown>(unknown);
}

}  // namespace pybind_velmora
