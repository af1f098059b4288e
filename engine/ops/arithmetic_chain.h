// Chains of element-wise arithmetic computed in one pass over their operands.
//
// x * 2.0 + 1.0 computed one operator at a time reads and writes every element twice:
// x into a result, then that result over itself. A chain collects the steps of such an
// expression (+, -, *, ratio, floor division and mod on numbers) whose operands are
// scalars and plain vectors of one length, and computes them block by block on every
// core: a block of a thousand elements goes through every step while it sits in the
// first-level cache, and only the last step writes to memory. Each step runs the kernel the operator runs alone, with
// the same plan and the same conversion of its scalars, so the results are the same
// bits, nulls included.
//
// An element-wise function of one value (log, abs ...) joins a chain the same way, with
// the kernel the function runs alone.
//
// A step that cannot join (other types, a matrix, a length that differs, an operand that
// would need converting element by element) is refused: the caller computes it as a
// plain operator, after taking the value of any step it reads.
#pragma once

#include <vector>

#include "engine/ops/binary_plan.h"
#include "engine/values/constant.h"

namespace vlm::ops {

// An element-wise function of one value that a chain can take as a step: compute(code,
// src, out, n) writes n results of type `result` from n elements of type `input`, nulls
// kept, as the function does alone.
struct ElementFunction {
  ElemType input, result;
  void (*compute)(int code, const void* src, void* out, INDEX n) = nullptr;
  int code = 0;
};

class ArithmeticChain {
 public:
  // An operand of a step: a value (a scalar or a vector), or the result of an earlier
  // step of this chain (`step` >= 0). A value is held here, or read in place where
  // `ref` points (a variable's slot), which must outlive the chain's steps.
  struct Operand {
    ConstantPtr held;
    const ConstantPtr* ref = nullptr;
    int step = -1;
    bool pending() const noexcept { return step >= 0; }
    const ConstantPtr& value() const noexcept { return ref ? *ref : held; }
  };

  // Adds `left op right` as a step when it can run in the chain (op is ADD, SUB, MUL,
  // RATIO, DIVIDE or MOD; see the file comment) and sets `result` to it; false, with
  // nothing added, when not. A step's operands must not be read by another step.
  bool add(BinaryOp op, const Operand& left, const Operand& right, Operand& result);

  // The element type of an operand and whether it is a scalar; false when it can't join
  // a step.
  bool typeOf(const Operand& operand, ElemType& type, bool& scalar) const {
    INDEX size = 0;
    return describe(operand, type, scalar, size);
  }

  // Adds fn(operand) as a step, operand a vector or a step whose elements are of type
  // fn.input, and sets `result` to it; false, with nothing added, when not.
  bool addFunction(const ElementFunction& fn, const Operand& operand, Operand& result);

  // The value of an operand: a step is computed, with the steps it reads, in one pass
  // into a new vector.
  ConstantPtr value(const Operand& operand) const;

 private:
  struct Step {
    BinaryPlan plan;  // of a function step, only the result type
    Operand left, right;
    INDEX size = 0;
    ElementFunction function;  // set for a function of `left`
  };
  // The element type and length of an operand that can join a step (false when it
  // can't): a step's result, or a numeric scalar or plain vector.
  bool describe(const Operand& operand, ElemType& type, bool& scalar, INDEX& size) const;
  // The steps `step` reads, in the order they run, `step` last.
  void collect(int step, std::vector<int>& order) const;

  std::vector<Step> steps_;
};

}  // namespace vlm::ops
