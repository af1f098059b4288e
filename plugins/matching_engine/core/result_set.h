// Typed row readers over inserted tables. Columns are read in blocks of
// Util::BUF_SIZE rows into reused buffers; a read inside the cached block is an index
// into the buffer. A ResultSet belongs to one caller and takes no lock. Its readers and
// their buffers come from a small per-thread pool and go back to it when the ResultSet
// ends, so a simulator reading one inserted table after another allocates nothing per
// table; a ResultSet made while another is alive (a nested insert) takes storage of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/table.h"
#include "engine/values/constant.h"

namespace vlm::MatchingEnginePlugin {

class ResultSet {
 public:
  // Builds one block reader per column; a column of an unsupported type raises
  // "ResultSet doesn't support data type <code>". Array-vector columns get none.
  explicit ResultSet(const TablePtr& table);
  ~ResultSet();
  ResultSet(ResultSet&&) noexcept = default;
  ResultSet& operator=(ResultSet&&) = delete;
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  INDEX rows() const noexcept { return rows_; }
  INDEX columns() const noexcept { return static_cast<INDEX>(readers_.size()); }
  // The row the getters read; the caller moves it.
  INDEX row() const noexcept { return row_; }
  void setRow(INDEX row) noexcept { row_ = row; }
  int columnType(int column) const { return readers_[static_cast<size_t>(column)].type; }

  // An integral column (INT, LONG ... widened). "the data for index <i> must be type of
  // long or int".
  long long getLong(int column) {
    if (const Reader* r = cached(column, Kind::Long); r && r->category != TEMPORAL)
      return static_cast<const long long*>(r->data)[row_ - r->blockStart];
    return readLong(column);
  }
  // An integral column whose value fits 32 bits (a LONG null reads as the INT null).
  // "the data for index <i> must be type of int".
  int getInt(int column) {
    if (const Reader* r = cached(column, Kind::Int); r && r->category != TEMPORAL)
      return static_cast<const int*>(r->data)[row_ - r->blockStart];
    return readInt(column);
  }
  // A DOUBLE or FLOAT column. "the data for index <i> must be type of double or float".
  double getDouble(int column) {
    if (const Reader* r = cached(column, Kind::Double)) return static_cast<const double*>(r->data)[row_ - r->blockStart];
    return readDouble(column);
  }
  // A STRING, SYMBOL or BLOB column. "the data for index <i> must be type of string".
  std::string_view getString(int column) {
    if (const Reader* r = cached(column, Kind::String))
      return static_cast<const std::string_view*>(r->data)[row_ - r->blockStart];
    return readString(column);
  }
  // The block of `column`'s values that holds the current row, loaded when it is not:
  // rows [start, end), their values at the returned address as the column is read (int,
  // long long, double or std::string_view by its kind; a TIMESTAMP column's values are its
  // milliseconds). For readers that take several rows of known column types at a time.
  const void* currentBlock(int column, INDEX& start, INDEX& end) {
    Reader& r = readers_[static_cast<size_t>(column)];
    locate(r);
    start = r.blockStart;
    end = r.blockEnd;
    return r.data;
  }
  // A decimal column's unscaled value at the column's own scale.
  // "the data for index <i> must be type of decimal128".
  int128 getDecimal128(int column);
  // A temporal column as milliseconds since the epoch (a month from its first day; times
  // of day as milliseconds of the day); a null gives the LONG null. "the data for index <i> must be a temporal
  // type".
  long long getTime(int column) {
    if (const Reader* r = cached(column, Kind::Long); r && r->type == DT_TIMESTAMP) {
      long long v = static_cast<const long long*>(r->data)[row_ - r->blockStart];
      return v;  // milliseconds already; the null stays the LONG null
    }
    return readTime(column);
  }

 private:
  enum class Kind { None, Int, Long, Double, String, Decimal };
  struct Reader {
    ConstantPtr column;
    int type = 0;
    int category = 0;
    int scale = 0;
    Kind kind = Kind::None;
    INDEX size = 0;
    INDEX blockStart = 0;
    INDEX blockEnd = 0;  // empty block at start
    const void* data = nullptr;
    std::vector<int> ints;
    std::vector<long long> longs;
    std::vector<double> doubles;
    std::vector<std::string_view> strings;
    std::vector<int128> decimals;
  };
  // Reader storage of ended ResultSets of this thread, reused by the next ones.
  static std::vector<std::vector<Reader>>* readerPool();
  // The reader of `column` when it is of `kind` and the current row lies in its cached
  // block (the getters' fast path), else nullptr.
  const Reader* cached(int column, Kind kind) const {
    if (column < 0 || column >= static_cast<int>(readers_.size())) return nullptr;
    const Reader& r = readers_[static_cast<size_t>(column)];
    return r.kind == kind && row_ >= r.blockStart && row_ < r.blockEnd ? &r : nullptr;
  }
  long long readLong(int column);
  int readInt(int column);
  double readDouble(int column);
  std::string_view readString(int column);
  long long readTime(int column);
  // The position of the current row in the reader's block, reading the block that
  // starts at the row when it is not cached. "Position is out of range." outside.
  INDEX locate(Reader& reader);
  Reader& reader(int column, Kind kind, const char* expected);

  TablePtr table_;
  INDEX rows_ = 0;
  INDEX row_ = 0;
  std::vector<Reader> readers_;
};

// Walks the rows of an array-vector column: each `next` moves to the following row,
// whose values are then `values()[0 .. count())`. Offsets and values are read once per
// block of Util::BUF_SIZE rows. Every row's count is checked against the limit:
// "[PLUGIN::MatchingEngineSimulator]: <name> value size exceed limit size <limit>".
// `Value` is double, long long, int or int128 (a decimal's unscaled value at the
// column's scale).
template <class Value>
class VLMArrayVectorIter {
 public:
  VLMArrayVectorIter(std::string name, int limit) : name_(std::move(name)), limit_(limit) {}
  // Binds a column (an array vector) and moves before its first row.
  void bind(const ConstantPtr& column);
  // "[PLUGIN::MatchingEngineSimulator]: VLMArrayVectorIter out of range" past the last row.
  void next();
  // Steps forward to `row`, which must lie after the current row ("[PLUGIN::MatchingEngineSimulator]:
  // set VLMArrayVectorIter idx wrong" otherwise); every row passed is checked as by `next`.
  void moveTo(INDEX row) {
    // The row after the current one within the block read (rows come one after the
    // other): taken without a call.
    if (row == row_ + 1 && row < blockEnd_) {
      const INDEX i = ++row_ - blockStart_;
      rowStart_ = i == 0 ? blockValueStart_ : offsets_[static_cast<size_t>(i - 1)];
      rowEnd_ = offsets_[static_cast<size_t>(i)];
      if (rowEnd_ - rowStart_ > limit_) throwOverLimit();
      return;
    }
    moveFar(row);
  }
  // Whether a column is bound.
  bool bound() const noexcept { return static_cast<bool>(column_); }
  const Value* values() const { return blockValues_ + (rowStart_ - blockValueStart_); }
  int count() const { return static_cast<int>(rowEnd_ - rowStart_); }
  // Whether the row's values are the column's own storage (they stay valid as long as the
  // column does) rather than the iterator's buffer (overwritten by the next block); an
  // empty row has nothing to read either way.
  bool lendsValues() const { return rowEnd_ == rowStart_ || (blockValues_ != nullptr && blockValues_ != values_.data()); }
  // The 0-based row `next` moved to last.
  INDEX row() const { return row_; }

 private:
  void moveFar(INDEX row);
  [[noreturn]] void throwOverLimit() const;

  std::string name_;
  int limit_;
  ConstantPtr column_;
  ConstantPtr rowEnds_;
  ConstantPtr flatValues_;
  INDEX rows_ = 0;
  INDEX row_ = -1;
  INDEX blockStart_ = 0;
  INDEX blockEnd_ = 0;
  INDEX blockValueStart_ = 0;
  INDEX rowStart_ = 0;
  INDEX rowEnd_ = 0;
  std::vector<INDEX> offsets_;
  std::vector<Value> values_;            // the block's values when the column lends none
  const Value* blockValues_ = nullptr;  // the block's values: the column's or values_
};

extern template class VLMArrayVectorIter<double>;
extern template class VLMArrayVectorIter<long long>;
extern template class VLMArrayVectorIter<int>;
extern template class VLMArrayVectorIter<int128>;

// Reads one plain column row by row in blocks of Util::BUF_SIZE rows (`Value` is
// double, long long or int). Unbound until `bind`.
template <class Value>
class ArrayColumnReader {
 public:
  void bind(const ConstantPtr& column);
  // The value of the next row. "[PLUGIN::MatchingEngineSimulator]: VLMVectorIter out of
  // range" past the last row.
  Value next();

 private:
  ConstantPtr column_;
  INDEX size_ = 0;
  INDEX row_ = -1;
  INDEX blockStart_ = 0;
  INDEX blockEnd_ = 0;
  const Value* data_ = nullptr;
  std::vector<Value> buffer_;
};

extern template class ArrayColumnReader<double>;
extern template class ArrayColumnReader<long long>;
extern template class ArrayColumnReader<int>;

}  // namespace vlm::MatchingEnginePlugin
