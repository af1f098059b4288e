/*
 * Supplies the futures bar handler's out-of-line members and instantiates the shared bar logic for
 * it.
 */
#include "plugins/matching_engine/futures/futures_mid_low_snapshot_handler.h"

#include "plugins/matching_engine/stock_bar/bar_handler_impl.h"

namespace vlm::MatchingEnginePlugin {

// The flag is false for minute bars and true for any other data type, such as day bars.
FuturesMidLowSnapshotHandler::FuturesMidLowSnapshotHandler(const std::string& symbolName,
                                                           const HandlerContext& context)
    : BarHandler(symbolName, context, context.config->dataType != FUTURES_MINUTE_BAR) {}

void FuturesMidLowSnapshotHandler::wrongOrderType(int type) {
  throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(type));
}

// The symbol, queue position and in-book flag are ignored; the result row is built from the rest.
void FuturesMidLowSnapshotHandler::reportOrderStatus(const std::string&, const FuturesUserOrderRecord& order, long long time, double tradePrice,
                                                    long long tradeQty, int status, long long, const std::string& message, bool) {
  recordResult(order, time, tradePrice, tradeQty, status, message);
}

template class BarHandler<FuturesMidLowSnapshotHandler, FuturesHandler, FuturesBarQuote>;

}  // namespace vlm::MatchingEnginePlugin
