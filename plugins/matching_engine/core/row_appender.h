// Appends rows to an output table through reused column buffers (one engine vector per
// column, of the column's type and scale). The caller fills row `r` of the buffers for
// each row it writes, then `append` writes them under the table's lock, when the table
// has one. `write` does both, and into a plain table no one else holds the cells go
// straight into the table's columns: every cell when the columns are all fixed-width
// (LONG-, INT-, DOUBLE-wide) or STRING ones (DirectRows), else the fixed-width ones.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/tables/basic_table.h"
#include "engine/tables/direct_rows.h"
#include "engine/values/element_convert.h"
#include "engine/values/vector.h"
#include "plugins/matching_engine/core/short_text.h"

namespace vlm::MatchingEnginePlugin {

class RowAppender {
 public:
  RowAppender() = default;
  explicit RowAppender(const TablePtr& table);

  bool bound() const noexcept { return static_cast<bool>(table_); }
  const TablePtr& table() const noexcept { return table_; }
  // Makes the buffers hold `rows` rows (1 after construction). The buffers of the kinds
  // written in place take their length only when they are read or appended: rows written
  // straight into the table never need it.
  void resize(INDEX rows);
  INDEX rows() const noexcept { return rows_; }
  Vector& column(size_t i) {
    // A cell of a column whose rows go straight into the table written into its buffer
    // instead: the rows are written again through the buffers (see tryWrite).
    if (kinds_[i] == Raw::None ? directOpen_ : inPlace_.room[i] != raw_[i]) missed_ = true;
    // A cell written so may be null: the append then looks.
    if (kinds_[i] != Raw::None) inPlace_.nulls[i] = 1;
    if (rawLengthsBehind_) catchUpRawLengths();
    return *static_cast<Vector*>(buffers_[i].get());
  }
  size_t columns() const noexcept { return buffers_.size(); }
  const ConstantPtr& buffer(size_t i) {
    if (rawLengthsBehind_) catchUpRawLengths();
    return buffers_[i];
  }
  // Typed writes of one cell; fixed-width buffers are written in place, and each such
  // column notes whether a null went in, so that an append of rows without nulls is not
  // scanned for them.
  void setLong(size_t c, INDEX row, long long v) {
    if (kinds_[c] == Raw::Long) {
      static_cast<long long*>(inPlace_.room[c])[row] = v;
      inPlace_.nulls[c] |= static_cast<unsigned char>(nullBit(v));
    } else {
      column(c).setLong(row, v);
    }
  }
  void setInt(size_t c, INDEX row, int v) {
    if (kinds_[c] == Raw::Int) {
      static_cast<int*>(inPlace_.room[c])[row] = v;
      inPlace_.nulls[c] |= static_cast<unsigned char>(nullBit(v));
    } else {
      column(c).setInt(row, v);
    }
  }
  void setDouble(size_t c, INDEX row, double v) {
    if (kinds_[c] == Raw::Double) {
      static_cast<double*>(inPlace_.room[c])[row] = v;
      inPlace_.nulls[c] |= static_cast<unsigned char>(nullBit(v));
    } else {
      column(c).setDouble(row, v);
    }
  }
  // Column-wise writes of rows [0, n) of column `c`, row r taking `value(r)`: the
  // column's kind is looked at once, not once a cell.
  template <class F>
  void fillLongs(size_t c, INDEX n, F value) {
    fillColumn<long long>(c, n, Raw::Long, value, [&](INDEX r, long long v) { column(c).setLong(r, v); });
  }
  template <class F>
  void fillInts(size_t c, INDEX n, F value) {
    fillColumn<int>(c, n, Raw::Int, value, [&](INDEX r, int v) { column(c).setInt(r, v); });
  }
  template <class F>
  void fillDoubles(size_t c, INDEX n, F value) {
    fillColumn<double>(c, n, Raw::Double, value, [&](INDEX r, double v) { column(c).setDouble(r, v); });
  }
  // Where rows [0, rows()) of column `c` go when its cells are written in place as `T`
  // (long long: a LONG-wide column, int: INT, double: DOUBLE), for writers that fill
  // several columns a row at a time; nullptr for a column of another kind. A null written
  // so must be noted (noteNull).
  template <class T>
  T* rawRoom(size_t c) const noexcept {
    constexpr Raw kind = std::is_same_v<T, long long> ? Raw::Long : std::is_same_v<T, int> ? Raw::Int : Raw::Double;
    static_assert(std::is_same_v<T, long long> || std::is_same_v<T, int> || std::is_same_v<T, double>);
    return kinds_[c] == kind ? static_cast<T*>(inPlace_.room[c]) : nullptr;
  }
  void noteNull(size_t c) noexcept { inPlace_.nulls[c] = 1; }
  // Column-wise text writes of rows [0, n) of column `c`, row r taking `value(r)`: rows
  // going straight into the table are handed over as views without a look per cell.
  template <class F>
  void fillTexts(size_t c, INDEX n, F value) {
    if (directOpen_ && kinds_[c] == Raw::None) {
      for (INDEX r = 0; r < n; ++r) direct_.setText(c, r, value(r));
      return;
    }
    const TextRun& run = textRuns_[c];
    for (INDEX r = 0; r < n; ++r) {
      std::string_view v = value(r);
      // (setText's first test, made here without a call: a repeated text stays.)
      if (r < run.rows && sameText(run.text, v)) continue;
      setText(c, r, v);
    }
  }
  // Rows [0, n) of text column `c` all taking `text` (viewed until the rows are taken):
  // a buffer that holds it there already is not touched.
  void fillSameText(size_t c, INDEX n, std::string_view text) {
    if (directOpen_ && kinds_[c] == Raw::None) {
      for (INDEX r = 0; r < n; ++r) direct_.setText(c, r, text);
      return;
    }
    const TextRun& run = textRuns_[c];
    for (INDEX r = sameText(run.text, text) ? std::min(run.rows, n) : 0; r < n; ++r) setText(c, r, text);
  }
  // Writes a text cell, unless the buffer holds that text there already: the buffers are
  // reused batch after batch, and a handler's rows repeat its symbol. Each text column
  // remembers the text its first rows hold, so a repeated text is not even read back.
  void setText(size_t c, INDEX row, std::string_view v) {
    if (directOpen_ && kinds_[c] == Raw::None) return direct_.setText(c, row, v);
    TextRun& run = textRuns_[c];
    if (row < run.rows && sameText(run.text, v)) return;
    column(c).setString(row, std::string(v));
    if (row < run.rows) run.rows = row;  // the run ends before the changed row
    if (row != run.rows) return;
    if (run.rows == 0) run.text.assign(v);
    if (sameText(run.text, v)) ++run.rows;
  }
  // `rows` rows from cells the caller holds (records' fields), straight into a plain
  // table no one else holds when each cell is of its column's type: `count` columns,
  // cells[c] pointing at the value of column c in the first row, of type types[c] (a
  // std::string_view for DT_STRING), that of row r strides[c] * r bytes further (strides
  // unread for one row); nulls[c] nonzero when one of column c's cells may be null. The
  // table then holds what write of a fill writing those values would give, null flags
  // included. kNotOpened, nothing written, where the rows can't go so (write then writes
  // them); kRefused, errMsg set and nothing written, when the table refuses them.
  BasicTable::InPlaceResult tryWriteCells(INDEX rows, size_t count, const void* const* cells, const size_t* strides,
                                          const int* types, const unsigned char* nulls, std::string& errMsg) {
    if (!direct_.usable() || buffersOnly_ || count != direct_.columns() || table_->getLock())
      return BasicTable::kNotOpened;
    return rows == 1 ? direct_.appendRow(cells, types, nulls, errMsg)
                     : direct_.appendRows(rows, cells, strides, types, nulls, errMsg);
  }
  // Whether rows written by tryWriteRecords go straight into the table's columns, each
  // of the type `types` gives it.
  bool writesStraight(const std::vector<int>& types) const { return direct_.usable() && direct_.writes(types); }
  // `rows` records side by side (`stride` bytes apart) straight into the table, as
  // tryWriteCells takes them: the cell of column c offsets[c] bytes into a record, of the
  // type writesStraight was asked about (DirectRows::appendRecords). Answers as
  // tryWriteCells.
  BasicTable::InPlaceResult tryWriteRecords(INDEX rows, const void* first, size_t stride, const unsigned* offsets,
                                            std::string& errMsg) {
    if (!direct_.usable() || buffersOnly_ || table_->getLock()) return BasicTable::kNotOpened;
    return direct_.appendRecords(rows, first, stride, offsets, errMsg);
  }
  // Writes the buffers' rows (every cell of which was written since the last append). A refusal raises RuntimeException with `failurePrefix`
  // followed by the table's error text; `tryAppend` answers false instead.
  void append(const char* failurePrefix);
  bool tryAppend(std::string& errMsg);
  // Appends `rows` rows that `fill()` writes through the writes above (every cell of each
  // row), as resize, the writes and append would, with the same results and errors. What
  // `fill` throws comes through, nothing appended. `fill` must not touch the table; it may
  // run more than once: when it writes a cell of a column whose rows go straight into the
  // table as another kind (setLong into an INT column, say), the rows are written again
  // through the buffers, as are those of later calls; a row the one-pass write declines
  // is written again for the open.
  template <class Fill>
  void write(INDEX rows, Fill fill, const char* failurePrefix) {
    std::string errMsg;
    if (!tryWrite(rows, fill, errMsg)) throwRefusal(failurePrefix, errMsg);
  }
  template <class Fill>
  bool tryWrite(INDEX rows, Fill& fill, std::string& errMsg) {
    resize(rows);
    if (direct_.usable() && !buffersOnly_ && !table_->getLock()) {
      BasicTable::InPlaceResult result = rows == 1 ? writeDirectRow(fill, errMsg) : BasicTable::kNotOpened;
      if (result == BasicTable::kNotOpened && !buffersOnly_) result = writeDirect(rows, fill, errMsg);
      if (result != BasicTable::kNotOpened) return result == BasicTable::kAppended;
    }
    // (A shared plain table declines; a shared stream table takes its lock itself.)
    if (roomTable_ && !buffersOnly_ && (roomTable_ != plain_ || !table_->getLock())) {
      struct Context {
        RowAppender* self;
        Fill* fill;
      } context{this, &fill};
      auto run = [](void* p) {
        auto* c = static_cast<Context*>(p);
        (*c->fill)();
        if (c->self->missed_) throw WrittenToBuffers();
        // Buffers written besides (a column the table gave no room) note their nulls.
        if (c->self->inPlace_.roomGiven != c->self->rawColumns_) c->self->settleNulls(true);
      };
      BasicTable::InPlaceResult result = BasicTable::kNotOpened;
      try {
        AimedAtBuffersAfter after(*this, result);
        result = roomTable_->appendInPlace(rows, inPlace_, buffers_, run, &context, errMsg);
      } catch (const WrittenToBuffers&) {
        missed_ = false;
        buffersOnly_ = true;
      }
      if (result != BasicTable::kNotOpened) return result == BasicTable::kAppended;
    }
    fill();
    return tryAppend(errMsg);
  }

 private:
  enum class Raw : char { None, Long, Int, Double };
  // When it ends (the rows taken, refused or failed), the writes go to the buffers again.
  class AimedAtBuffersAfter {
   public:
    AimedAtBuffersAfter(RowAppender& rows, const BasicTable::InPlaceResult& result) : rows_(rows), result_(result) {}
    ~AimedAtBuffersAfter();
    AimedAtBuffersAfter(const AimedAtBuffersAfter&) = delete;
    AimedAtBuffersAfter& operator=(const AimedAtBuffersAfter&) = delete;

   private:
    RowAppender& rows_;
    const BasicTable::InPlaceResult& result_;
  };
  // While it lives, the writes go straight into the rows DirectRows opened (with
  // `intoRooms`), or the texts to DirectRows and the other cells to the buffers' first
  // row, from where DirectRows::appendRow takes them.
  class AimedAtTable {
   public:
    AimedAtTable(RowAppender& rows, bool intoRooms);
    ~AimedAtTable();
    AimedAtTable(const AimedAtTable&) = delete;
    AimedAtTable& operator=(const AimedAtTable&) = delete;

   private:
    RowAppender& rows_;
  };
  // The rows written by `fill` straight into the table's columns; kNotOpened when the
  // table can't take them so, or a cell went to a buffer (nothing appended then).
  template <class Fill>
  BasicTable::InPlaceResult writeDirect(INDEX rows, Fill& fill, std::string& errMsg) {
    BasicTable::InPlaceResult opened = direct_.open(rows, errMsg);
    if (opened != BasicTable::kAppended) return opened;
    AimedAtTable aimed(*this, true);
    if (!fillAimed(fill)) return BasicTable::kNotOpened;
    return direct_.commit(inPlace_.nulls.data(), errMsg) ? BasicTable::kAppended : BasicTable::kRefused;
  }
  // One row written by `fill` as writeDirect writes it, but with no open and no commit:
  // its cells are written into the buffers' first row and DirectRows::appendRow takes
  // each into its column in one pass over the columns (a row at a time, every column's
  // checks and cells come together). kNotOpened where appendRow declines (a column must
  // grow, say: writeDirect then may take the row) or a cell went to a buffer.
  template <class Fill>
  BasicTable::InPlaceResult writeDirectRow(Fill& fill, std::string& errMsg) {
    // (Buffers made while the table had other columns: left to open's checks.)
    if (raw_.size() != direct_.columns()) return BasicTable::kNotOpened;
    AimedAtTable aimed(*this, false);
    if (!fillAimed(fill)) return BasicTable::kNotOpened;
    return direct_.appendRow(raw_.data(), inPlace_.types.data(), inPlace_.nulls.data(), errMsg);
  }
  // Runs `fill` while the writes are aimed at the table; false when a cell went to a
  // buffer instead (every row goes through the buffers from then on).
  template <class Fill>
  bool fillAimed(Fill& fill) {
    fill();
    if (!missed_) return true;
    buffersOnly_ = true;
    return false;
  }
  [[noreturn]] static void throwRefusal(const char* failurePrefix, const std::string& errMsg);
  // The null flags of the columns written in place, once their rows are written: each
  // buffer's flag says whether a null went in (set only when it changes); with
  // `intoRoom`, a column written into the table's room is left to the table, which reads
  // its entry of inPlace_.nulls.
  void settleNulls(bool intoRoom);
  void countRawColumns();
  // Gives the buffers of the kinds written in place the buffers' length (see resize).
  void catchUpRawLengths();
  template <class T, class F, class Set>
  void fillColumn(size_t c, INDEX n, Raw kind, F& value, Set set) {
    if (kinds_[c] != kind) {
      for (INDEX r = 0; r < n; ++r) set(r, value(r));
      return;
    }
    T* out = static_cast<T*>(inPlace_.room[c]);
    unsigned char nulls = 0;
    for (INDEX r = 0; r < n; ++r) {
      T v = value(r);
      out[r] = v;
      nulls |= static_cast<unsigned char>(nullBit(v));
    }
    inPlace_.nulls[c] |= nulls;
  }
  // The rows [0, rows) of a text buffer hold `text`.
  struct TextRun {
    std::string text;
    INDEX rows = 0;
  };
  TablePtr table_;
  DirectRows direct_;
  bool directOpen_ = false;  // the writes go into rows direct_ opened
  bool missed_ = false;      // a cell meant for the table went to a buffer (see column)
  bool buffersOnly_ = false;  // since, every row goes through the buffers
  struct WrittenToBuffers {};
  std::vector<ConstantPtr> buffers_;
  // The buffers' values, for the kinds written in place.
  std::vector<void*> raw_;
  // Set for a table of the plain kind (DirectRows).
  BasicTable* plain_ = nullptr;
  // Set for a table that may take the rows in place (appendInPlace): a plain or stream one.
  Table* roomTable_ = nullptr;
  // inPlace_.room: where the writes of those kinds go, raw_ but while the table gives room
  // for the rows being written. inPlace_.nulls: by column written in place, whether a
  // null was written since the last append (the table reads and clears those of the
  // columns it gave room).
  RowsInPlace inPlace_;
  size_t rawColumns_ = 0;  // the columns of those kinds
  std::vector<Raw> kinds_;
  std::vector<TextRun> textRuns_;  // by column (unused for other columns)
  // By column written in place: the null flag the buffer holds (1 or 0), kFlagUnknown
  // when not known (new or resized buffers).
  static constexpr signed char kFlagUnknown = -1;
  std::vector<signed char> nullFlags_;
  INDEX rows_ = 0;
  INDEX capacity_ = 0;
  bool rawLengthsBehind_ = false;  // the buffers written in place are not rows_ long
};

}  // namespace vlm::MatchingEnginePlugin
