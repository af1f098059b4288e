/*
 * Maps a category code to its name by position in a fixed table, whose size sets the bound, so
 * codes outside it give "UNKNOWN".
 */
#include "plugins/backtest/common/data_categories.h"

namespace vlm::BacktestPlugin {

std::string getCategoryName(int category) {
  static const char* const names[] = {"NOTHING", "LOGICAL", "INTEGRAL", "FLOATING", "TEMPORAL", "LITERAL",
                                      "SYSTEM",  "MIXED",   "BINARY",   "COMPLEX",  "ARRAY",    "DENARY"};
  if (category < 0 || category >= static_cast<int>(sizeof(names) / sizeof(names[0]))) return "UNKNOWN";
  return names[category];
}

}  // namespace vlm::BacktestPlugin
