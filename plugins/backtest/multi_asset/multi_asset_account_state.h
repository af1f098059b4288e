// The quotation input of one account of a multi-asset engine when the quotations arrive
// per asset type: the account's column layout, its quotation source and its message
// pools. The quotation input adds the cursor fields it walks the account's rows with.
#pragma once

#include <memory>

#include "engine/util/util.h"
#include "plugins/backtest/common/clock_sentinels.h"
#include "plugins/backtest/core/quotation_flow_types.h"
#include "plugins/backtest/quotation/dict_msg_instances.h"
#include "plugins/backtest/quotation/quotation_columns.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

struct AccountQuotationState {
  int strategyGroup = 0;  // 0 stock, 2 futures, 3 option
  QuotationColumns columns;
  std::unique_ptr<MarketQuotationSource> source;
  DictMsgInstances snapshotMessages;
  DictMsgInstances barMessages;
  // ---- cursor fields of the quotation input ----
  long long pendingTime = NO_QUOTATION_TIME;  // time of the rows taken and not handed on, if any
  TablePtr table;             // the account's table of the current message
  bool active = false;        // the current message has a table of this account
  int batchStart = 0;         // first row of the key-column batch
  int endRow = -1;            // first row past the window, or the END row; -1 until found
  int batchLength = 0;
  int rowCount = 0;
  int firstPendingRow = 0;  // first row not yet handed to a callback
  int batchIndex = 0;       // next row within the key-column batch
  TablePtr tableView;       // the rows of a snapshot delivery
  TablePtr carryTable;      // rows routed without a callback, delivered first next time
  VectorPtr selectedRows = Util::createIndexVector(0, 0);  // rows routed in the current flush
  TablePtr klineResult;     // the kline indicator of the last bar flush
  ConstantPtr symbolColumn;
  ConstantPtr timeColumn;
  ConstantPtr tradingDayColumn;  // null for the stock account
  QuotationKeyBatch keys;
  TextSlot blockSymbols;       // the symbols of the source's current block
  int blockSymbolsStart = -1;  // the block they were read for

  // Clears the cursor for a new message (the carried rows and pools stay).
  void resetCursor() {
    table = TablePtr();
    active = false;
    batchStart = 0;
    endRow = -1;
    batchLength = 0;
    rowCount = 0;
    firstPendingRow = 0;
    batchIndex = 0;
    blockSymbolsStart = -1;
  }
};

}  // namespace vlm::BacktestPlugin
