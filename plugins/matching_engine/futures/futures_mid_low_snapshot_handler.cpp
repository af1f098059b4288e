#include "plugins/matching_engine/futures/futures_mid_low_snapshot_handler.h"

#include "plugins/matching_engine/stock_bar/bar_handler_impl.h"

namespace vlm::MatchingEnginePlugin {

FuturesMidLowSnapshotHandler::FuturesMidLowSnapshotHandler(const std::string& symbolName,
                                                           const HandlerContext& context)
    : BarHandler(symbolName, context, context.config->dataType != FUTURES_MINUTE_BAR) {}

void FuturesMidLowSnapshotHandler::wrongOrderType(int type) {
  throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(type));
}

template class BarHandler<FuturesMidLowSnapshotHandler, FuturesHandler, FuturesBarQuote>;

}  // namespace vlm::MatchingEnginePlugin
