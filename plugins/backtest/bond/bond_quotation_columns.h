// The reusable objects of a Shanghai exchange bond quote as the strategy receives it: the
// onSnapshot message (a dictionary, or the compiled "BondOnSnapshot" instance) whose level
// fields are whole vectors refilled in place for every quote, and the one-row table a
// snapshot indicator takes, whose level cells are array-vector rows. Nothing is allocated
// per quote once the longest quote so far fits. The dictionary message is the quote's own
// whatever the strategy did with the one before, and what a strategy keeps of a message
// does not change afterwards (message_ownership).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/quotation/xshg_bond_book.h"

namespace vlm::BacktestPlugin {

// One bound level column: the vector the message holds, and the two vectors that turn
// its contents into one array-vector row.
struct BondQuotationColumn {
  // Binds `column` (an INT, LONG or DOUBLE vector): a one-element ANY vector and an empty
  // array vector of the column's type are made for it.
  void bind(const ConstantPtr& column);
  // The column refilled with `values` (its storage grows only past its largest size).
  void refill(const std::vector<int>& values);
  void refill(const std::vector<long long>& values);
  void refill(const std::vector<double>& values);
  // The array vector, now holding exactly one row: the column's current elements. The
  // same object on every call; the column is held by nothing more after it.
  ConstantPtr toArrayVector();

  int capacity = 0;  // the largest element count the column has held
  VectorPtr column;
  VectorPtr workVector;
  VectorPtr arrayVector;
};

struct BondQuotationColumns {
  // The message as a STRING -> ANY dictionary with the 19 fields of bondPartyQuoteColumnNames.
  void bindDictionary();
  // The message as the compiled instance `message` of the class "BondOnSnapshot": its
  // level attributes' vectors are the bound columns.
  void bindJIT(const Falcore::JITOstrelInstancePtr& message);
  // Writes the ready book state into the message (into the dictionary's pairs as they
  // were bound, and into values held by nobody else).
  void fill(const ReadyBondQuote& ready);
  // The indicator's one-row table (the columns of bondQuoteColumnNames) of the message
  // just filled; `clearSubscriptionRow` empties it again.
  TablePtr buildSubscriptionRow(const std::string& symbol, long long time);
  void clearSubscriptionRow();

  Falcore::JITOstrelInstancePtr jitMessage;
  DictionaryPtr messageDict;
  ConstantPtr symbolValue;
  ConstantPtr symbolSourceValue;
  ConstantPtr timestampValue;
  BondQuotationColumn bidSettlType, bidQty, bidClean, bidDirty, bidYield;
  VectorPtr bidParty;
  BondQuotationColumn askSettlType, askQty, askClean, askDirty, askYield;
  VectorPtr askParty;
  BondQuotationColumn tradePrice, tradeQty, settlType, yield;
  TablePtr subscriptionTable;
  std::vector<ConstantPtr> subscriptionValues;

 private:
  // The 14 bound columns in the order of the message.
  using BoundColumns = std::array<BondQuotationColumn*, 14>;
  BoundColumns boundColumns();
  void bindCommon();
  // The dictionary's values in the order of its keys.
  std::vector<ConstantPtr> messageValues();
  // Gives the dictionary its keys on this object's values back when a strategy changed
  // its pairs, and each value held elsewhere too a copy of its own under its key.
  void reclaimMessage();
  // A copy of `value` filed under key `field` in place of it, left to its other holders.
  ConstantPtr replaceValue(int field, const ConstantPtr& value);
  // `value` (the value of key `field`) replaced so when it is held elsewhere too.
  void own(int field, ConstantPtr& value);
  void own(int field, VectorPtr& value);

  std::vector<ConstantPtr> messageKeys_;
  uint64_t seenChanges_ = 0;  // the dictionary's change count when its pairs were last set
  int symbolIndex_ = 0;
  int timestampIndex_ = 2;
};

}  // namespace vlm::BacktestPlugin
