// Builds a handler's open-order table row by row: orderId, timestamp, symbol, price,
// totalQty, openQty, direction, isMatching, and with the queue-position columns
// openVolumeWithBetterPrice, openVolumeWithWorsePrice, openVolumeAtOrderPrice,
// priorOpenVolumeAtOrderPrice, depthWithBetterPrice and updateTime.
//
// Prices are DOUBLE and quantities LONG, or, for the crypto engines, both DECIMAL128 at
// the engine's decimal scale.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/matching_engine/core/queue_position.h"

namespace vlm::MatchingEnginePlugin {

class OpenOrderTable {
 public:
  // DOUBLE prices, LONG quantities.
  OpenOrderTable(const std::string& symbol, bool withPosition, INDEX rows);
  // DECIMAL128 prices and quantities at `decimalScale`.
  OpenOrderTable(const std::string& symbol, bool withPosition, INDEX rows, int decimalScale);
  void add(long long orderId, long long timestamp, double price, long long totalQty, long long openQty, int direction,
           bool inBook);
  void add(long long orderId, long long timestamp, const int128& price, const int128& totalQty, const int128& openQty,
           int direction, bool inBook);
  // The position columns of the row last added; a pending order has none (nulls).
  void setPosition(const QueuePosition& position, long long priorOpenVolume, long long updateTime);
  void setPosition(const BasicQueuePosition<int128>& position, const int128& priorOpenVolume, long long updateTime);
  // The updateTime of the row last added (null when 0).
  void setUpdateTime(long long updateTime);
  TablePtr table();

 private:
  void addKeys(long long orderId, long long timestamp, int direction, bool inBook);
  void setPositionCounts(int depthWithBetterPrice, long long updateTime);

  std::string symbol_;
  bool withPosition_;
  bool decimal_;
  int scale_ = 0;
  INDEX row_ = -1;
  std::vector<VectorPtr> columns_;
};

}  // namespace vlm::MatchingEnginePlugin
