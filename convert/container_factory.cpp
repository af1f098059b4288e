#include "convert/container_factory.h"

#include <algorithm>

#include "convert/constant_factory.h"
#include "engine/util/util.h"
#include "module/exceptions.h"

namespace pybind_velmora {

namespace container_factory_detail {

constexpr int STRING_CHUNK = 8192;

// Marks the vector as holding nulls when the `count` values appended from `start` do.
void updateNullFlag(const vlm::VectorPtr& vector, vlm::INDEX start, int count) {
  vector->setNullFlag(vector->getNullFlag() || vector->hasNull(start, count));
}

// Appends through `append` and keeps the null flag up to date.
template <class Append>
bool appendAndFlag(const vlm::VectorPtr& vector, int count, Append append) {
  vlm::INDEX start = vector->size();
  if (!append()) return false;
  updateNullFlag(vector, start, count);
  return true;
}

}  // namespace container_factory_detail

vlm::VectorPtr createTypedVector(const TypeDescriptor& t, vlm::INDEX size, vlm::INDEX capacity) {
  if (t.isUnknown()) throw BindDataException("Vector creation requires a specific type.");
  checkDecimalScale(t);
  vlm::VectorPtr vector = vlm::Util::createVector(t.type, size, capacity, true, t.engineScale());
  if (!vector) throw BindDataException("Cannot create a Vector with data type " + dataTypeName(t) + ".");
  return vector;
}

vlm::VectorPtr createTypedVectorFilled(const TypeDescriptor& t, vlm::INDEX size, vlm::INDEX capacity) {
  vlm::VectorPtr vector = createTypedVector(t, size, std::max(capacity, size));
  fillNull(vector, 0, size);
  return vector;
}

vlm::VectorPtr createTypedMatrix(const TypeDescriptor& t, vlm::INDEX columns, vlm::INDEX rows,
                                 vlm::INDEX columnCapacity) {
  if (t.isUnknown()) throw BindDataException("Matrix creation requires a specific type.");
  checkDecimalScale(t);
  vlm::VectorPtr matrix =
      vlm::Util::createMatrix(t.type, columns, rows, std::max(columnCapacity, columns), t.engineScale());
  if (!matrix) throw BindDataException("Cannot create a Matrix with data type " + dataTypeName(t) + ".");
  return matrix;
}

vlm::VectorPtr createNullMatrix(const TypeDescriptor& t, vlm::INDEX columns, vlm::INDEX rows,
                                vlm::INDEX columnCapacity) {
  vlm::VectorPtr matrix = createTypedMatrix(t, columns, rows, columnCapacity);
  fillNull(matrix, 0, columns * rows);
  return matrix;
}

vlm::VectorPtr createIndexVectorRange(vlm::INDEX start, vlm::INDEX length) {
  vlm::VectorPtr vector = vlm::Util::createIndexVector(start, length);
  if (!vector)
    throw BindDataException("Failed to create an IndexVector with start " + std::to_string(start) + " and length " +
                            std::to_string(length) + ".");
  return vector;
}

void fillNull(const vlm::VectorPtr& vector, vlm::INDEX start, vlm::INDEX length) {
  if (length > 0) vector->fill(start, length, nullConstant());
}

void fillRange(const vlm::VectorPtr& vector, vlm::INDEX start, vlm::INDEX length, const vlm::ConstantPtr& value) {
  if (length > 0) vector->fill(start, length, value);
}

bool appendTypedBuffer(const vlm::VectorPtr& vector, const char* buffer, int count) {
  return container_factory_detail::appendAndFlag(vector, count, [&] {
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

bool vectorHasNull(const vlm::VectorPtr& vector) { return vector->getNullFlag() && vector->hasNull(); }

void forEachStringChunk(const vlm::ConstantPtr& vector, vlm::INDEX start, const StringChunkCallback& callback) {
  std::string_view buffer[container_factory_detail::STRING_CHUNK];
  for (vlm::INDEX first = start, n = vector->size(); first < n;) {
    int count = static_cast<int>(std::min<vlm::INDEX>(container_factory_detail::STRING_CHUNK, n - first));
    const std::string_view* texts = vector->getStringConst(first, count, buffer);
    if (!callback(texts, first, count)) return;
    first += count;
  }
}

}  // namespace pybind_velmora
