// What every per-symbol handler of one engine shares with its engine. An engine hands
// it to each handler it creates (and the backtester builds handlers from an engine's
// context, so they follow the simulator's settings); the handler keeps pointers into
// the engine, which outlives its handlers.
#pragma once

#include <string>

#include "engine/plugin_bases/matching/engine_argument.h"

namespace vlm::MatchingEnginePlugin {

struct HandlerContext {
  const std::string* exchange = nullptr;
  const Config* config = nullptr;
  OutputTables outputs;
  SimulatorOptions* options = nullptr;
  int decimalScale = 0;        // crypto engines: the scale of prices and quantities
  XBondOrderFlags bondFlags;   // bond engine
  bool isCffex = false;        // the exchange is exactly "CFFEX"
};

}  // namespace vlm::MatchingEnginePlugin
