// The simulator's configuration records.
//
// `Config` is what a simulator engine and its handlers read of the user's configuration
// dictionary (keys and defaults: docs/simulator.md). `SimulatorOptions` holds the
// engine-wide options and counters that every handler of one engine shares by pointer.
// `XBondOrderFlags` are the three order flags of the bond engine.
//
// The dictionary is read by one reader, `readConfigNumber`, so that creation and every
// later check see the same form rules and the same messages.
#pragma once

#include <optional>
#include <string>

#include "engine/values/constant.h"

namespace vlm::MatchingEnginePlugin {

// Market data kinds of the configuration's "dataType".
enum QuotationDataType : int {
  STOCK_TICK = 0,
  STOCK_SNAPSHOT = 1,
  XBOND_SNAPSHOT = 3,
  STOCK_MINUTE_BAR = 4,
  STOCK_DAY_BAR = 5,
  FUTURES_SNAPSHOT = 6,
  FUTURES_MINUTE_BAR = 7,
  FUTURES_DAY_BAR = 8,
  CRYPTO_SNAPSHOT = 13,
  CRYPTO_MINUTE_BAR = 14,
  CRYPTO_DAY_BAR = 15,
};

// The configured latency -1 ("wait until released") is held as this value.
constexpr int LATENCY_UNTIL_RELEASED = 2147483647;

struct Config {
  int dataType = 0;
  int latency = 0;  // ms; -1 is held as LATENCY_UNTIL_RELEASED
  double orderBookMatchingRatio = 1.0;
  double matchingRatio = 1.0;
  int depth = 10;
  long long outputInterval = 1000;  // ms between order-book snapshot rows
  bool snapshotOutputRequired = false;   // "outputOrderBook"
  bool compositeOutputEnabled = false;   // "outputOrderDetailsAndSnapshot"
  bool latencyColumnsEnabled = false;    // "outputTimeInfo"
  int matchMode = 1;                     // "matchingMode"
  int reservedInt = -1;                  // no key; never read
  bool registerStreamEngine = true;      // "registerStreamEngine"
  bool ackFlag = false;                  // "immediateOrderConfirmation"
  int queuePositionColumns = 0;          // "outputQueuePosition"
  bool rejectDetailColumn = false;       // "outputRejectDetails"
  bool bondYieldColumn = true;           // "bondYieldColumn"
  bool extraIntColumn = false;           // "outputOrderTradeFlag"
  bool extraLongColumn = false;          // "outputUserOrderId"
  bool bondPriceMode = true;             // "bondPriceMode": bond columns hold prices (true) or yields
  bool latencyConfigured = false;        // "latency" given, not null and not -1

  // Match mode 2 is held as 6 between the creation's checks and the engine's
  // constructor, except on stock snapshots (data type 1).
  void adjustMatchMode() {
    if (matchMode == 2 && dataType != STOCK_SNAPSHOT) matchMode = 6;
  }
  void restoreMatchMode() {
    if (matchMode == 6 && dataType != STOCK_SNAPSHOT) matchMode = 2;
  }
  bool isCrypto() const { return dataType == CRYPTO_SNAPSHOT || dataType == CRYPTO_MINUTE_BAR || dataType == CRYPTO_DAY_BAR; }
};

// Engine-wide options, one record per engine; every handler of the engine points to it,
// so sequence numbers are counted across all symbols of one engine.
struct SimulatorOptions {
  bool outputSeqNum = false;                 // "outputSeqNum": rows carry a sequence number
  long long nextSeqNum = 1;                  // the next sequence number handed out
  long long latestQuoteTime = 0;             // the engine's clock in mutual-trigger mode (ms)
  bool mutualTrigger = false;                // "mutualTrigger"
  bool immediateOrderConfirmation = false;   // "immediateOrderConfirmation"
  // No key: a caller that never reads the order-book snapshot rows (the backtester, which
  // asks for snapshots itself) turns their writing off; each interval boundary still
  // closes the interval's trade totals.
  bool snapshotRowsWritten = true;

  // The sequence number of the next row (taken and counted) when rows are numbered,
  // else the LONG null.
  long long takeSeqNum() { return outputSeqNum ? nextSeqNum++ : LONG_NULL; }
};

// The bond engine's order flags.
struct XBondOrderFlags {
  bool immediateOrderConfirmation = false;
  bool immediateCancel = false;
  bool tradeInLots = true;
};

// Reads one number of a configuration dictionary: nothing when the key is absent or its
// value is null (the DOUBLE null or a null of an ANY dictionary). A BOOL value reads as
// 0 or 1. The dictionary's form must have been checked (checkConfigDictionary).
std::optional<double> readConfigNumber(const ConstantPtr& dict, const std::string& key);

// The form and value-type checks of a configuration dictionary: a dictionary
// ("config must be a dictionary") with STRING keys and DOUBLE values, or ANY values
// each of which is a DOUBLE or BOOL scalar or null ("The config dictionary must be
// <STRING, double>"). IllegalArgumentException of "createMatchEngine".
void checkConfigDictionary(const ConstantPtr& dict);

// Integral and boolean readings of a configuration number. NaN, an infinity or a value
// outside the field's range: "config <key> is out of range"; integral values truncate
// toward zero; a flag is its value's being non-zero.
int configInt(double value, const std::string& key);
long long configLong(double value, const std::string& key);
double configDouble(double value, const std::string& key);
bool configFlag(double value, const std::string& key);

// Parses the keys of `Config` from the dictionary into `config` (absent keys keep the
// record's values; unknown keys are ignored).
void getConfigFromArgument(const ConstantPtr& dict, Config& config);

}  // namespace vlm::MatchingEnginePlugin
