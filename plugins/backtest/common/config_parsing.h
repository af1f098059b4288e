// Parsing and checking the configuration dictionary of a new backtest engine into a
// BacktestConfig. Every failure is a RuntimeException, or an IllegalArgumentException
// naming the check; the first failing key in reading order is the one reported.
#pragma once

#include <string>
#include <vector>

#include "plugins/backtest/common/backtest_config.h"

namespace vlm::BacktestPlugin {

// Fills a fresh record from `dict` (STRING -> ANY), after storing the two flags. A key
// that is not among knownConfigKeys() is refused first.
void getBacktestConfig(BacktestConfig& config, const DictionaryPtr& dict, bool createdByBacktester, bool jit);

// Readers of one key. A key is absent when the dictionary has no such key or its value
// is null; an absent optional key stores the default. A present value of the wrong
// kind, or an absent required one, fails with IllegalArgumentException("setConfig",
// "[PLUGIN::BACKTEST] Invalid config: <key> must be a <TYPE> scalar.").
// An INT or DATE scalar of exactly `type`.
void setConfig(int& out, const DictionaryPtr& dict, const std::string& key, int type, int defaultValue, bool optional);
// An INT scalar, widened.
void setConfig(long long& out, const DictionaryPtr& dict, const std::string& key, long long defaultValue);
// A STRING scalar (a SYMBOL does not qualify).
void setConfig(std::string& out, const DictionaryPtr& dict, const std::string& key, const std::string& defaultValue,
               bool optional);
// A DOUBLE scalar, or with `anyNumber` any INTEGRAL, FLOATING or DENARY scalar.
void setConfig(double& out, const DictionaryPtr& dict, const std::string& key, double defaultValue, bool optional,
               bool anyNumber);
// A BOOL scalar.
void setConfig(bool& out, const DictionaryPtr& dict, const std::string& key, bool defaultValue);

// Every key that some engine of some strategy group reads from the configuration.
const std::vector<std::string>& knownConfigKeys();

// Refuses the first key of `dict` (STRING keys) that `known` lacks, with an
// IllegalArgumentException of `function` whose text is "[PLUGIN::BACKTEST] " + `what` +
// the key + ", did you mean " + the closest known name + "?".
void refuseUnknownNames(const DictionaryPtr& dict, const std::vector<std::string>& known, const std::string& function,
                        const std::string& what);

// The margin-trading keys: credit line, interest rates, margin-call lines and
// concentration limits.
void getMarginTradingConfig(BacktestConfig& config, const DictionaryPtr& dict);
// The table (symbol, tradeDate, prevClose) as date text -> (symbol -> previous close).
DictionaryPtr readPrevClosePriceTable(const BacktestConfig& config, const TablePtr& table);
// Checks the initial-position table against the layout of the record's group (columns
// by position and data category) and keeps it.
void readLastDayPositions(BacktestConfig& config, const ConstantPtr& value);

}  // namespace vlm::BacktestPlugin
