// Builtin math functions: element-wise over scalars, vectors and matrices.
#include "engine/functions/support/function_args.h"
#include "engine/functions/math/element_functions.h"
#include "engine/functions/math/math_kernels.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/values/scalar_factory.h"

namespace vlm::math_functions {

using namespace fnargs;
using kernels::MathOp;

// X mapped through `op` into DOUBLE, in the shape of X.
ConstantPtr applyUnaryMath(const char* name, MathOp op, const ConstantPtr& x) {
  // The type decides which storage the data is read in; the result is DOUBLE whatever it is.
  int type = numericInput(name, x);
  // The generic lambda is compiled once per storage type. Only the type of tag matters, not its
  // value: it names T, so the kernel reads elements in their own type and can recognise that
  // type's null before converting to double.
  return withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    TypedArray<T> in(x);
    return transformColumns<double>(x, in, DT_DOUBLE, [op](const T* src, INDEX n, double* dst) {
      kernels::applyMath(op, src, n, dst);
    });
  });
}

// Declared without a body, so an op that has no specialization below fails to link. The op is a
// template argument because a registered function receives only the heap and the arguments; each
// op therefore needs its own function pointer.
template <MathOp Op>
ConstantPtr unaryMath(Heap*, std::vector<ConstantPtr>& args);

// NAME is the text passed on for argument checks, OP the kernel to run. A function added here must
// also go into registrars to be callable, and into mathOps in element_functions.cpp to be a chain
// step.
#define VLM_UNARY_MATH(NAME, OP)                                                \
  template <>                                                                  \
  ConstantPtr unaryMath<MathOp::OP>(Heap*, std::vector<ConstantPtr>& args) {   \
    return applyUnaryMath(NAME, MathOp::OP, args[0]);                          \
  }
// These specializations have to stand before registrars, which takes their addresses.
VLM_UNARY_MATH("sqrt", SQRT)
VLM_UNARY_MATH("cbrt", CBRT)
VLM_UNARY_MATH("exp", EXP)
VLM_UNARY_MATH("exp2", EXP2)
VLM_UNARY_MATH("expm1", EXPM1)
VLM_UNARY_MATH("log", LOG)
VLM_UNARY_MATH("log2", LOG2)
VLM_UNARY_MATH("log10", LOG10)
VLM_UNARY_MATH("log1p", LOG1P)
VLM_UNARY_MATH("sin", SIN)
VLM_UNARY_MATH("cos", COS)
VLM_UNARY_MATH("tan", TAN)
VLM_UNARY_MATH("asin", ASIN)
VLM_UNARY_MATH("acos", ACOS)
VLM_UNARY_MATH("atan", ATAN)
VLM_UNARY_MATH("sinh", SINH)
VLM_UNARY_MATH("cosh", COSH)
VLM_UNARY_MATH("tanh", TANH)
VLM_UNARY_MATH("asinh", ASINH)
VLM_UNARY_MATH("acosh", ACOSH)
VLM_UNARY_MATH("atanh", ATANH)
VLM_UNARY_MATH("deg2rad", DEG2RAD)
VLM_UNARY_MATH("rad2deg", RAD2DEG)
VLM_UNARY_MATH("square", SQUARE)
VLM_UNARY_MATH("reciprocal", RECIPROCAL)
#undef VLM_UNARY_MATH

// floor and ceil keep integral values as they are and round floating ones.
ConstantPtr roundWhole(const char* name, MathOp op, const ConstantPtr& x) {
  // Whole-number types return before any conversion to double, so large 64-bit integers lose no
  // digits. A FLOAT input does change type: floor of FLOAT 2.5 is DOUBLE 2.
  int type = numericInput(name, x);
  if (type != DT_FLOAT && type != DT_DOUBLE) return x->getValue();
  return applyUnaryMath(name, op, x);
}

ConstantPtr floorFn(Heap*, std::vector<ConstantPtr>& args) { return roundWhole("floor", MathOp::FLOOR, args[0]); }
ConstantPtr ceilFn(Heap*, std::vector<ConstantPtr>& args) { return roundWhole("ceil", MathOp::CEIL, args[0]); }

// abs is the operator layer's absolute value (same type, null kept).
ConstantPtr absFn(Heap*, std::vector<ConstantPtr>& args) { return OperatorImp::abs(args[0], ConstantPtr()); }

// The result is INT for every input type, with null as INT's own null: -2.5 gives -1, 0 gives 0
// and 7 gives 1.
ConstantPtr signumFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  int type = numericInput("signum", x);
  return withStorage(type, "signum", [&](auto tag) {
    using T = decltype(tag);
    TypedArray<T> in(x);
    return transformColumns<int>(x, in, DT_INT, [](const T* src, INDEX n, int* dst) { kernels::signsOf(src, n, dst); });
  });
}

// A null is turned into the double null value first, because roundToDigits knows nulls only by
// value. Sharing that kernel with the vector path of roundFn keeps scalar and vector results the
// same. digits isn't checked here, so callers must keep it within roundFn's range.
ConstantPtr roundedScalar(const Constant& x, int digits) {
  // One number, rounded without a vector of one element around it.
  const double value = x.isNull() ? nullValueOf<double>() : x.getDouble();
  double rounded;
  kernels::roundToDigits(&value, 1, digits, &rounded);
  return createScalarFromStorage<double>(DT_DOUBLE, 0, rounded);
}

ConstantPtr roundFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  int type = numericInput("round", x);
  ConstantPtr digitsArg = optionalArg(args, 1);
  // An omitted digits means 0, rounding to a whole number.
  long long digits = digitsArg ? integerParam("round", "digits", digitsArg) : 0;
  // The kernel computes 10 to the power |digits|, and 1e308 is the largest power of ten a double
  // holds; 309 would give infinity. The test comes before digits is narrowed to int, so a huge
  // value can't wrap into the range.
  if (digits < -308 || digits > 308) throwArgument("round", "The number of digits of round must be between -308 and 308.");
  // Integral values have no decimals to drop, so they keep their type. Negative digits do change
  // them and take the DOUBLE path: round(1234, -2) gives 1200. Standing after the range check,
  // this still rejects digits such as 400 for integral input.
  if (type != DT_FLOAT && type != DT_DOUBLE && digits >= 0) return x->getValue();
  if (x->isScalar()) return roundedScalar(*x, static_cast<int>(digits));
  // The rounding kernel exists only for double, so every other type is converted here rather than
  // dispatched through withStorage.
  TypedArray<double> in(x);
  return transformColumns<double>(x, in, DT_DOUBLE, [digits](const double* src, INDEX n, double* dst) {
    kernels::roundToDigits(src, n, static_cast<int>(digits), dst);
  });
}

// Each row holds the script name, the function, the least and greatest number of arguments and the
// parameter names. Only round accepts a second argument, which is why roundFn reads it with
// optionalArg.
const FunctionRegistrar registrars[] = {
    {"abs", absFn, 1, 1, {"X"}},
    {"acos", unaryMath<MathOp::ACOS>, 1, 1, {"X"}},
    {"acosh", unaryMath<MathOp::ACOSH>, 1, 1, {"X"}},
    {"asin", unaryMath<MathOp::ASIN>, 1, 1, {"X"}},
    {"asinh", unaryMath<MathOp::ASINH>, 1, 1, {"X"}},
    {"atan", unaryMath<MathOp::ATAN>, 1, 1, {"X"}},
    {"atanh", unaryMath<MathOp::ATANH>, 1, 1, {"X"}},
    {"cbrt", unaryMath<MathOp::CBRT>, 1, 1, {"X"}},
    {"ceil", ceilFn, 1, 1, {"X"}},
    {"cos", unaryMath<MathOp::COS>, 1, 1, {"X"}},
    {"cosh", unaryMath<MathOp::COSH>, 1, 1, {"X"}},
    {"deg2rad", unaryMath<MathOp::DEG2RAD>, 1, 1, {"X"}},
    {"exp", unaryMath<MathOp::EXP>, 1, 1, {"X"}},
    {"exp2", unaryMath<MathOp::EXP2>, 1, 1, {"X"}},
    {"expm1", unaryMath<MathOp::EXPM1>, 1, 1, {"X"}},
    {"floor", floorFn, 1, 1, {"X"}},
    {"log", unaryMath<MathOp::LOG>, 1, 1, {"X"}},
    {"log10", unaryMath<MathOp::LOG10>, 1, 1, {"X"}},
    {"log1p", unaryMath<MathOp::LOG1P>, 1, 1, {"X"}},
    {"log2", unaryMath<MathOp::LOG2>, 1, 1, {"X"}},
    {"rad2deg", unaryMath<MathOp::RAD2DEG>, 1, 1, {"X"}},
    {"reciprocal", unaryMath<MathOp::RECIPROCAL>, 1, 1, {"X"}},
    {"round", roundFn, 1, 2, {"X", "digits"}},
    {"signum", signumFn, 1, 1, {"X"}},
    {"sin", unaryMath<MathOp::SIN>, 1, 1, {"X"}},
    {"sinh", unaryMath<MathOp::SINH>, 1, 1, {"X"}},
    {"sqrt", unaryMath<MathOp::SQRT>, 1, 1, {"X"}},
    {"square", unaryMath<MathOp::SQUARE>, 1, 1, {"X"}},
    {"tan", unaryMath<MathOp::TAN>, 1, 1, {"X"}},
    {"tanh", unaryMath<MathOp::TANH>, 1, 1, {"X"}},
};

}  // namespace vlm::math_functions
