// Helpers of the builtin function tests: vectors from C++ values, calls through the
// registry, and results read back in comparable forms.
#pragma once

#include <string>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::builtin_test_support {

inline VectorPtr doubles(const std::vector<double>& v) {
  VectorPtr out = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(v.size()));
  out->appendDouble(v.data(), static_cast<int>(v.size()));
  return out;
}

inline VectorPtr ints(const std::vector<int>& v, int type = DT_INT) {
  VectorPtr out = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
  out->appendInt(v.data(), static_cast<int>(v.size()));
  return out;
}

inline VectorPtr texts(const std::vector<std::string>& v, int type = DT_STRING) {
  VectorPtr out = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
  out->appendString(v.data(), static_cast<int>(v.size()));
  return out;
}

// Calls the builtin `name` as a session does.
inline ConstantPtr call(const std::string& name, std::vector<ConstantPtr> args) {
  FunctionDefPtr fn = FunctionRegistry::instance().find(name);
  if (!fn) throw RuntimeException("no builtin " + name);
  return fn->call(nullptr, args);
}

// Elements as text, "NULL" for null: one comparable form for every type.
inline std::vector<std::string> show(const ConstantPtr& v) {
  std::vector<std::string> out;
  for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->isNull(i) ? "NULL" : v->getString(i));
  return out;
}

// Elements as doubles, DOUBLE_NULL for null.
inline std::vector<double> doublesOf(const ConstantPtr& v) {
  std::vector<double> out;
  for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->isNull(i) ? DOUBLE_NULL : v->getDouble(i));
  return out;
}

// Elements as INT, INT_NULL for null.
inline std::vector<int> intsOf(const ConstantPtr& v) {
  std::vector<int> out;
  for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->isNull(i) ? INT_NULL : v->getInt(i));
  return out;
}

}  // namespace vlm::builtin_test_support
