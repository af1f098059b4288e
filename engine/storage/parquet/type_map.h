// How engine column types are stored in Parquet: the physical type, the logical type
// that other readers see, and which engine types can be stored at all. Array vector
// columns are LISTs of their element's mapping.
#pragma once

#include <string>

#include "engine/storage/parquet/parquet_format.h"

namespace vlm::parquet {

// An engine column: its name, its type code (an array vector's code for LISTs) and its
// decimal scale.
struct ColumnSpec {
  std::string name;
  int type = 0;
  int scale = 0;
};

// Whether a column of this type code can be stored (arrays: of fixed-width elements).
bool isStorableType(int type);

// The schema element of a scalar (non-LIST) column, or of a LIST's element, for the
// engine type `elementType` with `scale`. The name and repetition are left to the caller.
SchemaElement leafElement(int elementType, int scale);

// The width in bytes of one value of a fixed-width physical type (0 for BOOLEAN and
// BYTE_ARRAY); `typeLength` is the FIXED_LEN_BYTE_ARRAY length.
int physicalWidth(PhysicalType type, int typeLength);

}  // namespace vlm::parquet
