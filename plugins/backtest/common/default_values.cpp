/*
 * Supplies starting values by data type, for single scalars, for named fields of a position
 * dictionary and for a given form and type. The three functions accept different types and do not
 * agree on every default, so one cannot simply replace another.
 */
#include "plugins/backtest/common/default_values.h"

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

ConstantPtr getDataTypeDefaultValue(int type) {
  switch (type) {
    case DT_BOOL: return Util::createBool(0);
    case DT_INT: return Util::createInt(0);
    case DT_LONG: return Util::createLong(0);
    case DT_DATE: return Util::createTemporal(DT_DATE, 0);
    // TIMESTAMP starts as null, whereas DATE above starts at day 0, which is 1970.01.01.
    case DT_TIMESTAMP: return Util::createNullConstant(DT_TIMESTAMP);
    case DT_DOUBLE: return Util::createDouble(0.0);
    case DT_SYMBOL:
    case DT_STRING: return Util::createString(std::string());
    default: throwBacktestError("Invalid type in getting data type's default value.");
  }
}

void addPositionFieldDefault(const DictionaryPtr& dict, const std::string& name, int type) {
  ConstantPtr value;
  switch (type) {
    case DT_LONG: value = Util::createLong(0); break;
    case DT_DATE: value = Util::createTemporal(DT_DATE, 0); break;
    case DT_DOUBLE: value = Util::createDouble(0.0); break;
    case DT_STRING: value = Util::createString(std::string()); break;
    // Narrower than getDataTypeDefaultValue: BOOL, INT, TIMESTAMP and SYMBOL fail here, before
    // dict is changed.
    default: throwBacktestError("Init position table failed.");
  }
  dict->set(Util::createString(name), value);
}

ConstantPtr createConstantByTypeForm(int form, int type) {
  // A vector comes back empty, whatever its type; the switch below serves scalars only.
  if (form == DF_VECTOR) return Util::createVector(type, 0, 0, true, 0);
  if (form != DF_SCALAR) throwBacktestError("unsupport form for createConstantByTypeForm " + std::to_string(form));
  switch (type) {
    case DT_SYMBOL:
    // Text scalars hold the word "string" here, not the empty text the functions above use.
    case DT_STRING: return Util::createString("string");
    case DT_DECIMAL128: return Util::createDecimal128(0, 8);
    default: return Util::createConstant(type, 0);
  }
}

}  // namespace vlm::BacktestPlugin
