#include "engine/values/segmented_column.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/util/util.h"
#include "engine/values/vector_storage.h"
#include "engine_support/exceptions.h"

namespace vlm {

SegmentedColumn::SegmentedColumn(int type, int scale, INDEX firstRoom)
    : type_(type),
      scale_(scale),
      firstRoom_(std::clamp<INDEX>(firstRoom, 16, SEGMENT_ROWS)),
      next_(static_cast<size_t>(SEGMENT_ROWS) * static_cast<size_t>(std::max(getTypeWidth(type), 0))),
      preparesNext_(getTypeWidth(type) > 0 && heldAsBytes(type)) {
  segments_.push_back(newSegment());
}

namespace segmented_column_detail {

using Buffer = std::unique_ptr<char, decltype(&memory_budget::release)>;

// A buffer of `bytes` counted against the memory limit, not zeroed: a large one released
// before (its pages in place) may serve it.
Buffer newBuffer(size_t bytes) {
  return Buffer(static_cast<char*>(memory_budget::allocate(std::max<size_t>(bytes, 1))), &memory_budget::release);
}

// A vector of `type` holding the first `size` of `capacity` elements of `data`, which it
// takes over; null (the buffer left to `data`) when the type's vector keeps its values
// elsewhere.
VectorPtr adopt(int type, int scale, INDEX size, INDEX capacity, Buffer& data, bool mayHoldNull) {
  VectorPtr out = Util::createVector(type, size, capacity, true, scale, data.get(), nullptr, 0, mayHoldNull);
  if (!out || out->getDataArray() != data.get()) return VectorPtr();
  data.release();
  return out;
}

}  // namespace segmented_column_detail

VectorPtr SegmentedColumn::newSegment() {
  // The first segment starts with the room the table was created with (small unless
  // asked: most stream tables are small) and grows like any vector. Once one segment
  // filled up, the next ones take their full room at once.
  bool first = segments_.empty();
  pagesAskedTo_ = -1;
  INDEX room = first ? firstRoom_ : SEGMENT_ROWS;
  VectorPtr segment;
  if (room == SEGMENT_ROWS && preparesNext_) {
    // Not zeroed: appends write every row before the size covers it. The buffer made
    // ahead has its pages in place already; the appends' writes fault in the pages of
    // one made here (asking for them all at once would hold the address space's lock
    // for the whole buffer, and the buffers being made ahead meanwhile would wait).
    segmented_column_detail::Buffer data(static_cast<char*>(next_.take()), &memory_budget::release);
    if (!data) data = segmented_column_detail::newBuffer(static_cast<size_t>(room) * static_cast<size_t>(getTypeWidth(type_)));
    segment = segmented_column_detail::adopt(type_, scale_, 0, room, data, false);
  }
  if (!segment)
    segment = isArrayType(type_) ? Util::createArrayVector(type_, 0, room, 0, 0, true, scale_)
                                 : Util::createVector(type_, 0, room, true, scale_);
  if (!segment) throw RuntimeException("A stream table column can't have the type " + getDataTypeName(type_) + ".");
  return segment;
}

void SegmentedColumn::giveFirstSegmentItsRoom(INDEX adding) {
  Vector& first = *segments_.front();
  INDEX wanted = first.size() + adding;
  if (!preparesNext_ || wanted <= std::max(first.capacity(), SMALL_FIRST_ROWS) || first.capacity() >= SEGMENT_ROWS ||
      !first.getDataArray())
    return;
  // Not zeroed: the rows are copied in and appends write every later row before the
  // size covers it. A fresh mapping's pages are backed as rows are written into them.
  auto unit = static_cast<size_t>(first.getUnitLength());
  auto data = segmented_column_detail::newBuffer(static_cast<size_t>(SEGMENT_ROWS) * unit);
  std::memcpy(data.get(), first.getDataArray(), static_cast<size_t>(first.size()) * unit);
  if (VectorPtr full = segmented_column_detail::adopt(type_, scale_, first.size(), SEGMENT_ROWS, data, first.getNullFlag())) {
    pagesAskedTo_ = full->size();
    segments_.front() = std::move(full);
  }
}

void SegmentedColumn::askPagesAhead(INDEX appended) {
  if (pagesAskedTo_ < 0 || pagesAskedTo_ >= SEGMENT_ROWS || segments_.size() != 1) return;
  const VectorPtr& first = segments_.front();
  auto unit = static_cast<size_t>(first->getUnitLength());
  // Appends of more rows than a chunk holds ask for as many rows at a time.
  INDEX chunk = std::max<INDEX>({static_cast<INDEX>(PAGES_AHEAD_BYTES / unit), appended, 1});
  INDEX size = first->size();
  if (size + chunk <= pagesAskedTo_) return;  // the appends are more than a chunk away
  INDEX from = std::max(pagesAskedTo_, size);
  pagesAskedTo_ = std::min<INDEX>(SEGMENT_ROWS, size + 2 * chunk);
  char* start = static_cast<char*>(first->getDataArray()) + static_cast<size_t>(from) * unit;
  size_t bytes = static_cast<size_t>(pagesAskedTo_ - from) * unit;
  // The system backs the pages without writing into them (populatePages never touches
  // the bytes), so the appends may write rows there meanwhile. The step holds the
  // segment: its storage stays while the step runs, whatever the column does.
  try {
    NextSegmentBuffer::runAhead([segment = first, start, bytes] { vector_storage::populatePages(start, bytes); });
  } catch (...) {
    // Not queued: the appends fault the pages in as they write them.
  }
}

template <class AppendPiece>
void SegmentedColumn::appendInSegments(INDEX rows, AppendPiece&& appendPiece) {
  if (rows <= 0) return;
  INDEX done = 0;
  try {
    while (done < rows) {
      if (segments_.empty() || segments_.back()->size() >= SEGMENT_ROWS)
        segments_.push_back(newSegment());
      else if (segments_.size() == 1)
        giveFirstSegmentItsRoom(rows - done);
      Vector& tail = *segments_.back();
      INDEX take = std::min<INDEX>(rows - done, SEGMENT_ROWS - tail.size());
      appendPiece(tail, done, take);
      done += take;
      size_ += take;
    }
  } catch (...) {
    dropBack(done);
    throw;
  }
  askPagesAhead(rows);
  prepareNextSegment();
}

void SegmentedColumn::append(const ConstantPtr& value, INDEX start, INDEX rows) {
  appendInSegments(rows, [&](Vector& tail, INDEX done, INDEX take) {
    bool ok = value->isScalar() ? tail.append(value) : tail.append(value, start + done, take);
    if (!ok) throw RuntimeException("The column of type " + getDataTypeName(type_) + " refused the values " +
                                    value->getString() + ".");
  });
}

bool SegmentedColumn::canBeWritten(int type) { return getTypeWidth(type) > 0 && heldAsBytes(type); }

char* SegmentedColumn::growTail(Vector& tail, INDEX rows) {
  INDEX at = tail.size();
  roomMayHoldNull_ = tail.getNullFlag();
  if (!(tail.growUnwritten(at + rows) || tail.resize(at + rows)) || !tail.getDataArray())
    throw RuntimeException("The column of type " + getDataTypeName(type_) + " can't grow.");
  return static_cast<char*>(tail.getDataArray()) + static_cast<size_t>(at) * tail.getUnitLength();
}

void SegmentedColumn::appendWritten(const ColumnWriter& writer, INDEX rows) {
  if (!canBeWritten(type_)) throw RuntimeException("A column of type " + getDataTypeName(type_) + " can't be written in place.");
  appendInSegments(rows, [&](Vector& tail, INDEX done, INDEX take) {
    // The new rows are left unwritten until the writer writes them, all under the
    // owner's lock; the flag then says what the rows hold.
    char* room = growTail(tail, take);
    bool wroteNull;
    try {
      wroteNull = writer.write(done, take, room);
    } catch (...) {
      tail.resize(tail.size() - take);
      tail.setNullFlag(roomMayHoldNull_);
      throw;
    }
    tail.setNullFlag(roomMayHoldNull_ || wroteNull);
  });
}

INDEX SegmentedColumn::roomInOneSegment() const noexcept {
  INDEX held = segments_.empty() ? SEGMENT_ROWS : segments_.back()->size();
  return held >= SEGMENT_ROWS ? SEGMENT_ROWS : SEGMENT_ROWS - held;
}

void* SegmentedColumn::openRoom(INDEX rows) {
  if (rows <= 0 || rows > roomInOneSegment() || !canBeWritten(type_)) return nullptr;
  char* room = nullptr;
  appendInSegments(rows, [&](Vector& tail, INDEX, INDEX take) { room = growTail(tail, take); });
  return room;
}

void SegmentedColumn::tookRoom(bool wroteNull) { segments_.back()->setNullFlag(roomMayHoldNull_ || wroteNull); }

void SegmentedColumn::prepareNextSegment() {
  if (preparesNext_ && (segments_.size() > 1 || segments_.back()->size() >= SEGMENT_ROWS / 2)) next_.prepare();
}

long long SegmentedColumn::getLong(INDEX row) const {
  INDEX position = row + headSkip_;
  for (const VectorPtr& segment : segments_) {
    if (position < segment->size()) return segment->getLong(position);
    position -= segment->size();
  }
  throw RuntimeException("Row " + std::to_string(row) + " is outside the stream table column.");
}

void SegmentedColumn::dropFront(INDEX rows) {
  rows = std::min(rows, size_);
  size_ -= rows;
  headSkip_ += rows;
  if (size_ == 0) {  // nothing left: start again with one empty segment, small
    next_.discard();
    segments_.clear();
    segments_.push_back(newSegment());
    headSkip_ = 0;
    return;
  }
  while (headSkip_ >= segments_.front()->size()) {
    headSkip_ -= segments_.front()->size();
    segments_.pop_front();
  }
}

void SegmentedColumn::dropBack(INDEX rows) {
  rows = std::min(rows, size_);
  while (rows > 0) {
    Vector& tail = *segments_.back();
    INDEX held = tail.size() - (segments_.size() == 1 ? headSkip_ : 0);
    INDEX cut = std::min(rows, held);
    tail.remove(cut);
    rows -= cut;
    size_ -= cut;
    if (tail.size() == 0 && segments_.size() > 1) segments_.pop_back();
  }
}

SegmentedColumn::Slice SegmentedColumn::slice(INDEX start, INDEX length) const {
  Slice out;
  out.type_ = type_;
  out.scale_ = scale_;
  if (start < 0 || length <= 0 || start >= size_) return out;
  length = std::min(length, size_ - start);
  INDEX position = start + headSkip_;  // position within the segment chain
  for (size_t s = 0; s < segments_.size() && length > 0; ++s) {
    const VectorPtr& segment = segments_[s];
    INDEX rows = segment->size();
    if (position >= rows) {
      position -= rows;
      continue;
    }
    INDEX take = std::min(length, rows - position);
    bool growing = s + 1 == segments_.size() && rows < SEGMENT_ROWS;
    bool inPlace = !growing || (segment->capacity() >= SEGMENT_ROWS && !isArrayType(type_));
    // The window holds the segment: it stays when the column drops or purges it.
    VectorPtr window = inPlace ? segment->frozenWindow(position, take, segment) : VectorPtr();
    if (window)
      out.pieces_.push_back({window, true});
    else
      out.pieces_.push_back({segment->getSubVector(position, take), false});
    out.rows_ += take;
    length -= take;
    position = 0;
  }
  return out;
}

INDEX SegmentedColumn::rowsToSegmentEnd(INDEX start) const {
  if (start < 0 || start >= size_) return 0;
  INDEX position = start + headSkip_;
  for (const VectorPtr& segment : segments_) {
    if (position < segment->size()) return segment->size() - position;
    position -= segment->size();
  }
  return 0;
}

bool SegmentedColumn::heldAsBytes(int type) { return type != DT_SYMBOL && !isArrayType(type); }

VectorPtr SegmentedColumn::Slice::copyBytes() const {
  // SYMBOL storage holds ids of the vector's own symbol base, not values.
  if (!heldAsBytes(type_) || pieces_.empty()) return VectorPtr();
  for (const Piece& piece : pieces_)
    if (!piece.rows->getDataArray()) return VectorPtr();
  auto unit = static_cast<size_t>(pieces_[0].rows->getUnitLength());
  size_t total = static_cast<size_t>(rows_) * unit;
  // A buffer the new vector adopts: written once, where a zeroed one would be written twice.
  auto data = segmented_column_detail::newBuffer(total);
  vector_storage::adviseHugePages(data.get(), total);
  bool mayHoldNull = false;
  size_t at = 0;
  for (const Piece& piece : pieces_) {
    // Windows show rows that never change again; copies are this slice's own.
    auto bytes = static_cast<size_t>(piece.rows->size()) * unit;
    std::memcpy(data.get() + at, piece.rows->getDataArray(), bytes);
    at += bytes;
    mayHoldNull = mayHoldNull || piece.rows->getNullFlag();
  }
  return segmented_column_detail::adopt(type_, scale_, rows_, rows_, data, mayHoldNull);
}

VectorPtr SegmentedColumn::Slice::joined() const {
  if (VectorPtr copied = copyBytes()) return copied;
  VectorPtr out = isArrayType(type_) ? Util::createArrayVector(type_, 0, rows_, 0, 0, true, scale_)
                                     : Util::createVector(type_, 0, rows_, true, scale_);
  for (const Piece& piece : pieces_)
    if (!out->append(piece.rows, 0, piece.rows->size()))
      throw RuntimeException("Can't read the rows of a stream table column of type " + getDataTypeName(type_) + ".");
  return out;
}

VectorPtr SegmentedColumn::Slice::toVector() const {
  if (pieces_.size() == 1 && !pieces_[0].window) return pieces_[0].rows;  // a copy made for this slice alone
  return joined();
}

VectorPtr SegmentedColumn::Slice::toWindow() const {
  if (pieces_.size() == 1) return pieces_[0].rows;
  return joined();
}

long long SegmentedColumn::memoryBytes() const {
  long long bytes = 0;
  for (const VectorPtr& segment : segments_) bytes += segment->getAllocatedMemory();
  return bytes + static_cast<long long>(next_.heldBytes());
}

}  // namespace vlm
