/*
 * Gives a pricing builtin one indexed view over scalar and vector arguments. The constructor
 * settles the common length and whether the result is a scalar; the require checks then test
 * argument types once, and mapDouble runs the caller's function per index, which reads its inputs
 * back through number, date or text. A scalar ignores the index, so it repeats for every element.
 */
#include "engine/functions/finance/finance_args.h"

#include <cmath>

#include "engine/functions/support/function_args.h"

namespace vlm::finance {

using fnargs::throwArgument;

ElementArgs::ElementArgs(const std::string& function, const std::vector<ConstantPtr>& args)
    : function_(function), args_(args) {
  // size_ starts at 1, so this flag tells a length taken from a vector from that default; without
  // it a first vector of length 5 would be compared with 1.
  bool sized = false;
  for (const ConstantPtr& a : args_) {
    if (!a || a->isScalar()) continue;
    if (!a->isVector() || a->isMatrix())
      throwArgument(function_, "The arguments of " + function_ + " must be scalars or vectors.");
    if (sized && a->size() != size_) throwArgument(function_, "The vector arguments of " + function_ + " must have the same length.");
    size_ = a->size(), sized = true, allScalars_ = false;
  }
}

// False for an argument past the end, an empty pointer or a void scalar. The other accessors
// dereference the argument directly, so an optional one must pass here first.
bool ElementArgs::given(size_t arg) const {
  return arg < args_.size() && args_[arg] && !(args_[arg]->isScalar() && args_[arg]->getType() == DT_VOID);
}

bool ElementArgs::isNull(size_t arg, INDEX i) const {
  const ConstantPtr& a = args_[arg];
  return a->isScalar() ? a->isNull() : a->isNull(i);
}

double ElementArgs::number(size_t arg, INDEX i) const {
  if (isNull(arg, i)) return DOUBLE_NULL;
  const ConstantPtr& a = args_[arg];
  double v = a->isScalar() ? a->getDouble() : a->getDouble(i);
  // NaN is folded into DOUBLE_NULL, leaving callers one missing value to test for.
  return std::isnan(v) ? DOUBLE_NULL : v;
}

int ElementArgs::date(size_t arg, INDEX i) const {
  if (isNull(arg, i)) return INT_NULL;
  const ConstantPtr& a = args_[arg];
  return a->isScalar() ? a->getInt() : a->getInt(i);
}

std::string ElementArgs::text(size_t arg, INDEX i) const {
  const ConstantPtr& a = args_[arg];
  return a->isScalar() ? a->getString() : a->getString(i);
}

void ElementArgs::requireNumber(size_t arg, const std::string& param) const {
  const ConstantPtr& a = args_[arg];
  int t = a->getType();
  // An untyped null passes and later reads as a null element.
  if (t == DT_VOID || fnargs::isNumericType(t) || isDecimalType(t)) return;
  throwArgument(function_, "The argument '" + param + "' of " + function_ + " must be numeric.");
}

void ElementArgs::requireDate(size_t arg, const std::string& param) const {
  int t = args_[arg]->getType();
  if (t == DT_DATE || t == DT_VOID) return;
  throwArgument(function_, "The argument '" + param + "' of " + function_ + " must be a DATE.");
}

void ElementArgs::requireText(size_t arg, const std::string& param) const {
  if (args_[arg]->getCategory() == LITERAL) return;
  throwArgument(function_, "The argument '" + param + "' of " + function_ + " must be a string.");
}

ConstantPtr ElementArgs::mapDouble(const std::function<double(INDEX)>& f) const {
  // A vector of length 1 still gives a vector, because only allScalars_ decides the shape.
  if (allScalars_) {
    double v = f(0);
    return fnargs::doubleScalar(std::isnan(v) || isNullValue(v) ? DOUBLE_NULL : v);
  }
  VectorPtr out = fnargs::newVector(DT_DOUBLE, size_);
  double* dst = fnargs::dataOf<double>(out);
  for (INDEX i = 0; i < size_; ++i) {
    double v = f(i);
    dst[i] = std::isnan(v) ? DOUBLE_NULL : v;
  }
  return out;
}

}  // namespace vlm::finance
