#include "plugins/matching_engine/core/row_appender.h"

#include <mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

RowAppender::RowAppender(const TablePtr& table) : table_(table) {
  for (INDEX c = 0; c < table->columns(); ++c) {
    int type = table->getColumnType(c);
    int scale = table->getColumnScale(c);
    VectorPtr buffer = isArrayType(type) ? Util::createArrayVector(type, 1, 1, 0, 0, true, scale)
                                         : Util::createVector(type, 1, 1, true, scale);
    if (!buffer) throw RuntimeException("an output column of type " + getDataTypeName(type) + " cannot be written");
    buffers_.push_back(buffer);
  }
}

void RowAppender::append(const std::string& failurePrefix) {
  INDEX inserted = -1;
  std::string errMsg;
  bool ok;
  if (std::recursive_mutex* lock = table_->getLock()) {
    std::unique_lock<std::recursive_mutex> held = lockBlocking(*lock);
    ok = table_->append(buffers_, inserted, errMsg);
  } else {
    ok = table_->append(buffers_, inserted, errMsg);
  }
  if (!ok) throw RuntimeException(failurePrefix + errMsg);
}

}  // namespace vlm::MatchingEnginePlugin
