// Exercising options and ending the option day. An exercise nets the closable long and
// short lots of an option: the larger side is closed down to the smaller at the option's
// last price and the difference becomes a futures position of the underlying, handed to
// the multi-asset engine's futures account as an ExerciseRecord. The exercise is first
// planned without touching anything, so that the multi-asset engine's gate can refuse
// what its futures account cannot pay; only an accepted plan is booked.
//
// At the end of an expiring option's last trading day the option account exercises the
// net positions that are in the money; then every engine closes what is left of its
// expiring options, at the last price (at 0 for an option that expired worthless),
// without fee.
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/futures/future_contract_terms.h"
#include "plugins/backtest/option/option_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace option_exercise {

const char* AUTO_EXERCISE_LABEL = "__auto_exercise_option_on_last_trading_day";
const char* AUTO_CLOSE_LABEL = "__auto_close_position_on_last_trading_day";

}  // namespace option_exercise

ExercisePlan OptionBacktestEngine::planExercise(const std::string& symbol, const std::string& label) {
  OptionPositionBook& shortSide = shortBook(symbol);
  OptionPositionBook& longSide = longBook(symbol);
  if (shortSide.underlyingCode.empty())
    throwBacktestError("Cannot exercise the option because the underlying code does not exist in the security reference.");
  const long long L = closableQuantity(longSide);
  const long long S = closableQuantity(shortSide);
  ExercisePlan plan;
  plan.symbol = symbol;
  plan.record.underlyingCode = shortSide.underlyingCode;
  plan.record.label = label;
  const bool call = shortSide.type == 1;
  if (L > S) {
    // A net long call becomes a long future, a net long put a short one.
    plan.closeQty = L - S;
    plan.closeDirection = 3;
    (call ? plan.record.longQty : plan.record.shortQty) = L - S;
  } else if (S > L) {
    // The net writer is assigned the other side.
    plan.closeQty = S - L;
    plan.closeDirection = 4;
    (call ? plan.record.shortQty : plan.record.longQty) = S - L;
  }
  if (plan.closeQty > 0) plan.closePrice = getLastPrice(symbol, lastPrices);
  return plan;
}

void OptionBacktestEngine::bookExercise(Heap* callerHeap, const ExercisePlan& plan, long long orderId,
                                        long long time) {
  if (plan.closeQty > 0) {
    // The close is the exercise order's fill: it carries the exercise's own id.
    long long id = orderId;
    UserOrderInfo close(id, plan.symbol, time, 5, plan.closeQty, plan.closePrice, plan.closeDirection,
                        plan.record.label, "option");
    close.seqNum = nextSeqNum;
    callOnOrder(callerHeap, close);
    receiveClose(bookOf(plan.symbol, plan.closeDirection), plan.closeDirection == 3, plan.closePrice, plan.closeQty);
    bookPositionUpdate(callerHeap, close, plan.closePrice, 0);
  }
  pendingExercises.push_back(plan.record);
}

void OptionBacktestEngine::exerciseOrder(Heap* callerHeap, UserOrderInfo& order) {
  ExercisePlan plan = planExercise(order.symbol, order.label);
  if (exerciseGate) {
    if (std::optional<std::string> refusal = exerciseGate(plan)) {
      rejectOrder(callerHeap, order, *refusal);
      return;
    }
  }
  bookExercise(callerHeap, plan, order.orderId, lastQuotationTime);
}

void OptionBacktestEngine::exerciseExpiringOptions(Heap* callerHeap, int day) {
  auto expiring = expiringOptions.find(day);
  if (expiring == expiringOptions.end()) return;
  for (const auto& [symbol, underlyingCode] : expiring->second) {
    if (!findLongPosition(symbol) && !findShortPosition(symbol)) continue;
    const OptionPositionBook& shortSide = shortBook(symbol);
    const double S = getUnderlyingPrice(symbol);
    const double K = shortSide.strikePrice;
    const bool inTheMoney = shortSide.type == 1 ? S > K : S < K;
    if (!inTheMoney) {
      // Expires worthless: the automatic close takes it at 0.
      worthlessOptions_.insert(symbol);
      continue;
    }
    const long long orderId = nextUserOrderId++;  // the exercise order's id
    ExercisePlan plan = planExercise(symbol, option_exercise::AUTO_EXERCISE_LABEL);
    // A refused plan is not exercised; the automatic close closes it at its last price.
    if (exerciseGate && exerciseGate(plan)) continue;
    bookExercise(callerHeap, plan, orderId, lastQuotationTime);
  }
}

void OptionBacktestEngine::closeExpiringPositions() {
  double received = 0;
  for (FuturePositions* books : {&longPositions, &shortPositions}) {
    const bool isLong = books == &longPositions;
    for (auto& [symbol, book] : *books) {
      if (static_cast<OptionPositionBook&>(*book).lastTradingDay != currentTradeDate || book->openQty == 0) continue;
      const long long qty = book->openQty;
      double& last = lastPrices[PriceMap::key(symbol)];  // 0 for an option never quoted
      const double price = worthlessOptions_.count(symbol) ? 0.0 : last;
      received += book->closeLots(price, qty, isLong, true);
      UserOrderInfo close(nextUserOrderId, symbol, lastQuotationTime, 5, qty, price, isLong ? 3 : 4,
                          option_exercise::AUTO_CLOSE_LABEL, "option");
      close.status = 1;
      close.tradeQty = qty;
      long long seqNum = 0, tradeSeqNum = LLONG_MIN;
      fillOrderRow(close, false, seqNum, tradeSeqNum, price, std::string(), OrderSideValues());
    }
  }
  worthlessOptions_.clear();
  account->cash += received;
  realizedTotal += received;
}

void OptionBacktestEngine::handleAfterTrade(Heap* callerHeap, bool manual) {
  if (config.multiAssetSubEngine) exerciseExpiringOptions(callerHeap, quotationDate);
  // Once the strategy settles days itself, the quotation flow's day changes do nothing.
  if (resetMatchEngine(callerHeap, manual)) return;
  for (auto& [id, order] : userOrders) {
    if (order.direction == 1) account->cash += order.frozenCash;
    order.frozenCash = 0;
  }
  for (auto& [symbol, book] : longPositions) book->frozenQty = 0;
  for (auto& [symbol, book] : shortPositions) book->frozenQty = 0;
  clearDailyOrders();
  closeExpiringPositions();
  nextSeqNum = nextTradeSeqNum = 1;
  if (config.multiAssetSubEngine) return;
  closeTradingDay(callerHeap);
}

std::vector<ExerciseRecord> OptionBacktestEngine::handleAfterTradeAndTakeExercises(Heap* callerHeap, int tradeDate) {
  quotationDate = tradeDate;
  handleAfterTrade(callerHeap, false);
  std::vector<ExerciseRecord> taken = std::move(pendingExercises);
  pendingExercises.clear();
  return taken;
}

}  // namespace vlm::BacktestPlugin
