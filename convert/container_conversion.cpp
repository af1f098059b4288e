// Python containers to engine vectors, sets, dictionaries and matrices: each entry
// recognises the Python kind of its input and hands it to the conversion of that kind.
#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/sequence_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace container_conversion_detail {

// The type is shown as Python prints it, for example "Cannot convert <class 'int'> to Vector as it
// is an unsupported python type." Being noreturn, it can end the converters below without a return
// value.
[[noreturn]] void raiseUnsupported(py::handle object, const char* target) {
  throw BindDataException("Cannot convert " + py::str(py::type::of(object)).cast<std::string>() + " to " + target +
                          " as it is an unsupported python type.");
}

// The engine value of an engine-backed object, which must have `form`; empty when the
// object is not engine-backed.
vlm::ConstantPtr engineValueOfForm(py::handle object, int form) {
  vlm::ConstantPtr value;
  if (!Converter::unwrapConstant(object, value)) return value;
  // Nothing is returned from this check to act on, so a wrong form has to surface as an exception.
  // An empty result therefore means "not engine-backed", and callers go on to the Python kinds.
  Converter::checkDataForm(value, form);
  return value;
}

// `value` cast to `t` unless no type is named or it already has that type and scale.
vlm::ConstantPtr castUnlessSame(const vlm::ConstantPtr& value, const TypeDescriptor& t) {
  // Handing back the same pointer matters: toSet and toDictionary compare pointers to learn
  // whether anything was cast. A DECIMAL64 value at scale 3 counts as the same when `t` names
  // DECIMAL64 without a scale.
  if (t.isUnknown()) return value;
  TypeDescriptor own = typeOfValue(value);
  if (own.type == t.type && (!t.hasScale() || own.scale == t.scale)) return value;
  return castConstant(value, t);
}

}  // namespace container_conversion_detail

// An engine-backed vector is tried first and is only cast, so `kind` and `info` have no effect on
// it. Otherwise the first matching Python type decides, and an object that matches none raises.
vlm::ConstantPtr Converter::toVector(py::handle object, const TypeDescriptor& type, CreationKind kind,
                                     const VectorInfo& info, bool unwrapFirst) {
  const PythonTypeCache& c = typeCache();
  if (unwrapFirst)
    if (vlm::ConstantPtr value = container_conversion_detail::engineValueOfForm(object, vlm::DF_VECTOR))
      return castConstant(value, type);
  if (isInstance(object, c.listType)) return listToVector(object, type, kind, info);
  if (isInstance(object, c.tupleType)) return tupleToVector(object, type, kind, info);
  // toMatrix uses the same function; the dimensions argument tells it which shape is wanted.
  if (isInstance(object, c.ndarrayType)) return toVector_NdArray(object, type, kind, DIMENSIONS_VECTOR, info);
  if (isInstance(object, c.seriesType) || isInstance(object, c.indexType))
    return toVector_Pandas(object, type, kind, info);
  // The flag is tested first so that the pyarrow types are not consulted unless pyarrow has been
  // imported. `kind` is not passed on along this path.
  if (c.pyarrowImported && (isInstance(object, c.paArrayType) || isInstance(object, c.paChunkedArrayType)))
    return toVector_Arrow(object, type, info);
  container_conversion_detail::raiseUnsupported(object, "Vector");
}

// Unlike toVector, this neither checks the Python kind of its input nor takes a target type.
vlm::ConstantPtr Converter::toAnyVector(py::handle iterable) {
  typeCache();
  return createAnyVectorFromSequence(snapshotItems(iterable));
}

vlm::ConstantPtr Converter::toSet(py::handle object, const TypeDescriptor& type, bool unwrapFirst) {
  const PythonTypeCache& c = typeCache();
  if (unwrapFirst) {
    if (vlm::ConstantPtr value = container_conversion_detail::engineValueOfForm(object, vlm::DF_SET)) {
      // The engine casts the keys; a set of the cast keys replaces the set.
      vlm::ConstantPtr keys = value->keys();
      vlm::ConstantPtr castKeys = container_conversion_detail::castUnlessSame(keys, type);
      // Equal pointers mean no cast took place, so the original set is returned and not a copy.
      // Otherwise a new set is built and the source set is left as it was.
      return castKeys == keys ? value : vlm::ConstantPtr(createSetFromVector(castKeys.as<vlm::Vector>()));
    }
  }
  if (isInstance(object, c.setType)) return toSet_PySet(object, type);
  container_conversion_detail::raiseUnsupported(object, "Set");
}

vlm::ConstantPtr Converter::toSet_PySet(py::handle set, const TypeDescriptor& type) {
  typeCache();
  // The elements are first converted as one vector, so they share one element type, and the set is
  // then built from that vector.
  vlm::ConstantPtr vector =
      createVectorFromSequence(snapshotItems(set), ItemSource::PythonSequence, type, CreationKind::Set, VectorInfo());
  return createSetFromVector(vector.as<vlm::Vector>());
}

vlm::ConstantPtr Converter::toDictionary(py::handle object, const TypeDescriptor& keyType,
                                         const TypeDescriptor& valueType, bool ordered, bool unwrapFirst) {
  using namespace container_conversion_detail;
  const PythonTypeCache& c = typeCache();
  if (unwrapFirst) {
    if (vlm::ConstantPtr value = engineValueOfForm(object, vlm::DF_DICTIONARY)) {
      vlm::ConstantPtr keys = value->keys();
      vlm::ConstantPtr values = value->values();
      vlm::ConstantPtr castKeys = castUnlessSame(keys, keyType);
      vlm::ConstantPtr castValues = castUnlessSame(values, valueType);
      // One changed side is enough to rebuild. Casting only INT keys to LONG makes a new
      // dictionary from the cast keys and the original values.
      if (castKeys == keys && castValues == values) return value;
      // A rebuilt dictionary keeps the ordering of its source; the `ordered` argument applies only
      // to Python dicts.
      bool sourceOrdered = static_cast<const vlm::Dictionary&>(*value).isOrdered();
      return createDictionaryFromVectors(castKeys.as<vlm::Vector>(), castValues.as<vlm::Vector>(), sourceOrdered);
    }
  }
  if (isInstance(object, c.dictType)) return toDictionary_PyDict(object, keyType, valueType, ordered);
  raiseUnsupported(object, "Dictionary");
}

vlm::ConstantPtr Converter::toDictionary_PyDict(py::handle dict, const TypeDescriptor& keyType,
                                                const TypeDescriptor& valueType, bool ordered) {
  typeCache();
  py::dict d = py::reinterpret_borrow<py::dict>(dict);
  // Without entries there is nothing to infer a key type from. Only the key type is required here;
  // an unknown value type is passed on.
  if (d.empty() && keyType.isUnknown())
    throw BindDataException("Empty Dictionary creation requires a specific type.");
  // Both lists are taken at once, so keys and values stay in step.
  py::list keys(d.size()), values(d.size());
  // One index fills both lists and advances only with the second assignment. The lists are created
  // at full length with unset slots, so each slot must be filled before they are used.
  size_t i = 0;
  for (auto [key, value] : d) {
    keys[i] = key;
    values[i++] = value;
  }
  VectorInfo info;
  // Keys are converted before values, so when both are bad the error about the keys is the one
  // raised. The two use different creation kinds.
  vlm::ConstantPtr keyVector = toVector_Column(keys, keyType, CreationKind::DictionaryKey, info);
  vlm::ConstantPtr valueVector = toVector_Column(values, valueType, CreationKind::AnyVector, info);
  return createDictionaryFromVectors(keyVector.as<vlm::Vector>(), valueVector.as<vlm::Vector>(), ordered);
}

// Accepts fewer kinds than toVector: pandas and pyarrow objects have no branch here and end in the
// unsupported-type error. Lists and tuples share one path.
vlm::ConstantPtr Converter::toMatrix(py::handle object, const TypeDescriptor& type, bool unwrapFirst) {
  const PythonTypeCache& c = typeCache();
  if (unwrapFirst)
    if (vlm::ConstantPtr value = container_conversion_detail::engineValueOfForm(object, vlm::DF_MATRIX))
      return container_conversion_detail::castUnlessSame(value, type);
  if (isInstance(object, c.listType) || isInstance(object, c.tupleType))
    return createMatrixFromSequence(snapshotItems(object), type);
  if (isInstance(object, c.ndarrayType))
    return toVector_NdArray(object, type, CreationKind::Vector, DIMENSIONS_MATRIX, VectorInfo());
  container_conversion_detail::raiseUnsupported(object, "Matrix");
}

}  // namespace pybind_velmora::converter
