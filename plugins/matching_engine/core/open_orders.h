// Builds a handler's open-order table row by row: orderId, timestamp, symbol, price,
// totalQty, openQty, direction, isMatching, and with the queue-position columns
// openVolumeWithBetterPrice, openVolumeWithWorsePrice, openVolumeAtOrderPrice,
// priorOpenVolumeAtOrderPrice, depthWithBetterPrice and updateTime.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/matching_engine/core/queue_position.h"

namespace vlm::MatchingEnginePlugin {

class OpenOrderTable {
 public:
  OpenOrderTable(const std::string& symbol, bool withPosition, INDEX rows);
  void add(long long orderId, long long timestamp, double price, long long totalQty, long long openQty, int direction,
           bool inBook);
  // The position columns of the row last added; a pending order has none (nulls).
  void setPosition(const QueuePosition& position, long long priorOpenVolume, long long updateTime);
  // The updateTime of the row last added (null when 0).
  void setUpdateTime(long long updateTime);
  TablePtr table();

 private:
  std::string symbol_;
  bool withPosition_;
  INDEX row_ = -1;
  std::vector<VectorPtr> columns_;
};

}  // namespace vlm::MatchingEnginePlugin
