/*
 * Turns an operator and two element types into a plan: what each operand is converted to, what the
 * result is and which kernel runs. planBinary classifies both types, sends comparisons to
 * planComparison and settles the rest in one switch, leaving decimal and temporal arithmetic to
 * helpers of their own. Only types are looked at, not values, so a plan holds for any number of
 * elements. Pairs without a rule end in throwIncompatible, which does not return.
 */
#include "engine/ops/binary_plan.h"

#include <algorithm>

#include "engine_support/exceptions.h"

namespace vlm::ops {

namespace binary_plan_detail {

using Kind = TypeClass;

// BOOL counts as a number, so adding two BOOL values is planned as INT arithmetic. Decimals do not
// count and are tested for separately by the callers.
bool isNumber(Kind k) { return k == Kind::BOOL || k == Kind::INTEGRAL || k == Kind::FLOATING; }
bool isWhole(Kind k) { return k == Kind::BOOL || k == Kind::INTEGRAL; }

ElemType plain(int type) { return ElemType{type, 0}; }

// The saturate flag keeps its default of false; planComparison sets it afterwards where it is
// needed.
BinaryPlan make(BinaryOp op, KernelKind kernel, ElemType left, ElemType right, ElemType result) {
  BinaryPlan p;
  p.op = op;
  p.kernel = kernel;
  p.left = left;
  p.right = right;
  p.result = result;
  return p;
}

// The type two numbers are computed in: the wider one, at least INT for arithmetic,
// DOUBLE when FLOAT meets INT or LONG.
int numericComputeType(int a, int b, bool arithmetic) {
  int wider = widerNumeric(a, b);
  // FLOAT with CHAR or SHORT stays FLOAT, because its 24-bit significand holds those values
  // exactly, which is not so for INT and LONG.
  if (wider == DT_FLOAT) {
    int other = a == DT_FLOAT ? b : a;
    if (other == DT_INT || other == DT_LONG) return DT_DOUBLE;
  }
  // Comparisons pass false and skip this step, since they cannot overflow: CHAR with SHORT
  // compares as SHORT but adds as INT.
  if (arithmetic && numericRank(wider) < numericRank(DT_INT)) return DT_INT;
  return wider;
}

// Decimal arithmetic: operands of decimal, BOOL or integral types.
BinaryPlan planDecimal(BinaryOp op, const ElemType& l, const ElemType& r) {
  int dl = decimalTypeFor(l.type), dr = decimalTypeFor(r.type);
  // An integral operand enters at scale 0 whatever its scale field says.
  int sl = isDecimalType(l.type) ? l.scale : 0, sr = isDecimalType(r.type) ? r.scale : 0;
  int dt = widerDecimal(dl, dr);
  int common = std::max(sl, sr);
  switch (op) {
    case BinaryOp::ADD:
    case BinaryOp::SUB:
    case BinaryOp::MOD:
      // Addition, subtraction and remainder of raw values are right only at one scale. DECIMAL32
      // at scale 2 with a LONG becomes DECIMAL64 at scale 2 on both sides and in the result.
      return make(op, KernelKind::DECIMAL, {dt, common}, {dt, common}, {dt, common});
    case BinaryOp::MUL:
      // Each side keeps its own scale, as multiplying needs no alignment: scales 2 and 3 give a
      // product at scale 5, unless the type's maximum is lower.
      return make(op, KernelKind::DECIMAL, {dt, sl}, {dt, sr}, {dt, std::min(sl + sr, maxDecimalScale(dt))});
    case BinaryOp::DIVIDE:
      return make(op, KernelKind::DECIMAL, {dt, common}, {dt, common}, {dt, 0});
    default:
      throwIncompatible(op, l, r);
  }
}

// The rules are tried from top to bottom and the first match decides. Both sides get the same type
// except for text, where STRING and SYMBOL may stay as they are because all text shares one raw
// form.
BinaryPlan planComparison(BinaryOp op, const ElemType& l, const ElemType& r) {
  Kind kl = typeClassOf(l.type), kr = typeClassOf(r.type);
  const ElemType boolean = plain(DT_BOOL);
  if (isNumber(kl) && isNumber(kr)) {
    int c = numericComputeType(l.type, r.type, false);
    return make(op, KernelKind::COMPARE, plain(c), plain(c), boolean);
  }
  if ((kl == Kind::DECIMAL && (isWhole(kr) || kr == Kind::DECIMAL)) || (kr == Kind::DECIMAL && isWhole(kl))) {
    // Even two DECIMAL32 operands meet in DECIMAL128, which leaves room for scaling up: scales 2
    // and 4 are compared at scale 4.
    ElemType common{DT_DECIMAL128, std::max(kl == Kind::DECIMAL ? l.scale : 0, kr == Kind::DECIMAL ? r.scale : 0)};
    BinaryPlan p = make(op, KernelKind::COMPARE, common, common, boolean);
    p.saturate = true;
    return p;
  }
  if ((kl == Kind::DECIMAL && kr == Kind::FLOATING) || (kl == Kind::FLOATING && kr == Kind::DECIMAL))
    return make(op, KernelKind::COMPARE, plain(DT_DOUBLE), plain(DT_DOUBLE), boolean);
  if (kl == Kind::TEMPORAL && kr == Kind::TEMPORAL) {
    if (l.type == r.type) return make(op, KernelKind::COMPARE, l, r, boolean);
    TemporalFamily fl = temporalFamily(l.type), fr = temporalFamily(r.type);
    if (fl == fr) {
      // Going to the finer unit keeps the values exact; the coarser one could make different
      // moments look equal.
      ElemType finer = plain(finerTemporal(l.type, r.type));
      return make(op, KernelKind::COMPARE, finer, finer, boolean);
    }
    // A month meets a point in time at its first day.
    if ((fl == TemporalFamily::MONTH && fr == TemporalFamily::POINT) || (fr == TemporalFamily::MONTH && fl == TemporalFamily::POINT)) {
      // The point type is the target because the opposite conversion would drop the day and make
      // all days of a month equal.
      ElemType point = fl == TemporalFamily::POINT ? l : r;
      return make(op, KernelKind::COMPARE, point, point, boolean);
    }
    throwIncompatible(op, l, r);
  }
  // LONG holds the raw counts of both the 32-bit and the 64-bit temporal types.
  if ((kl == Kind::TEMPORAL && isWhole(kr)) || (kr == Kind::TEMPORAL && isWhole(kl)))
    return make(op, KernelKind::COMPARE, plain(DT_LONG), plain(DT_LONG), boolean);
  if (kl == Kind::LITERAL && kr == Kind::LITERAL) return make(op, KernelKind::COMPARE, l, r, boolean);
  if (kl == Kind::BINARY16 && l.type == r.type) return make(op, KernelKind::COMPARE, l, r, boolean);
  throwIncompatible(op, l, r);
}

BinaryPlan planTemporalArithmetic(BinaryOp op, const ElemType& l, const ElemType& r) {
  Kind kl = typeClassOf(l.type), kr = typeClassOf(r.type);
  // The integral operand takes the temporal type too, so that the kernel adds two values of one
  // raw type. Addition works in either order, but subtraction has a rule only for the temporal
  // value on the left.
  if (op == BinaryOp::ADD && kl == Kind::TEMPORAL && isWhole(kr)) return make(op, KernelKind::ARITHMETIC, l, l, l);
  if (op == BinaryOp::ADD && kr == Kind::TEMPORAL && isWhole(kl)) return make(op, KernelKind::ARITHMETIC, r, r, r);
  if (op == BinaryOp::SUB && kl == Kind::TEMPORAL && isWhole(kr)) return make(op, KernelKind::ARITHMETIC, l, l, l);
  if (op == BinaryOp::SUB && kl == Kind::TEMPORAL && kr == Kind::TEMPORAL) {
    int common = l.type;
    if (l.type != r.type) {
      TemporalFamily fl = temporalFamily(l.type), fr = temporalFamily(r.type);
      // Within the MONTH family a difference is planned only between identical types.
      if (fl != fr || fl == TemporalFamily::MONTH) throwIncompatible(op, l, r);
      common = finerTemporal(l.type, r.type);
    }
    // The arithmetic kernel writes its result in the raw type of its operands, so the count must
    // be as wide as they are.
    int count = rawKindOf(common) == RawKind::I64 ? DT_LONG : DT_INT;
    return make(op, KernelKind::ARITHMETIC, plain(common), plain(common), plain(count));
  }
  throwIncompatible(op, l, r);
}

}  // namespace binary_plan_detail

const char* binaryOpName(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::ADD: return "add";
    case BinaryOp::SUB: return "sub";
    case BinaryOp::MUL: return "mul";
    case BinaryOp::RATIO: return "ratio";
    case BinaryOp::DIVIDE: return "div";
    case BinaryOp::MOD: return "mod";
    case BinaryOp::POWER: return "pow";
    case BinaryOp::BIT_AND: return "bitAnd";
    case BinaryOp::BIT_OR: return "bitOr";
    case BinaryOp::BIT_XOR: return "bitXor";
    case BinaryOp::SHIFT_LEFT: return "shl";
    case BinaryOp::SHIFT_RIGHT: return "shr";
    case BinaryOp::AND: return "and";
    case BinaryOp::OR: return "or";
    case BinaryOp::EQ: return "eq";
    case BinaryOp::NE: return "ne";
    case BinaryOp::LT: return "lt";
    case BinaryOp::LE: return "le";
    case BinaryOp::GT: return "gt";
    case BinaryOp::GE: return "ge";
  }
  // Reached only by a value that is not one of the enumerators.
  return "?";
}

// Relies on the six comparisons standing last in BinaryOp: an operator added after them would be
// taken for a comparison.
bool isComparison(BinaryOp op) noexcept { return op >= BinaryOp::EQ; }

BinaryOp swappedComparison(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::LT: return BinaryOp::GT;
    case BinaryOp::LE: return BinaryOp::GE;
    case BinaryOp::GT: return BinaryOp::LT;
    case BinaryOp::GE: return BinaryOp::LE;
    default: return op;
  }
}

void throwIncompatible(BinaryOp op, const ElemType& left, const ElemType& right) {
  throw IncompatibleTypeException(std::string("Incompatible operand types for ") + binaryOpName(op) + ": " +
                                  elemTypeName(left) + " and " + elemTypeName(right));
}

BinaryPlan planBinary(BinaryOp op, const ElemType& l, const ElemType& r) {
  using namespace binary_plan_detail;
  Kind kl = typeClassOf(l.type), kr = typeClassOf(r.type);
  if (kl == Kind::OTHER || kr == Kind::OTHER) throwIncompatible(op, l, r);
  if (isComparison(op)) return planComparison(op, l, r);

  const bool numbers = isNumber(kl) && isNumber(kr);
  // True when at least one side is decimal and the other is decimal or a number. This includes
  // FLOAT and DOUBLE, so decimalWithFloating has to be tested before planDecimal is called, which
  // handles whole numbers and decimals only.
  const bool decimals = (kl == Kind::DECIMAL || kr == Kind::DECIMAL) &&
                        (kl == Kind::DECIMAL || isNumber(kl)) && (kr == Kind::DECIMAL || isNumber(kr));
  const bool decimalWithFloating = decimals && (kl == Kind::FLOATING || kr == Kind::FLOATING);
  switch (op) {
    case BinaryOp::AND:
    case BinaryOp::OR:
      if (numbers || decimals) return make(op, KernelKind::LOGICAL, plain(DT_BOOL), plain(DT_BOOL), plain(DT_BOOL));
      break;
    case BinaryOp::BIT_AND:
    case BinaryOp::BIT_OR:
    case BinaryOp::BIT_XOR:
      if (isWhole(kl) && isWhole(kr)) {
        // Bits cannot overflow, so small types are not raised to INT: CHAR with SHORT gives SHORT.
        ElemType c = plain(widerNumeric(l.type, r.type));
        return make(op, KernelKind::BITWISE, c, c, c);
      }
      break;
    case BinaryOp::SHIFT_LEFT:
    case BinaryOp::SHIFT_RIGHT:
      if (isWhole(kl) && isWhole(kr)) {
        // Passing one type twice raises it to at least INT without letting the other operand widen
        // it: a CHAR shifted by a LONG is an INT value with a LONG count, and the result is INT.
        ElemType c = plain(numericComputeType(l.type, l.type, true));
        ElemType count = plain(numericComputeType(r.type, r.type, true));
        return make(op, KernelKind::BITWISE, c, count, c);
      }
      break;
    case BinaryOp::RATIO:
    case BinaryOp::POWER:
      if (numbers || decimals) return make(op, KernelKind::ARITHMETIC, plain(DT_DOUBLE), plain(DT_DOUBLE), plain(DT_DOUBLE));
      break;
    default:  // ADD, SUB, MUL, DIVIDE, MOD
      if (numbers || decimalWithFloating) {
        ElemType c = plain(decimalWithFloating ? DT_DOUBLE : numericComputeType(l.type, r.type, true));
        return make(op, KernelKind::ARITHMETIC, c, c, c);
      }
      // Floating partners were dealt with above, so what is left here is decimal with decimal,
      // BOOL or integral.
      if (decimals) return planDecimal(op, l, r);
      if (kl == Kind::TEMPORAL || kr == Kind::TEMPORAL) return planTemporalArithmetic(op, l, r);
      if (op == BinaryOp::ADD && kl == Kind::LITERAL && kr == Kind::LITERAL)
        return make(op, KernelKind::CONCAT, l, r, plain(DT_STRING));
      break;
  }
  throwIncompatible(op, l, r);
}

}  // namespace vlm::ops
