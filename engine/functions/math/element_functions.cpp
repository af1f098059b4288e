/*
 * Turns a function name and an input element type into a step that an arithmetic chain can run: a
 * plain function pointer, an integer passed to it and the result type. elementFunction picks
 * either absOf or the mathOf instance for the input's storage, and both share one untyped
 * signature, so a caller needs neither the template type nor MathOp.
 */
#include "engine/functions/math/element_functions.h"

#include <unordered_map>

#include "engine/functions/math/math_kernels.h"
#include "engine/functions/support/function_args.h"
#include "engine/ops/unary_kernels.h"

namespace vlm::math_functions {

namespace {

using kernels::MathOp;

// T must match how src is stored, since the pointer is cast unchecked; elementFunction picks the
// instance by storageOf. out has to hold n doubles for every T.
template <class T>
void mathOf(int code, const void* src, void* out, INDEX n) {
  kernels::applyMath(static_cast<MathOp>(code), static_cast<const T*>(src), n, static_cast<double*>(out));
}

// The integer is the element type here, not a MathOp: elementFunction stores input.type for abs.
// Scale 0 fits because scaled inputs are turned away there.
void absOf(int type, const void* src, void* out, INDEX n) {
  ops::computeUnary(ops::UnaryOp::ABS, ops::ElemType{type, 0}, src, out, n);
}

// The functions whose value is applyMath of their one argument (floor and ceil keep
// integral values as they are: not here).
const std::unordered_map<std::string, MathOp>& mathOps() {
  // Built once, on the first call, and only read afterwards.
  static const std::unordered_map<std::string, MathOp> ops{
      {"sqrt", MathOp::SQRT},   {"cbrt", MathOp::CBRT},       {"exp", MathOp::EXP},         {"exp2", MathOp::EXP2},
      {"expm1", MathOp::EXPM1}, {"log", MathOp::LOG},         {"log2", MathOp::LOG2},       {"log10", MathOp::LOG10},
      {"log1p", MathOp::LOG1P}, {"sin", MathOp::SIN},         {"cos", MathOp::COS},         {"tan", MathOp::TAN},
      {"asin", MathOp::ASIN},   {"acos", MathOp::ACOS},       {"atan", MathOp::ATAN},       {"sinh", MathOp::SINH},
      {"cosh", MathOp::COSH},   {"tanh", MathOp::TANH},       {"asinh", MathOp::ASINH},     {"acosh", MathOp::ACOSH},
      {"atanh", MathOp::ATANH}, {"deg2rad", MathOp::DEG2RAD}, {"rad2deg", MathOp::RAD2DEG}, {"square", MathOp::SQUARE},
      {"reciprocal", MathOp::RECIPROCAL}};
  return ops;
}

}  // namespace

// Looks at the name alone, so elementFunction can still refuse the same name for a given input
// type.
bool isElementFunction(const std::string& name) { return name == "abs" || mathOps().count(name) > 0; }

bool elementFunction(const std::string& name, const ops::ElemType& input, ops::ElementFunction& out) {
  using fnargs::Storage;
  // mathOf reads the stored numbers as they are and applies no scale, so a scaled input can't take
  // this path.
  if (input.scale != 0 || !fnargs::isNumericType(input.type) || fnargs::storageOf(input.type) == Storage::NONE)
    return false;
  if (name == "abs") {
    out = ops::ElementFunction{input, ops::unaryResultType(ops::UnaryOp::ABS, input), absOf, input.type};
    return true;
  }
  auto op = mathOps().find(name);
  if (op == mathOps().end()) return false;
  // From here out is written field by field, and the default case can still return false, so out
  // counts only when the result is true.
  out.input = input;
  out.result = ops::ElemType{DT_DOUBLE, 0};
  out.code = static_cast<int>(op->second);
  switch (fnargs::storageOf(input.type)) {
    case Storage::CHAR: out.compute = mathOf<char>; break;
    case Storage::SHORT: out.compute = mathOf<short>; break;
    case Storage::INT: out.compute = mathOf<int>; break;
    case Storage::LONG: out.compute = mathOf<long long>; break;
    case Storage::FLOAT: out.compute = mathOf<float>; break;
    case Storage::DOUBLE: out.compute = mathOf<double>; break;
    default: return false;
  }
  return true;
}

}  // namespace vlm::math_functions
