/*
 * Supplies the stock-specific ends of the shared bar matching: the setting chosen at construction,
 * the error for an unknown order type, and the recording of results.
 */
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_handler.h"

#include "plugins/matching_engine/stock_bar/bar_handler_impl.h"

namespace vlm::MatchingEnginePlugin {

// The flag given to the base is false for minute bars and true for any other data type, day bars
// included.
MidLowSnapshotHandler::MidLowSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : BarHandler(symbolName, context, context.config->dataType != STOCK_MINUTE_BAR) {}

void MidLowSnapshotHandler::wrongOrderType(int type) {
  throw RuntimeException("appendMsg:: UserOrder wrong order Type" + std::to_string(type));
}

// The symbol, queue position and in-book flag are dropped: a bar result records none of them.
void MidLowSnapshotHandler::reportOrderStatus(const std::string&, const StockUserOrderRecord& order, long long time, double tradePrice,
                                             long long tradeQty, int status, long long, const std::string& message, bool) {
  recordResult(order, time, tradePrice, tradeQty, status, message);
}

template class BarHandler<MidLowSnapshotHandler, StockHandler, StockBarQuote>;

}  // namespace vlm::MatchingEnginePlugin
