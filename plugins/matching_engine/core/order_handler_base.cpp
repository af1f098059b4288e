/*
 * Sets up a symbol's handler, cancels its booked orders and drains its order results into the
 * result table. Results gather in pendingResults and stagedResults while quotes and cancels are
 * worked; writeResults moves them to a second pair of buffers before writing, because a write may
 * re-enter the handler and report more. cancelBooked relies on cancelFollows to decide between a
 * cancellation and a refusal, both reported through the market's own overrides.
 */
#include "plugins/matching_engine/core/order_handler_base.h"

#include "engine/util/util.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::MatchingEnginePlugin {

template <class Record, class Resting, class Detail>
OrderHandlerBase<Record, Resting, Detail>::OrderHandlerBase(const std::string& symbolName,
                                                           const HandlerContext& context, int decimalScale)
    : config(context.config),
      options(context.options),
      symbol(symbolName),
      exchange(context.exchange),
      outputs(context.outputs),
      orderDetails(context.outputs.orderDetails,
                   orderDetailLayout(*context.config, *context.options, context.config->dataType, *context.exchange),
                   decimalScale,
                   context.config->compositeOutputEnabled ? context.outputs.composite : TablePtr()) {
  // Both buffers are built alike since writeResults swaps them.
  if constexpr (kStagesResults) {
    stagedResults = StagedResults(symbol, orderDetails.layout());
    stagedBeingWritten = StagedResults(symbol, orderDetails.layout());
  }
  // The offset is taken once, so localNanos only adds it to the clock on each call.
  long long now = Util::getNanoEpochTime();
  localOffsetNanos = Util::toLocalNanoTimestamp(now) - now;
}

template <class Record, class Resting, class Detail>
OrderHandlerBase<Record, Resting, Detail>::~OrderHandlerBase() = default;

template <class Record, class Resting, class Detail>
long long OrderHandlerBase<Record, Resting, Detail>::localNanos() const {
  return Util::getNanoEpochTime() + localOffsetNanos;
}

template <class Record, class Resting, class Detail>
bool OrderHandlerBase<Record, Resting, Detail>::cancelFollows(const Record& request, const Record& order,
                                                              bool waiting) const {
  const long long requested = sendingTime(request), sent = sendingTime(order);
  // At equal times the quote counts decide. An order that came at count 5 and was booked by the
  // next quote keeps 5; a request stamped 5 may cancel it, one stamped 6 may not.
  if (requested != sent) return requested > sent;
  return waiting || request.quotesBefore <= order.quotesBefore;
}

template <class Record, class Resting, class Detail>
bool OrderHandlerBase<Record, Resting, Detail>::cancelBooked(Record& request, long long time, bool& refused) {
  bool found = false;
  for (Book* book : {&buyBook, &sellBook}) {
    auto it = book->findById(request.orderId);
    if (it == book->end()) continue;
    found = true;
    if (!cancelFollows(request, it->second)) {
      // With two legs under one id, the second refusal is silent; the order stays booked, and the
      // id still counts as found.
      if (!refused) refuseCancel(request, time, CANCEL_TOO_EARLY_REFUSAL);
      refused = true;
      continue;
    }
    if (sendingTime(request) == sendingTime(it->second)) confirmBeforeCancel(it->second, time);
    reportCancelled(it->second, time);
    // Erased last, as the reports above read the order in place.
    book->erase(it);
  }
  return found;
}

template <class Record, class Resting, class Detail>
void OrderHandlerBase<Record, Resting, Detail>::clearOrdersAndClock() {
  pendingOrders.clear();
  pendingCancels.clear();
  buyBook.clear();
  sellBook.clear();
  // quotesTaken and results not yet written are left as they are.
  startMatchNanos = endMatchNanos = 0;
  quoteTime = 0;
  upLimitPrice = kNoUpperLimit;
  downLimitPrice = 0;
}

template <class Record, class Resting, class Detail>
void OrderHandlerBase<Record, Resting, Detail>::writeResults() {
  writingResults = true;
  // Clears the flag on a throw too; left set, it would make every later appendMatchResults write
  // nothing.
  struct EndWriting {
    bool& writing;
    ~EndWriting() { writing = false; }
  } endWriting{writingResults};
  std::vector<Detail>& writing = resultsBeingWritten;
  // Results reported during a write are picked up by another pass.
  while (!pendingResults.empty() || !stagedResults.empty()) {
    // (All kept in pendingResults were reported before those staged.)
    const bool records = !pendingResults.empty();
    if (records)
      writing.swap(pendingResults);  // (both keep their capacity for the next writes)
    else
      stagedBeingWritten.swap(stagedResults);
    try {
      if (records) {
        orderDetails.flush(writing);
      } else if constexpr (kStagesResults) {
        orderDetails.flush(stagedBeingWritten, writing);
      }
    } catch (...) {
      // What the failed write left comes before the results reported meanwhile, all as
      // records from now on.
      if constexpr (kStagesResults) {
        stagedBeingWritten.appendTo(writing);
        stagedBeingWritten.clear();
      }
      // If A, B and C were being written one by one, B was refused and D came meanwhile,
      // pendingResults ends as C, D.
      writing.insert(writing.end(), pendingResults.begin(), pendingResults.end());
      if constexpr (kStagesResults) {
        stagedResults.appendTo(writing);
        stagedResults.clear();
      }
      pendingResults.swap(writing);
      writing.clear();
      throw;
    }
  }
}

// These match the extern declarations in the header; a further market needs a line in both.
template class OrderHandlerBase<StockUserOrderRecord, StockRestingOrder, StockOrderDetail>;
template class OrderHandlerBase<FuturesUserOrderRecord, FuturesRestingOrder, FuturesOrderDetail>;
template class OrderHandlerBase<UserOrderRecord, CryptoRestingOrder, CryptoOrderDetail>;
template class OrderHandlerBase<XBondUserOrderRecord, XBondRestingOrder, XBondOrderDetail>;

}  // namespace vlm::MatchingEnginePlugin
