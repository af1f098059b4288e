// The output tables a simulator writes, checked at creation against the columns its
// configuration asks for (orderDetailLayout for the order details).
#pragma once

#include <vector>

#include "engine/plugin_bases/matching/engine_argument.h"

namespace vlm::MatchingEnginePlugin {

// Checks creation arguments 7 (order details, required), 8 (composite, optional) and 9
// (snapshot, optional) and stores them into `argument.outputs`. Without argument 8 (or
// with it absent) the composite output is turned off. IllegalArgumentException of
// "createMatchEngine".
void checkOutputTables(EngineArgument& argument, const std::vector<ConstantPtr>& args, const SimulatorOptions& options);

// Crypto engines: every DECIMAL128 column of the order-details table has the engine's
// scale, else "the scale of orderDetailsOutput must be equal to the config scale <s>".
void checkOrderDetailsScale(const EngineArgument& argument, int scale);

}  // namespace vlm::MatchingEnginePlugin
