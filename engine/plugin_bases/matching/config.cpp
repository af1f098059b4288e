#include "engine/plugin_bases/matching/config.h"

#include <cmath>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace config_detail {

const char* const kCreateFunction = "createMatchEngine";

[[noreturn]] void outOfRange(const std::string& key) {
  throw IllegalArgumentException(kCreateFunction, "config " + key + " is out of range");
}

// Whether one value of an ANY-valued configuration is acceptable: a DOUBLE or BOOL
// scalar, or null.
bool acceptableAnyValue(const ConstantPtr& value) {
  if (!value || !value->isScalar()) return false;
  int type = value->getType();
  return type == DT_DOUBLE || type == DT_BOOL || type == DT_VOID;
}

}  // namespace config_detail

using namespace config_detail;

void checkConfigDictionary(const ConstantPtr& dict) {
  if (!dict || !dict->isDictionary()) throw IllegalArgumentException(kCreateFunction, "config must be a dictionary");
  auto* d = static_cast<Dictionary*>(dict.get());
  bool valuesOk = d->getValueType() == DT_DOUBLE;
  if (d->getKeyType() == DT_STRING && d->getValueType() == DT_ANY) {
    ConstantPtr values = d->values();
    valuesOk = true;
    for (INDEX i = 0; i < values->size() && valuesOk; ++i) valuesOk = acceptableAnyValue(values->get(i));
  }
  if (d->getKeyType() != DT_STRING || !valuesOk)
    throw IllegalArgumentException(kCreateFunction, "The config dictionary must be <STRING, double>");
}

std::optional<double> readConfigNumber(const ConstantPtr& dict, const std::string& key) {
  auto* d = static_cast<Dictionary*>(dict.get());
  ConstantPtr keyValue = Util::createString(key);
  if (!d->hasKey(keyValue)) return std::nullopt;
  ConstantPtr value = d->getMember(keyValue);
  if (!value || value->getType() == DT_VOID) return std::nullopt;
  if (value->getType() == DT_BOOL) {
    if (value->isNull()) return std::nullopt;
    return value->getBool() ? 1.0 : 0.0;
  }
  double v = value->getDouble();
  // The DOUBLE null stands for "not given" (the backtester sends it for values it has
  // none of); NaN is a value, and out of range for every field.
  if (v == DOUBLE_NULL) return std::nullopt;
  return v;
}

double configDouble(double value, const std::string& key) {
  if (!std::isfinite(value)) outOfRange(key);
  return value;
}

int configInt(double value, const std::string& key) {
  if (!std::isfinite(value)) outOfRange(key);
  double t = std::trunc(value);
  if (t < -2147483648.0 || t > 2147483647.0) outOfRange(key);
  return static_cast<int>(t);
}

long long configLong(double value, const std::string& key) {
  if (!std::isfinite(value)) outOfRange(key);
  double t = std::trunc(value);
  // 2^63 itself is not representable as a long long.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) outOfRange(key);
  return static_cast<long long>(t);
}

bool configFlag(double value, const std::string& key) {
  if (!std::isfinite(value)) outOfRange(key);
  return value != 0.0;
}

void getConfigFromArgument(const ConstantPtr& dict, Config& config) {
  checkConfigDictionary(dict);
  auto readInt = [&](const char* key, int& field) {
    if (auto v = readConfigNumber(dict, key)) field = configInt(*v, key);
  };
  auto readLong = [&](const char* key, long long& field) {
    if (auto v = readConfigNumber(dict, key)) field = configLong(*v, key);
  };
  auto readDouble = [&](const char* key, double& field) {
    if (auto v = readConfigNumber(dict, key)) field = configDouble(*v, key);
  };
  auto readFlag = [&](const char* key, bool& field) {
    if (auto v = readConfigNumber(dict, key)) field = configFlag(*v, key);
  };
  readInt("dataType", config.dataType);
  config.latencyConfigured = false;
  if (auto v = readConfigNumber(dict, "latency")) {
    // Below -1 an order would take effect before it was sent and fill at quotes older than
    // itself; the value is compared before it is cut to a whole number, which would make
    // -1.5 the -1 of orders held until released.
    if (*v < -1.0) outOfRange("latency");
    int latency = configInt(*v, "latency");
    // The largest int stands for -1 once read: given as itself it would hold orders until
    // released instead of delaying them.
    if (latency == LATENCY_UNTIL_RELEASED) outOfRange("latency");
    config.latency = latency == -1 ? LATENCY_UNTIL_RELEASED : latency;
    config.latencyConfigured = latency != -1;
  }
  readDouble("orderBookMatchingRatio", config.orderBookMatchingRatio);
  readDouble("matchingRatio", config.matchingRatio);
  readInt("depth", config.depth);
  readLong("outputInterval", config.outputInterval);
  readFlag("outputOrderBook", config.snapshotOutputRequired);
  readFlag("outputOrderDetailsAndSnapshot", config.compositeOutputEnabled);
  readFlag("outputTimeInfo", config.latencyColumnsEnabled);
  readInt("matchingMode", config.matchMode);
  readFlag("registerStreamEngine", config.registerStreamEngine);
  config.ackFlag = false;
  readFlag("immediateOrderConfirmation", config.ackFlag);
  readInt("outputQueuePosition", config.queuePositionColumns);
  readFlag("outputRejectDetails", config.rejectDetailColumn);
  readFlag("bondYieldColumn", config.bondYieldColumn);
  readFlag("outputOrderTradeFlag", config.extraIntColumn);
  readFlag("outputUserOrderId", config.extraLongColumn);
  readFlag("bondPriceMode", config.bondPriceMode);
}

}  // namespace vlm::MatchingEnginePlugin
