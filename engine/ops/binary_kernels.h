// Binary operators over raw typed arrays: the vectorised core that the operators on
// engine values call block by block. Knows nothing of Constant or Vector.
#pragma once

#include "engine/ops/binary_plan.h"

namespace vlm::ops {

// One operand of a kernel call: raw elements of `type` at `data` (std::string_view
// elements for text types), either `n` of them or, when `scalar`, one element that
// stands for every position.
struct RawOperand {
  ElemType type;
  const void* data = nullptr;
  bool scalar = false;
};

// Width of one result element of `plan` in the output array (sizeof(std::string) for
// a concatenation, whose output is an array of constructed std::string).
int resultWidth(const BinaryPlan& plan) noexcept;

// Computes `n` results of `plan` into `out` (raw elements of plan.result). Operands
// whose types differ from plan.left / plan.right are converted first (a scalar once,
// a vector in cache-sized chunks); a kernel on matching contiguous operands runs in
// one tight loop. Decimal overflow raises RuntimeException.
void computeBinary(const BinaryPlan& plan, const RawOperand& left, const RawOperand& right, void* out, INDEX n);

// Whether raw elements of `from` must be converted to be read as `to` (integral and
// temporal types of one width share their raw form; all text is std::string_view).
bool needsConversion(const ElemType& from, const ElemType& to);

// Converts `n` raw elements of `from` to `to`, one of the operand types of `plan`, as
// computeBinary does before its kernel (decimal comparisons saturate instead of
// raising on values too large for the common scale).
void convertForPlan(const BinaryPlan& plan, const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n);

}  // namespace vlm::ops
