// Elementwise operators on engine values: the forms around the kernels.
//
// - Scalars with scalars give a scalar; a scalar broadcasts against a vector, pair or
//   matrix without being materialised; two non-scalars must have the same length
//   (matrices the same shape), else a RuntimeException names both lengths.
// - A result keeps the matrix shape (and labels) or the pair form of its operand.
// - A dictionary applies the operator to its values and keeps its keys; two
//   dictionaries meet on the keys of the left one (a key the right one lacks gives
//   null). An ANY vector applies the operator element by element.
// - A VOID (null) operand stands for the null of the other operand's type.
// - An array vector applies the operator to its flat values and keeps its rows; it
//   meets a scalar, an array vector with the same row lengths, or a vector with one
//   element per row (spread over the row's values).
// - A temporal value moves by a DURATION scalar.
// - Tables and sets are refused with IncompatibleTypeException.
#pragma once

#include "engine/ops/binary_plan.h"
#include "engine/ops/elem_type.h"
#include "engine/ops/unary_kernels.h"
#include "engine/values/containers.h"

namespace vlm::ops {

ConstantPtr applyBinary(BinaryOp op, const ConstantPtr& left, const ConstantPtr& right);
// left op right written over `target`, one of the two operands: a plain vector that
// nothing else holds (the caller's guarantee), whose type and length the result
// has. False, with nothing written, when the result needs a new value (another
// type, shape or form); the caller then uses applyBinary.
bool applyBinaryInPlace(BinaryOp op, Vector& target, const ConstantPtr& left, const ConstantPtr& right);
ConstantPtr applyUnary(UnaryOp op, const ConstantPtr& operand);
// A temporal value plus or minus a DURATION scalar (one of `left`, `right`); see
// duration_arithmetic.cpp for the rules.
ConstantPtr applyDuration(BinaryOp op, const ConstantPtr& left, const ConstantPtr& right);
// A DURATION scalar as text, or text read as a DURATION (null when it does not read);
// anything else with a DURATION on either side is refused.
ConstantPtr castDuration(const ConstantPtr& value, const ElemType& to);
// `value` converted to `to` with the same form; the value itself when it already has
// that type and scale. Conversion rules are those of raw_convert.h and text_convert.h.
ConstantPtr castValue(const ConstantPtr& value, const ElemType& to);

// A dictionary with the key type, keys and order of `model` holding `values` (one per
// key, of any type).
ConstantPtr dictionaryWithValues(const Dictionary& model, const ConstantPtr& keys, const ConstantPtr& values);

// Throws unless `value` is present and is not a table or set; `what` names the
// operation in the message.
void checkElementwiseOperand(const char* what, const ConstantPtr& value);

}  // namespace vlm::ops
