// Element-wise choice between two operands by a BOOL condition, as a branch-free blend
// over raw elements (no per-element values are built).
#pragma once

#include "engine/ops/elem_type.h"
#include "engine/values/constant.h"

namespace vlm::ops {

// out[i] = cond[i] ? yes[i] : no[i] over the fixed-width raw elements of one kind; a
// condition that is neither true nor false (null) gives `null`. A scalar operand (one
// element) stands for every position.
void blendRaw(RawKind kind, const char* cond, const void* yes, bool yesScalar, const void* no, bool noScalar,
              const void* null, void* out, INDEX n);

// The choice of iif for results of the fixed-width type `type`: `yes` and `no`
// (scalars, or vectors as long as `cond`; VOID for null) are converted to `type` and
// blended on every core for long inputs. A scalar condition gives a scalar. Returns
// null when the type has no fixed-width raw form (the caller takes the general path).
ConstantPtr selectByCondition(const ConstantPtr& cond, const ConstantPtr& yes, const ConstantPtr& no, const ElemType& type);

}  // namespace vlm::ops
