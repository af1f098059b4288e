#include "engine/ops/unary_kernels.h"

#include "engine/ops/kernel_loops.h"
#include "engine/ops/raw_convert.h"
#include "engine/ops/raw_dispatch.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {

namespace unary_kernels_detail {

// Negation and absolute value cannot overflow: the one value whose negation does not
// fit, the type's minimum, is its null. Compiled as the binary kernels' loops are (see
// kernel_loops.h): at a higher optimisation level without floating-point trap
// semantics, twice (for AVX2 and the baseline), so that the choice of each element
// vectorises instead of branching on signs that come in any order.
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")
template <class T>
VLM_KERNEL_CLONES void negate(const T* src, T* out, INDEX n, bool absolute) {
  constexpr T null = kernel::nullValue<T>();
  if (absolute) {
    for (INDEX i = 0; i < n; ++i) out[i] = (src[i] == null || src[i] >= 0) ? src[i] : static_cast<T>(-src[i]);
  } else {
    for (INDEX i = 0; i < n; ++i) out[i] = src[i] == null ? null : static_cast<T>(-src[i]);
  }
}
#pragma GCC pop_options

void logicalNot(const char* src, char* out, INDEX n) {
  for (INDEX i = 0; i < n; ++i) out[i] = src[i] == CHAR_NULL ? CHAR_NULL : static_cast<char>(!src[i]);
}

}  // namespace unary_kernels_detail

const char* unaryOpName(UnaryOp op) noexcept {
  switch (op) {
    case UnaryOp::NEG: return "neg";
    case UnaryOp::ABS: return "abs";
    case UnaryOp::NOT: return "not";
  }
  return "?";
}

ElemType unaryResultType(UnaryOp op, const ElemType& type) {
  TypeClass c = typeClassOf(type.type);
  bool number = c == TypeClass::BOOL || c == TypeClass::INTEGRAL || c == TypeClass::FLOATING || c == TypeClass::DECIMAL;
  if (!number)
    throw IncompatibleTypeException(std::string("The operand of ") + unaryOpName(op) + " can't be of type " +
                                    elemTypeName(type));
  if (op == UnaryOp::NOT) return ElemType{DT_BOOL, 0};
  return c == TypeClass::BOOL ? ElemType{DT_INT, 0} : type;
}

void computeUnary(UnaryOp op, const ElemType& type, const void* src, void* out, INDEX n) {
  using namespace unary_kernels_detail;
  ElemType result = unaryResultType(op, type);
  if (n <= 0) return;
  if (!(result == type)) {  // BOOL operands of neg and abs, any operand of not
    convertRaw(type, src, result, out, n);
    src = out;
  }
  if (op == UnaryOp::NOT) {
    logicalNot(static_cast<const char*>(src), static_cast<char*>(out), n);
    return;
  }
  auto run = [&]<class T>(T*) { negate(static_cast<const T*>(src), static_cast<T*>(out), n, op == UnaryOp::ABS); };
  if (isDecimalType(result.type))
    withDecimalRaw(result.type, run);
  else
    withNumericRaw(result.type, run);
}

}  // namespace vlm::ops
