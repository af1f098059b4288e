#include "engine/ops/arithmetic_chain.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "engine/ops/binary_kernels.h"
#include "engine/ops/operand.h"

namespace vlm::ops {

namespace arithmetic_chain_detail {

// Steps per chain: bounds the blocks each thread keeps for a chain's intermediates.
constexpr size_t kMaxSteps = 32;

bool isNumber(int type) {
  TypeClass c = typeClassOf(type);
  return c == TypeClass::BOOL || c == TypeClass::INTEGRAL || c == TypeClass::FLOATING;
}

// Where a step reads one operand from, block by block: a value's reader (through
// block `block` when it reads piecewise), or block `block`, which an earlier step wrote.
struct Source {
  const OperandReader* reader = nullptr;
  size_t block = 0;
  ElemType type;
  bool scalar = false;
};

}  // namespace arithmetic_chain_detail

bool ArithmeticChain::describe(const Operand& operand, ElemType& type, bool& scalar, INDEX& size) const {
  using namespace arithmetic_chain_detail;
  if (operand.pending()) {
    const Step& s = steps_[static_cast<size_t>(operand.step)];
    type = s.plan.result;
    scalar = false;
    size = s.size;
    return true;
  }
  if (!operand.value()) return false;
  const Constant& v = *operand.value();
  const DATA_FORM form = v.getForm();
  if ((form != DF_SCALAR && form != DF_VECTOR) || !isNumber(v.getType())) return false;
  type = elemTypeOf(v);
  scalar = form == DF_SCALAR;
  size = scalar ? 1 : v.size();
  return true;
}

bool ArithmeticChain::add(BinaryOp op, const Operand& left, const Operand& right, Operand& result) {
  using namespace arithmetic_chain_detail;
  if (op != BinaryOp::ADD && op != BinaryOp::SUB && op != BinaryOp::MUL && op != BinaryOp::DIVIDE &&
      op != BinaryOp::RATIO && op != BinaryOp::MOD)
    return false;
  if (steps_.size() >= kMaxSteps) return false;
  ElemType lt, rt;
  bool ls = false, rs = false;
  INDEX ln = 0, rn = 0;
  if (!describe(left, lt, ls, ln) || !describe(right, rt, rs, rn)) return false;
  // Two scalars are the plain operator's; vectors of two lengths its error.
  if ((ls && rs) || (!ls && !rs && ln != rn)) return false;
  BinaryPlan plan = planBinary(op, lt, rt);
  if (plan.kernel != KernelKind::ARITHMETIC || !isNumber(plan.result.type)) return false;
  // A vector read as another type would be converted block by block: the plain
  // operator converts it in larger chunks.
  if ((!ls && needsConversion(lt, plan.left)) || (!rs && needsConversion(rt, plan.right))) return false;
  steps_.push_back(Step{plan, left, right, ls ? rn : ln, ElementFunction{}});
  result = Operand{ConstantPtr(), nullptr, static_cast<int>(steps_.size() - 1)};
  return true;
}

bool ArithmeticChain::addFunction(const ElementFunction& fn, const Operand& operand, Operand& result) {
  using namespace arithmetic_chain_detail;
  if (steps_.size() >= kMaxSteps || !fn.compute) return false;
  ElemType type;
  bool scalar = false;
  INDEX size = 0;
  if (!describe(operand, type, scalar, size) || scalar || !(type == fn.input)) return false;
  Step step;
  step.plan.result = fn.result;
  step.left = operand;
  step.size = size;
  step.function = fn;
  steps_.push_back(std::move(step));
  result = Operand{ConstantPtr(), nullptr, static_cast<int>(steps_.size() - 1)};
  return true;
}

void ArithmeticChain::collect(int step, std::vector<int>& order) const {
  const Step& s = steps_[static_cast<size_t>(step)];
  if (s.left.pending()) collect(s.left.step, order);
  if (s.right.pending()) collect(s.right.step, order);
  order.push_back(step);
}

ConstantPtr ArithmeticChain::value(const Operand& operand) const {
  using namespace arithmetic_chain_detail;
  if (!operand.pending()) return operand.value();
  std::vector<int> order;
  collect(operand.step, order);
  const size_t steps = order.size();
  std::vector<size_t> placeOf(steps_.size(), 0);
  std::deque<OperandReader> readers;  // never moved: a reader points into itself
  std::vector<Source> sources(2 * steps);
  // Blocks per thread: one for each step but the last (which writes the result), then
  // one for each operand read piecewise.
  size_t blockCount = steps - 1;
  for (size_t k = 0; k < steps; ++k) {
    const Step& s = steps_[static_cast<size_t>(order[k])];
    placeOf[static_cast<size_t>(order[k])] = k;
    const Operand* sides[2] = {&s.left, &s.right};
    for (int side = 0; side < (s.function.compute ? 1 : 2); ++side) {
      Source& src = sources[2 * k + static_cast<size_t>(side)];
      if (sides[side]->pending()) {
        src.block = placeOf[static_cast<size_t>(sides[side]->step)];
        src.type = steps_[static_cast<size_t>(sides[side]->step)].plan.result;
      } else {
        src.reader = &readers.emplace_back(*sides[side]->value());
        src.type = src.reader->type();
        src.scalar = src.reader->isScalar();
        if (!src.reader->isContiguous()) src.block = blockCount++;
      }
    }
  }
  const Step& last = steps_[static_cast<size_t>(operand.step)];
  const INDEX n = last.size;
  ResultBuffer out(last.plan.result, n);
  char* results = static_cast<char*>(out.data());
  const size_t width = static_cast<size_t>(resultWidth(last.plan));
  parallel::forRange(n, [&](INDEX begin, INDEX end) {
    std::unique_ptr<BlockBuffer[]> blocks(new BlockBuffer[std::max<size_t>(blockCount, 1)]);
    std::vector<RawOperand> in(2 * steps);
    for (size_t i = 0; i < in.size(); ++i) {
      in[i].type = sources[i].type;
      in[i].scalar = sources[i].scalar;
      if (!sources[i].reader) in[i].data = blocks[sources[i].block].data();
    }
    // Blocks start at multiples of the block size (after a first short one), so that
    // the result's blocks begin on cache lines whatever the morsel's bounds.
    for (INDEX start = begin, len = 0; start < end; start += len) {
      len = static_cast<INDEX>(std::min<long long>((start / kBlockSize + 1) * static_cast<long long>(kBlockSize), end) - start);
      for (size_t k = 0; k < steps; ++k) {
        for (size_t i = 2 * k; i < 2 * k + 2; ++i)
          if (sources[i].reader) in[i].data = sources[i].reader->block(start, len, blocks[sources[i].block]);
        void* dst = k + 1 == steps ? static_cast<void*>(results + static_cast<size_t>(start) * width) : blocks[k].data();
        const Step& s = steps_[static_cast<size_t>(order[k])];
        if (s.function.compute) s.function.compute(s.function.code, in[2 * k].data, dst, len);
        else computeBinary(s.plan, in[2 * k], in[2 * k + 1], dst, len);
      }
    }
  });
  ResultShape shape;
  shape.scalar = false;
  shape.size = n;
  return finishResult(out, shape, true);
}

}  // namespace vlm::ops
