/*
 * Tracks one contract's position on one side, from validated reference data through opening and
 * closing lots to the start of a new day. openLots appends to today's lots, newTradingDay moves
 * those into a group of their own, and closeLots consumes the groups from the oldest before
 * today's lots. Quantities and amounts are updated along with the lots, so openQty and openAmount
 * can be read without walking them. The option book adds its own contract terms on top of the same
 * lot handling.
 */
#include "plugins/backtest/accounts/future_position_book.h"

#include <utility>

#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::BacktestPlugin {

namespace {

ConstantPtr field(const ConstantPtr& reference, const char* name) {
  return reference->getMember(Util::createString(name));
}

}  // namespace

void checkReferenceField(const ConstantPtr& value, const char* column, int expectedType) {
  // The pointer is tested before the value it points to, since a missing field may come back as an
  // empty pointer. The type must then match exactly: an INT multiplier is refused, not converted.
  if (value.isNull() || value->isNull())
    throw RuntimeException(std::string("[PLUGIN::BACKTEST] Invalid security reference data: ") + column +
                           " is NULL.");
  if (value->getType() != expectedType)
    throw RuntimeException(std::string("[PLUGIN::BACKTEST] Invalid security reference data: ") + column +
                           " should be " + Util::getDataTypeString(expectedType) + " type.");
}

FuturePositionBook::FuturePositionBook(std::string symbol, ConstantPtr referenceData)
    : symbol(std::move(symbol)), referenceData(std::move(referenceData)) {
  // The parameters of the same names have been moved from by now; the called method reads the
  // members instead.
  updateReferenceData();
}

ConstantPtr FuturePositionBook::symbolReference() const {
  ConstantPtr reference;
  if (!referenceData.isNull() && referenceData->isDictionary())
    reference = referenceData->getMember(Util::createString(symbol));
  if (reference.isNull() || reference->isNull() || !reference->isDictionary())
    throw RuntimeException("[PLUGIN::BACKTEST] Can't get security reference data of symbol " + symbol + ".");
  return reference;
}

void FuturePositionBook::updateReferenceData() {
  ConstantPtr reference = symbolReference();
  struct Field {
    const char* name;
    int type;
    ConstantPtr value;
  };
  Field fields[] = {{"multiplier", DT_DOUBLE, {}},
                    {"marginRatio", DT_DOUBLE, {}},
                    {"tradeUnit", DT_DOUBLE, {}},
                    {"commission", DT_DOUBLE, {}},
                    {"deliveryCommissionMode", DT_INT, {}}};
  // The fields are all fetched and type-checked before the first member is assigned, so a missing
  // or mistyped one leaves an existing book's values as they were. The indexes used below follow
  // the order of this array.
  for (Field& f : fields) f.value = field(reference, f.name);
  for (const Field& f : fields) checkReferenceField(f.value, f.name, f.type);
  multiplier = fields[0].value->getDouble();
  marginRatio = fields[1].value->getDouble();
  tradeUnit = fields[2].value->getDouble();
  commission = fields[3].value->getDouble();
  deliveryCommissionMode = fields[4].value->getInt();
  // A contract's size is positive and its rates are not negative: a negative margin or
  // commission would pay the trader.
  if (!(multiplier > 0))
    throw RuntimeException("[PLUGIN::BACKTEST] Invalid security reference data: multiplier of " + symbol +
                           " must be greater than 0.");
  for (auto [rate, column] : {std::pair{marginRatio, "marginRatio"}, std::pair{commission, "commission"}})
    if (!(rate >= 0))
      throw RuntimeException(std::string("[PLUGIN::BACKTEST] Invalid security reference data: ") + column + " of " +
                             symbol + " must not be less than 0.");
  if (deliveryCommissionMode != 1 && deliveryCommissionMode != 2)
    throw RuntimeException("[PLUGIN::BACKTEST] Invalid deliveryCommissionMode, should be 1 or 2.");
}

void FuturePositionBook::openLots(double price, long long qty) {
  todayOpenQty += qty;
  cumOpenQty += qty;
  // 2 contracts at 50 with a multiplier of 10 and a tradeUnit of 1 add 1000 here but 100 to
  // openAmount, which leaves both factors out. Counted notionals keep the multiplier of their time
  // when the reference data is read again.
  double notional = multiplier * (qty * price) * tradeUnit;
  todayOpenNotional += notional;
  cumOpenNotional += notional;
  currentLots.push_back({price, qty});
  openQty += qty;
  openAmount += qty * price;
}

// With 3 lots at 10 from an earlier day and 2 at 12 from today, closing 4 at 15 costs 3 x 10 + 1 x
// 12 = 42 against a value of 60. At a multiplier of 10 and a tradeUnit of 1 a long book returns
// 180, a short one -180, and the gross form 600. The closing counters rise before any lot is
// consumed, so check qty against openQty first.
double FuturePositionBook::closeLots(double price, long long qty, bool isLong, bool grossForLong) {
  todayCloseQty += qty;
  double value = qty * price;
  todayCloseNotional += multiplier * value * tradeUnit;
  double cost = 0;
  auto take = [&](const PositionLot& lot, long long part) {
    openQty -= part;
    openAmount -= part * lot.price;
    cost += part * lot.price;
  };
  long long remaining = qty;
  for (PositionLots& group : dayGroups) {
    if (remaining == 0) break;
    // consumeFront returns the quantity it could not fill, which carries over to the next group
    // and finally to today's lots.
    remaining = consumeFront(group, remaining, take);
  }
  if (remaining > 0 && consumeFront(currentLots, remaining, take) > 0)
    throw RuntimeException("[PLUGIN::BACKTEST] Close num invalid.");
  if (!isLong) return (cost - value) * multiplier * tradeUnit;
  if (grossForLong) return tradeUnit * (value * multiplier);
  return (value - cost) * multiplier * tradeUnit;
}

void FuturePositionBook::newTradingDay() {
  prevDayQty = openQty;
  todayOpenQty = todayCloseQty = 0;
  todayOpenNotional = todayCloseNotional = 0;
  dayGroups.push_back(std::move(currentLots));
  // A moved-from container has unspecified contents, so it is emptied explicitly before the new
  // day's lots go in.
  currentLots.clear();
}

// The base constructor runs first and has already validated the common fields. The option terms
// are read just here: updateReferenceData does not refresh them, so a changed strike needs a new
// book.
OptionPositionBook::OptionPositionBook(std::string symbol, ConstantPtr referenceData)
    : FuturePositionBook(std::move(symbol), std::move(referenceData)) {
  ConstantPtr reference = symbolReference();
  ConstantPtr assetType = field(reference, "underlyingAssetType");
  ConstantPtr optionType = field(reference, "type");
  ConstantPtr strike = field(reference, "strikePrice");
  checkReferenceField(assetType, "underlyingAssetType", DT_INT);
  checkReferenceField(optionType, "type", DT_INT);
  checkReferenceField(strike, "strikePrice", DT_DOUBLE);
  underlyingAssetType = assetType->getInt();
  type = optionType->getInt();
  strikePrice = strike->getDouble();
  if (underlyingAssetType < 1 || underlyingAssetType > 3)
    throw RuntimeException("[PLUGIN::BACKTEST] Invalid option underlyingAssetType, should be 1, 2 or 3.");
  if (type != 1 && type != 2)
    throw RuntimeException("[PLUGIN::BACKTEST] Invalid option type, should be 1(call) or 2(put).");
  // Read without the field test: a DATE gives its day number; a null or a value that
  // is not a number leaves 0.
  ConstantPtr lastDay = field(reference, "lastTradingDay");
  if (!lastDay.isNull() && lastDay->isScalar() && !lastDay->isNull()) {
    DATA_CATEGORY category = lastDay->getCategory();
    if (category == INTEGRAL || category == TEMPORAL || category == FLOATING) lastTradingDay = lastDay->getInt();
  }
  ConstantPtr underlying = field(reference, "underlyingCode");
  if (!underlying.isNull() && !underlying->isNull()) underlyingCode = underlying->getString();
}

}  // namespace vlm::BacktestPlugin
