/*
 * Fills, hands out and frees one process-wide record of Python modules, type objects and prototype
 * dtypes. pyobjs_init calls buildTypeCache, which stores the pointer once the PythonTypeCache
 * constructor has returned; typeCache then gives a reference to that record and throws while the
 * pointer is null. The constructor needs packaging, numpy and pandas, treats pyarrow as optional,
 * and sets its version flags early because later members depend on them. isInstance, equals and
 * optionalAttribute work on the objects passed in and never read the record.
 */
#include "convert/type_cache.h"

#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace type_cache_detail {

// The one cache record. A raw pointer on purpose: a record still present at process
// exit is left alone rather than released after the interpreter has gone.
PythonTypeCache* cacheRecord = nullptr;

// Calling numpy.dtype(name) gives a dtype instance, to be compared with equals, not a class for
// isInstance.
py::object makeDtype(const py::object& numpy, const char* name) { return numpy.attr("dtype")(name); }

// The prototype dtypes, built in this order.
const std::pair<py::object PythonTypeCache::*, const char*> NUMPY_DTYPES[] = {
    {&PythonTypeCache::dtypeObject, "object"},
    {&PythonTypeCache::dtypeBool, "bool"},
    {&PythonTypeCache::dtypeInt8, "int8"},
    {&PythonTypeCache::dtypeInt16, "int16"},
    {&PythonTypeCache::dtypeInt32, "int32"},
    {&PythonTypeCache::dtypeInt64, "int64"},
    {&PythonTypeCache::dtypeFloat32, "float32"},
    {&PythonTypeCache::dtypeFloat64, "float64"},
    {&PythonTypeCache::dtypeDatetime64, "datetime64"},
    {&PythonTypeCache::dtypeDatetime64Month, "datetime64[M]"},
    {&PythonTypeCache::dtypeDatetime64Day, "datetime64[D]"},
    {&PythonTypeCache::dtypeDatetime64Minute, "datetime64[m]"},
    {&PythonTypeCache::dtypeDatetime64Second, "datetime64[s]"},
    {&PythonTypeCache::dtypeDatetime64Hour, "datetime64[h]"},
    {&PythonTypeCache::dtypeDatetime64Milli, "datetime64[ms]"},
    {&PythonTypeCache::dtypeDatetime64Micro, "datetime64[us]"},
    {&PythonTypeCache::dtypeDatetime64Nano, "datetime64[ns]"},
};

}  // namespace type_cache_detail

// Pre-releases sort before their release: an installed 2.0.0rc1 is not at least "2.0", so such a
// build counts as the older version.
bool isVersionAtLeast(py::handle module, const char* version) {
  py::object versionClass = py::module_::import("packaging.version").attr("Version");
  py::object installed = versionClass(module.attr("__version__"));
  return installed.attr("__ge__")(versionClass(version)).cast<bool>();
}

// `cls` must not be empty, so members filled conditionally, such as the pyarrow ones, need their
// flag checked first.
bool isInstance(py::handle obj, const py::object& cls) {
  int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool equals(py::handle obj, const py::object& prototype) {
  // An object compared with itself counts as equal without its __eq__ being called. The call gives
  // -1 when the comparison raises, or when its result has no single truth value, as with a numpy
  // array of several elements.
  int r = PyObject_RichCompareBool(obj.ptr(), prototype.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object optionalAttribute(py::handle obj, py::handle name) {
  PyObject* result = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  // Python 3.13 offers this look-up publicly; older versions have it under the private name below.
  // Both give 1 when found, 0 when missing with `result` left null, and -1 on an error.
  int found = PyObject_GetOptionalAttr(obj.ptr(), name.ptr(), &result);
#else
  int found = _PyObject_LookupAttr(obj.ptr(), name.ptr(), &result);
#endif
  if (found < 0) {
    // The error must be cleared, since an exception left pending would surface in some later,
    // unrelated Python call.
    PyErr_Clear();
    return py::object();
  }
  // The look-up returns a new reference, so it is stolen, not borrowed. A null `result` becomes
  // the empty object that means no attribute.
  return py::reinterpret_steal<py::object>(result);
}

PythonTypeCache::PythonTypeCache() {
  using type_cache_detail::makeDtype;
  // These C calls report failure by returning null instead of throwing, hence the explicit check
  // after them.
  cvConstantName = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("__cv_constant__"));
  dtypeName = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("dtype"));
  if (!cvConstantName || !dtypeName) throw py::error_already_set();
  numpyModule = py::module_::import("numpy");
  numpyIs120OrLater = isVersionAtLeast(numpyModule, "1.20");
  pandasModule = py::module_::import("pandas");
  pandasIs20OrLater = isVersionAtLeast(pandasModule, "2.0");
  pandasIs12OrLater = isVersionAtLeast(pandasModule, "1.2");
  // find_spec locates pyarrow without importing it and gives None when it is not installed.
  pyarrowFound = !py::module_::import("importlib.util").attr("find_spec")("pyarrow").is_none();
  pyarrowImported = false;

  socketModule = py::module_::import("socket");
  decimalModule = py::module_::import("decimal");
  datetimeModule = py::module_::import("datetime");

  noneType = py::type::of(py::none());
  // bool is a subclass of int, so isInstance(True, intType) also holds; code that tells them apart
  // must test boolType first.
  boolType = py::type::of(py::bool_(false));
  intType = py::type::of(py::int_(0));
  floatType = py::type::of(py::float_(0.0));
  strType = py::type::of(py::str(""));
  bytesType = py::type::of(py::bytes(""));
  setType = py::type::of(py::set());
  tupleType = py::type::of(py::tuple());
  listType = py::type::of(py::list());
  dictType = py::type::of(py::dict());
  sliceType = py::type::of(py::slice(0, 1, 1));

  decimalType = decimalModule.attr("Decimal");
  // datetime is a subclass of date, and pandas' Timestamp of datetime, so isInstance tests must go
  // from the most derived class to the base.
  datetimeType = datetimeModule.attr("datetime");
  dateType = datetimeModule.attr("date");
  timeType = datetimeModule.attr("time");
  timedeltaType = datetimeModule.attr("timedelta");

  // A zero-length array is enough to obtain the ndarray class. matrix and MaskedArray derive from
  // it, so their instances pass an ndarrayType test too.
  ndarrayType = py::type::of(numpyModule.attr("empty")(0, "float64"));
  matrixType = numpyModule.attr("matrix");
  py::module_ masked = py::module_::import("numpy.ma");
  maskedArrayType = masked.attr("MaskedArray");
  maskedConstant = masked.attr("masked");
  dtypeType = numpyModule.attr("dtype");

  // Each table row pairs a member pointer with a dtype name, so a new prototype needs a declared
  // member and a row. The first name numpy rejects throws and ends the build.
  for (const auto& [member, name] : type_cache_detail::NUMPY_DTYPES) this->*member = makeDtype(numpyModule, name);
  npStrType = numpyModule.attr("str_");
  npBytesType = numpyModule.attr("bytes_");
  npDatetime64Type = numpyModule.attr("datetime64");
  npTimedelta64Type = numpyModule.attr("timedelta64");
  npFloat32Type = numpyModule.attr("float32");

  naType = py::type::of(pandasModule.attr("NA"));
  natType = py::type::of(pandasModule.attr("NaT"));
  dataFrameType = pandasModule.attr("DataFrame");
  seriesType = pandasModule.attr("Series");
  indexType = pandasModule.attr("Index");
  timestampType = pandasModule.attr("Timestamp");
  // Reached through pandas' internal submodules by attribute alone, which relies on importing
  // pandas having loaded them.
  extensionDtypeType = pandasModule.attr("core").attr("dtypes").attr("dtypes").attr("ExtensionDtype");

  booleanDtype = pandasModule.attr("BooleanDtype")();
  if (pandasIs12OrLater) {
    float32Dtype = pandasModule.attr("Float32Dtype")();
    float64Dtype = pandasModule.attr("Float64Dtype")();
  }
  int8Dtype = pandasModule.attr("Int8Dtype")();
  int16Dtype = pandasModule.attr("Int16Dtype")();
  int32Dtype = pandasModule.attr("Int32Dtype")();
  int64Dtype = pandasModule.attr("Int64Dtype")();
  // Kept as a class, unlike the dtype instances above: StringDtype instances differ by storage, so
  // isInstance covers them all.
  stringDtypeType = pandasModule.attr("StringDtype");
  getattributeName = py::str("__getattribute__");
  getattrName = py::str("__getattr__");
  columnsName = py::str("columns");
  indexName = py::str("index");
  kindName = py::str("kind");
  // PyBaseObject_Type is Python's built-in `object`. Reading the method from the class leaves it
  // unbound, so a call must pass the instance as first argument; the same goes for pandasGetattr.
  objectGetattribute = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr(getattributeName);
  pandasGetattr = dataFrameType.attr(getattrName);

  if (!pyarrowFound) return;
  // A pyarrow that is found but fails to import throws here and fails the whole build, so in a
  // finished record pyarrowFound and pyarrowImported agree.
  pyarrowModule = py::module_::import("pyarrow");
  pyarrowImported = true;
  const py::object& pa = pyarrowModule;
  paBool = pa.attr("bool_")();
  paInt8 = pa.attr("int8")();
  paInt16 = pa.attr("int16")();
  paInt32 = pa.attr("int32")();
  paInt64 = pa.attr("int64")();
  paFloat32 = pa.attr("float32")();
  paFloat64 = pa.attr("float64")();
  paDate32 = pa.attr("date32")();
  paTime32Second = pa.attr("time32")("s");
  paTime32Milli = pa.attr("time32")("ms");
  paTime64Nano = pa.attr("time64")("ns");
  // These carry no time zone, so a zoned timestamp type does not equal them.
  paTimestampSecond = pa.attr("timestamp")("s");
  paTimestampMilli = pa.attr("timestamp")("ms");
  paTimestampNano = pa.attr("timestamp")("ns");
  paUtf8 = pa.attr("utf8")();
  paLargeUtf8 = pa.attr("large_utf8")();
  // DictionaryType, Decimal128Type and ListType stay classes because their instances vary by
  // parameters such as precision or element type.
  paDictionaryType = pa.attr("DictionaryType");
  // Fixed width: binary(16) equals neither variable-length binary nor another width.
  paBinary16 = pa.attr("binary")(16);
  paLargeBinary = pa.attr("large_binary")();
  paDecimal128Type = pa.attr("Decimal128Type");
  paListType = pa.attr("ListType");
  paChunkedArrayType = pa.attr("ChunkedArray");
  paArrayType = pa.attr("Array");
  paTableType = pa.attr("Table");
  if (pandasIs20OrLater) arrowDtypeType = pandasModule.attr("ArrowDtype");
}

void buildTypeCache() {
  if (type_cache_detail::cacheRecord) return;
  // Published only once complete: a failed build frees the record and leaves the
  // pointer empty, so pyobjs_init may be called again.
  type_cache_detail::cacheRecord = new PythonTypeCache();
}

void releaseTypeCache() {
  PythonTypeCache* record = type_cache_detail::cacheRecord;
  // The pointer is cleared before the delete because dropping references can run Python code; a
  // typeCache() call from there throws instead of reading a half-destroyed record. With no record,
  // the delete does nothing.
  type_cache_detail::cacheRecord = nullptr;
  delete record;
}

bool typeCacheBuilt() { return type_cache_detail::cacheRecord != nullptr; }

// The reference is valid until releaseTypeCache, so it must not be kept across a release.
const PythonTypeCache& typeCache() {
  if (!type_cache_detail::cacheRecord)
    throw BindInterfaceException(
        "The Python type cache is not initialized: call pyobjs_init() before converting values.");
  return *type_cache_detail::cacheRecord;
}

void registerTypeCacheInit(py::module_& m) {
  // A Python error thrown during the build passes through pybind11 and reaches the caller as the
  // original exception.
  m.def("pyobjs_init", []() { buildTypeCache(); },
        "Builds the cache of Python types (numpy, pandas, pyarrow when present) that the\n"
        "conversions use; call it once before converting values. Raises the import error of\n"
        "numpy or pandas.");
}

}  // namespace pybind_velmora
