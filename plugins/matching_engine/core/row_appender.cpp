#include "plugins/matching_engine/core/row_appender.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

RowAppender::RowAppender(const TablePtr& table) : table_(table) {
  // A keyed table acts on the rows it takes: those take buffers. A plain table and a
  // stream table may take them in place.
  if (typeid(*table) == typeid(BasicTable)) plain_ = static_cast<BasicTable*>(table.get());
  if (plain_ || table->getTableType() == REALTIMETBL) roomTable_ = table.get();
  resize(1);
  if (plain_) {
    std::vector<int> types;
    for (INDEX c = 0; c < table->columns(); ++c) types.push_back(table->getColumnType(c));
    direct_ = DirectRows(*plain_, types);
  }
}

RowAppender::AimedAtTable::AimedAtTable(RowAppender& rows, bool intoRooms) : rows_(rows) {
  // Every column's entry at once: those of the columns not written in place are read by
  // none of the writes (and the buffers' own come back when this ends).
  size_t n = intoRooms ? std::min(rows.inPlace_.room.size(), rows.direct_.columns()) : 0;
  if (n > 0) std::memcpy(rows.inPlace_.room.data(), rows.direct_.rooms(), n * sizeof(void*));
  rows.directOpen_ = true;
  rows.missed_ = false;
}

RowAppender::AimedAtTable::~AimedAtTable() {
  // The nulls noted are the table's to read, or of rows not taken: none carries over.
  rows_.directOpen_ = false;
  rows_.missed_ = false;
  std::fill(rows_.inPlace_.nulls.begin(), rows_.inPlace_.nulls.end(), 0);
  if (!rows_.raw_.empty()) std::memcpy(rows_.inPlace_.room.data(), rows_.raw_.data(), rows_.raw_.size() * sizeof(void*));
}

RowAppender::AimedAtBuffersAfter::~AimedAtBuffersAfter() {
  void* const* raw = rows_.raw_.data();
  void** room = rows_.inPlace_.room.data();
  const size_t n = rows_.raw_.size();
  // Rows the table did not take leave no null behind for the next ones (taken, the table
  // cleared them). (Local pointers: a byte written may be any object's, so the vectors'
  // own would be read again each time.)
  if (result_ != BasicTable::kAppended) {
    unsigned char* nulls = rows_.inPlace_.nulls.data();
    for (size_t c = 0; c < n; ++c)
      if (room[c] != raw[c]) nulls[c] = 0;
  }
  if (n > 0) std::memcpy(room, raw, n * sizeof(void*));
}

void RowAppender::throwRefusal(const char* failurePrefix, const std::string& errMsg) {
  throw RuntimeException(std::string(failurePrefix) + errMsg);
}

void RowAppender::resize(INDEX rows) {
  if (rows == rows_) return;
  // Within the buffers' room they only change length, those written in place later.
  if (rows < capacity_) {
    bool resized = true;
    for (size_t c = 0; c < buffers_.size() && resized; ++c) {
      if (kinds_[c] != Raw::None) continue;
      resized = static_cast<Vector*>(buffers_[c].get())->resize(rows);
    }
    if (resized) {
      rows_ = rows;
      rawLengthsBehind_ = rawColumns_ > 0;
      for (TextRun& run : textRuns_) run.rows = std::min(run.rows, rows);
      return;
    }
  }
  buffers_.clear();
  raw_.clear();
  kinds_.clear();
  inPlace_.types.clear();
  inPlace_.nulls.assign(static_cast<size_t>(table_->columns()), 0);
  nullFlags_.assign(static_cast<size_t>(table_->columns()), kFlagUnknown);
  textRuns_.assign(static_cast<size_t>(table_->columns()), TextRun());
  for (INDEX c = 0; c < table_->columns(); ++c) {
    int type = table_->getColumnType(c);
    int scale = table_->getColumnScale(c);
    INDEX room = rows > 1 ? rows + rows / 4 : rows;  // batches vary a little in size
    VectorPtr buffer = isArrayType(type) ? Util::createArrayVector(type, rows, room, 0, 0, true, scale)
                                         : Util::createVector(type, rows, room, true, scale);
    if (!buffer) throw RuntimeException("an output column of type " + getDataTypeName(type) + " cannot be written");
    Raw kind = Raw::None;
    if (type == DT_LONG || type == DT_TIMESTAMP || type == DT_NANOTIMESTAMP) kind = Raw::Long;
    if (type == DT_INT) kind = Raw::Int;
    if (type == DT_DOUBLE) kind = Raw::Double;
    void* data = buffer->getDataArray();
    if (!data) kind = Raw::None;
    // Values written in place may be nulls: until an append says otherwise, the buffer
    // says it may hold one.
    if (kind != Raw::None) buffer->setNullFlag(true);
    raw_.push_back(data);
    kinds_.push_back(kind);
    buffers_.push_back(buffer);
    // The kinds written in place may go straight into a plain table's column of that type.
    inPlace_.types.push_back(kind == Raw::None ? DT_VOID : type);
  }
  inPlace_.room = raw_;
  countRawColumns();
  rows_ = rows;
  rawLengthsBehind_ = false;
  capacity_ = rows > 1 ? rows + rows / 4 : rows;
}

void RowAppender::catchUpRawLengths() {
  rawLengthsBehind_ = false;
  for (size_t c = 0; c < buffers_.size(); ++c) {
    if (kinds_[c] == Raw::None) continue;
    // Within the room the buffer was made with: its values stay where they are, and rows
    // written past its length already are kept.
    auto* buffer = static_cast<Vector*>(buffers_[c].get());
    bool resized = rows_ >= buffer->size() ? buffer->growUnwritten(rows_) : buffer->resize(rows_);
    if (!resized || buffer->getDataArray() != raw_[c])
      throw RuntimeException("an output buffer could not take its rows");
    nullFlags_[c] = kFlagUnknown;  // a resize may set the buffer's null flag
  }
}

void RowAppender::countRawColumns() {
  rawColumns_ = static_cast<size_t>(std::count_if(kinds_.begin(), kinds_.end(), [](Raw k) { return k != Raw::None; }));
}

void RowAppender::settleNulls(bool intoRoom) {
  // The columns written in place hold a null only when one was written; the next rows
  // start the count again. (Local pointers, as above.)
  const Raw* kinds = kinds_.data();
  void* const* raw = raw_.data();
  void* const* room = inPlace_.room.data();
  unsigned char* nulls = inPlace_.nulls.data();
  signed char* flags = nullFlags_.data();
  const size_t n = buffers_.size();
  for (size_t c = 0; c < n; ++c) {
    if (kinds[c] == Raw::None) continue;
    if (intoRoom && room[c] != raw[c]) continue;
    // Set only when it changes: appends of a row or two come one after another, and each
    // call on a buffer is one more object to reach.
    signed char flag = nulls[c] != 0 ? 1 : 0;
    if (flags[c] != flag) {
      static_cast<Vector*>(buffers_[c].get())->setNullFlag(flag != 0);
      flags[c] = flag;
    }
    nulls[c] = 0;
  }
}

bool RowAppender::tryAppend(std::string& errMsg) {
  if (rawLengthsBehind_) catchUpRawLengths();
  settleNulls(false);
  INDEX inserted = -1;
  if (std::recursive_mutex* lock = table_->getLock()) {
    std::unique_lock<std::recursive_mutex> held = lockBlocking(*lock);
    return table_->append(buffers_, inserted, errMsg);
  }
  return table_->append(buffers_, inserted, errMsg);
}

void RowAppender::append(const char* failurePrefix) {
  std::string errMsg;
  if (!tryAppend(errMsg)) throwRefusal(failurePrefix, errMsg);
}

}  // namespace vlm::MatchingEnginePlugin
