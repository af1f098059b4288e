// A column stored as a chain of segments of at most SEGMENT_ROWS rows, each an ordinary
// vector held by a counted pointer. Only the last segment grows; a full segment never
// changes again, and dropping rows from the front releases whole segments (a partly
// dropped first segment is skipped into, not moved). So a reader may keep full segments
// and read them while the column goes on growing: it needs the owner's lock only to
// take the segment references and to copy what it reads of the growing last segment.
//
// Once a column of fixed-width values holds more than half a segment, the buffer of its
// next segment is made ahead, off the appending thread (engine/values/next_segment_buffer.h):
// one segment's bytes more (512 KB for an 8-byte column), which small columns never hold,
// and up to NextSegmentBuffer::kMaxDepth for a column that fills segments faster than
// they are made.
//
// The column itself is not thread-safe: its owner serialises appends, drops and slicing.
#pragma once

#include <deque>
#include <vector>

#include "engine/values/next_segment_buffer.h"
#include "engine/values/vector.h"

namespace vlm {

// Writes the values of one column of an append straight into a column's storage, so
// that values held elsewhere (a foreign buffer) are copied once, into the column.
class ColumnWriter {
 public:
  // Writes the values [from, from + count) of the append into `dst`, storage of the
  // column's fixed-width type; answers whether one of them is the null.
  virtual bool write(INDEX from, INDEX count, void* dst) const = 0;

 protected:
  ~ColumnWriter() = default;
};

class SegmentedColumn {
 public:
  static constexpr INDEX SEGMENT_ROWS = 65536;
  // The rows a first segment grows to like any vector; past them it takes its full
  // room at once (SEGMENT_ROWS) rather than growing by copies.
  static constexpr INDEX SMALL_FIRST_ROWS = 4096;
  // Past them, the pages of its room are asked of the system off the appending thread,
  // this many bytes at a time (or the rows of an append, when more), a little ahead of
  // the rows appended (at most twice this ahead: the column's memory stays about what its
  // rows take).
  static constexpr size_t PAGES_AHEAD_BYTES = size_t(64) << 10;

  // A column of `type` (array types included) with decimal `scale`, whose first segment
  // has room for `firstRoom` rows (at least a few, at most SEGMENT_ROWS) before it grows.
  SegmentedColumn(int type, int scale, INDEX firstRoom = 0);

  int type() const noexcept { return type_; }
  int scale() const noexcept { return scale_; }
  // Rows held (dropped rows excluded).
  INDEX size() const noexcept { return size_; }

  // Appends rows [start, start + rows) of `value`, a vector already of this column's
  // type and scale, or one scalar (one row). Throws RuntimeException when the vector
  // refuses the values; rows appended before the refusal are taken back.
  void append(const ConstantPtr& value, INDEX start, INDEX rows);
  // Appends `rows` rows that `writer` writes into the segments' storage; the column
  // must be of a fixed-width type held as bytes (canBeWritten). Rows appended before
  // a writer that throws are taken back.
  void appendWritten(const ColumnWriter& writer, INDEX rows);
  // Whether appendWritten can append to a column of `type`.
  static bool canBeWritten(int type);
  // The most rows openRoom opens at once now: those left in the last segment, or a whole
  // segment when it is full (the next one opens).
  INDEX roomInOneSegment() const noexcept;
  // Opens `rows` rows (at most roomInOneSegment()) of a column appendWritten can append
  // to, in one piece of storage, and answers where they go: the rows count as held at
  // once, unwritten, for the caller to write before anything reads them (under the
  // owner's lock), then to call tookRoom (or dropBack to take them back). Null, nothing
  // opened, when the rows don't fit one segment or the column's type can't be written
  // so. Throws when the column can't grow.
  void* openRoom(INDEX rows);
  // The rows opened last are written; `wroteNull` says whether one of them may be null.
  void tookRoom(bool wroteNull);
  // Element `row` of the rows held, read as a 64-bit integer (integral and temporal
  // columns).
  long long getLong(INDEX row) const;
  // Drops the first `rows` rows held.
  void dropFront(INDEX rows);
  // Drops the last `rows` rows held (takes back a refused append).
  void dropBack(INDEX rows);

  // Rows [start, start + length) of the rows held, as pieces that stay valid while the
  // column changes: read-only windows onto the segments (Vector::frozenWindow) where
  // their rows stay in place for good — a full segment, or the growing last one once it
  // has its full room (appends write past the rows and never move them; an array
  // column's values may move, so its growing segment is copied) — and copies otherwise.
  // Take it under the owner's lock; turn it into a vector outside.
  class Slice {
   public:
    INDEX size() const noexcept { return rows_; }
    // One new vector of the column's type with the slice's rows, of its own.
    VectorPtr toVector() const;
    // The slice's rows as one vector: rows of one segment as the read-only window onto
    // them (no copy), rows of several segments copied into one new vector.
    VectorPtr toWindow() const;

   private:
    friend class SegmentedColumn;
    struct Piece {
      VectorPtr rows;  // the piece's rows, whole
      bool window;     // a window onto a segment (else a copy of this slice's own)
    };
    // One new vector with the rows of every piece.
    VectorPtr joined() const;
    // The same for fixed-width elements, the pieces copied as bytes; null when the
    // column has no fixed-width storage.
    VectorPtr copyBytes() const;
    int type_ = 0;
    int scale_ = 0;
    INDEX rows_ = 0;
    std::vector<Piece> pieces_;
  };
  Slice slice(INDEX start, INDEX length) const;
  // Rows from row `start` (of the rows held) to the end of the segment that holds it.
  INDEX rowsToSegmentEnd(INDEX start) const;

  // The bytes the segments hold, and the next segments' buffers made ahead.
  long long memoryBytes() const;

 private:
  // A new last segment: the first of `firstRoom_` rows, any later one of full room.
  // Its buffer is the one made ahead when that is ready.
  VectorPtr newSegment();
  // Gives the first segment, the only one, its full room when `adding` more rows would
  // take it past its room and past SMALL_FIRST_ROWS (columns whose storage is bytes).
  void giveFirstSegmentItsRoom(INDEX adding);
  // Asks for the first segment's pages up to two chunks past its rows in the background
  // when the appends came within a chunk of the pages asked for so far; a chunk is
  // PAGES_AHEAD_BYTES, or the `appended` rows of the append just made when more.
  void askPagesAhead(INDEX appended);
  // Appends `rows` rows through `appendPiece(tail, done, take)`, which appends rows
  // [done, done + take) of them to the last segment, `take` fitting in it; rows of
  // earlier pieces are taken back when one throws.
  template <class AppendPiece>
  void appendInSegments(INDEX rows, AppendPiece&& appendPiece);
  // Has the next segment's buffer made ahead once the column holds more than half a
  // segment (segments that are buffers only).
  void prepareNextSegment();
  // Whether the storage of a column of `type` holds its values as fixed-width bytes.
  static bool heldAsBytes(int type);
  // Grows the last segment `tail` by `rows` rows left unwritten (or nulls, for a vector
  // that can't leave them so) and answers where they go; roomMayHoldNull_ keeps the
  // segment's null flag of before. Throws when it can't grow.
  char* growTail(Vector& tail, INDEX rows);

  int type_;
  int scale_;
  INDEX firstRoom_;
  std::deque<VectorPtr> segments_;
  INDEX headSkip_ = 0;  // rows of the first segment already dropped
  INDEX size_ = 0;
  NextSegmentBuffer next_;  // the next segments' buffers, for columns whose segments are buffers
  bool preparesNext_;
  // Rows of the only segment, given its full room, whose pages are asked for or written;
  // -1 when its pages are not asked for.
  INDEX pagesAskedTo_ = -1;
  bool roomMayHoldNull_ = false;  // the last segment's null flag before the room opened last
};

}  // namespace vlm
