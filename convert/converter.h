// The conversions between Python values and engine values.
//
// Python values enter the engine through Converter::toConstant (any value) and
// Converter::toScalar (one scalar); an engine-backed Python object passes unchanged
// (Converter::unwrapConstant). Every conversion needs the Python type cache
// (pyobjs_init) and raises InterfaceError without it.
#pragma once

#include <pybind11/pybind11.h>

#include "convert/conversion_context.h"
#include "convert/type_descriptor.h"
#include "engine/values/constant.h"

namespace pybind_velmora::converter {

class TableChecker;

// Null ranks of inferred null elements: a sequence of nulls only takes the type of
// its highest-ranked null.
enum NullRank : int {
  NULL_RANK_NONE = 1,            // None, pandas.NA
  NULL_RANK_FLOAT32_NAN = 2,     // numpy.float32 NaN or infinity
  NULL_RANK_FLOAT_NAN = 3,       // Python float NaN or infinity
  NULL_RANK_NAT = 4,             // pandas.NaT, numpy datetime64 NaT
  NULL_RANK_DECIMAL = 5,         // a decimal without a usable scale
  NULL_RANK_ENGINE_NULL = 999,   // an engine null scalar
};

// Nesting mode of element-type inference: with NEST_AS_ANY a nested container
// turns the whole sequence into ANY; otherwise it is only reported.
constexpr int NEST_AS_ANY = 1;

// The running state of element-type inference over one sequence.
struct InferenceState {
  TypeDescriptor running{TYPE_UNKNOWN};
  bool nested = false;
  bool allNull = true;
  int bestNullRank = 0;
  TypeDescriptor bestNullType{vlm::DT_VOID};
};

class Converter {
 public:
  // ---- Python type to engine type -------------------------------------------------
  // The engine type of a numpy dtype; sets isArrow for a pandas ArrowDtype (only
  // tested when allowArrow) and isExtension for a pandas extension dtype.
  static TypeDescriptor dtypeToType(pybind11::handle dtype, bool& isArrow, bool& isExtension, bool allowArrow);
  static TypeDescriptor extensionDtypeToType(pybind11::handle dtype);
  static TypeDescriptor arrowTypeToType(pybind11::handle arrowType);
  // Minus the exponent of a decimal.Decimal; SCALE_NONE for NaN and infinities.
  static int decimalScale(pybind11::handle decimal);
  static bool isNanFloat(pybind11::handle x);
  // None, pandas.NA, pandas.NaT, or a NaN or infinite float.
  static bool isNullLike(pybind11::handle x);
  // The engine type one Python element stands for; nulls set isNull and nullRank.
  static TypeDescriptor inferElementType(pybind11::handle x, bool& isNull, int& nullRank, int mode);

  // ---- engine-backed objects, forms, element probing ---------------------------------
  // True when `object` carries an engine value (a value object, or an object whose
  // attribute __cv_constant__ leads to one); `out` then holds that value.
  static bool unwrapConstant(pybind11::handle object, vlm::ConstantPtr& out);
  // DataError "Cannot convert <form> to <expected form>." on a mismatch.
  static void checkDataForm(const vlm::ConstantPtr& value, int expectedForm);
  // The object's numpy dtype, or an empty handle when it has no `dtype` attribute.
  static pybind11::object getDtype(pybind11::handle object);
  // Folds one element into the inference state; true when inference should stop.
  static bool probeElementType(pybind11::handle element, InferenceState& state, int mode, bool& isNull);
  // Infers the element type of a Python iterable; `state` starts from the caller's
  // best null type and receives the nested and all-null flags.
  static TypeDescriptor inferSequenceType(pybind11::handle sequence, int mode, InferenceState& state);

  // ---- any Python value to an engine constant -------------------------------------------
  // The one entry through which a Python value becomes an engine constant: an
  // engine-backed object passes unchanged (the type is not applied); everything else
  // goes to the converter its class calls for, with `type` as the target type.
  static vlm::ConstantPtr toConstant(pybind11::handle object, const TypeDescriptor& type = TypeDescriptor());

  // ---- Python scalar to engine scalar ---------------------------------------------------
  // One Python value (None, bool, int, float, str, bytes, Decimal, datetime values,
  // pandas NaT, NA and Timestamp, numpy scalars) as an engine scalar of `type`, or of
  // the value's default type when no type is named. With `unwrapFirst` an
  // engine-backed object must be a scalar and is cast to `type`.
  static vlm::ConstantPtr toScalar(pybind11::handle object, const TypeDescriptor& type, bool unwrapFirst);

  // ---- Python containers to engine containers ------------------------------------------
  // With `unwrapFirst` an engine-backed object must have the container's form and is cast
  // to the type; no Python-side conversion happens then.
  // A list, tuple, numpy array (one dimension), pandas Series or Index as a vector.
  static vlm::ConstantPtr toVector(pybind11::handle object, const TypeDescriptor& type, CreationKind kind,
                                   const VectorInfo& info, bool unwrapFirst);
  static vlm::ConstantPtr toVector_Column(pybind11::handle object, const TypeDescriptor& type, CreationKind kind,
                                          const VectorInfo& info) {
    return toVector(object, type, kind, info, true);
  }
  // Dimension modes of numpy arrays: one dimension gives a vector and two a matrix;
  // vector only; matrix only (a one-dimensional array is then a sequence of columns).
  enum DimensionMode : int { DIMENSIONS_ANY = 0, DIMENSIONS_VECTOR = 1, DIMENSIONS_MATRIX = 2 };
  static vlm::ConstantPtr toVector_NdArray(pybind11::handle array, const TypeDescriptor& type, CreationKind kind,
                                           int dimensionMode, const VectorInfo& info);
  static vlm::ConstantPtr toVector_NdArray1D(pybind11::handle array, const TypeDescriptor& type, CreationKind kind,
                                             const VectorInfo& info);
  static vlm::ConstantPtr toVector_Pandas(pybind11::handle data, const TypeDescriptor& type, CreationKind kind,
                                          const VectorInfo& info);
  // pandas data of an extension dtype (BooleanDtype, the nullable integer and float
  // dtypes, StringDtype); `source` is the dtype's engine type.
  static vlm::ConstantPtr toVector_PandasExtension(pybind11::handle data, pybind11::handle dtype,
                                                   const TypeDescriptor& type, const TypeDescriptor& source,
                                                   const VectorInfo& info);
  // A pyarrow Array or ChunkedArray as a vector (an array vector for list arrays).
  static vlm::ConstantPtr toVector_Arrow(pybind11::handle data, const TypeDescriptor& type, const VectorInfo& info);
  // An ANY vector of every item of an iterable, each converted without a type.
  static vlm::ConstantPtr toAnyVector(pybind11::handle iterable);
  static vlm::ConstantPtr toSet(pybind11::handle object, const TypeDescriptor& type, bool unwrapFirst);
  static vlm::ConstantPtr toSet_PySet(pybind11::handle set, const TypeDescriptor& type);
  static vlm::ConstantPtr toDictionary(pybind11::handle object, const TypeDescriptor& keyType,
                                       const TypeDescriptor& valueType, bool ordered, bool unwrapFirst);
  static vlm::ConstantPtr toDictionary_PyDict(pybind11::handle dict, const TypeDescriptor& keyType,
                                              const TypeDescriptor& valueType, bool ordered);
  // A list or tuple of columns, or a numpy array of one or two dimensions, as a matrix.
  static vlm::ConstantPtr toMatrix(pybind11::handle object, const TypeDescriptor& type, bool unwrapFirst);
  // An engine table, a pandas DataFrame or a dict of columns as a table; `checker`
  // names the types of some columns.
  static vlm::ConstantPtr toTable(pybind11::handle object, const TableChecker& checker, bool unwrapFirst);
  static vlm::ConstantPtr toTable_DataFrame(pybind11::handle frame, const TableChecker& checker);
  static vlm::ConstantPtr toTable_PyDict(pybind11::handle dict, const TableChecker& checker);

  // ---- engine values to numpy and pandas --------------------------------------------------
  // A new one-dimensional array of the vector's elements. Integers keep their dtype
  // unless the vector holds nulls (then float64 with NaN); temporal types become
  // datetime64 of their unit; text, binary and decimal types object arrays.
  static pybind11::object toNumpy_Vector(const vlm::ConstantPtr& vector, const ToPythonOption& option,
                                         bool forceNullable);
  // A new array of shape (rows, columns).
  static pybind11::object toNumpy_Matrix(const vlm::ConstantPtr& matrix, const ToPythonOption& option);
  // A new DataFrame with one column per table column, in table order.
  static pybind11::object toPandas_Table(const vlm::ConstantPtr& table, const ToPythonOption& option);

  // ---- engine values to Python objects --------------------------------------------------
  // Plain Python values: int, float, bool, str, bytes, Decimal, datetime values, None,
  // and lists, dicts and sets of them. Elements of ANY containers are wrapped instead.
  static pybind11::object toPython(const vlm::ConstantPtr& value, const ToPythonOption& option);
  static pybind11::object toPython_Scalar(const vlm::ConstantPtr& value);
  static pybind11::object toPython_Temporal(const vlm::ConstantPtr& value);
  static pybind11::object toPython_List(const vlm::ConstantPtr& value, const ToPythonOption& option);
  // A matrix gives the list of its columns.
  static pybind11::object toPython_Matrix(const vlm::ConstantPtr& value, const ToPythonOption& option);
  static pybind11::object toPython_Set(const vlm::ConstantPtr& value, const ToPythonOption& option);
  static pybind11::object toPython_Dictionary(const vlm::ConstantPtr& value, const ToPythonOption& option);
  static pybind11::object toPython_Table(const vlm::ConstantPtr& value, const ToPythonOption& option);
};

// Merges the inferred types of two elements. `compatible` is false when the two
// cannot share a vector (the result is then ANY).
TypeDescriptor mergeElementTypes(const TypeDescriptor& a, const TypeDescriptor& b, bool& compatible);

// How value objects hand their engine constant to the conversions. The value classes
// install a reader when they register `Constant`. It returns false when `object` is
// not a value object; otherwise it sets `held` (empty for an object holding none).
using ConstantReader = bool (*)(pybind11::handle object, vlm::ConstantPtr& held);
void setConstantReader(ConstantReader reader);

// The deepest chain of __cv_constant__ attributes that is followed.
constexpr int MAX_CV_CONSTANT_DEPTH = 16;

}  // namespace pybind_velmora::converter
