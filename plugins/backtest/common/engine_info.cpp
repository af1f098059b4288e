/*
 * Keeps an engine's status as six ready-made scalars and turns them into a one-row table on
 * request. Both constructors go through buildRow, which fixes the order of the values. Status and
 * error text are written to the row as they are set, while the two numbers live in plain fields
 * and are copied in only when the table is built.
 */
#include "plugins/backtest/common/engine_info.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/function_lookup.h"

namespace vlm::BacktestPlugin {

namespace {
// Positions in rowValues; they must follow the push order in buildRow and the column names in
// getStatusTable.
enum StatusColumn { NAME = 0, USER = 1, STATUS = 2, LAST_ERROR = 3, NUM_INDICATORS = 4, SNAPSHOT_TIMESTAMP = 5 };
}  // namespace

BacktestEngineInfo::BacktestEngineInfo(const std::string& engineName, Heap* heap) : snapshotTimestamp(LONG_NULL) {
  user = getCurrentUserName(heap);
  buildRow(engineName, user, "OK");
}

BacktestEngineInfo::BacktestEngineInfo() : snapshotTimestamp(LONG_NULL) { buildRow("", "", ""); }

void BacktestEngineInfo::buildRow(const std::string& name, const std::string& userName, const std::string& status) {
  for (const std::string* text : {&name, &userName, &status}) {
    ConstantPtr value = createEmptyStringScalar();
    value->setString(*text);
    rowValues.push_back(value);
  }
  // The last three slots are lastErrMsg, numIndicators and snapshotTimestamp, in enum order.
  rowValues.push_back(createEmptyStringScalar());
  rowValues.push_back(Util::createLong(0));
  rowValues.push_back(Util::createNullConstant(DT_TIMESTAMP));
}

void BacktestEngineInfo::setStatus(int state) {
  rowValues[STATUS]->setString(state == 0 ? "OK" : state == 1 ? "FATAL" : "END");
  terminated = state != 0;
}

void BacktestEngineInfo::setLastErrorMessage(const std::string& message) {
  rowValues[LAST_ERROR]->setString(message);
  lastErrMsg = message;
}

TablePtr BacktestEngineInfo::getStatusTable() {
  static const std::vector<std::string> names = {"name",      "user",          "status",
                                                 "lastErrMsg", "numIndicators", "snapshotTimestamp"};
  // Updates to the counters cost a plain assignment between calls, because the row is refreshed
  // just here.
  rowValues[NUM_INDICATORS]->setLong(numIndicators);
  rowValues[SNAPSHOT_TIMESTAMP]->setLong(snapshotTimestamp);
  return Util::createTable(names, rowValues);
}

}  // namespace vlm::BacktestPlugin
