/*
 * Maps the engine's operators onto shared element-wise routines: a binary operator becomes one
 * BinaryOp passed to ops::applyBinary, a unary one a UnaryOp passed to ops::applyUnary, and a
 * conversion an ElemType passed to ops::castValue. The less direct methods check their arguments
 * and then build on those routines: between combines comparisons, and pair borrows the type plan
 * of an equality. Two helpers decode a cast target and walk nested values for deepCopy. The
 * methods are static and keep no state between calls, so they need no particular order.
 */
#include "engine/ops/operator_imp.h"

#include "engine/ops/elementwise.h"
#include "engine/ops/operand.h"
#include "engine/util/stack_room.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace operator_imp_detail {

using ops::BinaryOp;
using ops::ElemType;

// The target type of a cast: an integral scalar holding a packed type and scale.
ElemType castTarget(const ConstantPtr& b) {
  // The pointer test comes first because the later ones dereference `b`. A null scalar is refused
  // too, or its marker value would be unpacked as if it were a type and scale.
  if (!b || !b->isScalar() || !ops::isIntegralType(b->getType()) || b->isNull())
    throw RuntimeException("The target type of cast must be a data type (an integral scalar)");
  int type = 0, scale = 0;
  unpackTypeAndScale(b->getInt(), type, scale);
  // Codes below 0 or from 2 * DT_ARRAY_BASE up are refused before a name is looked up. A code
  // within the range may still belong to no type; its name then starts with "Unknown", which is
  // what rfind with position 0 tests.
  if (type < 0 || type >= 2 * DT_ARRAY_BASE || getDataTypeName(type).rfind("Unknown", 0) == 0)
    throw RuntimeException("The target type of cast is not a data type: " + std::to_string(b->getInt()));
  // The scale is kept when the element type is a decimal, so an array type over decimals keeps it
  // too. For other types a packed scale is dropped to 0, the form asInt and its neighbours pass.
  return ElemType{type, isDecimalType(elementType(type)) ? scale : 0};
}

// A copy of `value` whose nested values (elements of an ANY vector, values of a
// dictionary, columns of a table) are copies as well.
ConstantPtr deepCopyOf(const ConstantPtr& value) {
  // A missing nested value stays missing; deepCopy has already refused a missing top-level one.
  if (!value) return value;
  // Recursion depth follows the nesting of the data, so this check runs at each level before going
  // deeper.
  checkNestingRoom("copy");
  // Only the values are walked; the keys are handed to the new dictionary as they are. If the
  // values form an ANY vector, the recursive call reaches the next branch and copies them one by
  // one.
  if (value->isDictionary()) {
    auto* dict = static_cast<const Dictionary*>(value.get());
    return ops::dictionaryWithValues(*dict, dict->keys(), deepCopyOf(dict->values()));
  }
  if (value->isArray() && value->getType() == DT_ANY) {
    // The outer vector is copied first and its slots are then overwritten with copies, so set
    // writes into `out` and not into `value`.
    ConstantPtr out = value->getValue();
    for (INDEX i = 0; i < out->size(); ++i) out->set(i, deepCopyOf(out->get(i)));
    return out;
  }
  return value->getValue();
}

}  // namespace operator_imp_detail

using ops::BinaryOp;
using ops::UnaryOp;

ConstantPtr OperatorImp::add(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::ADD, a, b); }
ConstantPtr OperatorImp::sub(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::SUB, a, b); }
ConstantPtr OperatorImp::multiply(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::MUL, a, b); }
// ratio and divide are separate operations, not one with a flag: for the integers -7 and 2, ratio
// gives -3.5 and divide gives the floor, -4.
ConstantPtr OperatorImp::ratio(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::RATIO, a, b); }
ConstantPtr OperatorImp::divide(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::DIVIDE, a, b); }
ConstantPtr OperatorImp::mod(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::MOD, a, b); }
ConstantPtr OperatorImp::power(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::POWER, a, b); }
ConstantPtr OperatorImp::bitAnd(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::BIT_AND, a, b); }
ConstantPtr OperatorImp::bitOr(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::BIT_OR, a, b); }
ConstantPtr OperatorImp::bitXor(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::BIT_XOR, a, b); }
ConstantPtr OperatorImp::shiftLeft(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::SHIFT_LEFT, a, b); }
ConstantPtr OperatorImp::shiftRight(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::SHIFT_RIGHT, a, b); }
ConstantPtr OperatorImp::logicalAnd(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::AND, a, b); }
ConstantPtr OperatorImp::logicalOr(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::OR, a, b); }
ConstantPtr OperatorImp::equal(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::EQ, a, b); }
ConstantPtr OperatorImp::ne(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::NE, a, b); }
ConstantPtr OperatorImp::lt(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::LT, a, b); }
ConstantPtr OperatorImp::le(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::LE, a, b); }
ConstantPtr OperatorImp::gt(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::GT, a, b); }
ConstantPtr OperatorImp::ge(const ConstantPtr& a, const ConstantPtr& b) { return ops::applyBinary(BinaryOp::GE, a, b); }

ConstantPtr OperatorImp::between(const ConstantPtr& a, const ConstantPtr& range) {
  if (!range || !range->isArray() || range->size() != 2)
    throw RuntimeException("The range of between must be a pair or a vector of two values: low, high");
  // A null bound adds no test. For (2, 5) the result is a >= 2 and a <= 5, so both ends are
  // inside; for (null, 5) only a <= 5 is evaluated. Bounds are not swapped, so (5, 2) matches
  // nothing.
  ConstantPtr low = range->get(0), high = range->get(1);
  ConstantPtr result;
  if (!low->isNull()) result = ge(a, low);
  // An unset `result` means the low side is open, so the high test stands alone. As comparisons
  // rank null lowest, a null element passes here but fails once a low bound is given.
  if (!high->isNull()) result = result ? logicalAnd(result, le(a, high)) : le(a, high);
  // Both bounds open: every value is in the range (a < a is false everywhere).
  return result ? result : logicalNot(lt(a, a), ConstantPtr());
}

ConstantPtr OperatorImp::neg(const ConstantPtr& a, const ConstantPtr&) { return ops::applyUnary(UnaryOp::NEG, a); }
ConstantPtr OperatorImp::abs(const ConstantPtr& a, const ConstantPtr&) { return ops::applyUnary(UnaryOp::ABS, a); }
ConstantPtr OperatorImp::logicalNot(const ConstantPtr& a, const ConstantPtr&) { return ops::applyUnary(UnaryOp::NOT, a); }

// castTarget runs before castValue is entered, so a bad target is reported before `a` is looked
// at.
ConstantPtr OperatorImp::cast(const ConstantPtr& a, const ConstantPtr& b) {
  return ops::castValue(a, operator_imp_detail::castTarget(b));
}

ConstantPtr OperatorImp::asInt(Heap*, const ConstantPtr& a, const ConstantPtr&) { return ops::castValue(a, {DT_INT, 0}); }
ConstantPtr OperatorImp::asLong(Heap*, const ConstantPtr& a, const ConstantPtr&) { return ops::castValue(a, {DT_LONG, 0}); }
ConstantPtr OperatorImp::asDouble(Heap*, const ConstantPtr& a, const ConstantPtr&) { return ops::castValue(a, {DT_DOUBLE, 0}); }
ConstantPtr OperatorImp::asString(Heap*, const ConstantPtr& a, const ConstantPtr&) { return ops::castValue(a, {DT_STRING, 0}); }
ConstantPtr OperatorImp::asSymbol(Heap*, const ConstantPtr& a, const ConstantPtr&) { return ops::castValue(a, {DT_SYMBOL, 0}); }
ConstantPtr OperatorImp::date(Heap*, const ConstantPtr& a, const ConstantPtr&) { return ops::castValue(a, {DT_DATE, 0}); }
ConstantPtr OperatorImp::timestamp(Heap*, const ConstantPtr& a, const ConstantPtr&) { return ops::castValue(a, {DT_TIMESTAMP, 0}); }

ConstantPtr OperatorImp::asDecimal128(Heap*, const ConstantPtr& a, const ConstantPtr& scale) {
  // This settles the kind of `scale`, not its range. The pointer test must stay first, as the
  // others dereference it.
  if (!scale || !scale->isScalar() || !ops::isIntegralType(scale->getType()) || scale->isNull())
    throw RuntimeException("The scale of decimal128 must be an integer");
  return ops::castValue(a, {DT_DECIMAL128, scale->getInt()});
}

// Takes a single getValue, without the walk into nested values that deepCopy makes.
ConstantPtr OperatorImp::copy(const ConstantPtr& a, const ConstantPtr&) {
  if (!a) throw RuntimeException("There is no value to copy");
  return a->getValue();
}

ConstantPtr OperatorImp::deepCopy(Heap*, const ConstantPtr& a, const ConstantPtr&) {
  if (!a) throw RuntimeException("There is no value to copy");
  return operator_imp_detail::deepCopyOf(a);
}

ConstantPtr OperatorImp::pair(const ConstantPtr& first, const ConstantPtr& second) {
  if (!first || !second || !first->isScalar() || !second->isScalar())
    throw RuntimeException("A pair is made of two scalars");
  bool voidFirst = first->getType() == DT_VOID, voidSecond = second->getType() == DT_VOID;
  // A void side takes the type of the other, so void with an INT gives an INT pair. Equal types
  // are kept. Otherwise the equality plan supplies the common type: `.left` is what it converts
  // the left operand to, not the BOOL an equality returns, and both scalars are cast to it.
  ops::ElemType type;
  if (voidFirst && voidSecond)
    throw RuntimeException("A pair needs the type of at least one of its elements");
  else if (voidFirst || voidSecond)
    type = ops::elemTypeOf(voidFirst ? *second : *first);
  else if (ops::elemTypeOf(*first) == ops::elemTypeOf(*second))
    type = ops::elemTypeOf(*first);
  else
    type = ops::planBinary(BinaryOp::EQ, ops::elemTypeOf(*first), ops::elemTypeOf(*second)).left;
  // The vector starts with size 0 and capacity 2, so the two appends below become elements 0 and
  // 1.
  VectorPtr out = Util::createVector(type.type, 0, 2, true, type.scale);
  if (!out) throw IncompatibleTypeException("There is no pair of type " + ops::elemTypeName(type));
  // Append order fixes the meaning of the elements: between reads element 0 as low and element 1
  // as high. If the first append fails, the second scalar is not even cast.
  if (!out->append(ops::castValue(first, type)) || !out->append(ops::castValue(second, type)))
    throw RuntimeException("Can't make a pair of " + ops::elemTypeName(type));
  // The form changes last, so no pair exists with fewer than two elements.
  out->setForm(DF_PAIR);
  return out;
}

}  // namespace vlm
