// The description of a table a backtest engine reads or builds: its name, its columns
// and the compiled class of its rows.
#pragma once

#include <string>
#include <vector>

#include "engine/script/script_class.h"

namespace vlm::BacktestPlugin {

struct ColumnSpec {
  std::string name;
  int type = 0;       // engine data type (of the elements for an array column)
  int arrayFlag = 0;  // 1: an array-vector column
};

struct TableSpec {
  std::string name;
  TablePtr table;
  std::vector<ColumnSpec> columns;
  OstrelClassPtr jitClass;
};

}  // namespace vlm::BacktestPlugin
