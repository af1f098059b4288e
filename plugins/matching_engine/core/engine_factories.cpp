#include "plugins/matching_engine/core/engine_factories.h"

#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"

namespace vlm::MatchingEnginePlugin {

namespace engine_factories_detail {

MatchEnginePtr stockBarEngine(const EngineConstruction& c) {
  return MatchEnginePtr(new MidLowSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
}

}  // namespace engine_factories_detail

using namespace engine_factories_detail;

EngineFactory engineFactoryFor(int dataType, const std::string& exchange) {
  switch (dataType) {
    case STOCK_MINUTE_BAR:
    case STOCK_DAY_BAR:
      return &stockBarEngine;
    default:
      return nullptr;
  }
}

}  // namespace vlm::MatchingEnginePlugin
