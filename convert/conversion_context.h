// Records that travel with every vector conversion: what kind of container is being
// built (and so which prefix its refusals carry), and where an element sits, so that
// element errors can name it.
#pragma once

#include <cstdint>
#include <string>

namespace pybind_velmora::converter {

// What a sequence conversion creates.
enum class CreationKind : int {
  Vector = 0,         // array-like and mixed elements are refused
  AnyVector = 1,      // nested or mixed sequences become ANY vectors
  ArrayVector = 2,    // array-like elements build an array vector
  Set = 3,            // empty, all-null and mixed sequences are refused
  DictionaryKey = 4,  // as Set
};

// Context of the elements of a vector being built.
struct VectorInfo {
  enum Kind : int {
    Sequence = 0,     // element errors name the index
    TableColumn = 1,  // element errors name the column and the row
    Matrix = 2,       // element errors name the matrix column and row
  };
  int contextKind = Sequence;
  std::string columnName;
  uint64_t columnIndex = 0;
  bool flag = false;
};

// Options of the engine-to-Python conversions; passed along unchanged.
struct ToPythonOption {
  unsigned char reserved = 0;
};

}  // namespace pybind_velmora::converter
