// The container half of the constant factory: empty or null-filled vectors and
// matrices of a type descriptor, with the module's messages when the engine refuses,
// and the helpers that fill vectors in bulk and read string vectors in chunks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/type_descriptor.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace pybind_velmora {

// A vector of `t` with `size` elements and room for `capacity`. DataError "Vector
// creation requires a specific type." without a type, "Cannot create a Vector with
// data type <name>." when the engine has no such vector.
vlm::VectorPtr createTypedVector(const TypeDescriptor& t, vlm::INDEX size, vlm::INDEX capacity);
// The same, every element null.
vlm::VectorPtr createTypedVectorFilled(const TypeDescriptor& t, vlm::INDEX size, vlm::INDEX capacity);
// A matrix of `t` (column-major) with room for `columnCapacity` columns.
vlm::VectorPtr createTypedMatrix(const TypeDescriptor& t, vlm::INDEX columns, vlm::INDEX rows,
                                 vlm::INDEX columnCapacity);
vlm::VectorPtr createNullMatrix(const TypeDescriptor& t, vlm::INDEX columns, vlm::INDEX rows,
                                vlm::INDEX columnCapacity);
// A matrix of the vector's type with the vector's values, column after column.
vlm::VectorPtr createMatrixFromVector(const vlm::VectorPtr& vector, vlm::INDEX columns, vlm::INDEX rows);
// A matrix of `t` whose columns are the given vectors, each `rows` long.
vlm::VectorPtr createMatrixFromColumns(const std::vector<vlm::ConstantPtr>& columns, const TypeDescriptor& t,
                                       vlm::INDEX rows);
// An array vector of the array type `t` (element code + 64) with room for `capacity`
// rows and `valueCapacity` values. DataError "ArrayVector creation requires a specific
// type." without a type.
vlm::VectorPtr createTypedArrayVector(const TypeDescriptor& t, vlm::INDEX capacity, vlm::INDEX valueCapacity);
// The engine's pair of two scalars and array vector of row ends and flat values.
vlm::ConstantPtr makePair(const vlm::ConstantPtr& first, const vlm::ConstantPtr& second);
vlm::ConstantPtr makeArrayVector(const vlm::ConstantPtr& index, const vlm::ConstantPtr& values);
// Appends `value` to `target` as one element of an ANY vector; false when refused.
bool appendAsAnyVector(const vlm::VectorPtr& target, const vlm::ConstantPtr& value);

vlm::SetPtr createTypedSet(const TypeDescriptor& t, vlm::INDEX capacity);
// A set of the vector's type holding its elements.
vlm::SetPtr createSetFromVector(const vlm::VectorPtr& vector);
vlm::DictionaryPtr createTypedDictionary(const TypeDescriptor& keyType, const TypeDescriptor& valueType, bool ordered);
// A dictionary mapping each key of `keys` to the value at the same position.
vlm::DictionaryPtr createDictionaryFromVectors(const vlm::VectorPtr& keys, const vlm::VectorPtr& values, bool ordered);

// A table over the given columns (shared, not copied).
vlm::TablePtr createTableFromColumns(const std::vector<std::string>& names, const std::vector<vlm::ConstantPtr>& columns);
// An empty table with one column per name and type, `size` rows (nulls) and room for
// `capacity`. Array-vector columns need a size of 0.
vlm::TablePtr createTypedTable(const std::vector<std::string>& names, const std::vector<TypeDescriptor>& types,
                               vlm::INDEX size, vlm::INDEX capacity);

// The INT vector start, start + 1, ..., start + length - 1.
vlm::VectorPtr createIndexVectorRange(vlm::INDEX start, vlm::INDEX length);

void fillNull(const vlm::VectorPtr& vector, vlm::INDEX start, vlm::INDEX length);
void fillRange(const vlm::VectorPtr& vector, vlm::INDEX start, vlm::INDEX length, const vlm::ConstantPtr& value);

// Bulk appends of a whole buffer; the vector's null flag also covers the new values.
// False when the vector refused them.
bool appendTypedBuffer(const vlm::VectorPtr& vector, const char* buffer, int count);  // BOOL, CHAR
bool appendTypedBuffer(const vlm::VectorPtr& vector, const short* buffer, int count);
bool appendTypedBuffer(const vlm::VectorPtr& vector, const int* buffer, int count);
bool appendTypedBuffer(const vlm::VectorPtr& vector, const long long* buffer, int count);
bool appendTypedBuffer(const vlm::VectorPtr& vector, const float* buffer, int count);
bool appendTypedBuffer(const vlm::VectorPtr& vector, const double* buffer, int count);
// Raw unscaled decimal values at `scale`.
bool appendDecimalValues(const vlm::VectorPtr& vector, const int* buffer, int count, int scale);
bool appendDecimalValues(const vlm::VectorPtr& vector, const long long* buffer, int count, int scale);
bool appendDecimalValues(const vlm::VectorPtr& vector, const vlm::int128* buffer, int count, int scale);

// Whether the vector may hold nulls and does.
bool vectorHasNull(const vlm::VectorPtr& vector);

// Reads a string vector from `start` in chunks of at most 8192 texts and hands each
// chunk (texts, index of the first, count) to `callback`; stops when it returns false.
using StringChunkCallback = std::function<bool(const std::string_view* texts, vlm::INDEX first, int count)>;
void forEachStringChunk(const vlm::ConstantPtr& vector, vlm::INDEX start, const StringChunkCallback& callback);

}  // namespace pybind_velmora
