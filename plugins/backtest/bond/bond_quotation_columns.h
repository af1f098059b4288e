// The reusable objects of a Shanghai exchange bond quote as the strategy receives it: the
// onSnapshot message (a dictionary, or the compiled "BondOnSnapshot" instance) whose level
// fields are whole vectors refilled in place for every quote, and the one-row table a
// snapshot indicator takes, whose level cells are array-vector rows. Nothing is allocated
// per quote once the longest quote so far fits.
#pragma once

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
  // same object on every call.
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
  // Writes the ready book state into the message.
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
  std::vector<BondQuotationColumn*> boundColumns();
  void bindCommon();
  int symbolIndex_ = 0;
  int timestampIndex_ = 2;
};

}  // namespace vlm::BacktestPlugin
