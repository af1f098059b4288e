/*
 * Turns table columns into typed row values, loading a block of rows at a time. A ResultSet picks
 * one storage kind per column when built; its getters come here when the header's cached path does
 * not apply, check the kind and let locate load a block from the current row. The two iterators
 * below do similar work for array-vector and plain columns, but must be bound first and only step
 * forward. ResultSets of one thread hand their reader storage on through a shared pool, so buffers
 * outlive the table they were filled from.
 */
#include "plugins/matching_engine/core/result_set.h"

#include <algorithm>

#include "engine/plugin_bases/matching/order_time.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace result_set_detail {

// At most this many reader sets wait in a thread's pool (one per level of nesting).
constexpr size_t POOLED_READER_SETS = 2;

// Raises the error shared by the typed getters. Since it never returns, callers can go on to use
// the reader right after the check without an else branch.
[[noreturn]] void wrongType(int column, const char* expected) {
  throw RuntimeException("the data for index " + std::to_string(column) + " must be " + expected);
}

}  // namespace result_set_detail

using namespace result_set_detail;

// Gives the calling thread's pool, or nullptr once that pool has been destroyed during thread
// exit. Callers must handle the nullptr.
std::vector<std::vector<ResultSet::Reader>>* ResultSet::readerPool() {
  // (A ResultSet ended after the thread's pool is gone keeps its storage to itself.)
  thread_local bool poolGone = false;
  struct ReaderPool {
    std::vector<std::vector<Reader>> sets;
    // The room reserved here is also the pool's limit: the ResultSet destructor compares size with
    // capacity and never lets the vector grow.
    ReaderPool() { sets.reserve(POOLED_READER_SETS); }
    ~ReaderPool() { poolGone = true; }
  };
  // Tested before the pool is named, because touching a thread_local object after its destructor
  // has run is undefined. The plain bool has no destructor and can still be read then.
  if (poolGone) return nullptr;
  thread_local ReaderPool pool;
  return &pool.sets;
}

// Takes a pooled reader set if one is waiting, fits it to the table's column count and rebinds
// every reader. No column data is read yet; the first getter call on a column loads its first
// block.
ResultSet::ResultSet(const TablePtr& table) : table_(table), rows_(table->size()) {
  if (auto* pool = readerPool(); pool && !pool->empty()) {
    readers_ = std::move(pool->back());
    pool->pop_back();
  }
  readers_.resize(static_cast<size_t>(table->columns()));
  for (INDEX c = 0; c < table->columns(); ++c) {
    Reader& r = readers_[static_cast<size_t>(c)];
    // A pooled reader keeps its buffers; everything else starts afresh.
    r.kind = Kind::None;
    // An empty block makes the first read miss. Left over from the previous table, the old bounds
    // would let the cached path return that table's values.
    r.blockStart = r.blockEnd = 0;
    r.data = nullptr;
    r.column = table->getColumn(c);
    r.type = table->getColumnType(c);
    r.category = getCategoryOf(r.type);
    r.scale = table->getColumnScale(c);
    r.size = r.column->size();
    // The kind stays None, which no typed getter asks for, so reading an array column through one
    // ends in the wrong-type error.
    if (isArrayType(r.type)) continue;
    switch (getCategoryOf(r.type)) {
      case LOGICAL:
      case INTEGRAL:
        // Integral types other than DT_LONG are read as int, so a narrower column shares the int
        // buffer and the int null.
        r.kind = r.type == DT_LONG ? Kind::Long : Kind::Int;
        break;
      case TEMPORAL:
        // Temporal types are split by storage width: 8 bytes are read as long long, anything else
        // as int. readTime relies on this split when it casts the block.
        r.kind = getTypeWidth(r.type) == 8 ? Kind::Long : Kind::Int;
        break;
      case FLOATING:
        r.kind = Kind::Double;
        break;
      case LITERAL:
        r.kind = Kind::String;
        break;
      case DENARY:
        r.kind = Kind::Decimal;
        break;
      default:
        if (r.type == DT_BLOB) {
          r.kind = Kind::String;
          break;
        }
        throw RuntimeException("ResultSet doesn't support data type " + std::to_string(r.type));
    }
  }
}

ResultSet::~ResultSet() {
  // A moved-from ResultSet has no storage left, so there is nothing to give back and no pool slot
  // is spent on an empty set.
  if (readers_.capacity() == 0) return;
  auto* pool = readerPool();
  if (!pool || pool->size() >= pool->capacity()) return;  // (returning never allocates)
  for (Reader& r : readers_) r.column.clear();  // the pool holds no data alive
  pool->push_back(std::move(readers_));
}

// Returns the current row's index within the reader's block, loading a new block on a miss. Blocks
// start at the requested row rather than at a fixed multiple, so reading forward loads once per
// block, while stepping back before the block's start loads again.
INDEX ResultSet::locate(Reader& r) {
  if (row_ >= r.blockStart && row_ < r.blockEnd) return row_ - r.blockStart;
  if (row_ < 0 || row_ >= r.size) throw RuntimeException("Position is out of range.");
  // The last block is cut to the rows left: in a column of 10 rows, a miss at row 7 asks for at
  // most 3 values and sets the block to [7, 10).
  int count = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, r.size - row_));
  // A buffer holds the block's rows (a short table needs no full block); the column
  // often lends its own storage and leaves the buffer unused.
  auto room = [count](auto& buffer) {
    if (buffer.size() < static_cast<size_t>(count)) buffer.resize(static_cast<size_t>(count));
    return buffer.data();
  };
  switch (r.kind) {
    case Kind::Int:
      r.data = r.column->getIntConst(row_, count, room(r.ints));
      break;
    case Kind::Long:
      r.data = r.column->getLongConst(row_, count, room(r.longs));
      break;
    case Kind::Double:
      r.data = r.column->getDoubleConst(row_, count, room(r.doubles));
      break;
    case Kind::String:
      r.data = r.column->getStringConst(row_, count, room(r.strings));
      break;
    case Kind::Decimal:
      r.data = r.column->getDecimal128Const(row_, count, r.scale, room(r.decimals));
      break;
    case Kind::None:
      break;
  }
  r.blockStart = row_;
  r.blockEnd = row_ + count;
  return 0;
}

// Checks the index before using it and then the kind, so the static_cast a getter applies to the
// block always matches the type locate filled it with.
ResultSet::Reader& ResultSet::reader(int column, Kind kind, const char* expected) {
  if (column < 0 || column >= columns()) wrongType(column, expected);
  Reader& r = readers_[static_cast<size_t>(column)];
  if (r.kind != kind) wrongType(column, expected);
  return r;
}

long long ResultSet::readLong(int column) {
  if (column >= 0 && column < columns() && readers_[static_cast<size_t>(column)].kind == Kind::Int) {
    Reader& r = readers_[static_cast<size_t>(column)];
    INDEX at = locate(r);
    int v = static_cast<const int*>(r.data)[at];
    // The int null has to be translated, since plain widening would turn it into an ordinary
    // negative number.
    return v == INT_NULL ? LONG_NULL : v;
  }
  Reader& r = reader(column, Kind::Long, "type of long or int");
  if (r.category == TEMPORAL) wrongType(column, "type of long or int");
  INDEX at = locate(r);
  return static_cast<const long long*>(r.data)[at];
}

int ResultSet::readInt(int column) {
  if (column >= 0 && column < columns() && readers_[static_cast<size_t>(column)].kind == Kind::Long &&
      readers_[static_cast<size_t>(column)].category != TEMPORAL) {
    Reader& r = readers_[static_cast<size_t>(column)];
    INDEX at = locate(r);
    long long v = static_cast<const long long*>(r.data)[at];
    // Nulls are handled before the range test, so a null is never judged as a value too large or
    // small for int. After it, 7 is returned as 7, while 3000000000 raises the error instead of
    // being truncated.
    if (v == LONG_NULL) return INT_NULL;
    if (v < INT_MIN || v > INT_MAX) wrongType(column, "type of int");
    return static_cast<int>(v);
  }
  Reader& r = reader(column, Kind::Int, "type of int");
  if (r.category == TEMPORAL) wrongType(column, "type of int");
  INDEX at = locate(r);
  return static_cast<const int*>(r.data)[at];
}

double ResultSet::readDouble(int column) {
  Reader& r = reader(column, Kind::Double, "type of double or float");
  INDEX at = locate(r);
  return static_cast<const double*>(r.data)[at];
}

std::string_view ResultSet::readString(int column) {
  Reader& r = reader(column, Kind::String, "type of string");
  INDEX at = locate(r);
  return static_cast<const std::string_view*>(r.data)[at];
}

// Has no cached shortcut in the header, so each call goes through the kind check and locate.
int128 ResultSet::getDecimal128(int column) {
  Reader& r = reader(column, Kind::Decimal, "type of decimal128");
  INDEX at = locate(r);
  return static_cast<const int128*>(r.data)[at];
}

// Serves each temporal read that the header's TIMESTAMP shortcut does not. The raw value's unit
// depends on the column type, so temporalMillis gets the type along with the value; nulls return
// before the conversion and are never scaled.
long long ResultSet::readTime(int column) {
  if (column < 0 || column >= columns() || readers_[static_cast<size_t>(column)].category != TEMPORAL)
    wrongType(column, "a temporal type");
  Reader& r = readers_[static_cast<size_t>(column)];
  INDEX at = locate(r);
  long long raw;
  if (r.kind == Kind::Int) {
    int v = static_cast<const int*>(r.data)[at];
    if (v == INT_NULL) return LONG_NULL;
    raw = v;
  } else {
    raw = static_cast<const long long*>(r.data)[at];
    if (raw == LONG_NULL) return LONG_NULL;
  }
  return temporalMillis(r.type, raw);
}

// ---- array-vector rows ---------------------------------------------------------------

template <class Value>
void VLMArrayVectorIter<Value>::bind(const ConstantPtr& column) {
  column_ = column;
  // The cast is unchecked: the caller must pass an array vector. Its index vector holds each row's
  // end offset in the flat value vector.
  auto* array = static_cast<ArrayVector*>(column.get());
  rowEnds_ = array->getIndexVector();
  flatValues_ = array->getValueVector();
  rows_ = column->size();
  row_ = -1;
  blockStart_ = blockEnd_ = 0;
  blockValueStart_ = rowStart_ = rowEnd_ = 0;
  blockValues_ = nullptr;
}

// Moves one row on and, past the block's end, loads the next block in two steps: first the row
// offsets, then just the values those rows cover.
template <class Value>
void VLMArrayVectorIter<Value>::next() {
  ++row_;
  if (row_ >= blockEnd_) {
    if (row_ >= rows_) throw RuntimeException("[PLUGIN::MatchingEngineSimulator]: VLMArrayVectorIter out of range");
    blockStart_ = blockEnd_;
    // The previous block's last offset is where this block's values begin, so it must be read
    // before offsets_ is overwritten. In the first block offsets_ may be empty or still belong to
    // an earlier column, hence the 0.
    blockValueStart_ = blockStart_ == 0 ? 0 : offsets_.back();
    int rows = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, rows_ - blockStart_));
    offsets_.resize(static_cast<size_t>(rows));
    const INDEX* ends = rowEnds_->getIndexConst(blockStart_, rows, offsets_.data());
    // Copied even when the column lends its storage, because moveTo and the next block's start
    // both read from offsets_.
    if (ends != offsets_.data()) std::copy(ends, ends + rows, offsets_.begin());
    // Long rows (trades) shorten the block so that its values stay a modest buffer.
    constexpr INDEX kBlockValues = 65536;
    // Counts the rows ending within 65536 values of the block's start. From 0, the ends 40000,
    // 65536 and 70000 give 2 rows; the third opens the next block. A single row of 70000 values
    // gives 0, which the max below raises to 1 so that the iterator still advances.
    int fitting = static_cast<int>(std::upper_bound(offsets_.begin(), offsets_.end(), blockValueStart_ + kBlockValues) -
                                   offsets_.begin());
    rows = std::max(1, fitting);
    offsets_.resize(static_cast<size_t>(rows));
    blockEnd_ = blockStart_ + rows;
    INDEX count = offsets_.back() - blockValueStart_;
    values_.resize(static_cast<size_t>(count));
    blockValues_ = values_.data();
    if (count > 0) {
      const Value* read;
      if constexpr (std::is_same_v<Value, double>)
        read = flatValues_->getDoubleConst(blockValueStart_, static_cast<int>(count), values_.data());
      else if constexpr (std::is_same_v<Value, int128>)
        read = flatValues_->getDecimal128Const(blockValueStart_, static_cast<int>(count), flatValues_->getScale(),
                                               values_.data());
      else if constexpr (std::is_same_v<Value, int>)
        read = flatValues_->getIntConst(blockValueStart_, static_cast<int>(count), values_.data());
      else
        read = flatValues_->getLongConst(blockValueStart_, static_cast<int>(count), values_.data());
      blockValues_ = read;  // the column's own storage when it has the values in one piece
    }
  }
  // Rows with 2, 0 and 3 values have the ends 2, 2 and 5. Row 1 then spans [2, 2) and is empty,
  // and row 2 spans [2, 5). The first row of a block has no earlier offset to start from and uses
  // blockValueStart_.
  INDEX i = row_ - blockStart_;
  rowStart_ = i == 0 ? blockValueStart_ : offsets_[static_cast<size_t>(i - 1)];
  rowEnd_ = offsets_[static_cast<size_t>(i)];
  // Each row is checked on its own before a caller copies it into fixed-size levels; the
  // rows before it stay usable.
  if (rowEnd_ - rowStart_ > limit_) throwOverLimit();
}

template <class Value>
void VLMArrayVectorIter<Value>::throwOverLimit() const {
  throw RuntimeException("[PLUGIN::MatchingEngineSimulator]: " + name_ + " value size exceed limit size " +
                         std::to_string(limit_));
}

// Slow path of moveTo, for block changes and skipped rows. Going from row 2 to row 5 calls next
// three times, so an oversized row in between raises its error too. Asking for the current row
// again is refused like a backward move.
template <class Value>
void VLMArrayVectorIter<Value>::moveFar(INDEX row) {
  if (row <= row_) throw RuntimeException("[PLUGIN::MatchingEngineSimulator]: set VLMArrayVectorIter idx wrong");
  while (row_ < row) next();
}

// The header declares these instantiations extern, so another Value type needs a line both there
// and here, and a matching read branch in next.
template class VLMArrayVectorIter<double>;
template class VLMArrayVectorIter<long long>;
template class VLMArrayVectorIter<int>;
template class VLMArrayVectorIter<int128>;

// ---- plain columns row by row ----------------------------------------------------------

template <class Value>
void ArrayColumnReader<Value>::bind(const ConstantPtr& column) {
  // Going back to before the first row with an empty block forces the first next to load. The
  // buffer keeps its size for reuse with the new column.
  column_ = column;
  size_ = column->size();
  row_ = -1;
  blockStart_ = blockEnd_ = 0;
  data_ = nullptr;
}

// Each call consumes a row, so a caller that needs a value twice must keep it. The returned
// pointer may be the column's own storage or buffer_, and data_ hides the difference.
template <class Value>
Value ArrayColumnReader<Value>::next() {
  ++row_;
  if (row_ >= blockEnd_) {
    if (row_ >= size_) throw RuntimeException("[PLUGIN::MatchingEngineSimulator]: VLMVectorIter out of range");
    int count = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, size_ - row_));
    if (buffer_.size() < static_cast<size_t>(count)) buffer_.resize(static_cast<size_t>(count));
    if constexpr (std::is_same_v<Value, double>)
      data_ = column_->getDoubleConst(row_, count, buffer_.data());
    else if constexpr (std::is_same_v<Value, long long>)
      data_ = column_->getLongConst(row_, count, buffer_.data());
    else
      data_ = column_->getIntConst(row_, count, buffer_.data());
    blockStart_ = row_;
    blockEnd_ = row_ + count;
  }
  return data_[row_ - blockStart_];
}

// Of these types, int takes the final else branch in next; a further Value type would be read
// through getIntConst unless it gets a branch of its own.
template class ArrayColumnReader<double>;
template class ArrayColumnReader<long long>;
template class ArrayColumnReader<int>;

}  // namespace vlm::MatchingEnginePlugin
