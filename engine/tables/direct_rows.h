// Rows a writer writes straight into the columns of a plain table (BasicTable) no one
// else holds, without buffers to copy from: a LONG-, INT- or DOUBLE-wide column takes the
// writer's values in its storage past its last row, a STRING column the texts the writer
// gives (views, copied when the rows are taken). Made for a writer that appends a row or
// a few at a time, again and again, to the same table: each open checks every column
// again in a few instructions (its class, type, length, and that it is the table's
// alone), so rows never go into a column the table no longer has or that changed since.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/basic_table.h"
#include "engine/tables/fixed_column_room.h"

namespace vlm {

class DirectRows {
 public:
  DirectRows() = default;
  // A writer of the values of `types`, one per column of `table`: LONG, TIMESTAMP,
  // NANOTIMESTAMP, INT, DOUBLE or STRING. usable() answers false when some other type is
  // among them (such rows go by the general append).
  DirectRows(BasicTable& table, const std::vector<int>& types);

  bool usable() const noexcept { return table_ != nullptr; }
  // Whether the writer writes the values of `types`, one per column.
  bool writes(const std::vector<int>& types) const noexcept {
    if (types.size() != columns_.size()) return false;
    for (size_t c = 0; c < types.size(); ++c)
      if (columns_[c].type != types[c]) return false;
    return true;
  }

  // Opens `rows` more rows: kAppended when every column takes them straight (room given
  // to each fixed-width column, growing it when needed); kNotOpened, with no row changed,
  // when the table can't take them so now (shared, a reader's view, a column of another
  // type or class, resized outside the table or shared with another table): the writer
  // appends them by the general path; kRefused, errMsg set, when a column can't grow.
  BasicTable::InPlaceResult open(INDEX rows, std::string& errMsg);
  // Once open: where rows [0, rows) of fixed-width column `c` go (elements of the
  // column's own width); every one of them must be written before commit.
  void* room(size_t c) const noexcept { return rooms_[c]; }
  // room(c) of every column at once (null for the STRING ones), one entry per column.
  void* const* rooms() const noexcept { return rooms_.data(); }
  size_t columns() const noexcept { return columns_.size(); }
  // Once open: the text of row `row` of STRING column `c`; `text` stays readable until
  // commit. Every text cell must be given before commit.
  void setText(size_t c, INDEX row, std::string_view text) { texts_[c][static_cast<size_t>(row)] = text; }
  // Makes the open rows the table's: the texts first (the only cells that can fail, when
  // memory runs out: then no row changes and errMsg says why), then the fixed-width rows.
  // `nulls[c]` nonzero says that a null may have been written into column c (cleared
  // here). Answers true when the rows were taken.
  bool commit(unsigned char* nulls, std::string& errMsg);

  // One row at once, without open and commit: each column checked as open checks it and
  // given its cell in the same pass. values[c] points at the cell of fixed-width column c
  // (of the column's own width, null when the writer has none), `valueTypes[c]` says its
  // type (the column's, or the row is not taken); `nulls` as for commit (not cleared).
  // A STRING column takes the std::string_view values[c] points at when valueTypes[c]
  // says DT_STRING, else the text given by setText(c, 0, ...) beforehand. kNotOpened,
  // with no row changed, where open would not open or a column must grow first (open
  // then grows it); kRefused, errMsg set and no row changed, when a text can't be taken.
  BasicTable::InPlaceResult appendRow(const void* const* values, const int* valueTypes, const unsigned char* nulls,
                                      std::string& errMsg);
  // `rows` rows at once, without open and commit, as appendRow takes one (no column
  // grows): the cell of row r of column c is strides[c] * r bytes past values[c] (a
  // writer's records side by side; stride 0 repeats a cell), a STRING column's cells
  // std::string_views (valueTypes[c] DT_STRING); nulls[c] nonzero when one of column c's
  // cells may be null. Answers as appendRow.
  BasicTable::InPlaceResult appendRows(INDEX rows, const void* const* values, const size_t* strides,
                                       const int* valueTypes, const unsigned char* nulls, std::string& errMsg);
  // `rows` records side by side, `stride` bytes apart from `first` on, as appendRows
  // takes them: the cell of column c of a record lies offsets[c] bytes into it and is of
  // the column's own type (a std::string_view for a STRING column), which the writer
  // vouches for; each fixed-width cell is looked at for null here. Answers as appendRow.
  BasicTable::InPlaceResult appendRecords(INDEX rows, const void* first, size_t stride, const unsigned* offsets,
                                          std::string& errMsg);

 private:
  // Whether the table may take rows so now: not shared, no reader's view published, the
  // columns written still as many.
  bool tableTakesRows() const noexcept {
    return !table_->isSharedTable() && !table_->publication_.inUse() && table_->columns_.size() == columns_.size();
  }
  struct Column {
    fixed_column_room::Width width;  // None: a STRING column
    int type;
  };
  // Gives back the `rows` cells appendRow or appendRows wrote into each column of
  // fixedOrder_[0, written).
  void giveBackCells(size_t written, INDEX rows) noexcept;
  // Whether every STRING column is still as open takes it (type, not shared, class,
  // length).
  bool textColumnsTakeRows(INDEX tableRows) const noexcept;
  // The STRING columns' cells of `rows` rows, once every fixed-width column took its own:
  // textsAt(c) gives where column c's first view lies and the bytes between rows. False,
  // errMsg set and every column cut back to the table's length, when a text can't be
  // taken.
  template <class TextsAt>
  bool appendTexts(INDEX rows, TextsAt textsAt, std::string& errMsg);
  // Sets the null flag of fixed-width column c when one of its `rows` cells (at `at`,
  // `stride` bytes apart) is null.
  void noteNulls(size_t c, INDEX rows, const char* at, size_t stride);
  BasicTable* table_ = nullptr;
  std::vector<Column> columns_;
  // The fixed-width columns by class: the LONG-wide ones, then the INT-wide, then the
  // DOUBLE-wide (each class written by a loop of its own); intsFrom_ and doublesFrom_
  // where the last two start.
  struct Fixed {
    unsigned column;
    int type;
  };
  std::vector<Fixed> fixedOrder_;
  size_t intsFrom_ = 0, doublesFrom_ = 0;
  std::vector<void*> rooms_;  // by column
  // By column: the texts of the open rows (used for STRING columns only).
  std::vector<std::vector<std::string_view>> texts_;
  std::vector<size_t> textColumns_;  // the STRING columns, in order
  INDEX rows_ = 0;
};

}  // namespace vlm
