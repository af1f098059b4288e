// Engine values as kernel operands and kernel results as engine values.
//
// An OperandReader reads a scalar, vector, pair or matrix of a fixed-width or text
// type as raw elements: straight from the vector's contiguous storage when it has
// one, else block by block through the typed bulk reads (never one virtual call per
// element). A ResultBuffer holds raw results and becomes a scalar or a vector of the
// result type, taking over its buffer without a copy.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ops/elem_type.h"
#include "engine/parallel/parallel.h"
#include "engine/values/vector.h"

namespace vlm::ops {

// Elements per block when a vector must be read or converted piecewise.
constexpr INDEX kBlockSize = 1024;
// Elements per step when operands are read in place: large enough that a step costs
// nothing next to its work, small enough that a cancelled run stops promptly.
constexpr INDEX kContiguousStep = INDEX(1) << 16;

// Raw room for one block of any element kind (16 bytes each, string_view included).
struct BlockBuffer {
  alignas(16) unsigned char bytes[kBlockSize * 16];
  void* data() noexcept { return bytes; }
};

// Calls run(start, len, buffers) over [0, n): morsels on every core for large n, each
// morsel in one piece when every operand is contiguous, else in blocks of kBlockSize
// read through `buffers` (Buffers of them, one set per thread).
template <int Buffers, class Run>
void forEachBlock(INDEX n, bool contiguous, Run&& run) {
  parallel::forRange(n, [&](INDEX begin, INDEX end) {
    BlockBuffer buffers[Buffers];
    const INDEX step = contiguous ? end - begin : kBlockSize;
    for (INDEX start = begin; start < end; start += step) run(start, std::min(step, end - start), buffers);
  });
}

class OperandReader {
 public:
  // `value` must stay alive while the reader is used. Throws IncompatibleTypeException
  // for values that have no raw elements (ANY, system types).
  explicit OperandReader(const Constant& value);

  const ElemType& type() const noexcept { return type_; }
  bool isScalar() const noexcept { return scalar_; }
  INDEX size() const noexcept { return size_; }
  // Whether every element can be read with one block (the storage or the scalar).
  bool isContiguous() const noexcept { return direct_ != nullptr; }
  // Raw elements [start, start + len), len <= kBlockSize unless contiguous: a pointer
  // into the storage or into `buffer`. A scalar answers its one element.
  const void* block(INDEX start, INDEX len, BlockBuffer& buffer) const;
  // A scalar's one raw element (a string_view for text).
  const void* scalarElement() const noexcept { return direct_; }

 private:
  const Constant& value_;
  ElemType type_;
  bool scalar_;
  INDEX size_;
  const void* direct_ = nullptr;
  alignas(16) unsigned char scalarRaw_[16] = {};
  std::string scalarText_;
  std::string_view scalarView_;
};

// The element type of an engine value as the operators see it (type and scale).
ElemType elemTypeOf(const Constant& value);

class ResultBuffer {
 public:
  // Room for `n` results of `type` (std::string elements for text types).
  ResultBuffer(const ElemType& type, INDEX n);
  ~ResultBuffer();
  ResultBuffer(const ResultBuffer&) = delete;
  ResultBuffer& operator=(const ResultBuffer&) = delete;

  void* data() noexcept;
  const ElemType& type() const noexcept { return type_; }
  INDEX size() const noexcept { return size_; }
  // The first result as a new scalar.
  ConstantPtr toScalar();
  // Every result as a new vector, which takes over the buffer; `mayHoldNull` sets its
  // null flag.
  VectorPtr toVector(bool mayHoldNull);

 private:
  ElemType type_;
  INDEX size_;
  void* raw_ = nullptr;
  std::vector<std::string> texts_;
};

// The form of an elementwise result: a scalar when every operand is one, else the
// length the operands share and the matrix or pair whose form the result takes.
struct ResultShape {
  bool scalar = true;
  INDEX size = 1;
  const Vector* model = nullptr;  // a matrix or pair operand, or null
};
ResultShape shapeOf(const Constant& value);
// The shape of an elementwise result of `a` and `b`; throws RuntimeException when
// their lengths (or matrix shapes) differ, naming `what`.
ResultShape combineShapes(const char* what, const Constant& a, const Constant& b);
// The results as a scalar or as a vector of `shape`.
ConstantPtr finishResult(ResultBuffer& out, const ResultShape& shape, bool mayHoldNull);

// Creates a scalar of the fixed-width type `type` from one raw element.
ConstantPtr scalarFromRaw(const ElemType& type, const void* raw);

}  // namespace vlm::ops
