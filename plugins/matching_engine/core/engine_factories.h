// The engine class of each data type. createMatchEngine resolves the column maps for
// the data type, then calls the factory registered for it here (engine_factories.cpp
// lists them, one line per engine class).
#pragma once

#include <string>
#include <vector>

#include "engine/plugin_bases/matching/match_engine.h"

namespace vlm::MatchingEnginePlugin {

// What a factory builds an engine from.
struct EngineConstruction {
  std::string name;
  std::string user;
  TablePtr schemaTable;  // the dummy schema every engine presents as a table
  EngineArgument argument;
  SimulatorOptions options;
  int decimalScale = 0;        // crypto data types
  XBondOrderFlags bondFlags;   // data type 3
};

using EngineFactory = MatchEnginePtr (*)(const EngineConstruction& construction);

// The factory of a data type (and exchange, for the stock tick and snapshot engines),
// or nullptr when this build has no engine for it.
EngineFactory engineFactoryFor(int dataType, const std::string& exchange);

}  // namespace vlm::MatchingEnginePlugin
