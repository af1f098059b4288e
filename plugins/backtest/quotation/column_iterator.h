// Column iterators: one table column read row by row through blocks of consecutive rows,
// one engine read per block (512 rows of 8-byte values, 1024 of 4-byte, 256 of 16-byte;
// an array-vector block holds about 512 values, 256 for DECIMAL128). Reads inside the
// loaded block are pointer moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class VLMIterator {
 public:
  virtual ~VLMIterator() = default;
  // Makes `row` the current row; a plain column past its last row has no current value.
  virtual void seek(uint64_t row) {}
  // The next row of a plain column (after its current value was taken).
  virtual void advance() {}

  ConstantPtr column;            // a plain column, or an array vector's flat values
  const void* current = nullptr;  // the current row's value (its first value for arrays)
  uint64_t blockRows = 0;
  uint64_t currentRow = 0;
  uint64_t blockStart = 0;
  uint64_t blockEnd = 0;
  uint64_t rowCount = 0;
  ConstantPtr offsets;            // array vectors: each row's end offset in `column`
  std::vector<int> offsetBuffer;  // the block's end offsets
  const int* currentOffset = nullptr;
  int64_t rowLength = 0;          // values of the current row (array vectors)
  uint64_t blockReads = 0;        // blocks read from the engine so far
};

// T is the element a plain row yields (int, long long, double, std::string_view,
// int128), or std::vector<E> for an array-vector column of E values.
template <class T>
class VectorIterator : public VLMIterator {
 public:
  using Element = T;
  void seek(uint64_t row) override;
  void advance() override;
  const T* position = nullptr;
  std::vector<T> buffer;
  uint64_t blockValueStart = 0;  // array vectors: the flat offset of the block's first value
};

template <class E>
class VectorIterator<std::vector<E>> : public VLMIterator {
 public:
  using Element = E;
  void seek(uint64_t row) override;
  const E* position = nullptr;
  std::vector<E> buffer;
  uint64_t blockValueStart = 0;
};

using ColumnIteratorPtr = std::shared_ptr<VLMIterator>;

// An iterator over `column` for values of `type` in cells of `form` (0 plain, 1 array
// vector), positioned on row 0. Plain: INT and DATE; LONG, TIMESTAMP and NANOTIMESTAMP;
// DOUBLE; SYMBOL and STRING; DECIMAL128 (at the column's scale). Array vectors: DOUBLE,
// LONG, DECIMAL128. Anything else writes one line to standard error and gives an empty
// handle.
ColumnIteratorPtr createColumnIterator(const ConstantPtr& column, int type, int form);

extern template class VectorIterator<int>;
extern template class VectorIterator<long long>;
extern template class VectorIterator<double>;
extern template class VectorIterator<std::string_view>;
extern template class VectorIterator<int128>;
extern template class VectorIterator<std::vector<double>>;
extern template class VectorIterator<std::vector<long long>>;
extern template class VectorIterator<std::vector<int128>>;

}  // namespace vlm::BacktestPlugin
