// The value a column, dictionary entry or class attribute starts with, by type code.
#pragma once

#include <cmath>
#include <string>

#include "engine/types/data_type.h"
#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

// `value`, or the DOUBLE null when it is NaN or infinite: how results store such values.
inline double nullIfNotFinite(double value) { return std::isfinite(value) ? value : DOUBLE_NULL; }

// A new scalar: false, 0 (INT, LONG, DOUBLE), DATE day 0, a null TIMESTAMP, empty text
// (STRING, SYMBOL); any other type fails with "[PLUGIN::BACKTEST] Invalid type in getting
// data type's default value.".
ConstantPtr getDataTypeDefaultValue(int type);
// Sets dict[name] to a new LONG 0, DATE day 0, DOUBLE 0.0 or empty STRING; any other type
// fails with "[PLUGIN::BACKTEST] Init position table failed." and sets nothing.
void addPositionFieldDefault(const DictionaryPtr& dict, const std::string& name, int type);
// Form 0: the engine's zero of the type (a DECIMAL128 at scale 8; the text "string" for
// STRING and SYMBOL); form 1: an empty vector of the type. Other forms fail with
// "[PLUGIN::BACKTEST] unsupport form for createConstantByTypeForm <form>".
ConstantPtr createConstantByTypeForm(int form, int type);

}  // namespace vlm::BacktestPlugin
