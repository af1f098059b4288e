// Element-wise arguments of the pricing builtins: each argument is a scalar or a
// vector, vectors share one length, and the function runs once per element with the
// scalars repeated. The result is a DOUBLE scalar when every argument is a scalar and
// a DOUBLE vector otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::finance {

class ElementArgs {
 public:
  // Checks that the vectors among `args` have one length.
  ElementArgs(const std::string& function, const std::vector<ConstantPtr>& args);
  INDEX size() const { return size_; }
  bool allScalars() const { return allScalars_; }
  bool given(size_t arg) const;
  bool isNull(size_t arg, INDEX i) const;
  // A number (integral, floating or decimal); DOUBLE_NULL when null.
  double number(size_t arg, INDEX i) const;
  // A DATE as days since 1970.01.01; INT_NULL when null.
  int date(size_t arg, INDEX i) const;
  std::string text(size_t arg, INDEX i) const;
  // Checks argument kinds up front so that a wrong type fails before any work.
  void requireNumber(size_t arg, const std::string& param) const;
  void requireDate(size_t arg, const std::string& param) const;
  void requireText(size_t arg, const std::string& param) const;

  // f(i) for every element; NaN results are null. A DOUBLE scalar or vector.
  ConstantPtr mapDouble(const std::function<double(INDEX)>& f) const;

 private:
  std::string function_;
  std::vector<ConstantPtr> args_;
  INDEX size_ = 1;
  bool allScalars_ = true;
};

}  // namespace vlm::finance
