// Names of the engine's data categories as backtest messages spell them.
#pragma once

#include <string>

namespace vlm::BacktestPlugin {

// "NOTHING", "LOGICAL", ... "DENARY" for the codes 0 to 11; "UNKNOWN" for any other.
std::string getCategoryName(int category);

}  // namespace vlm::BacktestPlugin
