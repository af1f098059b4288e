/*
 * Computes a conditional choice by converting both operands to the result type and then blending
 * raw elements by width. selectByCondition reads the condition and the two operands in blocks
 * through OperandReader and hands each block to blendRaw, which picks the blendTyped instantiation
 * for the element's width.
 */
#include "engine/ops/select_kernels.h"

#include <algorithm>
#include <cstring>

#include "engine/ops/elementwise.h"
#include "engine/ops/kernel_loops.h"
#include "engine/ops/operand.h"

namespace vlm::ops {

namespace select_kernels_detail {

using uint128 = unsigned __int128;

// The null arrives as untyped bytes, so memcpy reads it without assuming its alignment or type.
template <class T>
void blendTyped(const char* cond, const void* yes, bool ys, const void* no, bool ns, const void* null, void* out, INDEX n) {
  T nullValue;
  std::memcpy(&nullValue, null, sizeof(T));
  kernel::blend(cond, static_cast<const T*>(yes), ys, static_cast<const T*>(no), ns, nullValue, static_cast<T*>(out), n);
}

}  // namespace select_kernels_detail

void blendRaw(RawKind kind, const char* cond, const void* yes, bool yesScalar, const void* no, bool noScalar,
              const void* null, void* out, INDEX n) {
  using namespace select_kernels_detail;
  switch (kind) {
    case RawKind::I8: return blendTyped<char>(cond, yes, yesScalar, no, noScalar, null, out, n);
    case RawKind::I16: return blendTyped<short>(cond, yes, yesScalar, no, noScalar, null, out, n);
    // A blend only moves bits, so floats go as four-byte ints and doubles as eight-byte integers,
    // and null patterns come through unchanged.
    case RawKind::I32:
    case RawKind::F32: return blendTyped<int>(cond, yes, yesScalar, no, noScalar, null, out, n);
    case RawKind::I64:
    case RawKind::F64: return blendTyped<long long>(cond, yes, yesScalar, no, noScalar, null, out, n);
    case RawKind::I128: return blendTyped<uint128>(cond, yes, yesScalar, no, noScalar, null, out, n);
    default: throw RuntimeException("No blend kernel for text or untyped elements");
  }
}

ConstantPtr selectByCondition(const ConstantPtr& cond, const ConstantPtr& yes, const ConstantPtr& no, const ElemType& type) {
  using namespace select_kernels_detail;
  const RawKind kind = rawKindOf(type.type);
  // Leaves before any cast, so blendRaw's throw for text and untyped kinds is not reached from
  // here.
  if (kind == RawKind::NONE || kind == RawKind::STR) return ConstantPtr();
  ConstantPtr y = castValue(yes, type), x = castValue(no, type);
  OperandReader condition(*cond), first(*y), second(*x);
  // Sixteen bytes hold the widest element, a 128-bit integer; narrower kinds read just the leading
  // bytes.
  alignas(16) unsigned char null[16] = {};
  writeNullRaw(type.type, null);
  const INDEX n = condition.size();
  const size_t width = static_cast<size_t>(rawWidth(kind));
  ResultBuffer out(type, n);
  char* results = static_cast<char*>(out.data());
  forEachBlock<3>(n, condition.isContiguous() && first.isContiguous() && second.isContiguous(),
                  [&](INDEX start, INDEX len, BlockBuffer* buffers) {
                    // The offset into the results is in bytes: a block at element 1024 of a DOUBLE
                    // result starts at byte 8192.
                    blendRaw(kind, static_cast<const char*>(condition.block(start, len, buffers[0])),
                             first.block(start, len, buffers[1]), first.isScalar(), second.block(start, len, buffers[2]),
                             second.isScalar(), null, results + static_cast<size_t>(start) * width, len);
                  });
  return cond->isScalar() ? out.toScalar() : ConstantPtr(out.toVector(true));
}

}  // namespace vlm::ops
