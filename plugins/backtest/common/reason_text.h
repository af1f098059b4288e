// Numbers in the texts of refused orders and failures: fixed notation with six decimals
// ("%f"), whatever the process's locale.
#pragma once

#include <string>

namespace vlm::BacktestPlugin {

std::string fixedSix(double value);

}  // namespace vlm::BacktestPlugin
