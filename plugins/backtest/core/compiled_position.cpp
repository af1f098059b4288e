/*
 * Copies the volumes, average prices and traded values of one position row into a compiled object,
 * addressing each attribute by a fixed number.
 */
#include "plugins/backtest/core/compiled_position.h"

#include "plugins/backtest/common/result_rows.h"
#include "plugins/backtest/core/jit_instance.h"

namespace vlm::BacktestPlugin {

void writeCompiledPosition(Falcore::JITOstrelInstance& position, const PositionRow& row) {
  // The numbers are positions in the object's attribute layout, so a field moved there must move
  // here too.
  position.writeLong(1, row.lastDayLongPosition);
  position.writeLong(2, row.lastDayShortPosition);
  position.writeLong(3, row.longPosition);
  position.writeDouble(4, row.longPositionAvgPrice);
  position.writeLong(5, row.shortPosition);
  position.writeDouble(6, row.shortPositionAvgPrice);
  position.writeLong(7, row.todayBuyVolume);
  position.writeDouble(8, row.todayBuyValue);
  position.writeLong(9, row.todaySellVolume);
  position.writeDouble(10, row.todaySellValue);
}

}  // namespace vlm::BacktestPlugin
