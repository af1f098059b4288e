// The columns of a simulator's order-details table. One function decides them for
// every engine, so that the check at creation and the rows the handlers write agree.
//
// Order: the 11 base columns, then the optional groups in this order when configured:
// yield (bonds), quoteParty (exchange "CFFEX"), extraLong, rejectInfo, the five
// queue-position columns, extraInt, seqNum, InsertTime, StartMatchTime, EndMatchTime.
#pragma once

#include <string>
#include <vector>

#include "engine/plugin_bases/matching/config.h"

namespace vlm::MatchingEnginePlugin {

struct OrderDetailLayout {
  std::vector<std::string> names;
  std::vector<int> types;
  // Which optional groups are present.
  bool yield = false;
  bool quoteParty = false;
  bool extraLong = false;
  bool rejectInfo = false;
  bool queuePosition = false;
  bool extraInt = false;
  bool seqNum = false;
  bool latency = false;
  // Whether prices and quantities are DECIMAL128 (crypto data types).
  bool decimal = false;
};

OrderDetailLayout orderDetailLayout(const Config& config, const SimulatorOptions& options, int dataType,
                                    const std::string& exchange);

}  // namespace vlm::MatchingEnginePlugin
