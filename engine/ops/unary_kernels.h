// Unary operators over raw typed arrays: neg, abs and not.
//
// neg and abs keep the operand's type (a BOOL computes as INT) and decimal scale; not
// reads any numeric or decimal value as a boolean and gives BOOL. Null stays null.
// Other types raise IncompatibleTypeException.
#pragma once

#include "engine/ops/elem_type.h"

namespace vlm::ops {

enum class UnaryOp : int { NEG, ABS, NOT };

const char* unaryOpName(UnaryOp op) noexcept;
// The result type of `op` on elements of `type`.
ElemType unaryResultType(UnaryOp op, const ElemType& type);
// Computes `n` results into `out` (raw elements of unaryResultType(op, type)).
void computeUnary(UnaryOp op, const ElemType& type, const void* src, void* out, INDEX n);

}  // namespace vlm::ops
