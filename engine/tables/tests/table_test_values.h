// Small builders of engine values for the table tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::table_test {

// A vector of a 32-bit type (INT, DATE, ...).
inline VectorPtr ints(std::initializer_list<int> values, int type = DT_INT) {
  std::vector<int> v(values);
  VectorPtr vec = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
  vec->appendInt(v.data(), static_cast<int>(v.size()));
  return vec;
}

// A vector of a 64-bit type (LONG, TIMESTAMP, ...).
inline VectorPtr longs(std::initializer_list<long long> values, int type = DT_LONG) {
  std::vector<long long> v(values);
  VectorPtr vec = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
  vec->appendLong(v.data(), static_cast<int>(v.size()));
  return vec;
}

inline VectorPtr doubles(std::initializer_list<double> values) {
  std::vector<double> v(values);
  VectorPtr vec = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(v.size()));
  vec->appendDouble(v.data(), static_cast<int>(v.size()));
  return vec;
}

inline VectorPtr texts(int type, std::initializer_list<std::string> values) {
  std::vector<std::string> v(values);
  VectorPtr vec = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
  vec->appendString(v.data(), static_cast<int>(v.size()));
  return vec;
}
inline VectorPtr strings(std::initializer_list<std::string> values) { return texts(DT_STRING, values); }
inline VectorPtr symbols(std::initializer_list<std::string> values) { return texts(DT_SYMBOL, values); }

// The elements of a column as text, for compact comparisons.
inline std::vector<std::string> cells(const ConstantPtr& column) {
  std::vector<std::string> out;
  for (INDEX i = 0; i < column->size(); ++i) out.push_back(column->get(i)->getString());
  return out;
}

inline std::vector<std::string> cells(const TablePtr& table, const std::string& column) {
  return cells(table->getColumn(column));
}

// Appends and returns the error text ("" on success).
inline std::string appendError(const TablePtr& table, std::vector<ConstantPtr> values) {
  INDEX inserted = -1;
  std::string err;
  bool ok = table->append(values, inserted, err);
  return ok ? std::string() : (err.empty() ? std::string("refused without a message") : err);
}

// Expects `call` to throw RuntimeException with exactly `message`.
inline void expectThrows(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected \"" << message << "\"";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.what(), message);
  }
}

}  // namespace vlm::table_test
