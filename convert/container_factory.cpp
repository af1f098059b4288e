/*
 * Creates engine vectors, matrices, sets, dictionaries and tables from type descriptors, and fills
 * or reads them in bulk. The typed creators check the descriptor, ask the engine for the container
 * and turn a null result into a BindDataException that names the type. Creators that start from
 * existing vectors rebuild a descriptor from the source's type and extra parameter, so a decimal
 * scale carries over, and then copy the contents in one call. The bulk appends share one helper
 * that keeps the null flag in step with the data, and vectorHasNull relies on that flag.
 */
#include "convert/container_factory.h"

#include <algorithm>

#include "convert/constant_factory.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "module/exceptions.h"

namespace pybind_velmora {

namespace container_factory_detail {

// Bounds the array of views that forEachStringChunk keeps on the stack: with 16-byte views, 8192
// of them take 128 KiB. Raising it costs stack in each caller's thread.
constexpr int STRING_CHUNK = 8192;

// Marks the vector as holding nulls when the `count` values appended from `start` do.
void updateNullFlag(const vlm::VectorPtr& vector, vlm::INDEX start, int count) {
  // The flag only ever goes from false to true here. Once it is set, the scan is skipped, and a
  // later buffer without nulls does not clear it.
  vector->setNullFlag(vector->getNullFlag() || vector->hasNull(start, count));
}

// Appends through `append` and keeps the null flag up to date.
template <class Append>
bool appendAndFlag(const vlm::VectorPtr& vector, int count, Append append) {
  // The size has to be read before the append, because it is the index of the first new value. Two
  // values appended to a vector of 3 give start 3, so elements 3 and 4 are scanned; read
  // afterwards it would be 5, past both.
  vlm::INDEX start = vector->size();
  // A refused append returns before the flag is touched, so the flag still describes the old
  // contents.
  if (!append()) return false;
  updateNullFlag(vector, start, count);
  return true;
}

}  // namespace container_factory_detail

vlm::VectorPtr createTypedVector(const TypeDescriptor& t, vlm::INDEX size, vlm::INDEX capacity) {
  // An unknown type is refused before the engine is asked, which gives the caller a clearer
  // message than the one for an unsupported type below.
  if (t.isUnknown()) throw BindDataException("Vector creation requires a specific type.");
  checkDecimalScale(t);
  vlm::VectorPtr vector = vlm::Util::createVector(t.type, size, capacity, true, t.engineScale());
  if (!vector) throw BindDataException("Cannot create a Vector with data type " + dataTypeName(t) + ".");
  return vector;
}

vlm::VectorPtr createTypedVectorFilled(const TypeDescriptor& t, vlm::INDEX size, vlm::INDEX capacity) {
  // The capacity is raised to at least the size, so a caller with no need for spare room may pass
  // 0: size 5 with capacity 0 asks for 5.
  vlm::VectorPtr vector = createTypedVector(t, size, std::max(capacity, size));
  fillNull(vector, 0, size);
  return vector;
}

vlm::VectorPtr createTypedMatrix(const TypeDescriptor& t, vlm::INDEX columns, vlm::INDEX rows,
                                 vlm::INDEX columnCapacity) {
  if (t.isUnknown()) throw BindDataException("Matrix creation requires a specific type.");
  checkDecimalScale(t);
  // As for filled vectors, a column capacity below the column count is lifted to it; 3 columns
  // with capacity 0 ask for room for 3.
  vlm::VectorPtr matrix =
      vlm::Util::createMatrix(t.type, columns, rows, std::max(columnCapacity, columns), t.engineScale());
  if (!matrix) throw BindDataException("Cannot create a Matrix with data type " + dataTypeName(t) + ".");
  return matrix;
}

vlm::VectorPtr createNullMatrix(const TypeDescriptor& t, vlm::INDEX columns, vlm::INDEX rows,
                                vlm::INDEX columnCapacity) {
  vlm::VectorPtr matrix = createTypedMatrix(t, columns, rows, columnCapacity);
  // The cells are filled as one flat run, so 3 columns of 4 rows cover indexes 0 to 11. A matrix
  // without cells gives length 0, which fillNull skips.
  fillNull(matrix, 0, columns * rows);
  return matrix;
}

vlm::VectorPtr createMatrixFromVector(const vlm::VectorPtr& vector, vlm::INDEX columns, vlm::INDEX rows) {
  vlm::VectorPtr matrix =
      createTypedMatrix(TypeDescriptor(vector->getType(), vector->getExtraParamForType()), columns, rows, columns);
  // With 2 columns and 3 rows, values 0 to 2 of the vector land in column 0 and values 3 to 5 in
  // column 1. An empty matrix has nothing to fill and is returned as created.
  if (columns > 0 && rows > 0) matrix->fill(0, columns * rows, vector);
  return matrix;
}

vlm::VectorPtr createMatrixFromColumns(const std::vector<vlm::ConstantPtr>& columns, const TypeDescriptor& t,
                                       vlm::INDEX rows) {
  auto n = static_cast<vlm::INDEX>(columns.size());
  vlm::VectorPtr matrix = createTypedMatrix(t, n, rows, n);
  // A whole column is written with one call, starting at its row 0. A refusal by the engine is
  // reported as a length mismatch.
  for (vlm::INDEX i = 0; i < n; ++i)
    if (!matrix->set(i, 0, columns[static_cast<size_t>(i)]))
      throw BindDataException("Each column of the Matrix must have the same length.");
  return matrix;
}

vlm::VectorPtr createTypedArrayVector(const TypeDescriptor& t, vlm::INDEX capacity, vlm::INDEX valueCapacity) {
  if (t.isUnknown()) throw BindDataException("ArrayVector creation requires a specific type.");
  checkDecimalScale(t);
  // Both the row count and the value count start at 0; the two capacities only reserve room for
  // later appends.
  vlm::VectorPtr vector = vlm::Util::createArrayVector(t.type, 0, capacity, 0, valueCapacity, true, t.engineScale());
  if (!vector) throw BindDataException("Cannot create an ArrayVector with data type " + dataTypeName(t) + ".");
  return vector;
}

vlm::ConstantPtr makePair(const vlm::ConstantPtr& first, const vlm::ConstantPtr& second) {
  return vlm::OperatorImp::pair(first, second);
}

vlm::ConstantPtr makeArrayVector(const vlm::ConstantPtr& index, const vlm::ConstantPtr& values) {
  return vlm::OperatorImp::arrayVector(index, values);
}

bool appendAsAnyVector(const vlm::VectorPtr& target, const vlm::ConstantPtr& value) {
  // The wrapper vector, not the value itself, is what gets appended to the target. A refusal by
  // either append comes back as false, while failing to create the wrapper throws.
  vlm::VectorPtr any = vlm::Util::createVector(vlm::DT_ANY, 0, 1);
  if (!any) throw BindDataException("Cannot create a Vector with data type " + dataTypeName(vlm::DT_ANY) + ".");
  if (!any->append(value)) return false;
  return target->append(any);
}

vlm::SetPtr createTypedSet(const TypeDescriptor& t, vlm::INDEX capacity) {
  checkDecimalScale(t);
  vlm::SetPtr set = vlm::Util::createSet(t.type, vlm::SymbolBasePtr(), capacity, t.engineScale());
  if (!set) throw BindDataException("Cannot create a Set with data type " + dataTypeName(t) + ".");
  return set;
}

vlm::SetPtr createSetFromVector(const vlm::VectorPtr& vector) {
  vlm::SetPtr set = createTypedSet(TypeDescriptor(vector->getType(), vector->getExtraParamForType()), vector->size());
  // The set was given the vector's size as capacity, which is enough even when no two elements are
  // equal. An empty vector skips the append and yields an empty set.
  if (vector->size() > 0 && !set->append(vector))
    throw BindDataException("Cannot create a Set with data type " + dataTypeName(vector->getType()) + ".");
  return set;
}

vlm::DictionaryPtr createTypedDictionary(const TypeDescriptor& keyType, const TypeDescriptor& valueType, bool ordered) {
  if (keyType.isUnknown() || valueType.isUnknown())
    throw BindDataException("Cannot create a Dictionary with keys or values of unknown type.");
  checkDecimalScale(keyType);
  checkDecimalScale(valueType);
  vlm::DictionaryPtr dictionary =
      vlm::Util::createDictionary(keyType.type, vlm::SymbolBasePtr(), valueType.type, vlm::SymbolBasePtr(),
                                  keyType.engineScale(), valueType.engineScale(), ordered);
  if (!dictionary)
    throw BindDataException("Cannot create a Dictionary with key type " + dataTypeName(keyType) + " and value type " +
                            dataTypeName(valueType) + ".");
  return dictionary;
}

vlm::DictionaryPtr createDictionaryFromVectors(const vlm::VectorPtr& keys, const vlm::VectorPtr& values, bool ordered) {
  // The counts are compared before anything is created, so 3 keys with 2 values fail with both
  // numbers in the message.
  if (keys->size() != values->size())
    throw BindDataException("Cannot create a Dictionary from " + std::to_string(keys->size()) + " keys and " +
                            std::to_string(values->size()) + " values: each key needs one value.");
  vlm::DictionaryPtr dictionary =
      createTypedDictionary(TypeDescriptor(keys->getType(), keys->getExtraParamForType()),
                            TypeDescriptor(values->getType(), values->getExtraParamForType()), ordered);
  // Two empty vectors skip the bulk set and give an empty dictionary.
  if (keys->size() > 0 && !dictionary->set(keys, values))
    throw BindDataException("Cannot create a Dictionary with key type " + dataTypeName(keys->getType()) +
                            " and value type " + dataTypeName(values->getType()) + ".");
  return dictionary;
}

vlm::TablePtr createTableFromColumns(const std::vector<std::string>& names, const std::vector<vlm::ConstantPtr>& columns) {
  vlm::TablePtr table = vlm::Util::createTable(names, columns);
  if (!table) throw BindDataException("Failed to create a Table.");
  return table;
}

vlm::TablePtr createTypedTable(const std::vector<std::string>& names, const std::vector<TypeDescriptor>& types,
                               vlm::INDEX size, vlm::INDEX capacity) {
  // A capacity below the size is lifted to it, and the result serves both kinds of column.
  vlm::INDEX room = std::max(size, capacity);
  std::vector<vlm::ConstantPtr> columns;
  columns.reserve(types.size());
  for (const TypeDescriptor& t : types) {
    vlm::VectorPtr column;
    if (vlm::isArrayType(t.type)) {
      // Array-vector columns are created with no rows, so any other size would leave the columns
      // with different lengths.
      if (size != 0) throw BindDataException("When a table contains an ArrayVector column, the initial size must be 0.");
      // The same number reserves rows and flat values, which amounts to one value per row.
      column = createTypedArrayVector(t, room, room);
    } else {
      column = createTypedVectorFilled(t, size, room);
    }
    // The flag is taken from a scan of the new column, so that it agrees with the contents: rows
    // filled with null must not sit behind a false flag, or vectorHasNull would miss them.
    column->setNullFlag(column->hasNull());
    columns.push_back(column);
  }
  return createTableFromColumns(names, columns);
}

vlm::VectorPtr createIndexVectorRange(vlm::INDEX start, vlm::INDEX length) {
  vlm::VectorPtr vector = vlm::Util::createIndexVector(start, length);
  if (!vector)
    throw BindDataException("Failed to create an IndexVector with start " + std::to_string(start) + " and length " +
                            std::to_string(length) + ".");
  return vector;
}

void fillNull(const vlm::VectorPtr& vector, vlm::INDEX start, vlm::INDEX length) {
  // Length 0 is a no-op, so callers can pass a size or a cell count without testing it first.
  if (length > 0) vector->fill(start, length, nullConstant());
}

void fillRange(const vlm::VectorPtr& vector, vlm::INDEX start, vlm::INDEX length, const vlm::ConstantPtr& value) {
  if (length > 0) vector->fill(start, length, value);
}

bool appendTypedBuffer(const vlm::VectorPtr& vector, const char* buffer, int count) {
  return container_factory_detail::appendAndFlag(vector, count, [&] {
    // BOOL and CHAR share the char buffer type, so the overload cannot tell them apart and the
    // vector's own type decides.
    return vector->getType() == vlm::DT_BOOL ? vector->appendBool(buffer, count) : vector->appendChar(buffer, count);
  });
}

bool appendTypedBuffer(const vlm::VectorPtr& vector, const short* buffer, int count) {
  return container_factory_detail::appendAndFlag(vector, count, [&] { return vector->appendShort(buffer, count); });
}

bool appendTypedBuffer(const vlm::VectorPtr& vector, const int* buffer, int count) {
  return container_factory_detail::appendAndFlag(vector, count, [&] { return vector->appendInt(buffer, count); });
}

bool appendTypedBuffer(const vlm::VectorPtr& vector, const long long* buffer, int count) {
  return container_factory_detail::appendAndFlag(vector, count, [&] { return vector->appendLong(buffer, count); });
}

bool appendTypedBuffer(const vlm::VectorPtr& vector, const float* buffer, int count) {
  return container_factory_detail::appendAndFlag(vector, count, [&] { return vector->appendFloat(buffer, count); });
}

bool appendTypedBuffer(const vlm::VectorPtr& vector, const double* buffer, int count) {
  return container_factory_detail::appendAndFlag(vector, count, [&] { return vector->appendDouble(buffer, count); });
}

// The buffer's integer width picks the decimal append, and the scale belongs to the buffer's
// values: 12345 at scale 2 stands for 123.45.
bool appendDecimalValues(const vlm::VectorPtr& vector, const int* buffer, int count, int scale) {
  return container_factory_detail::appendAndFlag(
      vector, count, [&] { return vector->appendDecimal32(buffer, count, scale); });
}

bool appendDecimalValues(const vlm::VectorPtr& vector, const long long* buffer, int count, int scale) {
  return container_factory_detail::appendAndFlag(
      vector, count, [&] { return vector->appendDecimal64(buffer, count, scale); });
}

bool appendDecimalValues(const vlm::VectorPtr& vector, const vlm::int128* buffer, int count, int scale) {
  return container_factory_detail::appendAndFlag(
      vector, count, [&] { return vector->appendDecimal128(buffer, count, scale); });
}

// The cheap flag is tested first and a scan only confirms it. A true flag means nulls are
// possible; a false one is taken as final, so code that writes nulls has to keep the flag up to
// date.
bool vectorHasNull(const vlm::VectorPtr& vector) { return vector->getNullFlag() && vector->hasNull(); }

void forEachStringChunk(const vlm::ConstantPtr& vector, vlm::INDEX start, const StringChunkCallback& callback) {
  // The array is local and reused for the next chunk, so the callback must not keep the pointer it
  // receives.
  std::string_view buffer[container_factory_detail::STRING_CHUNK];
  // The size is read once, so texts added by the callback are not visited. A start at or past the
  // end makes no call at all.
  for (vlm::INDEX first = start, n = vector->size(); first < n;) {
    // 20000 texts read from 0 come in chunks of 8192, 8192 and 3616.
    int count = static_cast<int>(std::min<vlm::INDEX>(container_factory_detail::STRING_CHUNK, n - first));
    const std::string_view* texts = vector->getStringConst(first, count, buffer);
    if (!callback(texts, first, count)) return;
    first += count;
  }
}

}  // namespace pybind_velmora
