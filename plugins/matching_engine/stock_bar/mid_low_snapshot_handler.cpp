#include "plugins/matching_engine/stock_bar/mid_low_snapshot_handler.h"

#include "plugins/matching_engine/stock_bar/bar_handler_impl.h"

namespace vlm::MatchingEnginePlugin {

MidLowSnapshotHandler::MidLowSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : BarHandler(symbolName, context, context.config->dataType != STOCK_MINUTE_BAR) {}

void MidLowSnapshotHandler::wrongOrderType(int type) {
  throw RuntimeException("appendMsg:: UserOrder wrong order Type" + std::to_string(type));
}

template class BarHandler<MidLowSnapshotHandler, StockHandler, StockBarQuote>;

}  // namespace vlm::MatchingEnginePlugin
