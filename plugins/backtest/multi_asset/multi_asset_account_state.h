// The quotation input of one account of a multi-asset engine when the quotations arrive
// per asset type: the account's column layout, its quotation source and its message
// pools. The quotation input adds the cursor fields it walks the account's rows with.
#pragma once

#include <memory>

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
};

}  // namespace vlm::BacktestPlugin
