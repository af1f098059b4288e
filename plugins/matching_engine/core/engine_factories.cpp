#include "plugins/matching_engine/core/engine_factories.h"

#include "plugins/matching_engine/bond/xshex_bond_snapshot_engine.h"
#include "plugins/matching_engine/crypto/crypto_bar_engine.h"
#include "plugins/matching_engine/crypto/crypto_snapshot_engine.h"
#include "plugins/matching_engine/futures/futures_mid_low_snapshot_engine.h"
#include "plugins/matching_engine/futures/futures_snapshot_engine.h"
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::MatchingEnginePlugin {

namespace engine_factories_detail {

MatchEnginePtr stockBarEngine(const EngineConstruction& c) {
  return MatchEnginePtr(new MidLowSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
}

MatchEnginePtr cryptoSnapshotEngine(const EngineConstruction& c) {
  return MatchEnginePtr(
      new CryptoSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options, c.decimalScale));
}

MatchEnginePtr cryptoBarEngine(const EngineConstruction& c) {
  return MatchEnginePtr(
      new CryptoMidLowSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options, c.decimalScale));
}

MatchEnginePtr bondEngine(const EngineConstruction& c) {
  return MatchEnginePtr(new XSHEXBondSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options, c.bondFlags));
}

MatchEnginePtr futuresSnapshotEngine(const EngineConstruction& c) {
  return MatchEnginePtr(new FuturesSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
}

MatchEnginePtr futuresBarEngine(const EngineConstruction& c) {
  return MatchEnginePtr(new FuturesMidLowSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
}

MatchEnginePtr shenzhenSnapshotEngine(const EngineConstruction& c) {
  return MatchEnginePtr(new XSHEStockSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
}

MatchEnginePtr shanghaiSnapshotEngine(const EngineConstruction& c) {
  return MatchEnginePtr(new XSHGStockSnapshotEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
}

MatchEnginePtr stockTickEngine(const EngineConstruction& c) {
  if (c.argument.exchange == "XSHG")
    return MatchEnginePtr(new XSHGStockTickEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
  return MatchEnginePtr(new XSHEStockTickEngine(c.name, c.user, c.schemaTable, c.argument, c.options));
}

}  // namespace engine_factories_detail

using namespace engine_factories_detail;

EngineFactory engineFactoryFor(int dataType, const std::string& exchange) {
  switch (dataType) {
    case STOCK_TICK:
      return &stockTickEngine;
    case STOCK_MINUTE_BAR:
    case STOCK_DAY_BAR:
      return &stockBarEngine;
    case XBOND_SNAPSHOT:
      return &bondEngine;
    case CRYPTO_SNAPSHOT:
      return &cryptoSnapshotEngine;
    case CRYPTO_MINUTE_BAR:
    case CRYPTO_DAY_BAR:
      return &cryptoBarEngine;
    case FUTURES_SNAPSHOT:
      return &futuresSnapshotEngine;
    case FUTURES_MINUTE_BAR:
    case FUTURES_DAY_BAR:
      return &futuresBarEngine;
    case STOCK_SNAPSHOT:
      return exchange == "XSHG" ? &shanghaiSnapshotEngine : &shenzhenSnapshotEngine;
    default:
      return nullptr;
  }
}

}  // namespace vlm::MatchingEnginePlugin
