// Orders of a multi-asset engine. An order is a 12-element tuple (symbol, symbolSource,
// timestamp, orderType, price, stopLossPrice, takeProfitPrice, orderQty, direction,
// slippage, timeInForce, expireTime); the account is the one named, else the one whose
// reference data lists the symbol, else the stock account. Required elements depend on
// the account; an empty optional element becomes the default value of its type. The
// order then goes to the account engine, which matches and reports it. An option
// exercise (direction 5 as an INT) opens futures positions in the futures account,
// checked before any option lot is closed.
#include <array>
#include <charconv>

#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/futures/future_contract_terms.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"
#include "plugins/backtest/option/option_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_orders {

constexpr int ORDER_TUPLE_SIZE = 12;
constexpr int PRICE_POSITION = 4;
constexpr int DIRECTION_POSITION = 8;

const int orderTupleTypes[ORDER_TUPLE_SIZE] = {DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT,    DT_DOUBLE, DT_DOUBLE,
                                               DT_DOUBLE, DT_INT,    DT_INT,       DT_DOUBLE, DT_INT,    DT_TIMESTAMP};

// The name of each required element by position; null where the element is optional.
using RequiredFields = std::array<const char*, ORDER_TUPLE_SIZE>;

const RequiredFields stockRequired = {"symbol", nullptr, "timestamp", "orderType", "price", nullptr,
                                      nullptr,  "orderQty", "direction", nullptr, nullptr, nullptr};
const RequiredFields contractRequired = {"symbol", "symbolSource", "timestamp", "orderType", "price", nullptr,
                                         nullptr,  "orderQty",     "direction", nullptr,     nullptr, nullptr};
const RequiredFields exerciseRequired = {"symbol", "symbolSource", "timestamp", nullptr, nullptr, nullptr,
                                         nullptr,  nullptr,        "direction", nullptr, nullptr, nullptr};

bool isExercise(int group, const ConstantPtr& direction) {
  return group == OPTION_GROUP && direction->isScalar() && direction->getType() == DT_INT && !direction->isNull() &&
         direction->getInt() == 5;
}

}  // namespace multi_asset_orders

using namespace multi_asset_orders;

int MultiBacktestEngine::submitOrder(const ConstantPtr& message, const std::string& assetType) {
  if (!message->isVector() || message->getType() != DT_ANY)
    throwBacktestError("Only support tuple data form to submit order in multi backtest.");
  if (message->size() != ORDER_TUPLE_SIZE) throwBacktestError("Invalid num of order tuple.");
  ConstantPtr symbol = message->get(0);
  if (!symbol->isScalar() || symbol->getType() != DT_STRING)
    throwBacktestError("Symbol field shoule be a string scalar.");
  int group;
  if (!assetType.empty()) {
    group = parseAccountString(assetType);
  } else {
    auto found = symbolStrategyGroups.find(symbol->getString());
    if (found != symbolStrategyGroups.end()) group = found->second;
    else if (stockEngine) group = STOCK_GROUP;
    else
      throwBacktestError("Can't get assetType from security reference data and there's no stock asset, please "
                         "specify the assetType argument.");
  }
  const bool exercise = isExercise(group, message->get(DIRECTION_POSITION));
  const RequiredFields& required = exercise ? exerciseRequired : group == STOCK_GROUP ? stockRequired : contractRequired;
  const char* where = exercise ? " in exercise option in option account ."
                      : group == STOCK_GROUP ? " in stock account."
                                             : " in futures or option account.";
  for (int position = 0; position < ORDER_TUPLE_SIZE; ++position) {
    const ConstantPtr& element = message->get(position);
    if (!element->isNull()) continue;
    // A price given as NaN or an infinity (a floating null) is there, but no price.
    if (position == PRICE_POSITION && required[static_cast<size_t>(position)] &&
        element->getCategory() == FLOATING)
      throwBacktestError("Order price must be a finite number.");
    if (const char* field = required[static_cast<size_t>(position)])
      throwBacktestError(std::string("Can't ignore param ") + field + where);
    // The default values are read, never written, by the account engines: one scalar
    // per position serves every order.
    ConstantPtr& fallback = orderTupleDefaults[static_cast<size_t>(position)];
    if (!fallback) {
      fallback = getDataTypeDefaultValue(orderTupleTypes[position]);
      fallback->setTemporary(false);
    }
    message->set(position, fallback);
  }
  return group;
}

ConstantPtr MultiBacktestEngine::submitUserOrder(Heap* callerHeap, const std::string& label, const ConstantPtr& message,
                                                 int algoOrderType, const std::string& assetType) {
  if (algoOrderType != 0) throwBacktestError("Algorithm order type only support 0 in multi backtest.");
  const int group = submitOrder(message, assetType);
  BacktestEngine& engine = getSubEngine(group, "submitOrder");
  if (group != OPTION_GROUP) {
    ConstantPtr result = engine.submitUserOrder(callerHeap, label, message, 0, "");
    if (group == FUTURES_GROUP) futuresEngine->updatePortfolio();
    return result;
  }
  std::vector<ExerciseRecord> exercises;
  ConstantPtr result = optionEngine->submitOrderAndTakeExercises(callerHeap, label, message, 0, exercises);
  optionEngine->updateMarketValue();
  if (exercises.empty()) return result;
  auto& futures = static_cast<FutureBacktestEngine&>(getSubEngine(FUTURES_GROUP, "submitOrder"));
  for (const ExerciseRecord& record : exercises)
    if (record.longQty > 0 || record.shortQty > 0) futures.exerciseToFutures(callerHeap, record);
  futures.updatePortfolio();
  return result;
}

std::optional<std::string> MultiBacktestEngine::checkExercise(const ExercisePlan& plan) const {
  const ExerciseRecord& record = plan.record;
  if (record.longQty <= 0 && record.shortQty <= 0) return std::nullopt;
  if (!futuresEngine) return "[PLUGIN::BACKTEST] submitOrder: the engine of strategy futures doesn't exist.";
  // The option account is valued once the exercise is booked: one that cannot be valued
  // (a short option without an underlying price) fails here, before either account
  // changes, not between the option close and the futures open.
  optionEngine->updateMarketValue();
  FutureBacktestEngine& futures = *futuresEngine;
  auto requirement = [&](const ExerciseRecord& r) {
    const double price = futures.getLastPrice(r.underlyingCode, futures.lastPrices);
    // The contract terms of a fresh book: looking does not create the account's books.
    std::unique_ptr<FuturePositionBook> terms = futures.makePositionBook(r.underlyingCode);
    return openingRequirement(*terms, price, r.longQty + r.shortQty);
  };
  const double required = requirement(record);
  futures.updatePortfolio();
  double available = futures.availableCash();
  // Exercises booked in the option account whose futures are still to be opened (the
  // expiring options of one day end) have a claim on the same cash.
  for (const ExerciseRecord& pending : optionEngine->pendingExercises)
    if (pending.longQty > 0 || pending.shortQty > 0) available -= requirement(pending);
  // With one cash account for all, what closing a long option brings in pays as well.
  if (sharesAccount && plan.closeDirection == 3 && plan.closeQty > 0) {
    const FuturePositionBook& book = *optionEngine->findLongPosition(plan.symbol);
    available += static_cast<double>(plan.closeQty) * plan.closePrice * contractCoefficient(book) -
                 contractFee(book, plan.closePrice, plan.closeQty);
  }
  if (!(required > available)) return std::nullopt;
  char text[64];
  auto written = std::to_chars(text, text + sizeof text, available, std::chars_format::fixed, 6);
  return std::string("Insufficient available cash in the futures account to exercise the option.(Available cash: ") +
         std::string(text, written.ptr) + ")";
}

ConstantPtr MultiBacktestEngine::cancelOrder(Heap* callerHeap, const std::string& symbol,
                                             const std::vector<long long>& orderIds, const std::string& label,
                                             const std::string& accountName) {
  BacktestEngine& engine = getSubEngine(parseAccountString(accountName, true), "cancelOrder");
  return engine.BacktestEngine::cancelOrder(callerHeap, symbol, orderIds, label);
}

void MultiBacktestEngine::setPosition(const std::string& symbol, long long qty, double price, double lastPrice,
                                      const std::string& accountName) {
  if (indicatorState.inInitialize) return;
  if (!indicatorState.initializePending) throwBacktestError("Invoke setPosition should before appendQuotationMsg.");
  BacktestEngine& engine = getSubEngine(parseAccountString(accountName), "setPosition");
  engine.setPosition(symbol, qty, price, lastPrice);
}

}  // namespace vlm::BacktestPlugin
