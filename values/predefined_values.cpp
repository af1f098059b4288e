/*
 * Builds one shared null scalar for each type code that makeNullValue supports, plus three void
 * objects, and hands them out by reference. The first predefinedNullValue call fills a table
 * indexed by type code, and later calls only look up in it. predefinedVoid does the same with a
 * small array indexed by VoidKind. predefinedObject then wraps such an object for Python without
 * giving it away. Callers share the objects, so a change made through one reference shows through
 * the others.
 */
#include "values/predefined_values.h"

#include <array>
#include <memory>

#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace predefined_values_detail {

template <class T>
CorvalithScalar* nullOf(int type) {
  return new T(vlm::Util::createNullConstant(type, 0));
}

CorvalithScalar* makeNullValue(int type) {
  switch (type) {
    case vlm::DT_BOOL: return nullOf<CorvalithBool>(type);
    case vlm::DT_CHAR: return nullOf<CorvalithChar>(type);
    case vlm::DT_SHORT: return nullOf<CorvalithShort>(type);
    case vlm::DT_INT: return nullOf<CorvalithInt>(type);
    case vlm::DT_LONG: return nullOf<CorvalithLong>(type);
    case vlm::DT_DATE: return nullOf<CorvalithDate>(type);
    case vlm::DT_MONTH: return nullOf<CorvalithMonth>(type);
    case vlm::DT_TIME: return nullOf<CorvalithTime>(type);
    case vlm::DT_MINUTE: return nullOf<CorvalithMinute>(type);
    case vlm::DT_SECOND: return nullOf<CorvalithSecond>(type);
    case vlm::DT_DATETIME: return nullOf<CorvalithDateTime>(type);
    case vlm::DT_TIMESTAMP: return nullOf<CorvalithTimestamp>(type);
    case vlm::DT_NANOTIME: return nullOf<CorvalithNanoTime>(type);
    case vlm::DT_NANOTIMESTAMP: return nullOf<CorvalithNanoTimestamp>(type);
    case vlm::DT_FLOAT: return nullOf<CorvalithFloat>(type);
    case vlm::DT_DOUBLE: return nullOf<CorvalithDouble>(type);
    case vlm::DT_STRING: return nullOf<CorvalithString>(type);
    case vlm::DT_BLOB: return nullOf<CorvalithBlob>(type);
    case vlm::DT_DATEHOUR: return nullOf<CorvalithDateHour>(type);
    case vlm::DT_UUID: return nullOf<CorvalithUuid>(type);
    case vlm::DT_INT128: return nullOf<CorvalithInt128>(type);
    case vlm::DT_IP: return nullOf<CorvalithIpaddr>(type);
    case vlm::DT_DECIMAL32: return nullOf<CorvalithDecimal32>(type);
    case vlm::DT_DECIMAL64: return nullOf<CorvalithDecimal64>(type);
    case vlm::DT_DECIMAL128: return nullOf<CorvalithDecimal128>(type);
    case vlm::DT_DURATION:
      // A duration needs a unit as well as a count, so its null is made from INT_MIN with unit
      // "ns" rather than through nullOf.
      return new CorvalithDuration(vlm::Util::createDuration(INT_MIN, vlm::Duration::getDuration("ns")));
    default: throw BindInterfaceException("No predefined null value for " + vlm::Util::getDataTypeString(type) + ".");
  }
}

// The objects are made once and never destroyed: Python may refer to them until the
// very end of the process.
struct NullValues {
  std::array<CorvalithScalar*, vlm::DT_OBJECT> byType{};
  NullValues() {
    for (int type = 0; type < vlm::DT_OBJECT; ++type) {
      try {
        byType[type] = makeNullValue(type);
      } catch (const BindInterfaceException&) {
        // A null pointer marks a code without a null value; predefinedNullValue turns it back into
        // an exception. Other exception types leave the constructor, and the static is then built
        // again on the next call.
        byType[type] = nullptr;
      }
    }
  }
};

}  // namespace predefined_values_detail

CorvalithScalar& predefinedNullValue(int type) {
  static const predefined_values_detail::NullValues* values = new predefined_values_detail::NullValues();
  // The range test comes first because byType has entries only for 0 to DT_OBJECT - 1.
  CorvalithScalar* value = type >= 0 && type < vlm::DT_OBJECT ? values->byType[type] : nullptr;
  if (!value) throw BindInterfaceException("No predefined null value for " + vlm::Util::getDataTypeString(type) + ".");
  return *value;
}

CorvalithVoid& predefinedVoid(VoidKind kind) {
  // The order must follow VoidKind: Default is 2, so it picks CorvalithVoid(false, true).
  static CorvalithVoid* const values[] = {new CorvalithVoid(false, false), new CorvalithVoid(true, false),
                                          new CorvalithVoid(false, true)};
  return *values[static_cast<int>(kind)];
}

// With an owning policy Python would delete an object the tables still point to.
py::object predefinedObject(CorvalithScalar& value) { return py::cast(&value, py::return_value_policy::reference); }

}  // namespace pybind_velmora
