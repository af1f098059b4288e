// One column of a table layout or one attribute of a compiled class: its name, the
// engine data type of the value (of the elements for a vector) and the data form
// (0 a scalar, 1 a vector: an array-vector column, a vector attribute).
#pragma once

#include <string>
#include <vector>

namespace vlm {

struct Field {
  std::string name;
  int type = 0;
  int form = 0;
};

}  // namespace vlm
