// The description of one column of a table to be created: its name, a second text
// (a comment, unused by the tables that take it today), the data type code and the
// decimal scale (NO_SCALE: the type's default scale).
#pragma once

#include <string>

namespace vlm {

struct ColumnDesc {
  static constexpr int NO_SCALE = static_cast<int>(0x80000000u);
  ColumnDesc() = default;
  ColumnDesc(std::string name, std::string comment, int type, int scale)
      : name(std::move(name)), comment(std::move(comment)), type(type), scale(scale) {}
  std::string name;
  std::string comment;
  int type = 0;
  int scale = NO_SCALE;
};

}  // namespace vlm
