// The multi-asset engine's quotation, indicator and result operations that the engine
// base and the plugin functions call, handed to its quotation input.
#include "plugins/backtest/multi_asset/multi_asset_input.h"

namespace vlm::BacktestPlugin {

MultiAssetQuotationInput& MultiBacktestEngine::quotationInput() {
  // Made on first use, because the input copies the account engine pointers when it is built. The
  // same object then serves later calls, which matters since it keeps the last routed time between
  // messages.
  if (!quotationInput_) quotationInput_ = std::make_shared<MultiAssetQuotationInput>(*this);
  return *quotationInput_;
}

void MultiBacktestEngine::appendQuotationDict(Heap* callerHeap, const DictionaryPtr& msg) {
  quotationInput().appendQuotationMsg(callerHeap, msg);
}

void MultiBacktestEngine::appendEndMarker(Heap* callerHeap) {
  setRunState(false);
  // The rows of the last message's final time are routed but not yet delivered. They must reach
  // the strategy before the day is closed and finalize runs.
  quotationInput().deliverKeptStep(callerHeap);
  handleAfterTrade(callerHeap, false);
  callFinalize(callerHeap);
}

void MultiBacktestEngine::setDataSource(Heap* callerHeap, const TablePtr& quotation) {
  quotationInput().setDataSource(callerHeap, quotation);
}

void MultiBacktestEngine::cacheDataFromSource() { quotationInput().cacheDataFromSource(); }

// Goes straight to the source, so clearing never creates the input.
void MultiBacktestEngine::clearDataSource() { unifiedSource.clearCachedColumns(); }

// The unnamed number from the engine base is not used; start is passed on by reference, so the
// base sees it advance.
void MultiBacktestEngine::updateSnapshotQuotation(Heap* callerHeap, long long& start, long long end, long long,
                                                  bool barClosed, bool deferCallback, long long barTime) {
  quotationInput().updateSnapshotQuotation(callerHeap, start, end, barClosed, deferCallback, barTime);
}

// The table argument is ignored, since the rows come from the source filled by setDataSource.
void MultiBacktestEngine::updateBarQuotation(Heap* callerHeap, const TablePtr&, long long& start, long long end,
                                             bool deferCallback) {
  quotationInput().updateBarQuotation(callerHeap, start, end, deferCallback);
}

void MultiBacktestEngine::subscribeIndicator(Heap* callerHeap, const std::string& kind, const ConstantPtr& metrics,
                                             const std::string& account) {
  quotationInput().subscribeIndicator(callerHeap, kind, metrics, account);
}

void MultiBacktestEngine::subscribeIndicatorImpl(Heap* callerHeap, const TablePtr& quotation) {
  quotationInput().subscribeIndicatorImpl(callerHeap, quotation);
}

TablePtr MultiBacktestEngine::genIndicatorColumns(const std::string& kind, const std::string& account) {
  return quotationInput().genIndicatorColumns(kind, account);
}

}  // namespace vlm::BacktestPlugin
