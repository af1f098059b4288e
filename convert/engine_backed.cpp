// Engine-backed Python objects, the data-form check, dtype reading and the
// element-type inference of Python sequences.
#include "convert/converter.h"

#include <string_view>

#include "convert/constant_factory.h"
#include "convert/sequence_conversion.h"
#include "convert/type_cache.h"
#include "engine/util/util.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace engine_backed_detail {

ConstantReader constantReader = nullptr;

// Instances of these exact builtin types can carry no engine value: they are not value
// objects and take no attributes of their own.
bool isPlainBuiltin(PyObject* p) {
  return p == Py_None || PyBool_Check(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyUnicode_CheckExact(p) ||
         PyBytes_CheckExact(p) || PyList_CheckExact(p) || PyTuple_CheckExact(p) || PyDict_CheckExact(p) ||
         PySet_CheckExact(p);
}

// Whether a label named `name` may be on the axis whose labels an exact DataFrame
// (its columns) or Series (its index) gives as attributes. pandas' __getattr__ asks
// the axis only when its dtype can hold identifiers (object, string, categorical) and
// then asks `name in axis`: a numpy dtype of numbers or times holds none, and where
// the answer is anything but a clear no, the label may be there.
bool mayHoldLabel(py::handle frame, bool isFrame, py::handle name) {
  const PythonTypeCache& c = typeCache();
  PyObject* axis = PyObject_GetAttr(frame.ptr(), (isFrame ? c.columnsName : c.indexName).ptr());
  if (!axis) {
    PyErr_Clear();
    return true;
  }
  py::object held = py::reinterpret_steal<py::object>(axis);
  py::object dtype = optionalAttribute(held, c.dtypeName);
  if (dtype && PyObject_TypeCheck(dtype.ptr(), reinterpret_cast<PyTypeObject*>(c.dtypeType.ptr()))) {
    py::object kind = optionalAttribute(dtype, c.kindName);
    if (kind && PyUnicode_Check(kind.ptr()) && PyUnicode_GetLength(kind.ptr()) == 1 &&
        std::string_view("biufcmM").find(static_cast<char>(PyUnicode_READ_CHAR(kind.ptr(), 0))) != std::string_view::npos)
      return false;
  }
  int found = PySequence_Contains(axis, name.ptr());
  if (found < 0) PyErr_Clear();
  return found != 0;
}

// object.__getattribute__(object, name) (class and instance attributes); null with
// `missing` set when it raises AttributeError, null otherwise when it raises anything
// else. No error is left set.
PyObject* genericAttribute(PyObject* object, PyObject* name, bool& missing) {
#if PY_VERSION_HEX < 0x030E0000
  // The form that makes no AttributeError for a missing name.
  PyObject* found = _PyObject_GenericGetAttrWithDict(object, name, nullptr, 1);
  missing = !found && !PyErr_Occurred();
#else
  PyObject* found = PyObject_GenericGetAttr(object, name);
  missing = !found && PyErr_ExceptionMatches(PyExc_AttributeError);
#endif
  if (!found) PyErr_Clear();
  return found;
}

// The attribute `name` of `object`, as optionalAttribute gives it. An exact DataFrame
// or Series answers a name it does not have through pandas' __getattr__, which raises
// an AttributeError from Python code (microseconds per look-up, on the frame and on
// every column). For them the look-up is done in its parts: object's __getattribute__
// (class and instance attributes), then, only when the axis may hold a label of that
// name, the whole look-up again, so that what pandas' __getattr__ would give comes as
// before. Anything else about the type (a subclass, another __getattr__ or
// __getattribute__) takes the whole look-up.
py::object attributeOf(py::handle object, py::handle name) {
  const PythonTypeCache& c = typeCache();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object.ptr()));
  bool isFrame = type == c.dataFrameType.ptr();
  if (!isFrame && type != c.seriesType.ptr()) return optionalAttribute(object, name);
  py::object getattribute = optionalAttribute(type, c.getattributeName);
  py::object getattr = optionalAttribute(type, c.getattrName);
  if (!getattribute.is(c.objectGetattribute) || !getattr.is(c.pandasGetattr)) return optionalAttribute(object, name);
  bool missing = false;
  if (PyObject* found = genericAttribute(object.ptr(), name.ptr(), missing)) return py::reinterpret_steal<py::object>(found);
  // Any other error ends the look-up there, without __getattr__; optionalAttribute
  // counts it as no attribute.
  if (!missing || !mayHoldLabel(object, isFrame, name)) return py::object();
  return optionalAttribute(object, name);
}

bool unwrapAtDepth(py::handle object, vlm::ConstantPtr& out, int depth) {
  if (isPlainBuiltin(object.ptr())) return false;
  vlm::ConstantPtr held;
  if (constantReader && constantReader(object, held)) {
    if (!held) {
      out.clear();
      throw BindDataException("unsupport to convert null object.");
    }
    out = held;
    return true;
  }
  py::object inner = attributeOf(object, typeCache().cvConstantName);
  if (!inner) return false;
  // A chain of __cv_constant__ attributes (or one that leads back to itself) is
  // followed only so far.
  if (depth >= MAX_CV_CONSTANT_DEPTH)
    throw BindDataException("Cannot convert an object whose __cv_constant__ chain is deeper than " +
                            std::to_string(MAX_CV_CONSTANT_DEPTH) + " levels.");
  return unwrapAtDepth(inner, out, depth + 1);
}

}  // namespace engine_backed_detail

void setConstantReader(ConstantReader reader) { engine_backed_detail::constantReader = reader; }

bool Converter::unwrapConstant(py::handle object, vlm::ConstantPtr& out) {
  return engine_backed_detail::unwrapAtDepth(object, out, 0);
}

void Converter::checkDataForm(const vlm::ConstantPtr& value, int expectedForm) {
  int form = value->getForm();
  if (form != expectedForm)
    throw BindDataException("Cannot convert " + vlm::Util::getDataFormString(form) + " to " +
                            vlm::Util::getDataFormString(expectedForm) + ".");
}

py::object Converter::getDtype(py::handle object) {
  const PythonTypeCache& c = typeCache();
  py::object dtype = optionalAttribute(object, c.dtypeName);
  if (!dtype) return py::object();
  if (!isInstance(dtype, c.dtypeType))
    throw py::type_error("Object of type '" + py::type::of(dtype).attr("__name__").cast<std::string>() +
                         "' is not an instance of 'dtype'");
  return dtype;
}

bool Converter::probeElementType(py::handle element, InferenceState& state, int mode, bool& isNull) {
  typeCache();
  isNull = false;
  auto nestedContainer = [&]() {
    if (mode == NEST_AS_ANY)
      state.running = TypeDescriptor(vlm::DT_ANY);
    else
      state.nested = true;
    return true;
  };
  TypeDescriptor t(vlm::DT_VOID);
  int rank = 0;
  vlm::ConstantPtr engineValue;
  if (unwrapConstant(element, engineValue)) {
    if (!engineValue->isScalar()) return nestedContainer();
    if (engineValue->isNull()) {
      isNull = true;
      rank = NULL_RANK_ENGINE_NULL;
    }
    t = typeOfValue(engineValue);
  } else if (isArrayLike(element)) {
    return nestedContainer();
  } else {
    t = inferElementType(element, isNull, rank, mode);
  }
  vlm::DATA_CATEGORY category = typeCategory(t.type);
  if (category == vlm::SYSTEM) {
    state.running = TypeDescriptor(vlm::DT_ANY);
    return true;
  }
  if (category == vlm::DENARY && !t.hasScale()) {
    isNull = true;
    rank = NULL_RANK_DECIMAL;
    t = TypeDescriptor(vlm::DT_DECIMAL128);
  }
  if (!isNull) {
    if (t.type == vlm::DT_CODE || t.type == vlm::DT_OBJECT) {
      state.running = TypeDescriptor(vlm::DT_ANY);
      return true;
    }
    if (state.running.type == vlm::DT_OBJECT || state.running.type == TYPE_UNKNOWN) {
      state.running = t;
      return false;
    }
    bool compatible = true;
    state.running = mergeElementTypes(state.running, t, compatible);
    return !compatible;
  }
  if (rank > state.bestNullRank) {
    state.bestNullRank = rank;
    state.bestNullType = t;
  }
  return false;
}

TypeDescriptor Converter::inferSequenceType(py::handle sequence, int mode, InferenceState& state) {
  state.nested = false;
  state.allNull = true;
  state.running = TypeDescriptor(TYPE_UNKNOWN);
  for (py::handle element : sequence) {
    bool isNull = false;
    bool stop = probeElementType(element, state, mode, isNull);
    if (state.allNull && !isNull) state.allNull = false;
    if (stop) break;
  }
  return state.allNull ? state.bestNullType : state.running;
}

TypeDescriptor mergeElementTypes(const TypeDescriptor& a, const TypeDescriptor& b, bool& compatible) {
  const TypeDescriptor any(vlm::DT_ANY);
  compatible = true;
  if (a.type == vlm::DT_VOID && b.type == vlm::DT_VOID) return any;
  if (a.type == vlm::DT_VOID) return b;
  if (b.type == vlm::DT_VOID) return a;
  if (a.type == vlm::DT_ANY || b.type == vlm::DT_ANY) return any;
  if (a.type == b.type) {
    if (!a.hasScale()) {
      if (!b.hasScale() || b.scale == 0) return TypeDescriptor(a.type, b.scale);
    } else if (a.scale == b.engineScale()) {
      return a;
    }
    compatible = false;
    return any;
  }
  vlm::DATA_CATEGORY ca = typeCategory(a.type);
  vlm::DATA_CATEGORY cb = typeCategory(b.type);
  auto numeric = [](vlm::DATA_CATEGORY cat) { return cat == vlm::INTEGRAL || cat == vlm::FLOATING; };
  if (numeric(ca) && numeric(cb)) return TypeDescriptor(std::max(a.type, b.type));
  if (ca == cb && ca == vlm::LOGICAL) return TypeDescriptor(vlm::DT_BOOL);
  compatible = false;
  return any;
}

}  // namespace pybind_velmora::converter
