// One Python class per engine scalar type: Void, Bool, Char ... Decimal128, Point.
//
// The typed classes share one template: they differ in the engine type they hold,
// their class name, how they convert to a plain Python value and a few details of
// their representation (Bool prints true/false, decimals print their scale). Void
// has a class of its own: it prints "NULL", converts to None and tells its kind
// (the plain void, the null, the default-argument marker).
#pragma once

#include <pybind11/pybind11.h>

#include "engine/types/data_type.h"
#include "values/value_object.h"

namespace pybind_velmora {

template <int TypeCode>
class CorvalithTypedScalar : public CorvalithScalar {
 public:
  using CorvalithScalar::CorvalithScalar;
  pybind11::object getDataType() override;
  std::string OperatorStr() override { return getString(); }
  std::string OperatorRepr() override;
  pybind11::object OperatorBool() override;
  pybind11::object OperatorInt() override;
  pybind11::object toPython() override;
};

using CorvalithBool = CorvalithTypedScalar<vlm::DT_BOOL>;
using CorvalithChar = CorvalithTypedScalar<vlm::DT_CHAR>;
using CorvalithShort = CorvalithTypedScalar<vlm::DT_SHORT>;
using CorvalithInt = CorvalithTypedScalar<vlm::DT_INT>;
using CorvalithLong = CorvalithTypedScalar<vlm::DT_LONG>;
using CorvalithDate = CorvalithTypedScalar<vlm::DT_DATE>;
using CorvalithMonth = CorvalithTypedScalar<vlm::DT_MONTH>;
using CorvalithTime = CorvalithTypedScalar<vlm::DT_TIME>;
using CorvalithMinute = CorvalithTypedScalar<vlm::DT_MINUTE>;
using CorvalithSecond = CorvalithTypedScalar<vlm::DT_SECOND>;
using CorvalithDateTime = CorvalithTypedScalar<vlm::DT_DATETIME>;
using CorvalithTimestamp = CorvalithTypedScalar<vlm::DT_TIMESTAMP>;
using CorvalithNanoTime = CorvalithTypedScalar<vlm::DT_NANOTIME>;
using CorvalithNanoTimestamp = CorvalithTypedScalar<vlm::DT_NANOTIMESTAMP>;
using CorvalithFloat = CorvalithTypedScalar<vlm::DT_FLOAT>;
using CorvalithDouble = CorvalithTypedScalar<vlm::DT_DOUBLE>;
using CorvalithString = CorvalithTypedScalar<vlm::DT_STRING>;
using CorvalithUuid = CorvalithTypedScalar<vlm::DT_UUID>;
using CorvalithHandle = CorvalithTypedScalar<vlm::DT_HANDLE>;
using CorvalithResource = CorvalithTypedScalar<vlm::DT_RESOURCE>;
using CorvalithDateHour = CorvalithTypedScalar<vlm::DT_DATEHOUR>;
using CorvalithIpaddr = CorvalithTypedScalar<vlm::DT_IP>;
using CorvalithInt128 = CorvalithTypedScalar<vlm::DT_INT128>;
using CorvalithBlob = CorvalithTypedScalar<vlm::DT_BLOB>;
using CorvalithPoint = CorvalithTypedScalar<vlm::DT_POINT>;
using CorvalithDuration = CorvalithTypedScalar<vlm::DT_DURATION>;
using CorvalithDecimal32 = CorvalithTypedScalar<vlm::DT_DECIMAL32>;
using CorvalithDecimal64 = CorvalithTypedScalar<vlm::DT_DECIMAL64>;
using CorvalithDecimal128 = CorvalithTypedScalar<vlm::DT_DECIMAL128>;

// The engine's void values. The kind is the held value's own: engine results keep
// the void they are (the plain void, the null or the default-argument marker).
class CorvalithVoid : public CorvalithScalar {
 public:
  using CorvalithScalar::CorvalithScalar;
  // One of the engine's three shared voids; the first flag wins.
  CorvalithVoid(bool nullKind, bool defaultKind);

  bool isNothing() const;
  bool isDefault() const;
  pybind11::object getDataType() override;
  std::string OperatorStr() override { return "NULL"; }
  std::string OperatorRepr() override { return ""; }
  pybind11::object toPython() override { return pybind11::none(); }
};

// Registers the scalar classes (their constructors, NULL_VALUE and the void kinds)
// and their wrapper factories: Void ... Duration, then (after MetaCode) Handle ... Point.
void registerScalarClassesBeforeMetaCode(pybind11::module_& m);
void registerScalarClassesAfterMetaCode(pybind11::module_& m);

}  // namespace pybind_velmora
