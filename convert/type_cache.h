// The process-wide cache of imported Python modules, type objects and prototype
// dtypes that every conversion tests values against, so that no conversion imports
// or looks anything up per value.
//
// pyobjs_init builds it once; the runtime's cr_uninit releases it. Every conversion
// entry point reads it through typeCache(), which raises InterfaceError while the
// cache is absent instead of touching a missing record.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

struct PythonTypeCache {
  // Builds every member in a fixed order; a Python error stops the build and the
  // members filled so far are released with the partly built record.
  PythonTypeCache();

  bool numpyIs120OrLater = false;
  bool pandasIs20OrLater = false;
  bool pandasIs12OrLater = false;
  bool pyarrowImported = false;
  bool pyarrowFound = false;

  // Members are released in reverse declaration order (from arrowDtypeType back to
  // numpyModule) when the record is destroyed.
  pybind11::object numpyModule, pandasModule, pyarrowModule, socketModule, decimalModule, datetimeModule;
  pybind11::object noneType, boolType, intType, floatType, strType, bytesType, setType, tupleType, listType,
      dictType, sliceType;
  pybind11::object decimalType, datetimeType, dateType, timeType, timedeltaType;
  pybind11::object ndarrayType, matrixType;
  // numpy.ma.MaskedArray and numpy.ma.masked, the constant a masked element reads as.
  pybind11::object maskedArrayType, maskedConstant;
  // numpy.dtype, the class every numpy dtype is an instance of.
  pybind11::object dtypeType;
  pybind11::object dtypeObject, dtypeBool, dtypeInt8, dtypeInt16, dtypeInt32, dtypeInt64, dtypeFloat32,
      dtypeFloat64;
  pybind11::object npStrType, npBytesType, npDatetime64Type, npTimedelta64Type, npFloat32Type;
  pybind11::object dtypeDatetime64, dtypeDatetime64Month, dtypeDatetime64Day, dtypeDatetime64Minute,
      dtypeDatetime64Second, dtypeDatetime64Hour, dtypeDatetime64Milli, dtypeDatetime64Micro, dtypeDatetime64Nano;
  pybind11::object natType, naType;
  pybind11::object dataFrameType, seriesType, indexType, timestampType, extensionDtypeType;
  // float32Dtype and float64Dtype only with pandas 1.2 or later.
  pybind11::object booleanDtype, float32Dtype, float64Dtype, int8Dtype, int16Dtype, int32Dtype, int64Dtype,
      stringDtypeType;
  // The pyarrow members only when pyarrowImported.
  pybind11::object paBool, paInt8, paInt16, paInt32, paInt64, paFloat32, paFloat64, paDate32, paTime32Second,
      paTime32Milli, paTime64Nano, paTimestampSecond, paTimestampMilli, paTimestampNano, paUtf8, paLargeUtf8,
      paDictionaryType, paBinary16, paLargeBinary, paDecimal128Type, paListType, paChunkedArrayType, paTableType;
  // pyarrow.Array, the base class of every pyarrow array.
  pybind11::object paArrayType;
  // Only when pyarrowImported and pandasIs20OrLater.
  pybind11::object arrowDtypeType;
  // Attribute names that conversions look up on every value, interned once.
  pybind11::object cvConstantName, dtypeName;
  // What an attribute look-up on an exact DataFrame or Series goes through: object's
  // __getattribute__, then pandas' __getattr__ (which gives a column, or an element of a
  // Series, by its label), and the names it reads.
  pybind11::object objectGetattribute, pandasGetattr, getattributeName, getattrName, columnsName, indexName,
      kindName;

  // Whether pandas columns may be pyarrow-backed (pandas 2.0 or later with pyarrow).
  bool arrowColumnsPossible() const { return pyarrowImported && pandasIs20OrLater; }
};

// Builds the cache when it is absent (pyobjs_init); does nothing when it exists.
void buildTypeCache();
// Releases the cache (called by cr_uninit); a later buildTypeCache builds a new one.
// Must be called with the interpreter lock held.
void releaseTypeCache();
bool typeCacheBuilt();
// The cache; InterfaceError when pyobjs_init has not built it.
const PythonTypeCache& typeCache();

// Whether `module.__version__` is at least `version`, compared as release numbers
// with packaging.version (1.9.0 is older than 1.20). Python errors propagate.
bool isVersionAtLeast(pybind11::handle module, const char* version);

// True when `obj` is an instance of `cls` (subclasses count); a failing test raises
// the pending Python error.
bool isInstance(pybind11::handle obj, const pybind11::object& cls);
// Rich equality of `obj` with a cached prototype; a failing comparison raises.
bool equals(pybind11::handle obj, const pybind11::object& prototype);
// The attribute `name` of `obj`, or an empty object when it has none. A look-up that
// fails otherwise counts as no attribute, as hasattr's C form has it. No AttributeError
// is made for a missing attribute of an ordinary object, which keeps the test cheap.
pybind11::object optionalAttribute(pybind11::handle obj, pybind11::handle name);

// Registers the module function pyobjs_init.
void registerTypeCacheInit(pybind11::module_& m);

}  // namespace pybind_velmora
