// Collects the values of one column read from Parquet files into an engine vector:
// fixed-width values straight into one growing buffer that the vector then owns,
// SYMBOL values as ids of one symbol base (shared by every file read into it), texts
// and array rows appended. Reading several files into one builder concatenates them
// without copying the result again. Fixed-width, STRING and BLOB columns can also be
// sized ahead and filled by slices in place, several files at once.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/parquet/type_map.h"
#include "engine/values/text_vector.h"
#include "engine/values/vector.h"

namespace vlm::parquet {

class ColumnBuilder {
 public:
  // `expectedRows` sizes the first allocation; `symbols` is the symbol base of a SYMBOL
  // column (a new one when empty).
  ColumnBuilder(const ColumnSpec& spec, INDEX expectedRows, SymbolBasePtr symbols = SymbolBasePtr());
  ~ColumnBuilder();
  ColumnBuilder(const ColumnBuilder&) = delete;
  ColumnBuilder& operator=(const ColumnBuilder&) = delete;

  const ColumnSpec& spec() const noexcept { return spec_; }
  INDEX size() const noexcept;

  // Fixed-width storage (including 16-byte values and SYMBOL ids): room for `n` more
  // values, which the caller fills.
  void* reserve(INDEX n);
  // The null value of one fixed-width element, `width()` bytes.
  const void* nullValue() const noexcept { return nullBytes_; }
  int width() const noexcept { return width_; }
  void noteNull() noexcept { nullTarget_->store(true, std::memory_order_relaxed); }

  // STRING and BLOB columns.
  void appendTexts(const std::string_view* texts, INDEX n);
  // SYMBOL columns: the ids in this column's symbol base of a dictionary's texts.
  void symbolIds(const std::string_view* texts, INDEX n, int* ids);
  // Array columns: rows of a chunk.
  void appendRows(const VectorPtr& arrayVector);

  // The column read so far (the builder is then empty).
  VectorPtr finish();

  // Whether values are kept in one fixed-width buffer (every type but texts and arrays).
  bool fixedWidth() const noexcept { return data_ != nullptr; }
  // Whether the column is filled by slices (sizeTo, slice): fixed-width, STRING and BLOB.
  bool fillsSlices() const noexcept { return fixedWidth() || textsInPlace(spec_.type); }
  static bool textsInPlace(int type) noexcept { return type == DT_STRING || type == DT_BLOB; }
  // Grows the column to `rows` rows whose values slices fill (a STRING or BLOB column
  // once, before anything is appended to it).
  void sizeTo(INDEX rows);
  // A builder that fills rows [offset, offset + count) of this one in place, so that
  // several files can be read at once into one column. It refuses more rows. A slice of
  // a STRING or BLOB column may keep only the rows `selection` names (`count` ascending
  // row numbers among those appended to the slice, which must outlive it) and drop the
  // others as they come.
  std::unique_ptr<ColumnBuilder> slice(INDEX offset, INDEX count, const INDEX* selection = nullptr);

 private:
  ColumnBuilder(const ColumnBuilder& whole, INDEX offset, INDEX count, const INDEX* selection);

  ColumnSpec spec_;
  int width_ = 0;
  unsigned char nullBytes_[16] = {};
  char* data_ = nullptr;  // fixed-width values
  bool owned_ = true;     // false for a slice of another builder's buffer
  INDEX size_ = 0, capacity_ = 0;
  std::atomic<bool> anyNull_{false};
  std::atomic<bool>* nullTarget_ = &anyNull_;  // a slice notes nulls in its whole
  SymbolBasePtr symbols_;
  VectorPtr vector_;        // texts and arrays
  VectorPtr symbolVector_;  // a SYMBOL column sized ahead: its ids are data_
  // STRING and BLOB columns sized ahead (sizeTo) and their slices: the vector filled,
  // the first row of a slice, the rows appended to a slice and those of them kept.
  StringVector* texts_ = nullptr;
  const INDEX* selection_ = nullptr;
  INDEX first_ = 0, seen_ = 0, kept_ = 0;
};

}  // namespace vlm::parquet
