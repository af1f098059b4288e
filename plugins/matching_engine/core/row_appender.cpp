#include "plugins/matching_engine/core/row_appender.h"

#include <mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

RowAppender::RowAppender(const TablePtr& table) : table_(table) { resize(1); }

void RowAppender::resize(INDEX rows) {
  if (rows == rows_) return;
  buffers_.clear();
  for (INDEX c = 0; c < table_->columns(); ++c) {
    int type = table_->getColumnType(c);
    int scale = table_->getColumnScale(c);
    VectorPtr buffer = isArrayType(type) ? Util::createArrayVector(type, rows, rows, 0, 0, true, scale)
                                         : Util::createVector(type, rows, rows, true, scale);
    if (!buffer) throw RuntimeException("an output column of type " + getDataTypeName(type) + " cannot be written");
    buffers_.push_back(buffer);
  }
  rows_ = rows;
}

bool RowAppender::tryAppend(std::string& errMsg) {
  INDEX inserted = -1;
  if (std::recursive_mutex* lock = table_->getLock()) {
    std::unique_lock<std::recursive_mutex> held = lockBlocking(*lock);
    return table_->append(buffers_, inserted, errMsg);
  }
  return table_->append(buffers_, inserted, errMsg);
}

void RowAppender::append(const std::string& failurePrefix) {
  std::string errMsg;
  if (!tryAppend(errMsg)) throw RuntimeException(failurePrefix + errMsg);
}

}  // namespace vlm::MatchingEnginePlugin
