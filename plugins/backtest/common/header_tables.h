// The backtester's fixed table layouts: for every table a backtest engine reads or
// writes, its columns in order with their engine data types, plus the user-order
// message forms and a few fixed texts. Built once when the module loads and never
// changed; every backtest unit reads the same single instance.
//
// A name list (…ColumnNames) and its type list (…ColumnTypes) are index-aligned; a
// schema list (…ColumnSchema) holds both as fields of form 0. Array columns carry
// the element type plus 64 in the type lists. Spellings are as the tables use them
// (orderID in a few order layouts, time instead of timestamp in others).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "plugins/backtest/common/field.h"

namespace vlm::BacktestPlugin {

using ColumnNames = std::vector<std::string>;
using ColumnTypes = std::vector<int>;
using ColumnSchema = std::vector<Field>;

extern const ColumnSchema orderOutputColumnSchema;  // 11
extern const ColumnSchema orderQueuePositionColumnSchema;  // 5
extern const ColumnSchema algoOrderColumnSchema;  // 4
extern const ColumnNames tradeDetailsColumnNames;  // 11
extern const ColumnTypes tradeDetailsColumnTypes;
extern const ColumnNames matchTradeColumnNames;  // 11
extern const ColumnTypes matchTradeColumnTypes;
extern const ColumnNames openOrderColumnNames;  // 8
extern const ColumnTypes openOrderColumnTypes;
extern const ColumnSchema openOrderColumnSchema;  // 8
extern const ColumnNames openOrderMatchingColumnNames;  // 8
extern const ColumnTypes openOrderMatchingColumnTypes;
extern const ColumnNames openOrderQueuePositionColumnNames;  // 5
extern const ColumnTypes openOrderQueuePositionColumnTypes;
extern const ColumnNames bondOpenOrderColumnNames;  // 11
extern const ColumnTypes bondOpenOrderColumnTypes;
extern const ColumnNames stockMatchOrderColumnNames;  // 7
extern const ColumnTypes stockMatchOrderColumnTypes;
extern const ColumnNames futuresMatchOrderColumnNames;  // 10
extern const ColumnTypes futuresMatchOrderColumnTypes;
extern const ColumnNames bondMatchOrderColumnNames;  // 11
extern const ColumnTypes bondMatchOrderColumnTypes;
extern const ColumnNames tickOrderColumnNames;  // 7
extern const ColumnTypes tickOrderColumnTypes;
extern const ColumnNames futuresOrderColumnNames;  // 10
extern const ColumnTypes futuresOrderColumnTypes;
extern const ColumnNames bondOrderColumnNames;  // 11
extern const ColumnTypes bondOrderColumnTypes;
extern const ColumnNames userOrderMsgColumnNames;  // 9
extern const ColumnTypes userOrderMsgColumnTypes;
extern const ColumnNames bondMatchQuoteColumnNames;  // 13
extern const ColumnTypes bondMatchQuoteColumnTypes;
// The bond quotation names with the two party columns; the first 13 columns take
// bondMatchQuoteColumnTypes and the engine core makes the party columns itself.
extern const ColumnNames bondMatchPartyQuoteColumnNames;  // 15
extern const ColumnNames futuresMatchSnapshotColumnNames;  // 14
extern const ColumnTypes futuresMatchSnapshotColumnTypes;
extern const ColumnNames futuresMatchBarColumnNames;  // 10
extern const ColumnTypes futuresMatchBarColumnTypes;
extern const ColumnNames stockMatchSnapshotColumnNames;  // 12
extern const ColumnTypes stockMatchSnapshotColumnTypes;
extern const ColumnNames stockMatchTradeSnapshotColumnNames;  // 14
extern const ColumnTypes stockMatchTradeSnapshotColumnTypes;
extern const ColumnNames stockMatchBarColumnNames;  // 10
extern const ColumnTypes stockMatchBarColumnTypes;
extern const ColumnNames stockMatchTickColumnNames;  // 11
extern const ColumnTypes stockMatchTickColumnTypes;
extern const ColumnNames stockSnapshotColumnNames;  // 12
extern const ColumnTypes stockSnapshotColumnTypes;
extern const ColumnNames stockTradeSnapshotColumnNames;  // 14
extern const ColumnTypes stockTradeSnapshotColumnTypes;
extern const ColumnNames stockBarColumnNames;  // 9
extern const ColumnTypes stockBarColumnTypes;
extern const ColumnNames stockTickQuotationColumnNames;  // 12
extern const ColumnTypes stockTickQuotationColumnTypes;
extern const ColumnNames stockTickSnapshotColumnNames;  // 21
extern const ColumnTypes stockTickSnapshotColumnTypes;
extern const ColumnNames stockTickColumnNames;  // 12
extern const ColumnTypes stockTickColumnTypes;
extern const ColumnNames stockSignalSnapshotColumnNames;  // 15
extern const ColumnTypes stockSignalSnapshotColumnTypes;
extern const ColumnNames stockTradeSummaryColumnNames;  // 13
extern const ColumnTypes stockTradeSummaryColumnTypes;
extern const ColumnNames futuresSnapshotColumnNames;  // 15
extern const ColumnTypes futuresSnapshotColumnTypes;
extern const ColumnNames futuresBarColumnNames;  // 11
extern const ColumnTypes futuresBarColumnTypes;
extern const ColumnNames optionSnapshotColumnNames;  // 16
extern const ColumnTypes optionSnapshotColumnTypes;
extern const ColumnNames optionExtendedSnapshotColumnNames;  // 25
extern const ColumnTypes optionExtendedSnapshotColumnTypes;
extern const ColumnNames optionBarColumnNames;  // 12
extern const ColumnTypes optionBarColumnTypes;
extern const ColumnNames optionExtendedBarColumnNames;  // 22
extern const ColumnTypes optionExtendedBarColumnTypes;
extern const ColumnNames multiSnapshotColumnNames;  // 16
extern const ColumnTypes multiSnapshotColumnTypes;
extern const ColumnNames multiBarColumnNames;  // 12
extern const ColumnTypes multiBarColumnTypes;
extern const ColumnNames cfetsBondQuotationColumnNames;  // 15
extern const ColumnTypes cfetsBondQuotationColumnTypes;
extern const ColumnNames xshgBondQuotationColumnNames;  // 27
extern const ColumnTypes xshgBondQuotationColumnTypes;
extern const ColumnNames cfetsBondBarColumnNames;  // 8
extern const ColumnTypes cfetsBondBarColumnTypes;
extern const ColumnNames bondQuoteColumnNames;  // 16
extern const ColumnTypes bondQuoteColumnTypes;
extern const ColumnNames bondPartyQuoteColumnNames;  // 19
extern const ColumnTypes bondPartyQuoteColumnTypes;
extern const ColumnNames bondTransactionColumnNames;  // 11
extern const ColumnTypes bondTransactionColumnTypes;
extern const ColumnNames positionColumnNames;  // 11
extern const ColumnTypes positionColumnTypes;
extern const ColumnNames dailyPositionColumnNames;  // 12
extern const ColumnTypes dailyPositionColumnTypes;
extern const ColumnNames bondPositionColumnNames;  // 17
extern const ColumnTypes bondPositionColumnTypes;
extern const ColumnNames bondDailyPositionColumnNames;  // 18
extern const ColumnTypes bondDailyPositionColumnTypes;
extern const ColumnNames marginSecuPositionColumnNames;  // 7
extern const ColumnTypes marginSecuPositionColumnTypes;
extern const ColumnNames marginTradingPositionColumnNames;  // 10
extern const ColumnTypes marginTradingPositionColumnTypes;
extern const ColumnNames secuLendingPositionColumnNames;  // 10
extern const ColumnTypes secuLendingPositionColumnTypes;
extern const ColumnNames marginDailyPositionColumnNames;  // 18
extern const ColumnTypes marginDailyPositionColumnTypes;
extern const ColumnNames multiPositionColumnNames;  // 13
extern const ColumnTypes multiPositionColumnTypes;
extern const ColumnNames stockPortfolioColumnNames;  // 13
extern const ColumnTypes stockPortfolioColumnTypes;
extern const ColumnNames futuresPortfolioColumnNames;  // 13
extern const ColumnTypes futuresPortfolioColumnTypes;
extern const ColumnNames optionPortfolioColumnNames;  // 14
extern const ColumnTypes optionPortfolioColumnTypes;
extern const ColumnNames bondPortfolioColumnNames;  // 9
extern const ColumnTypes bondPortfolioColumnTypes;
extern const ColumnNames marginPortfolioColumnNames;  // 21
extern const ColumnTypes marginPortfolioColumnTypes;
extern const ColumnNames multiPortfolioColumnNames;  // 16
extern const ColumnTypes multiPortfolioColumnTypes;
extern const ColumnNames todayPnlColumnNames;  // 3
extern const ColumnTypes todayPnlColumnTypes;
extern const ColumnNames tradingStatisticsColumnNames;  // 14
extern const ColumnTypes tradingStatisticsColumnTypes;
extern const ColumnSchema returnSummaryColumnSchema;  // 14
extern const ColumnSchema futuresReturnSummaryColumnSchema;  // 15
extern const ColumnSchema marginReturnSummaryColumnSchema;  // 17
extern const ColumnSchema marginBottomReturnSummaryColumnSchema;  // 19
extern const ColumnSchema cryptoReturnSummaryColumnSchema;  // 15
extern const ColumnNames multiReturnSummaryColumnNames;  // 16
extern const ColumnTypes multiReturnSummaryColumnTypes;
extern const ColumnNames stockDividendColumnNames;  // 12
extern const ColumnTypes stockDividendColumnTypes;
extern const ColumnNames securityReferenceColumnNames;  // 10
extern const ColumnTypes securityReferenceColumnTypes;
extern const ColumnNames futuresReferenceColumnNames;  // 8
extern const ColumnTypes futuresReferenceColumnTypes;
extern const ColumnNames optionReferenceColumnNames;  // 14
extern const ColumnTypes optionReferenceColumnTypes;
extern const ColumnNames assetReferenceColumnNames;  // 14
extern const ColumnTypes assetReferenceColumnTypes;

// ---- User-order message forms ----
// A submitted order is a tuple of fields (or a table with a column per field). Each
// form lists, per field in the user's order, the field id it is filed under (one
// numbering shared by all forms: symbol 0, symbolSource 1, timestamp 2, orderType 3,
// price 4, stopPrice / stopLossPrice 5, orderQty 6, direction 7, timeInForce 8,
// takeProfitPrice 9, slippage 10, expireTime 11, settlType 12, bidOffsetFlag 13,
// bidPrice 14, bidQty 15, askOffsetFlag 16, askPrice 17, askQty 18, orderId 19,
// channel 20, bidDifftolerance 21, askDifftolerance 22, quantityAllowed 23), the data
// category it must have, and the message for a wrong field count.
extern const std::vector<int> userOrderMsgFieldSlots;  // 9: futures and option orders
extern const std::vector<int> userOrderMsgFieldCategories;
extern const std::string userOrderMsgFieldsMessage;
extern const std::vector<int> algoOrderMsgFieldSlots;  // 12: algorithm orders
extern const std::vector<int> algoOrderMsgFieldCategories;
extern const std::string algoOrderMsgFieldsMessage;
extern const std::vector<int> quoteAlgoOrderMsgFieldSlots;  // 13: two-sided algorithm orders
extern const std::vector<int> quoteAlgoOrderMsgFieldCategories;
extern const std::string quoteAlgoOrderMsgFieldsMessage;

// ---- Legacy bond quotations ----
// Entry i is the position, in the legacy bond quotation layout, of column i of
// cfetsBondQuotationColumnNames (a permutation of 0..14).
extern const std::array<int, 15> bondLegacyColumnMap;
// The legacy position of column `position`; -1 outside 0..14.
inline int legacyBondColumn(int position) {
  if (position < 0 || position >= static_cast<int>(bondLegacyColumnMap.size())) return -1;
  return bondLegacyColumnMap[position];
}

// The account name that stands for the whole strategy of a multi-asset engine, and the
// first cell of a return-summary row covering the whole strategy.
extern const std::string strategyAccountType;

}  // namespace vlm::BacktestPlugin
