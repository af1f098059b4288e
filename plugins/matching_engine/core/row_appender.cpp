#include "plugins/matching_engine/core/row_appender.h"

#include <algorithm>
#include <mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

RowAppender::RowAppender(const TablePtr& table) : table_(table) { resize(1); }

void RowAppender::resize(INDEX rows) {
  if (rows == rows_) return;
  // Within the buffers' room they only change length.
  if (rows < capacity_) {
    bool resized = true;
    for (size_t c = 0; c < buffers_.size() && resized; ++c) {
      resized = static_cast<Vector*>(buffers_[c].get())->resize(rows);
      raw_[c] = static_cast<Vector*>(buffers_[c].get())->getDataArray();
      if (!raw_[c]) kinds_[c] = Raw::None;
    }
    if (resized) {
      rows_ = rows;
      nullFlags_.assign(buffers_.size(), kFlagUnknown);  // a resize may set them
      for (TextRun& run : textRuns_) run.rows = std::min(run.rows, rows);
      return;
    }
  }
  buffers_.clear();
  raw_.clear();
  kinds_.clear();
  nullsWritten_.assign(static_cast<size_t>(table_->columns()), 0);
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
  }
  rows_ = rows;
  capacity_ = rows > 1 ? rows + rows / 4 : rows;
}

bool RowAppender::tryAppend(std::string& errMsg) {
  // The columns written in place hold a null only when one was written; the next rows
  // start the count again.
  for (size_t c = 0; c < buffers_.size(); ++c) {
    if (kinds_[c] == Raw::None) continue;
    // Set only when it changes: appends of a row or two come one after another, and each
    // call on a buffer is one more object to reach.
    signed char flag = nullsWritten_[c] != 0 ? 1 : 0;
    if (nullFlags_[c] != flag) {
      column(c).setNullFlag(flag != 0);
      nullFlags_[c] = flag;
    }
    nullsWritten_[c] = 0;
  }
  INDEX inserted = -1;
  if (std::recursive_mutex* lock = table_->getLock()) {
    std::unique_lock<std::recursive_mutex> held = lockBlocking(*lock);
    return table_->append(buffers_, inserted, errMsg);
  }
  return table_->append(buffers_, inserted, errMsg);
}

void RowAppender::append(const char* failurePrefix) {
  std::string errMsg;
  if (!tryAppend(errMsg)) throw RuntimeException(std::string(failurePrefix) + errMsg);
}

}  // namespace vlm::MatchingEnginePlugin
