/*
 * Creates iterators that read a table column in blocks, so that most row moves are pointer
 * arithmetic. createColumnIterator picks the element type; makePlain or makeArray then sizes the
 * block and seeks to row 0, which loads the first one. Within a block, position and currentRow
 * must move together, because later seeks are computed from that pair. Array columns go through
 * two reads per block, the row end offsets first and then the flat values those offsets delimit.
 */
#include "plugins/backtest/quotation/column_iterator.h"

#include <algorithm>
#include <iostream>

#include "engine/values/array_vector.h"

namespace vlm::BacktestPlugin {

namespace column_iterators {

// Reads `count` values of `column` from `start`: a pointer to them (the column's own
// storage or `buffer`).
inline const int* readBlock(const ConstantPtr& c, INDEX start, int count, int* buffer) {
  return c->getIntConst(start, count, buffer);
}
inline const long long* readBlock(const ConstantPtr& c, INDEX start, int count, long long* buffer) {
  return c->getLongConst(start, count, buffer);
}
inline const double* readBlock(const ConstantPtr& c, INDEX start, int count, double* buffer) {
  return c->getDoubleConst(start, count, buffer);
}
inline const std::string_view* readBlock(const ConstantPtr& c, INDEX start, int count, std::string_view* buffer) {
  return c->getStringConst(start, count, buffer);
}
inline const int128* readBlock(const ConstantPtr& c, INDEX start, int count, int128* buffer) {
  return c->getDecimal128Const(start, count, c->getScale(), buffer);
}

// Values per block: 1024 of 4 bytes, 256 decimals of 16 bytes, 512 of anything else.
template <class E>
constexpr uint64_t valuesPerBlock() {
  if constexpr (std::is_same_v<E, int>) return 1024;
  if constexpr (std::is_same_v<E, int128>) return 256;
  return 512;
}

template <class T>
ColumnIteratorPtr makePlain(const ConstantPtr& column) {
  auto it = std::make_shared<VectorIterator<T>>();
  it->column = column;
  it->blockRows = valuesPerBlock<T>();
  it->rowCount = static_cast<uint64_t>(column->size());
  it->buffer.resize(it->blockRows);
  // The first seek always misses the block, because blockStart and blockEnd both start at 0; on an
  // empty column it leaves current null.
  it->seek(0);
  return it;
}

template <class E>
ColumnIteratorPtr makeArray(const ConstantPtr& column) {
  auto it = std::make_shared<VectorIterator<std::vector<E>>>();
  const auto& array = static_cast<const ArrayVector&>(*column);
  it->column = array.getValueVector();
  it->offsets = array.getIndexVector();
  it->rowCount = static_cast<uint64_t>(array.size());
  uint64_t values = static_cast<uint64_t>(it->column->size());
  // Empty columns and columns of empty rows still read at least one row per block.
  uint64_t meanRowLength = it->rowCount == 0 ? 1 : std::max<uint64_t>(1, values / it->rowCount);
  // Rows per block follow from the mean row length: 10,000 doubles in 1,000 rows average 10,
  // giving 512 / 10 = 51 rows and a buffer of 510 values. Rows averaging more than 512 doubles are
  // read one per block.
  it->blockRows = std::max<uint64_t>(1, valuesPerBlock<E>() / meanRowLength);
  it->buffer.resize(meanRowLength * it->blockRows);
  it->offsetBuffer.resize(it->blockRows);
  it->seek(0);
  return it;
}

}  // namespace column_iterators

using namespace column_iterators;

template <class T>
void VectorIterator<T>::seek(uint64_t row) {
  if (row >= blockStart && row < blockEnd) {
    // The signed difference lets a seek go backwards too: from row 600 to row 520 moves position
    // by -80.
    position += static_cast<int64_t>(row) - static_cast<int64_t>(currentRow);
    current = position;
    currentRow = row;
    return;
  }
  if (row >= rowCount) {
    current = nullptr;
    return;
  }
  buffer.resize(blockRows);
  // The last block is cut to the rows left: with 1,000 rows of doubles, the block at row 512 holds
  // 488.
  int count = static_cast<int>(std::min(blockRows, rowCount - row));
  position = readBlock(column, static_cast<INDEX>(row), count, buffer.data());
  ++blockReads;
  blockStart = row;
  blockEnd = row + static_cast<uint64_t>(count);
  current = position;
  currentRow = row;
}

template <class T>
void VectorIterator<T>::advance() {
  ++currentRow;
  ++position;
  // Crossing into a new block may overwrite buffer, so a pointer taken from current must not be
  // used after this call.
  current = position;
  if (currentRow >= rowCount)
    current = nullptr;
  else if (currentRow == blockEnd)
    seek(currentRow);
}

template <class E>
void VectorIterator<std::vector<E>>::seek(uint64_t row) {
  auto rowStartOffset = [&](uint64_t r) -> uint64_t {
    // A row starts where the previous one ends; the block's first row has no predecessor in
    // offsetBuffer, so its start is kept in blockValueStart.
    return r == blockStart ? blockValueStart : static_cast<uint64_t>(offsetBuffer[r - blockStart - 1]);
  };
  if (row < blockStart || row >= blockEnd) {
    if (row >= rowCount) return;
    int count = static_cast<int>(std::min(blockRows, rowCount - row));
    offsetBuffer.resize(static_cast<size_t>(count));
    const INDEX* ends = offsets->getIntConst(static_cast<INDEX>(row), count, offsetBuffer.data());
    // The engine may return its own storage instead of filling the buffer; the offsets are copied
    // because later seeks and currentOffset read offsetBuffer.
    if (ends != offsetBuffer.data()) std::copy(ends, ends + count, offsetBuffer.begin());
    blockValueStart = row == 0 ? 0 : static_cast<uint64_t>(offsets->getInt(static_cast<INDEX>(row - 1)));
    uint64_t values = static_cast<uint64_t>(offsetBuffer[static_cast<size_t>(count - 1)]) - blockValueStart;
    // The initial size is only an estimate from the mean, so a block of longer rows needs more
    // room.
    if (buffer.size() < values) buffer.resize(values);
    position = values == 0 ? buffer.data()
                           : readBlock(column, static_cast<INDEX>(blockValueStart), static_cast<int>(values),
                                       buffer.data());
    ++blockReads;
    blockStart = row;
    blockEnd = row + static_cast<uint64_t>(count);
    currentRow = row;
  }
  // Steps back from the current row to the block's first value. With row ends 3, 5, 9 and row 2
  // current, position is 5 values in; seeking row 1 goes back 5, then forward 3, and rowLength
  // becomes 5 - 3 = 2.
  const E* blockValues = position - (rowStartOffset(currentRow) - blockValueStart);
  uint64_t start = rowStartOffset(row);
  position = blockValues + (start - blockValueStart);
  currentOffset = &offsetBuffer[row - blockStart];
  rowLength = static_cast<int64_t>(*currentOffset) - static_cast<int64_t>(start);
  // For an empty row this does not point at a value of that row, so rowLength has to be checked
  // before reading.
  current = position;
  currentRow = row;
}

ColumnIteratorPtr createColumnIterator(const ConstantPtr& column, int type, int form) {
  if (form == 0) {
    switch (type) {
      case DT_INT:
      case DT_DATE:
        return makePlain<int>(column);
      case DT_LONG:
      case DT_TIMESTAMP:
      case DT_NANOTIMESTAMP:
        return makePlain<long long>(column);
      case DT_DOUBLE:
        return makePlain<double>(column);
      case DT_SYMBOL:
      case DT_STRING:
        return makePlain<std::string_view>(column);
      case DT_DECIMAL128:
        return makePlain<int128>(column);
      default:
        std::cerr << "unknown data type " << type << std::endl;
        return nullptr;
    }
  }
  if (form == 1) {
    switch (type) {
      case DT_DOUBLE:
        return makeArray<double>(column);
      case DT_LONG:
        return makeArray<long long>(column);
      case DT_DECIMAL128:
        return makeArray<int128>(column);
      default:
        std::cerr << "unknown data type with form=DF_VECTOR: " << type << std::endl;
        return nullptr;
    }
  }
  std::cerr << "unknown data form " << form << std::endl;
  return nullptr;
}

// The member bodies are defined only here and the header declares these instantiations extern, so
// other files link against this list.
template class VectorIterator<int>;
template class VectorIterator<long long>;
template class VectorIterator<double>;
template class VectorIterator<std::string_view>;
template class VectorIterator<int128>;
template class VectorIterator<std::vector<double>>;
template class VectorIterator<std::vector<long long>>;
template class VectorIterator<std::vector<int128>>;

}  // namespace vlm::BacktestPlugin
