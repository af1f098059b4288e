/*
 * Collects a handler's open orders into column vectors created at their full row count, then wraps
 * them as a table. Each add moves to the next row and writes its key, price and quantity cells;
 * setPosition or setUpdateTime may then fill in that same row, so they must follow its add and
 * come before the next one. Two flags fixed at construction, with or without position columns and
 * plain or decimal values, decide which cells exist and how they are written.
 */
#include "plugins/matching_engine/core/open_orders.h"

#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/util/util.h"

namespace vlm::MatchingEnginePlugin {

OpenOrderTable::OpenOrderTable(const std::string& symbol, bool withPosition, INDEX rows)
    : symbol_(symbol), withPosition_(withPosition), decimal_(false) {
  // The columns get all their rows here and add only sets cells, so `rows` must equal the number
  // of adds to come: with 3, the adds write rows 0, 1 and 2.
  const std::vector<int>& types =
      withPosition ? SimulatorManager::OPEN_ORDER_TYPES_WITH_POSITION : SimulatorManager::OPEN_ORDER_TYPES;
  for (int type : types) columns_.push_back(Util::createVector(type, rows));
}

OpenOrderTable::OpenOrderTable(const std::string& symbol, bool withPosition, INDEX rows, int decimalScale)
    : symbol_(symbol), withPosition_(withPosition), decimal_(true), scale_(decimalScale) {
  const std::vector<int>& types = withPosition ? SimulatorManager::CRYPTO_OPEN_ORDER_TYPES_WITH_POSITION
                                               : SimulatorManager::CRYPTO_OPEN_ORDER_TYPES;
  // Only the DECIMAL128 columns carry the engine's scale; the others are created with 0.
  for (int type : types)
    columns_.push_back(Util::createVector(type, rows, rows, true, type == DT_DECIMAL128 ? decimalScale : 0));
}

void OpenOrderTable::addKeys(long long orderId, long long timestamp, int direction, bool inBook) {
  // The row index starts at -1, so the first add lands on row 0.
  ++row_;
  columns_[0]->setLong(row_, orderId);
  columns_[1]->setLong(row_, timestamp);
  columns_[2]->setString(row_, symbol_);
  columns_[6]->setInt(row_, direction);
  columns_[7]->setBool(row_, inBook ? 1 : 0);
  // Without position columns the vectors end at index 7, so the writes below would run past them.
  if (!withPosition_) return;
  // Position cells start as null, so a row that never gets setPosition reads as having no
  // position. The null has to match the column type, hence the decimal branch.
  for (int c = 8; c < 12; ++c) {
    if (decimal_)
      columns_[static_cast<size_t>(c)]->setDecimal128(row_, scale_, DECIMAL128_NULL);
    else
      columns_[static_cast<size_t>(c)]->setLong(row_, LONG_NULL);
  }
  columns_[12]->setInt(row_, INT_NULL);
  columns_[13]->setLong(row_, LONG_NULL);
}

void OpenOrderTable::add(long long orderId, long long timestamp, double price, long long totalQty, long long openQty,
                         int direction, bool inBook) {
  addKeys(orderId, timestamp, direction, inBook);
  columns_[3]->setDouble(row_, price);
  columns_[4]->setLong(row_, totalQty);
  columns_[5]->setLong(row_, openQty);
}

// For tables built with a decimal scale; the overload above is for the DOUBLE and LONG layout.
void OpenOrderTable::add(long long orderId, long long timestamp, const int128& price, const int128& totalQty,
                         const int128& openQty, int direction, bool inBook) {
  addKeys(orderId, timestamp, direction, inBook);
  columns_[3]->setDecimal128(row_, scale_, price);
  columns_[4]->setDecimal128(row_, scale_, totalQty);
  columns_[5]->setDecimal128(row_, scale_, openQty);
}

// Writes column 12 without checking withPosition_, so callers must have checked it first, as both
// setPosition overloads do.
void OpenOrderTable::setPositionCounts(int depthWithBetterPrice, long long updateTime) {
  columns_[12]->setInt(row_, depthWithBetterPrice);
  setUpdateTime(updateTime);
}

void OpenOrderTable::setPosition(const QueuePosition& position, long long priorOpenVolume, long long updateTime) {
  if (!withPosition_) return;
  columns_[8]->setLong(row_, position.openVolumeWithBetterPrice);
  columns_[9]->setLong(row_, position.openVolumeWithWorsePrice);
  columns_[10]->setLong(row_, position.openVolumeAtOrderPrice);
  columns_[11]->setLong(row_, priorOpenVolume);
  setPositionCounts(position.depthWithBetterPrice, updateTime);
}

void OpenOrderTable::setPosition(const BasicQueuePosition<int128>& position, const int128& priorOpenVolume,
                                 long long updateTime) {
  if (!withPosition_) return;
  columns_[8]->setDecimal128(row_, scale_, position.openVolumeWithBetterPrice);
  columns_[9]->setDecimal128(row_, scale_, position.openVolumeWithWorsePrice);
  columns_[10]->setDecimal128(row_, scale_, position.openVolumeAtOrderPrice);
  columns_[11]->setDecimal128(row_, scale_, priorOpenVolume);
  setPositionCounts(position.depthWithBetterPrice, updateTime);
}

void OpenOrderTable::setUpdateTime(long long updateTime) {
  // Does nothing without position columns, so it can be called for either layout.
  if (withPosition_) columns_[13]->setLong(row_, updateTime == 0 ? LONG_NULL : updateTime);
}

TablePtr OpenOrderTable::table() {
  // Both value layouts use the same column names, so only withPosition_ matters here.
  const std::vector<std::string>& names =
      withPosition_ ? SimulatorManager::OPEN_ORDER_NAMES_WITH_POSITION : SimulatorManager::OPEN_ORDER_NAMES;
  return Util::createTable(names, std::vector<ConstantPtr>(columns_.begin(), columns_.end()));
}

}  // namespace vlm::MatchingEnginePlugin
