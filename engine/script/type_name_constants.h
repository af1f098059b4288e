// Data type names as script constants: `INT`, `DOUBLE`, `DATE` ... evaluate to their
// type codes, so that `cast(x, INT)`, `array(DOUBLE, 0)` and `type(x) == SYMBOL`
// read as they are written. A variable, function or class of the same name wins.
#pragma once

#include <string>

#include "engine/values/constant.h"

namespace vlm::script {

// An INT scalar holding the code of the data type called `name` (exact upper-case
// spelling), or an empty pointer when `name` names no data type.
ConstantPtr typeNameConstant(const std::string& name);

// The named constants of database functions: the partition types SEQ, VALUE, RANGE,
// LIST, COMPO, HASH and the keepDuplicates choices ALL, FIRST, LAST, as named INT
// scalars; an empty pointer for other names.
ConstantPtr storageNameConstant(const std::string& name);

}  // namespace vlm::script
