// Type rules of the binary operators: for two operand element types, the types the
// operands are converted to before the kernel runs, the result type and the kernel.
//
// Promotion: BOOL < CHAR < SHORT < INT < LONG < FLOAT < DOUBLE.
// - Arithmetic on integral values computes in at least INT (CHAR + CHAR is an INT), so
//   small types do not overflow silently; integral overflow wraps like C and numpy.
// - FLOAT meets INT or LONG in DOUBLE (a FLOAT cannot hold every INT).
// - `ratio` and `power` always give DOUBLE. `divide` and `mod` follow floor semantics
//   (Python's // and %); a zero divisor gives null.
// - Decimals meet integral values as decimals of scale 0 (BOOL, CHAR, SHORT, INT as
//   DECIMAL32, LONG as DECIMAL64) and take the wider decimal type: add and sub at the
//   larger scale, mul at the sum of the scales capped at the type's maximum (digits
//   beyond it are truncated), divide gives the floor quotient at scale 0, mod the
//   floor remainder at the larger scale. A decimal result that does not fit its type
//   is an error. Decimals meet FLOAT and DOUBLE in DOUBLE.
// - Temporal values: temporal +/- integral keeps the temporal type (DATE + 1 is the
//   next day, TIMESTAMP + 1 one millisecond later); the difference of two temporal
//   values of one family is an INT (32-bit types) or LONG (64-bit types) count of the
//   finer unit; every other arithmetic on temporal values is refused.
// - Text: + concatenates STRING, SYMBOL and BLOB values into a STRING.
// - Comparisons give BOOL and never null: a null compares as the smallest value of its
//   type, so null == null is true and null < 1 is true; a floating NaN counts as null. Temporal values compare with
//   temporal values of the same family (in the finer unit) and with integral values
//   (by their raw count); text compares with text byte by byte; UUID, IPADDR and
//   INT128 compare with their own type.
// - `and`, `or` read any numeric or decimal value as a boolean (non-zero is true).
// - Bit operators take BOOL and integral operands and give the wider type. Shifts
//   give the left operand's type, at least INT; a negative count gives null, a count
//   of the type's width or more shifts every bit out (>> keeps the sign).
// Null in gives null out for every operator but the comparisons. Operands whose types
// cannot meet raise IncompatibleTypeException naming the operator and both types.
#pragma once

#include "engine/ops/elem_type.h"

namespace vlm::ops {

enum class BinaryOp : int {
  ADD, SUB, MUL, RATIO, DIVIDE, MOD, POWER,
  BIT_AND, BIT_OR, BIT_XOR, SHIFT_LEFT, SHIFT_RIGHT,
  AND, OR,
  EQ, NE, LT, LE, GT, GE,
};

enum class KernelKind : int {
  ARITHMETIC,  // numeric and temporal arithmetic on one raw type
  DECIMAL,     // decimal arithmetic with overflow checks
  COMPARE,     // comparisons, result BOOL
  LOGICAL,     // and, or on BOOL
  BITWISE,     // bit operators on one integral raw type
  CONCAT,      // text concatenation, result STRING
};

struct BinaryPlan {
  BinaryOp op = BinaryOp::ADD;
  KernelKind kernel = KernelKind::ARITHMETIC;
  ElemType left;    // the left operand is converted to this type first
  ElemType right;   // the right operand is converted to this type first
  ElemType result;
  // Decimal comparison: operands are rescaled to DECIMAL128 at the larger scale, and a
  // value too large for that scale saturates instead of raising (it is then larger in
  // magnitude than anything of the other side).
  bool saturate = false;
};

// The operator's name in messages ("add", "ratio", "lt" ...).
const char* binaryOpName(BinaryOp op) noexcept;
bool isComparison(BinaryOp op) noexcept;
// The operator with its operands swapped (lt for gt ...); the operator itself when
// symmetric or not a comparison.
BinaryOp swappedComparison(BinaryOp op) noexcept;

// The plan for operands of element types `left` and `right` (neither VOID); throws
// IncompatibleTypeException when they cannot meet under `op`.
BinaryPlan planBinary(BinaryOp op, const ElemType& left, const ElemType& right);

[[noreturn]] void throwIncompatible(BinaryOp op, const ElemType& left, const ElemType& right);

}  // namespace vlm::ops
