// Python sequences (lists, tuples, sets and numpy arrays of Python objects) to engine
// vectors, ANY vectors, array vectors and matrices.
//
// Without a type the elements are probed first and their types merged; then the
// vector is created once and filled. With a type every element is converted to it.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "convert/conversion_context.h"
#include "convert/type_descriptor.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace pybind_velmora::converter {

// A strong snapshot of a sequence's items. The conversion walks it as often as it
// needs, and a list that Python code changes meanwhile cannot pull an item from under
// it. Its storage comes from the memory budget: the snapshot of a column of millions of
// items takes the pages of one released before instead of faulting fresh ones in.
using SequenceItems = std::vector<pybind11::object, vlm::memory_budget::UnsetAllocator<pybind11::object>>;
// The items of a list, tuple, one-dimensional numpy array or any other iterable.
SequenceItems snapshotItems(pybind11::handle sequence);

// Where the items come from decides how a refused element reads: the items of Python
// lists, tuples and sets fail with the scalar conversion's own message, those of numpy
// object arrays (and the pandas columns that hold Python objects) with the message
// that names the element's place. Items of a table or matrix column are always named
// by their column and row.
enum class ItemSource { PythonSequence, ObjectArray };

// A numpy array, list, tuple, pandas Series or Index, or a value object whose engine
// value is a vector, pair or matrix. Text and bytes are not array-like.
bool isArrayLike(pybind11::handle x);

// Refuses the element count of a vector beyond 2^31 - 1 elements.
void checkElementCount(size_t count);

vlm::ConstantPtr listToVector(pybind11::handle list, const TypeDescriptor& t, CreationKind kind,
                              const VectorInfo& info);
vlm::ConstantPtr tupleToVector(pybind11::handle tuple, const TypeDescriptor& t, CreationKind kind,
                               const VectorInfo& info);

// The vector of `items`: with a type (neither OBJECT nor unknown) ANY, array and plain
// types are built directly; otherwise the element types are inferred, and the kind
// decides what mixed, nested or all-null items give.
vlm::ConstantPtr createVectorFromSequence(const SequenceItems& items, ItemSource source, const TypeDescriptor& t,
                                          CreationKind kind, const VectorInfo& info);

// A vector of type `t` holding every item converted to `t`. A decimal type without a
// scale takes the scale of the first item that is not null.
vlm::VectorPtr _create_And_Indicate_As_Vector(const SequenceItems& items, ItemSource source, const TypeDescriptor& t,
                                              const VectorInfo& info);

// An ANY vector of every item converted without a type.
vlm::VectorPtr createAnyVectorFromSequence(const SequenceItems& items);

// An array vector from rows that are array-like: the rows' element types are merged
// into one element type first.
vlm::ConstantPtr checkArrayVectorElements(const SequenceItems& rows, const VectorInfo& info);
// An array vector of the array type `t` (element code + 64); every row is converted to
// the element type. A decimal element type without a scale takes the scale of the
// first row that is not null.
vlm::ConstantPtr createArrayVectorFromSequence(const SequenceItems& rows, const TypeDescriptor& t,
                                               const VectorInfo& info);

// A matrix whose columns are the items (a flat sequence of values gives one column
// without a type, one row with a type).
vlm::ConstantPtr createMatrixFromSequence(const SequenceItems& columns, const TypeDescriptor& t);

// DataError with the kind's prefix ("Cannot create a Vector " ...) and `reason`.
[[noreturn]] void throwCreationError(CreationKind kind, const std::string& reason);

}  // namespace pybind_velmora::converter
