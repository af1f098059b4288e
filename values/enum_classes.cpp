/*
 * Publishes named engine integers to Python, as a family of classes and as module constants. An
 * object holds an engine scalar with a name and an integer; its family decides its Python class,
 * its representation and whether indexing does anything. Decimal data types pack a code and a
 * scale into that integer, and valueOf, nameOf and unpack must agree on the layout. The create
 * functions and the constant table both end in the same constructors. registerEnumClasses has to
 * run before registerEnumConstants, because casting a constant to Python needs its class
 * registered.
 */
#include "values/enum_classes.h"

#include <cstdio>

#include "convert/type_argument.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "module/exceptions.h"
#include "values/python_references.h"

namespace py = pybind11;

namespace pybind_velmora {

CorvalithEnumInt::CorvalithEnumInt(const std::string& name, int value, int kind)
    : CorvalithScalar(vlm::ConstantPtr(new vlm::EnumInt(name, value))), kind_(kind) {}

CorvalithEnumInt::~CorvalithEnumInt() { dropPythonReference(function_); }

// For a decimal DataType this is the packed integer and therefore negative; callers that need the
// plain type code go through unpack.
int CorvalithEnumInt::value() const { return checked()->getInt(); }

void CorvalithEnumInt::setFunction(const py::object& function) {
  // None is stored as an empty object, so OperatorGetItem can tell "no function" with a plain null
  // test.
  if (function.is_none())
    function_ = py::object();
  else
    function_ = function;
}

// The type of the integer held, not the type named: a DataType such as cv.DOUBLE answers INT here
// too.
py::object CorvalithEnumInt::getDataType() { return dataTypeObject(vlm::DT_INT); }

py::object CorvalithEnumInt::OperatorInt() { return py::int_(value()); }

std::string CorvalithEnumInt::OperatorRepr() {
  int v = value();
  // The prefix is virtual and only this closing part is shared: the log level INFO gives
  // "LogLevel(INFO, val=1)".
  return std::string(reprPrefix()) + getString() + ", val=" + std::to_string(v) + ")";
}

py::object CorvalithEnumInt::OperatorGetItem(const py::object& key) {
  // __getitem__ is bound once on EnumInt and inherited by the other families, so the kind is
  // tested here; outside data forms a function that was set is never called.
  if (kind_ != ENUM_DATA_FORM || !function_) return py::none();
  // The form name is derived from the integer, not from the object's own text, which may differ
  // for an EnumInt built from Python with the data form kind.
  std::string formName = vlm::Util::getDataFormString(value());
  return function_(py::str(formName), key);
}

// ---- DataType ---------------------------------------------------------------------------

namespace enum_classes_detail {

bool isDenary(int type) { return vlm::Util::getCategory(type) == vlm::DENARY; }

// The "none" marker must not reach the packed bits or the name, so it becomes 0 first.
int scaleOrZero(int scale) { return scale == vlm::DECIMAL_SCALE_NONE ? 0 : scale; }

// A decimal type, or an array of one: the element type is DENARY.
bool hasDecimalElement(int type) {
  // An array type's code is its element's code plus DT_ARRAY_BASE, so subtracting the base gives
  // the element type.
  if (vlm::Util::getCategory(type) == vlm::ARRAY) return isDenary(type - vlm::DT_ARRAY_BASE);
  return isDenary(type);
}

}  // namespace enum_classes_detail

int CorvalithDataType::valueOf(int type, int scale) {
  using namespace enum_classes_detail;
  if (!hasDecimalElement(type)) return type;
  unsigned s = static_cast<unsigned>(scaleOrZero(scale));
  // The top bit marks a packed value, the next 15 bits hold the scale and the low 16 the code:
  // scale 4 gives 0x80040000 | code. Unsigned arithmetic keeps the top bit out of signed shifts.
  return static_cast<int>((static_cast<unsigned>(type) & 0xFFFFu) | ((s & 0x7FFFu) << 16) | 0x80000000u);
}

std::string CorvalithDataType::nameOf(int type, int scale) {
  using namespace enum_classes_detail;
  std::string s = std::to_string(scaleOrZero(scale));
  if (vlm::Util::getCategory(type) == vlm::ARRAY) {
    // The scale belongs to the element and goes before the brackets: an array of a decimal with
    // scale 2 ends in "(2)[]".
    if (isDenary(type - vlm::DT_ARRAY_BASE))
      return vlm::Util::getDataTypeString(type - vlm::DT_ARRAY_BASE) + "(" + s + ")[]";
    return vlm::Util::getDataTypeString(type);
  }
  if (isDenary(type)) return vlm::Util::getDataTypeString(type) + "(" + s + ")";
  return vlm::Util::getDataTypeString(type);
}

void CorvalithDataType::unpack(int value, int& type, int& scale) {
  // A negative value is one valueOf packed. For scale 4 the upper half is 0x8004; masking with
  // 0x7FFF after the shift removes the marker and the extended sign, leaving 4.
  if (value < 0) {
    type = value & 0xFFFF;
    scale = (value >> 16) & 0x7FFF;
    return;
  }
  type = value;
  // A bare decimal code, without the marker bit, reads as scale 0, just as valueOf treats a
  // missing scale.
  scale = enum_classes_detail::hasDecimalElement(type) ? 0 : vlm::DECIMAL_SCALE_NONE;
}

// Name and value come from the same pair, so they agree; ranges are not tested here but in
// checked().
CorvalithDataType::CorvalithDataType(int type, int scale)
    : CorvalithEnumInt(nameOf(type, scale), valueOf(type, scale), ENUM_DATA_TYPE) {}

std::unique_ptr<CorvalithDataType> CorvalithDataType::checked(int type, int scale) {
  // The first test keeps the subtraction from going negative; the second finds an element code
  // that is itself an array code.
  if (type >= vlm::DT_ARRAY_BASE && type - vlm::DT_ARRAY_BASE >= vlm::DT_ARRAY_BASE)
    throw BindDataException("Cannot create a DataType for an array of array vectors (type code " +
                            std::to_string(type) + ").");
  // A missing scale passes and is later read as 0. For a non-decimal type the scale is not
  // examined, since neither its value nor its name uses it.
  if (enum_classes_detail::hasDecimalElement(type) && scale != vlm::DECIMAL_SCALE_NONE) {
    int maxScale = vlm::maxDecimalScale(type);
    if (scale < 0 || scale > maxScale)
      throw BindDataException("The scale of " + vlm::Util::getDataTypeString(vlm::elementType(type)) +
                              " must be between 0 and " + std::to_string(maxScale) + ", not " +
                              std::to_string(scale) + ".");
  }
  return std::make_unique<CorvalithDataType>(type, scale);
}

CorvalithDataForm::CorvalithDataForm(int form)
    : CorvalithEnumInt(vlm::Util::getDataFormString(form), form, ENUM_DATA_FORM) {}

// ---- registration ------------------------------------------------------------------------

namespace enum_classes_detail {

// How the conversions recognise a DataType argument.
bool readDataType(py::handle object, std::optional<int>& packed) {
  if (!py::isinstance<CorvalithDataType>(object)) return false;
  const auto& type = object.cast<const CorvalithDataType&>();
  // A DataType holding no value still counts as recognised: the result is true and `packed` stays
  // as the caller passed it.
  if (type.constant) packed = type.constant->getInt();
  return true;
}

std::unique_ptr<CorvalithDataType> arrayTypeOf(const CorvalithDataType& element) {
  int type = 0, scale = 0;
  // The base must be added to the plain code, not to a packed value, so the element is unpacked
  // first and its scale carried over. An element that is already an array is then refused by
  // checked().
  CorvalithDataType::unpack(element.value(), type, scale);
  return CorvalithDataType::checked(type + vlm::DT_ARRAY_BASE, scale);
}

struct EnumConstant {
  // The module attribute's name. It is also the object's text, except for data types and data
  // forms.
  const char* name;
  int kind;
  // The plain code, without a scale. Values are not unique, even within one kind: ALL and NONE are
  // both 0.
  int value;
};

// The module's constants, in the order they are added to the module. Data types and
// data forms take the engine's names of their codes.
const EnumConstant ENUM_CONSTANTS[] = {
    {"ALL", ENUM_PLAIN, 0},
    {"FIRST", ENUM_PLAIN, 1},
    {"LAST", ENUM_PLAIN, 2},
    {"NONE", ENUM_PLAIN, 0},
    {"VOID", ENUM_DATA_TYPE, 0},
    {"BOOL", ENUM_DATA_TYPE, 1},
    {"CHAR", ENUM_DATA_TYPE, 2},
    {"SHORT", ENUM_DATA_TYPE, 3},
    {"INT", ENUM_DATA_TYPE, 4},
    {"LONG", ENUM_DATA_TYPE, 5},
    {"DATE", ENUM_DATA_TYPE, 6},
    {"MONTH", ENUM_DATA_TYPE, 7},
    {"TIME", ENUM_DATA_TYPE, 8},
    {"MINUTE", ENUM_DATA_TYPE, 9},
    {"SECOND", ENUM_DATA_TYPE, 10},
    {"DATETIME", ENUM_DATA_TYPE, 11},
    {"TIMESTAMP", ENUM_DATA_TYPE, 12},
    {"NANOTIME", ENUM_DATA_TYPE, 13},
    {"NANOTIMESTAMP", ENUM_DATA_TYPE, 14},
    {"FLOAT", ENUM_DATA_TYPE, 15},
    {"DOUBLE", ENUM_DATA_TYPE, 16},
    {"SYMBOL", ENUM_DATA_TYPE, 17},
    {"STRING", ENUM_DATA_TYPE, 18},
    {"UUID", ENUM_DATA_TYPE, 19},
    {"FUNCTIONDEF", ENUM_DATA_TYPE, 20},
    {"HANDLE", ENUM_DATA_TYPE, 21},
    {"CODE", ENUM_DATA_TYPE, 22},
    {"DATASOURCE", ENUM_DATA_TYPE, 23},
    {"RESOURCE", ENUM_DATA_TYPE, 24},
    {"ANY", ENUM_DATA_TYPE, 25},
    {"DICTIONARY", ENUM_DATA_TYPE, 27},
    {"DATEHOUR", ENUM_DATA_TYPE, 28},
    {"IPADDR", ENUM_DATA_TYPE, 30},
    {"INT128", ENUM_DATA_TYPE, 31},
    {"BLOB", ENUM_DATA_TYPE, 32},
    {"COMPLEX", ENUM_DATA_TYPE, 34},
    {"POINT", ENUM_DATA_TYPE, 35},
    {"DURATION", ENUM_DATA_TYPE, 36},
    {"OBJECT", ENUM_DATA_TYPE, 40},
    {"SCALAR", ENUM_DATA_FORM, 0},
    {"VECTOR", ENUM_DATA_FORM, 1},
    {"PAIR", ENUM_DATA_FORM, 2},
    {"MATRIX", ENUM_DATA_FORM, 3},
    {"SET", ENUM_DATA_FORM, 4},
    {"DICT", ENUM_DATA_FORM, 5},
    {"TABLE", ENUM_DATA_FORM, 6},
    {"VAR", ENUM_OBJECT_TYPE, 1},
    {"SHARED", ENUM_OBJECT_TYPE, 14},
    {"DEF", ENUM_OBJECT_TYPE, 0},
    {"DEBUG", ENUM_LOG_LEVEL, 0},
    {"INFO", ENUM_LOG_LEVEL, 1},
    {"ERROR", ENUM_LOG_LEVEL, 3},
    {"WARNING", ENUM_LOG_LEVEL, 2},
    {"SEQ", ENUM_PARTITION_TYPE, 0},
    {"RANGE", ENUM_PARTITION_TYPE, 2},
    {"VALUE", ENUM_PARTITION_TYPE, 1},
    {"LIST", ENUM_PARTITION_TYPE, 3},
    {"COMPO", ENUM_PARTITION_TYPE, 4},
    {"HASH", ENUM_PARTITION_TYPE, 5},
};

py::object makeConstant(const EnumConstant& c) {
  switch (c.kind) {
    case ENUM_DATA_TYPE: return py::cast(std::make_unique<CorvalithDataType>(c.value, vlm::DECIMAL_SCALE_NONE));
    case ENUM_DATA_FORM: return py::cast(std::make_unique<CorvalithDataForm>(c.value));
    case ENUM_OBJECT_TYPE: return py::cast(std::make_unique<CorvalithObjectType>(c.name, c.value));
    case ENUM_LOG_LEVEL: return py::cast(std::make_unique<CorvalithLogLevel>(c.name, c.value));
    case ENUM_PARTITION_TYPE: return py::cast(std::make_unique<CorvalithPartitionType>(c.name, c.value));
    // Rows of kind ENUM_PLAIN arrive here, as would a kind without a case of its own.
    default: return py::cast(std::make_unique<CorvalithEnumInt>(c.name, c.value, ENUM_PLAIN));
  }
}

}  // namespace enum_classes_detail

void registerEnumClasses(py::module_& m) {
  // The base class is registered first because pybind11 needs a known base when it creates the
  // derived classes below.
  py::class_<CorvalithEnumInt, CorvalithScalar>(
      m, "EnumInt", "A named engine integer: EnumInt(name, value, kind); int() is the value, str() the name.")
      .def(py::init<const std::string&, int, int>())
      .def("__int__", &CorvalithEnumInt::OperatorInt)
      .def("__getitem__", &CorvalithEnumInt::OperatorGetItem)
      .def("set_function", &CorvalithEnumInt::setFunction,
           "set_function(f): indexing a DataForm then calls f(form name, key); None clears it.");
  // This class and the four after it bind no constructor, and pybind11 does not inherit one, so
  // Python obtains their objects from the constants or the create functions.
  py::class_<CorvalithDataType, CorvalithEnumInt>(m, "DataType", "An engine data type (cv.INT, cv.DECIMAL32 of a scale ...).");
  py::class_<CorvalithDataForm, CorvalithEnumInt>(m, "DataForm", "An engine data form (cv.SCALAR ... cv.TABLE).");
  py::class_<CorvalithObjectType, CorvalithEnumInt>(m, "ObjectType", "A kind of engine object (cv.VAR, cv.SHARED, cv.DEF).");
  py::class_<CorvalithLogLevel, CorvalithEnumInt>(m, "LogLevel", "A log level (cv.DEBUG ... cv.ERROR).");
  py::class_<CorvalithPartitionType, CorvalithEnumInt>(m, "PartitionType", "A partition type (cv.SEQ ... cv.HASH).");
  setDataTypeReader(&enum_classes_detail::readDataType);
}

void registerEnumConstants(py::module_& m) {
  using namespace enum_classes_detail;
  m.def("create_type_enum", [](int type, int scale) { return CorvalithDataType::checked(type, scale); },
        "create_type_enum(code, scale): the DataType of a type code (and decimal scale). Raises\n"
        "DataError for a code or scale no value can have.");
  m.def("create_array_type_enum", [](const CorvalithDataType& element) { return arrayTypeOf(element); },
        "create_array_type_enum(type): the DataType of an array vector of `type` (INT[]).");
  m.def("create_form_enum", [](int form) { return std::make_unique<CorvalithDataForm>(form); },
        "create_form_enum(code): the DataForm of a form code.");
  for (const EnumConstant& c : ENUM_CONSTANTS) {
    // Tested before the object is built, so a name the module already has, or one repeated in the
    // table, stops the initialisation instead of replacing the earlier definition.
    if (PyObject_HasAttrString(m.ptr(), c.name) == 1)
      throw std::runtime_error(std::string("Error during initialization: multiple incompatible definitions with name \"") +
                               c.name + "\"");
    m.add_object(c.name, makeConstant(c));
  }
}

}  // namespace pybind_velmora
