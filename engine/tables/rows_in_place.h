// What a writer and a table exchange when the writer's rows go straight into the
// storage of the table's columns (Table::appendInPlace), instead of through buffers
// the table copies from. The writer keeps one and reuses it append after append.
#pragma once

#include <vector>

namespace vlm {

struct RowsInPlace {
  // Set by the writer, one per column: the type of the values it can write in place
  // into column i (a fixed-width type, no decimal), 0 (DT_VOID) for a column whose rows
  // it gives in a vector.
  std::vector<int> types;
  // Set by the table before the writer fills the rows: where the new rows of column i go
  // (its storage past its last row, elements of types[i]) for each column it gives room;
  // the others' entries are left as the writer set them. One entry per column.
  std::vector<void*> room;
  // Set by the writer while it fills the rows: nonzero when it wrote a null into the room
  // of column i; cleared by the table once it took them. One entry per column.
  std::vector<unsigned char> nulls;
  // Set by the table before the writer fills the rows: how many columns it gave room.
  size_t roomGiven = 0;
};

}  // namespace vlm
