#include "engine/script/type_name_constants.h"

#include "engine/util/util.h"
#include "engine/values/scalar.h"

namespace vlm::script {

namespace type_name_constants_detail {
// The data types a script value can have. Decimal types take a scale and are named
// by calls (`DECIMAL64(2)`), not by constants.
constexpr DATA_TYPE kScriptTypes[] = {
    DT_VOID,     DT_BOOL,      DT_CHAR,          DT_SHORT,    DT_INT,        DT_LONG,     DT_DATE,
    DT_MONTH,    DT_TIME,      DT_MINUTE,        DT_SECOND,   DT_DATETIME,   DT_TIMESTAMP, DT_NANOTIME,
    DT_NANOTIMESTAMP, DT_FLOAT, DT_DOUBLE,       DT_SYMBOL,   DT_STRING,     DT_UUID,     DT_FUNCTIONDEF,
    DT_HANDLE,   DT_CODE,      DT_DATASOURCE,    DT_RESOURCE, DT_ANY,        DT_DICTIONARY, DT_DATEHOUR,
    DT_IP,       DT_INT128,    DT_BLOB,          DT_COMPLEX,  DT_POINT,      DT_DURATION,
};
}  // namespace type_name_constants_detail

ConstantPtr typeNameConstant(const std::string& name) {
  // Type names are upper case; anything else is not worth the table walk.
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return ConstantPtr();
  for (DATA_TYPE type : type_name_constants_detail::kScriptTypes)
    if (getDataTypeName(type) == name) return Util::createInt(type);
  return ConstantPtr();
}

ConstantPtr storageNameConstant(const std::string& name) {
  static const std::pair<const char*, int> kConstants[] = {
      {"SEQ", 0}, {"VALUE", 1}, {"RANGE", 2}, {"LIST", 3}, {"COMPO", 4}, {"HASH", 5},
      {"ALL", 0}, {"FIRST", 1}, {"LAST", 2},
  };
  for (const auto& [text, value] : kConstants)
    if (name == text) return new EnumInt(text, value);
  return ConstantPtr();
}

}  // namespace vlm::script
