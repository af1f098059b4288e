/*
 * Runs a planned binary operator over raw arrays. computeBinary brings operands whose type differs
 * from the plan to the planned types, then hands the pointers to runKernel, which recovers the C++
 * element type from the plan and calls one of the run functions to pick a functor for the shared
 * loops. A scalar travels the whole way as a pointer to one element plus a flag, as for the left
 * operand and bs for the right. Nothing is kept between calls: the conversion buffers are local to
 * computeBinary.
 */
#include "engine/ops/binary_kernels.h"

#include <algorithm>
#include <vector>

#include "engine/ops/kernel_loops.h"
#include "engine/ops/raw_convert.h"
#include "engine/ops/raw_dispatch.h"

namespace vlm::ops {

namespace binary_kernels_detail {

using namespace kernel;

// Elements converted per chunk when an operand must change type first: small enough
// to stay in the first-level cache with the output.
constexpr INDEX kChunk = 2048;

// Floor division or remainder of a vector by one divisor through double quotients, where
// that divisor allows them (FloorByDivisor); false where it does not.
template <bool kRemainder, class T>
bool divideByOneDivisor(const T* a, bool as, const T* b, bool bs, T* out, INDEX n) {
  // Floating types and 16-byte integers take the other branch at compile time, so FloorByDivisor
  // is not instantiated for them and the caller falls back to its general loop.
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 8) {
    using By = FloorByDivisor<T, kRemainder>;
    // b[0] speaks for the whole run only when b is a scalar, so bs is tested before the divisor
    // is. A false return has written nothing to out.
    if (as || !bs || !By::byDouble(b[0])) return false;
    apply(a, false, b, true, out, n, By{b[0]});
    return true;
  } else {
    return false;
  }
}

// T is the one type that both operands and the result share. RATIO and POWER have a kernel for
// double alone, which is why planBinary gives them DOUBLE on both sides; with another T they reach
// the throw.
template <class T>
void runArithmetic(BinaryOp op, const T* a, bool as, const T* b, bool bs, T* out, INDEX n) {
  switch (op) {
    case BinaryOp::ADD: return apply(a, as, b, bs, out, n, Add<T>{});
    case BinaryOp::SUB: return apply(a, as, b, bs, out, n, Sub<T>{});
    case BinaryOp::MUL: return apply(a, as, b, bs, out, n, Mul<T>{});
    case BinaryOp::DIVIDE:
      // A true return means that out is already complete, so the general loop must not follow.
      if (divideByOneDivisor<false>(a, as, b, bs, out, n)) return;
      return apply(a, as, b, bs, out, n, FloorDivide<T>{});
    case BinaryOp::MOD:
      if (divideByOneDivisor<true>(a, as, b, bs, out, n)) return;
      return apply(a, as, b, bs, out, n, FloorMod<T>{});
    default: break;
  }
  // The test is made at compile time because Ratio and Power are not templates: other element
  // types must not instantiate the loops with them.
  if constexpr (std::is_same_v<T, double>) {
    if (op == BinaryOp::RATIO) return apply(a, as, b, bs, out, n, Ratio{});
    if (op == BinaryOp::POWER) return apply(a, as, b, bs, out, n, Power{});
  }
  throw RuntimeException(std::string("No arithmetic kernel for ") + binaryOpName(op));
}

// The raw values are scaled integers that already have the scales of the plan: one common scale
// for all operators but MUL, where each side keeps its own. The loops for ADD, SUB and MUL are the
// checked ones.
template <class T>
void runDecimal(const BinaryPlan& plan, const T* a, bool as, const T* b, bool bs, T* out, INDEX n) {
  switch (plan.op) {
    case BinaryOp::ADD: return applyChecked(a, as, b, bs, out, n, DecimalAdd<T>{false});
    case BinaryOp::SUB: return applyChecked(a, as, b, bs, out, n, DecimalAdd<T>{true});
    case BinaryOp::MUL:
      // The raw product has the sum of both scales: 1.25 (125 at scale 2) times 0.5 (5 at scale 1)
      // is 625 at scale 3. The functor gets this scale and the result's, which is smaller when the
      // plan had to cap it.
      return applyChecked(a, as, b, bs, out, n, DecimalMul<T>{plan.left.scale + plan.right.scale, plan.result.scale});
    // With one scale on both sides the scale cancels out: 7.50 by 2.00 is 750 by 200, whose floor
    // quotient 3 is already at the result's scale 0.
    case BinaryOp::DIVIDE: return apply(a, as, b, bs, out, n, DecimalFloorDivide<T>{});
    case BinaryOp::MOD:
      // Both operands carry one scale: the remainder of their raw values is the remainder.
      if (divideByOneDivisor<true>(a, as, b, bs, out, n)) return;
      return apply(a, as, b, bs, out, n, FloorMod<T>{});
    default: throw RuntimeException(std::string("No decimal kernel for ") + binaryOpName(plan.op));
  }
}

// A floating vector x compared with a scalar c above the null (see LessThanScalar).
template <class T>
void runCompareWithScalar(BinaryOp op, const T* x, const T* c, char* out, INDEX n) {
  switch (op) {
    case BinaryOp::EQ: return apply(x, false, c, true, out, n, EqualScalar<T>{});
    case BinaryOp::NE: return apply(x, false, c, true, out, n, NotEqualScalar<T>{});
    case BinaryOp::LT: return apply(x, false, c, true, out, n, LessThanScalar<T>{});
    case BinaryOp::LE: return apply(x, false, c, true, out, n, LessEqualScalar<T>{});
    case BinaryOp::GT: return apply(x, false, c, true, out, n, GreaterThanScalar<T>{});
    case BinaryOp::GE: return apply(x, false, c, true, out, n, GreaterEqualScalar<T>{});
    default: throw RuntimeException(std::string("No comparison kernel for ") + binaryOpName(op));
  }
}

// Both operands have the type T, while the output is one char per element whatever T is.
template <class T>
void runCompare(BinaryOp op, const T* a, bool as, const T* b, bool bs, char* out, INDEX n) {
  if constexpr (std::is_floating_point_v<T>) {
    // A column compared with a constant (where price > 90.0): the cheaper loop when the
    // constant is above the null. NaN fails the test, as it should.
    if (as != bs && (as ? a[0] : b[0]) > nullValue<T>()) {
      if (bs) return runCompareWithScalar(op, a, b, out, n);
      // With the constant on the left the operands trade places, so the operator must be mirrored:
      // 90.0 < price runs as price > 90.0.
      return runCompareWithScalar(swappedComparison(op), b, a, out, n);
    }
  }
  // Reached by non-floating types, by two vectors or two scalars, and by a floating constant that
  // is not above the null.
  switch (op) {
    case BinaryOp::EQ: return apply(a, as, b, bs, out, n, Equal<T>{});
    case BinaryOp::NE: return apply(a, as, b, bs, out, n, NotEqual<T>{});
    case BinaryOp::LT: return apply(a, as, b, bs, out, n, Less<T>{});
    case BinaryOp::LE: return apply(a, as, b, bs, out, n, LessEqual<T>{});
    case BinaryOp::GT: return apply(a, as, b, bs, out, n, Greater<T>{});
    case BinaryOp::GE: return apply(a, as, b, bs, out, n, GreaterEqual<T>{});
    default: throw RuntimeException(std::string("No comparison kernel for ") + binaryOpName(op));
  }
}

// Shifts do not come here, because their count may have another type than the value; runKernel
// sends them to runShift.
template <class T>
void runBitwise(BinaryOp op, const T* a, bool as, const T* b, bool bs, T* out, INDEX n) {
  switch (op) {
    case BinaryOp::BIT_AND: return apply(a, as, b, bs, out, n, BitAnd<T>{});
    case BinaryOp::BIT_OR: return apply(a, as, b, bs, out, n, BitOr<T>{});
    case BinaryOp::BIT_XOR: return apply(a, as, b, bs, out, n, BitXor<T>{});
    default: throw RuntimeException(std::string("No bit kernel for ") + binaryOpName(op));
  }
}

// The count keeps its own type C, so a LONG count can shift an INT value. Anything but SHIFT_LEFT
// shifts right, so the caller must pass one of the two shift operators.
template <class T, class C>
void runShift(BinaryOp op, const T* a, bool as, const C* b, bool bs, T* out, INDEX n) {
  if (op == BinaryOp::SHIFT_LEFT) return apply(a, as, b, bs, out, n, ShiftLeft<T, C>{});
  return apply(a, as, b, bs, out, n, ShiftRight<T, C>{});
}

// Assigns to existing strings, so out must hold n constructed objects. The views must not point
// into out, whose strings are rewritten while the views are read.
void runConcat(const std::string_view* a, bool as, const std::string_view* b, bool bs, std::string* out, INDEX n) {
  for (INDEX i = 0; i < n; ++i) {
    std::string_view x = a[as ? 0 : i], y = b[bs ? 0 : i];
    // Room for both parts at once, so that the append does not have to allocate again.
    out[i].reserve(x.size() + y.size());
    out[i].assign(x).append(y);
  }
}

// Casts the untyped pointers on the word of the plan alone: a and b must already be in the raw
// form of plan.left and plan.right. Except for shifts, the element type is taken from plan.left,
// so both sides must share one raw form.
void runKernel(const BinaryPlan& plan, const void* a, bool as, const void* b, bool bs, void* out, INDEX n) {
  // The pointer argument is a tag that lets the compiler deduce T; its value is not used.
  auto typed = [&]<class T>(T*) { return std::pair<const T*, const T*>(static_cast<const T*>(a), static_cast<const T*>(b)); };
  switch (plan.kernel) {
    case KernelKind::ARITHMETIC:
      withNumericRaw(plan.left.type, [&]<class T>(T* tag) {
        auto [x, y] = typed(tag);
        // The result is written as T too, so plan.result must have the raw form of the operands.
        // For the difference of two temporal values the plan ensures this by choosing INT or LONG
        // from their raw kind.
        runArithmetic(plan.op, x, as, y, bs, static_cast<T*>(out), n);
      });
      return;
    case KernelKind::DECIMAL:
      withDecimalRaw(plan.left.type, [&]<class T>(T* tag) {
        auto [x, y] = typed(tag);
        runDecimal(plan, x, as, y, bs, static_cast<T*>(out), n);
      });
      return;
    case KernelKind::COMPARE: {
      char* o = static_cast<char*>(out);
      switch (rawKindOf(plan.left.type)) {
        case RawKind::STR:
          return runCompare(plan.op, static_cast<const std::string_view*>(a), as, static_cast<const std::string_view*>(b), bs, o, n);
        case RawKind::I128:
          // One raw kind covers signed and unsigned 16-byte values. DECIMAL128 must compare as
          // signed; the others compare as unsigned, where a set top bit means a large value and
          // not a negative one.
          if (plan.left.type == DT_DECIMAL128)
            return runCompare(plan.op, static_cast<const int128*>(a), as, static_cast<const int128*>(b), bs, o, n);
          return runCompare(plan.op, static_cast<const uint128*>(a), as, static_cast<const uint128*>(b), bs, o, n);
        default:
          return withNumericRaw(plan.left.type, [&]<class T>(T* tag) {
            auto [x, y] = typed(tag);
            runCompare(plan.op, x, as, y, bs, o, n);
          });
      }
    }
    case KernelKind::LOGICAL: {
      // The plan has turned both sides into BOOL, one char each, and gives this kernel to AND and
      // OR only, so whatever is not AND runs as OR.
      auto [x, y] = typed(static_cast<char*>(nullptr));
      char* o = static_cast<char*>(out);
      if (plan.op == BinaryOp::AND) return apply(x, as, y, bs, o, n, LogicalAnd{});
      return apply(x, as, y, bs, o, n, LogicalOr{});
    }
    case KernelKind::BITWISE:
      if (plan.op == BinaryOp::SHIFT_LEFT || plan.op == BinaryOp::SHIFT_RIGHT) {
        // Two nested dispatches, one for the type of the value and one for the type of the count,
        // give each pair its own loop.
        withIntegerRaw(plan.left.type, [&]<class T>(T*) {
          withIntegerRaw(plan.right.type, [&]<class C>(C*) {
            runShift(plan.op, static_cast<const T*>(a), as, static_cast<const C*>(b), bs, static_cast<T*>(out), n);
          });
        });
        return;
      }
      withIntegerRaw(plan.left.type, [&]<class T>(T* tag) {
        auto [x, y] = typed(tag);
        runBitwise(plan.op, x, as, y, bs, static_cast<T*>(out), n);
      });
      return;
    case KernelKind::CONCAT:
      return runConcat(static_cast<const std::string_view*>(a), as, static_cast<const std::string_view*>(b), bs,
                       static_cast<std::string*>(out), n);
  }
}

// Integral or decimal values to DECIMAL128 at `scale` (not below their own), where a
// value too large in magnitude saturates: decimal comparisons must never fail.
void saturateToDecimal128(const ElemType& from, const void* src, int scale, int128* dst, INDEX n) {
  int fromScale = isDecimalType(from.type) ? from.scale : 0;
  // The exponent must not be negative; planComparison ensures this by taking the larger of the two
  // scales.
  int128 factor = decimal::pow10(scale - fromScale);
  auto run = [&]<class S>(S*) {
    const S* s = static_cast<const S*>(src);
    for (INDEX i = 0; i < n; ++i) {
      // The null is tested first, because once widened to 128 bits the source's null would be
      // scaled like an ordinary number.
      if (s[i] == nullValueOf<S>()) {
        dst[i] = nullValueOf<int128>();
      } else if (__builtin_mul_overflow(static_cast<int128>(s[i]), factor, &dst[i]) || dst[i] == nullValueOf<int128>()) {
        // The sign survives, and the negative end stops one above the null. At scale 38 the
        // integer 5 would need 5 x 10^38, beyond the 128-bit limit of about 1.7 x 10^38, and
        // becomes the maximum. Zero cannot get here, since its product fits.
        dst[i] = s[i] > 0 ? std::numeric_limits<int128>::max() : nullValueOf<int128>() + 1;
      }
    }
  };
  if (isDecimalType(from.type))
    withDecimalRaw(from.type, run);
  else
    withIntegerRaw(from.type, run);
}

// The index is widened before the multiplication: 300 million elements of 8 bytes lie 2.4 billion
// bytes in, more than a 32-bit int holds.
const void* offsetBy(const void* p, INDEX index, int width) {
  return static_cast<const char*>(p) + static_cast<size_t>(index) * width;
}

}  // namespace binary_kernels_detail

bool needsConversion(const ElemType& from, const ElemType& to) {
  if (from == to) return false;
  RawKind kf = rawKindOf(from.type), kt = rawKindOf(to.type);
  if (kf == RawKind::STR && kt == RawKind::STR) return false;
  // Equal raw kinds suffice only if one side is a plain integral type and neither is decimal or
  // BOOL. A DATE can be read as INT unchanged, but two different temporal types count in different
  // units and two decimals may differ in scale, so these are converted.
  bool plainCount = (isIntegralType(from.type) || isIntegralType(to.type)) && !isDecimalType(from.type) &&
                    !isDecimalType(to.type) && from.type != DT_BOOL && to.type != DT_BOOL;
  return !(plainCount && kf == kt);
}

void convertForPlan(const BinaryPlan& plan, const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n) {
  // The saturating path writes 16-byte values, so it relies on `to` being DECIMAL128, the type
  // that planComparison sets together with this flag.
  if (plan.saturate)
    binary_kernels_detail::saturateToDecimal128(from, src, to.scale, static_cast<int128*>(dst), n);
  else
    convertRaw(from, src, to, dst, n);
}

int resultWidth(const BinaryPlan& plan) noexcept {
  if (plan.kernel == KernelKind::CONCAT) return static_cast<int>(sizeof(std::string));
  return rawWidthOf(plan.result.type);
}

void computeBinary(const BinaryPlan& plan, const RawOperand& left, const RawOperand& right, void* out, INDEX n) {
  using namespace binary_kernels_detail;
  // Leaves before a scalar is read or converted, so with no elements the operands' data is not
  // touched.
  if (n <= 0) return;
  bool convertLeft = needsConversion(left.type, plan.left);
  bool convertRight = needsConversion(right.type, plan.right);
  // A scalar is converted once.
  alignas(16) unsigned char leftScalar[16], rightScalar[16];
  // Once a scalar is converted, its pointer moves to the local copy and its flag is cleared, so
  // from there on a set flag means a vector that needs conversion.
  const void* leftData = left.data;
  const void* rightData = right.data;
  if (convertLeft && left.scalar) {
    convertForPlan(plan, left.type, left.data, plan.left, leftScalar, 1);
    leftData = leftScalar;
    convertLeft = false;
  }
  if (convertRight && right.scalar) {
    convertForPlan(plan, right.type, right.data, plan.right, rightScalar, 1);
    rightData = rightScalar;
    convertRight = false;
  }
  if (!convertLeft && !convertRight) {
    runKernel(plan, leftData, left.scalar, rightData, right.scalar, out, n);
    return;
  }
  // Elements of int128 give each slot 16 bytes and the matching alignment, enough for the
  // fixed-width types that operands are converted to. A side that needs no conversion gets an
  // empty buffer.
  std::vector<int128> leftBuffer(convertLeft ? kChunk : 0), rightBuffer(convertRight ? kChunk : 0);
  // Widths of the source types, since the steps below are taken in the caller's arrays, before
  // conversion.
  const int leftWidth = rawWidthOf(left.type.type), rightWidth = rawWidthOf(right.type.type);
  const int outWidth = resultWidth(plan);
  // A long long counter can step past n without overflowing when n is close to the largest 32-bit
  // index. For n = 5000 the chunks are 2048, 2048 and 904 elements.
  for (long long start = 0; start < n; start += kChunk) {
    INDEX len = static_cast<INDEX>(std::min<long long>(kChunk, n - start));
    const void* a = left.scalar ? leftData : offsetBy(leftData, start, leftWidth);
    const void* b = right.scalar ? rightData : offsetBy(rightData, start, rightWidth);
    if (convertLeft) {
      convertForPlan(plan, left.type, a, plan.left, leftBuffer.data(), len);
      a = leftBuffer.data();
    }
    if (convertRight) {
      convertForPlan(plan, right.type, b, plan.right, rightBuffer.data(), len);
      b = rightBuffer.data();
    }
    // The output advances by its own element width: a comparison of 16-byte decimals writes one
    // byte per element. A side that was not converted is read straight from the caller's array.
    runKernel(plan, a, left.scalar, b, right.scalar, static_cast<char*>(out) + static_cast<size_t>(start) * outWidth, len);
  }
}

}  // namespace vlm::ops
