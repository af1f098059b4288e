/*
 * Copies C++ vectors into engine vectors of the same length and order, one function per column
 * type. The fixed-width columns are created at full size and written in place, while texts start
 * empty with reserved capacity and are appended. Empty input gives an empty column.
 */
#include "engine/storage/partitioned/result_columns.h"

#include "engine/util/util.h"

namespace vlm::storage::result_columns {

VectorPtr texts(const std::vector<std::string>& values) {
  VectorPtr out = Util::createVector(DT_STRING, 0, static_cast<INDEX>(values.size()));
  if (!values.empty()) out->appendString(values.data(), static_cast<int>(values.size()));
  return out;
}

VectorPtr longs(const std::vector<long long>& values) {
  VectorPtr out = Util::createVector(DT_LONG, static_cast<INDEX>(values.size()));
  if (!values.empty()) out->setLong(0, static_cast<INDEX>(values.size()), values.data());
  return out;
}

VectorPtr ints(const std::vector<int>& values) {
  VectorPtr out = Util::createVector(DT_INT, static_cast<INDEX>(values.size()));
  if (!values.empty()) out->setInt(0, static_cast<INDEX>(values.size()), values.data());
  return out;
}

VectorPtr bools(const std::vector<bool>& values) {
  VectorPtr out = Util::createVector(DT_BOOL, static_cast<INDEX>(values.size()));
  // A std::vector<bool> packs its flags and has no plain array to hand over, so they are set one
  // by one.
  for (size_t i = 0; i < values.size(); ++i) out->setBool(static_cast<INDEX>(i), values[i]);
  return out;
}

VectorPtr timestamps(const std::vector<long long>& values) {
  VectorPtr out = Util::createVector(DT_TIMESTAMP, static_cast<INDEX>(values.size()));
  if (!values.empty()) out->setLong(0, static_cast<INDEX>(values.size()), values.data());
  return out;
}

}  // namespace vlm::storage::result_columns
