// The position of one futures or option contract on one side (long or short): the
// contract's reference data, lots closed first in first out (lots of earlier day starts
// before today's) and the day's counters in quantities and notionals. A notional is
// quantity x price x multiplier x tradeUnit.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/accounts/position_lot.h"

namespace vlm::BacktestPlugin {

class FuturePositionBook {
 public:
  // Reads the contract's reference fields from `referenceData` (symbol -> field name ->
  // value, kept by reference); throws RuntimeException when they are missing or mistyped.
  FuturePositionBook(std::string symbol, ConstantPtr referenceData);
  // Option books are kept and deleted as futures books.
  virtual ~FuturePositionBook() = default;
  FuturePositionBook(const FuturePositionBook&) = default;
  FuturePositionBook& operator=(const FuturePositionBook&) = default;
  FuturePositionBook(FuturePositionBook&&) = default;
  FuturePositionBook& operator=(FuturePositionBook&&) = default;

  std::string symbol;
  ConstantPtr referenceData;
  long long frozenQty = 0;  // kept by the engine
  double multiplier = 0;
  double marginRatio = 0;
  double tradeUnit = 0;
  double commission = 0;
  int deliveryCommissionMode = 0;  // 1: commission per contract, 2: on the notional
  long long openQty = 0;           // the sum of the lot quantities
  double openAmount = 0;           // the sum of lot quantity x lot price
  long long prevDayQty = 0;
  long long todayOpenQty = 0;
  double todayOpenNotional = 0;
  long long todayCloseQty = 0;
  double todayCloseNotional = 0;
  long long cumOpenQty = 0;  // since the book was created; never reset
  double cumOpenNotional = 0;
  PositionLots currentLots;             // opened since the last day start
  std::vector<PositionLots> dayGroups;  // one group per earlier day start, oldest first

  void openLots(double price, long long qty);
  // Closes `qty` first in first out. isLong: the book is a long book; grossForLong: give
  // the gross proceeds of a long close instead of its result (option engine). Returns
  // the realized result (or the proceeds). Beyond the lots held it throws "Close num
  // invalid." with the consumed lots gone.
  double closeLots(double price, long long qty, bool isLong, bool grossForLong);
  double margin(double price) const { return openQty * price * multiplier * tradeUnit * marginRatio; }
  void newTradingDay();
  // Re-reads the reference fields of the symbol (the new values are stored before the
  // commission mode is checked).
  void updateReferenceData();

 protected:
  // The symbol's reference dictionary; throws when there is none.
  ConstantPtr symbolReference() const;
};

class OptionPositionBook : public FuturePositionBook {
 public:
  OptionPositionBook(std::string symbol, ConstantPtr referenceData);

  int lastTradingDay = 0;
  int underlyingAssetType = 0;  // 1, 2 or 3
  int type = 0;                 // 1 call, 2 put
  double strikePrice = 0;
  std::string underlyingCode;  // empty when the reference data holds a null
};

// The field test of the reference data: throws "... <column> is NULL." for a null and
// "... <column> should be <TYPE> type." for any other type than `expectedType`.
void checkReferenceField(const ConstantPtr& value, const char* column, int expectedType);

}  // namespace vlm::BacktestPlugin
