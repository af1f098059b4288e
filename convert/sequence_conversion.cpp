// Python sequences to engine vectors: element-type inference over the items, then one
// vector of the merged type (or an ANY vector, an array vector, or a refusal, as the
// creation kind says).
#include "convert/sequence_conversion.h"

#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace sequence_conversion_detail {

// `count` nulls of `t`. Sequences of untyped nulls (and empty sequences) have no
// element type; the engine has no VOID vectors, so they become ANY vectors of nulls,
// as an empty vector literal is in script.
vlm::VectorPtr nullVector(const TypeDescriptor& t, size_t count) {
  TypeDescriptor type = t;
  if (type.type == vlm::DT_OBJECT || type.isUnknown() || type.type == vlm::DT_VOID) type = TypeDescriptor(vlm::DT_ANY);
  return createTypedVectorFilled(type, static_cast<vlm::INDEX>(count), 0);
}

}  // namespace sequence_conversion_detail

vlm::ConstantPtr listToVector(py::handle list, const TypeDescriptor& t, CreationKind kind, const VectorInfo& info) {
  return createVectorFromSequence(snapshotItems(list), ItemSource::PythonSequence, t, kind, info);
}

vlm::ConstantPtr tupleToVector(py::handle tuple, const TypeDescriptor& t, CreationKind kind, const VectorInfo& info) {
  return createVectorFromSequence(snapshotItems(tuple), ItemSource::PythonSequence, t, kind, info);
}

vlm::ConstantPtr createVectorFromSequence(const SequenceItems& items, ItemSource source, const TypeDescriptor& t,
                                          CreationKind kind, const VectorInfo& info) {
  typeCache();
  checkElementCount(items.size());
  if (t.type != vlm::DT_OBJECT && !t.isUnknown()) {
    if (vlm::isArrayType(t.type)) return createArrayVectorFromSequence(items, t, info);
    if (t.type == vlm::DT_ANY) return createAnyVectorFromSequence(items);
    return _create_And_Indicate_As_Vector(items, source, t, info);
  }

  InferenceState state;
  state.running = t;
  state.bestNullType = TypeDescriptor(TYPE_UNKNOWN);
  int mode = kind == CreationKind::AnyVector ? NEST_AS_ANY : 0;
  for (const py::object& item : items) {
    bool isNull = false;
    bool stop = Converter::probeElementType(item, state, mode, isNull);
    if (!isNull) state.allNull = false;
    if (stop) break;
  }

  TypeDescriptor type = state.running;
  if (state.allNull && !state.bestNullType.isUnknown()) type = state.bestNullType;
  bool keyed = kind == CreationKind::Set || kind == CreationKind::DictionaryKey;
  if (state.allNull && keyed) {
    if (type.type == vlm::DT_VOID || type.isUnknown() || type.type == vlm::DT_OBJECT)
      throwCreationError(kind, "containing only null elements.");
    if (type.type == vlm::DT_ANY) throwCreationError(kind, "with mixing incompatible types.");
  } else {
    if (type.type == vlm::DT_ANY) {
      if (kind == CreationKind::AnyVector) return createAnyVectorFromSequence(items);
      throwCreationError(kind, "with mixing incompatible types.");
    }
    if (state.nested && kind == CreationKind::Vector)
      throw BindDataException("Cannot convert the specified object to a 1D Vector as it contains array-like elements.");
    if (state.nested && kind == CreationKind::ArrayVector) return checkArrayVectorElements(items, info);
  }
  if (state.allNull) return sequence_conversion_detail::nullVector(type, items.size());
  return _create_And_Indicate_As_Vector(items, source, type, info);
}

vlm::VectorPtr createAnyVectorFromSequence(const SequenceItems& items) {
  auto n = static_cast<vlm::INDEX>(items.size());
  vlm::VectorPtr vector = createTypedVector(TypeDescriptor(vlm::DT_ANY), n, n);
  // Each item is one element, also when it converts to an ANY vector itself.
  for (vlm::INDEX i = 0; i < n; ++i) {
    vlm::ConstantPtr value = Converter::toConstant(items[static_cast<size_t>(i)]);
    value->setTemporary(false);
    vector->set(i, value);
  }
  return vector;
}

}  // namespace pybind_velmora::converter
