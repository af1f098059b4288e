// Sequences of array-like rows to engine array vectors.
#include "convert/constant_factory.h"
#include "convert/container_factory.h"
#include "convert/converter.h"
#include "convert/sequence_conversion.h"
#include "convert/text_conversion.h"
#include "convert/type_cache.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace array_vector_conversion_detail {

// The element type of one row and whether all its elements are null; the null kinds
// met are folded into `nulls`. A row that is neither array-like nor an engine vector
// or pair is refused with the element error naming `typeName`.
TypeDescriptor probeRow(const py::object& row, size_t index, const std::string& typeName, const VectorInfo& info,
                        InferenceState& nulls, bool& nullRow) {
  nullRow = false;
  vlm::ConstantPtr value;
  if (Converter::unwrapConstant(row, value)) {
    if (!value->isVector() && !value->isPair())
      raiseElementTypeError(static_cast<int>(index), pythonText(row), typeName, info);
    return typeOfValue(value);
  }
  if (!isArrayLike(row)) raiseElementTypeError(static_cast<int>(index), pythonText(row), typeName, info);
  TypeDescriptor type = Converter::inferSequenceType(row, 0, nulls);
  nullRow = nulls.allNull;
  return type;
}

bool appendRow(const vlm::VectorPtr& arrayVector, const vlm::ConstantPtr& row) {
  return (row->isVector() || row->isPair()) && arrayVector->append(row);
}

// Appends one row of `length` nulls of `elementType` for every held-back length.
void appendNullRows(const vlm::VectorPtr& arrayVector, const TypeDescriptor& elementType,
                    std::vector<vlm::INDEX>& lengths) {
  for (vlm::INDEX length : lengths) arrayVector->append(createTypedVectorFilled(elementType, length, 0));
  lengths.clear();
}

// The decimal path: the scale comes from the first row that is not null; null rows
// before it are held back by length so that they get that scale too.
vlm::ConstantPtr decimalArrayVector(const SequenceItems& rows, const TypeDescriptor& t, const VectorInfo& info) {
  int elementCode = t.type - vlm::DT_ARRAY_BASE;
  auto n = static_cast<vlm::INDEX>(rows.size());
  int scale = SCALE_NONE;
  vlm::VectorPtr result;
  std::vector<vlm::INDEX> heldBack;
  for (size_t i = 0; i < rows.size(); ++i) {
    const py::object& row = rows[i];
    Py_ssize_t length = PyObject_Size(row.ptr());
    if (length < 0) throw py::error_already_set();
    InferenceState nulls;
    bool nullRow = false;
    std::string typeName = dataTypeName(t);
    TypeDescriptor rowType = probeRow(row, i, typeName, info, nulls, nullRow);
    if (nullRow) {
      heldBack.push_back(static_cast<vlm::INDEX>(length));
      continue;
    }
    if (typeCategory(rowType.type) != vlm::DENARY)
      throw BindDataException("Cannot convert object with ANY type to an ArrayVector.");
    if (scale == SCALE_NONE) scale = rowType.engineScale();
    TypeDescriptor elementType(elementCode, scale);
    if (!result) result = createTypedArrayVector(TypeDescriptor(t.type, scale), n, n);
    appendNullRows(result, elementType, heldBack);
    try {
      vlm::ConstantPtr converted;
      vlm::ConstantPtr engineRow;
      if (Converter::unwrapConstant(row, engineRow))
        converted = castConstant(engineRow, elementType);
      else
        converted = _create_And_Indicate_As_Vector(snapshotItems(row), ItemSource::PythonSequence, elementType, info);
      if (!appendRow(result, converted)) throw BindDataException("refused");
    } catch (py::error_already_set&) {
      raiseElementTypeError(static_cast<int>(i), pythonText(row), typeName, info);
    } catch (std::exception&) {
      raiseElementTypeError(static_cast<int>(i), pythonText(row), typeName, info);
    }
  }
  if (!result) result = createTypedArrayVector(TypeDescriptor(t.type, scale), n, n);
  appendNullRows(result, TypeDescriptor(elementCode, scale), heldBack);
  return result;
}

}  // namespace array_vector_conversion_detail

vlm::ConstantPtr checkArrayVectorElements(const SequenceItems& rows, const VectorInfo& info) {
  using namespace array_vector_conversion_detail;
  TypeDescriptor merged(TYPE_UNKNOWN);
  InferenceState nulls;
  nulls.bestNullType = TypeDescriptor(TYPE_UNKNOWN);
  for (size_t i = 0; i < rows.size(); ++i) {
    bool nullRow = false;
    TypeDescriptor rowType = probeRow(rows[i], i, dataTypeName(merged), info, nulls, nullRow);
    if (nullRow) continue;
    if (merged.isUnknown()) merged = rowType;
    bool compatible = true;
    merged = mergeElementTypes(merged, rowType, compatible);
    if (!compatible) throw BindDataException("Cannot create an ArrayVector with mixing incompatible types.");
  }
  if (merged.isUnknown()) merged = nulls.bestNullType;
  // Rows of untyped nulls, or rows without any element, name no element type.
  if (merged.type == vlm::DT_VOID || merged.isUnknown())
    throw BindDataException("Cannot create an ArrayVector with VOID type.");
  return createArrayVectorFromSequence(rows, TypeDescriptor(merged.type + vlm::DT_ARRAY_BASE, merged.scale), info);
}

vlm::ConstantPtr createArrayVectorFromSequence(const SequenceItems& rows, const TypeDescriptor& t,
                                               const VectorInfo& info) {
  using namespace array_vector_conversion_detail;
  typeCache();
  checkElementCount(rows.size());
  TypeDescriptor elementType(t.type - vlm::DT_ARRAY_BASE, t.scale);
  if (typeCategory(elementType.type) == vlm::DENARY && !elementType.hasScale())
    return decimalArrayVector(rows, t, info);
  auto n = static_cast<vlm::INDEX>(rows.size());
  vlm::VectorPtr result = createTypedArrayVector(t, n, n);
  for (size_t i = 0; i < rows.size(); ++i) {
    try {
      // Engine vectors and pairs are rows as they are, cast to the element type.
      vlm::ConstantPtr engineRow;
      vlm::ConstantPtr row = Converter::unwrapConstant(rows[i], engineRow)
                                 ? castConstant(engineRow, elementType)
                                 : Converter::toVector_Column(rows[i], elementType, CreationKind::Vector, info);
      if (!appendRow(result, row)) throw BindDataException("refused");
    } catch (py::error_already_set&) {
      raiseElementTypeError(static_cast<int>(i), pythonText(rows[i]), dataTypeName(t), info);
    } catch (std::exception&) {
      raiseElementTypeError(static_cast<int>(i), pythonText(rows[i]), dataTypeName(t), info);
    }
  }
  return result;
}

}  // namespace pybind_velmora::converter
