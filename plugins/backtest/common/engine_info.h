// The status record every backtest engine keeps, and the one-row status table built
// from it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class BacktestEngineInfo {
 public:
  // An engine created by `heap`'s user: status "OK".
  BacktestEngineInfo(const std::string& engineName, Heap* heap);
  // The cryptocurrency engine's record: name, user and status empty until it ends.
  BacktestEngineInfo();

  // 0 "OK", 1 "FATAL", anything else "END"; terminated unless 0.
  void setStatus(int state);
  void setLastErrorMessage(const std::string& message);
  // One row: name, user, status, lastErrMsg (STRING), numIndicators (LONG) and
  // snapshotTimestamp (TIMESTAMP, null before the first quotation).
  TablePtr getStatusTable();

  std::string user;
  std::vector<ConstantPtr> rowValues;  // the status row's values, rewritten in place
  long long numIndicators = 0;
  long long snapshotTimestamp;  // the latest quotation time processed; null before any
  bool terminated = false;
  std::string lastErrMsg;
  // Set by a thread waiting to stop the engine; the engine's loops poll it.
  std::atomic<bool> stoppedByOtherThread{false};

 private:
  void buildRow(const std::string& name, const std::string& userName, const std::string& status);
};

}  // namespace vlm::BacktestPlugin
