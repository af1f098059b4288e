/*
 * Holds the non-inline parts of the crypto bar handler and instantiates the shared bar rules for
 * it.
 */
#include "plugins/matching_engine/crypto/crypto_bar_handler.h"

#include "plugins/matching_engine/stock_bar/bar_handler_impl.h"

namespace vlm::MatchingEnginePlugin {

// The last base argument is false for minute bars and true for day bars.
CryptoMidLowSnapshotHandler::CryptoMidLowSnapshotHandler(const std::string& symbolName, const HandlerContext& context)
    : BarHandler(symbolName, context, context.config->dataType != CRYPTO_MINUTE_BAR) {}

void CryptoMidLowSnapshotHandler::wrongOrderType(int type) {
  throw RuntimeException("appendMsg:: UserOrder wrong order Type " + std::to_string(type));
}

void CryptoMidLowSnapshotHandler::reportOrderStatus(const UserOrderRecord& order, long long time,
                                                    const int128& tradePrice, const int128& tradeQty, int status,
                                                    const int128&, const std::string& message) {
  // The queue quantity is left unnamed and dropped, since the result record takes none.
  recordResult(order, time, tradePrice, tradeQty, status, message);
}

// Pairs with the extern template declaration in the header: other units rely on this one
// instantiation to link.
template class BarHandler<CryptoMidLowSnapshotHandler, CryptoHandler, CryptoBarQuote>;

}  // namespace vlm::MatchingEnginePlugin
