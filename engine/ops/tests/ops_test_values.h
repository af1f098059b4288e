// Small builders and readers of engine values for the operator tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::ops_test {

// A vector of `type` holding the raw elements `values` (decimals at `scale`).
template <class T>
VectorPtr vec(int type, const std::vector<T>& values, int scale = 0) {
  INDEX n = static_cast<INDEX>(values.size());
  VectorPtr v = Util::createVector(type, n, n > 0 ? n : 1, true, scale);
  EXPECT_TRUE(v) << getDataTypeName(type);
  if (n > 0) std::memcpy(v->getDataArray(), values.data(), values.size() * sizeof(T));
  v->setNullFlag(true);
  return v;
}

inline VectorPtr ints(const std::vector<int>& values) { return vec(DT_INT, values); }
inline VectorPtr longs(const std::vector<long long>& values) { return vec(DT_LONG, values); }
inline VectorPtr doubles(const std::vector<double>& values) { return vec(DT_DOUBLE, values); }

// A DOUBLE vector without contiguous storage: operators must read it block by block.
class ScatteredDoubles : public Vector {
 public:
  explicit ScatteredDoubles(std::vector<double> values) : Vector(DF_VECTOR, DT_DOUBLE), values_(std::move(values)) {}
  INDEX size() const override { return static_cast<INDEX>(values_.size()); }
  ConstantPtr getValue() const override { return new ScatteredDoubles(values_); }
  ConstantPtr getInstance() const override { return new ScatteredDoubles({}); }
  std::string getString() const override { return "scattered"; }
  VectorPtr getSubVector(INDEX, INDEX) const override { return VectorPtr(); }
  VectorPtr getByIndices(const INDEX*, INDEX) const override { return VectorPtr(); }
  bool getNullFlag() const override { return true; }
  const double* getDoubleConst(INDEX start, int len, double* buf) const override {
    ++blockReads;
    for (int i = 0; i < len; ++i) buf[i] = values_[start + i];
    return buf;
  }
  mutable std::atomic<int> blockReads{0};  // reads may come from several threads

 private:
  std::vector<double> values_;
};

// The raw elements of a fixed-width vector result (checks its type first).
template <class T>
std::vector<T> raw(const ConstantPtr& v, int expectedType) {
  EXPECT_TRUE(v && v->isArray());
  if (!v || !v->isArray()) return {};
  EXPECT_EQ(v->getType(), expectedType) << getDataTypeName(v->getType());
  const T* data = static_cast<const T*>(static_cast<const Vector&>(*v).getDataArray());
  return std::vector<T>(data, data + v->size());
}

// The packed-type INT scalar that the cast operator takes.
inline ConstantPtr typeArg(int type, int scale = 0) { return Util::createInt(packTypeAndScale(type, scale)); }

}  // namespace vlm::ops_test
