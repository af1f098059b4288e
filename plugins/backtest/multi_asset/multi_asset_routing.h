// The accounts of a multi-asset engine as the quotation input sees them, and the routing
// of one quotation row to the account engine of its asset type. Accounts are named by
// strategy group (0 stock, 2 futures, 3 option); the rows of a unified quotation table
// name them by account type (0 stock, 1 futures, 2 option).
//
// Routing a row updates the account engine's last prices and feeds its simulator (a
// futures or option account then revalues its book), and marks the account as having
// received quotations since its last day end.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/backtest/common/window_hints.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/quotation/held_quotes.h"

namespace vlm::BacktestPlugin {

class BacktestEngine;
class StockBacktestEngine;
class FutureBacktestEngine;
class OptionBacktestEngine;
class MarketQuotationSource;

// The strategy group of a row's account type; -1 for any other value.
inline int accountTypeToGroup(int accountType) {
  switch (accountType) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return -1;
  }
}
// The account type a strategy group's rows carry (0 stock, 1 futures, 2 option).
int groupToAccountType(int group);

struct MultiAssetAccounts {
  StockBacktestEngine* stock = nullptr;
  FutureBacktestEngine* futures = nullptr;
  OptionBacktestEngine* option = nullptr;
  // group -> quotation rows were routed to the account since its last day end.
  std::map<int, bool> assetDataReceived{{0, false}, {2, false}, {3, false}, {4, false}};
  // Where routing marks the accounts (the owner engine's map); assetDataReceived when null.
  std::map<int, bool>* received = nullptr;

  // The account engine of a group; null when the engine has no such account.
  BacktestEngine* engineOf(int group) const;
  // Batch row `slot` of `source` to the account of `group`: a snapshot
  // or, with `bars`, a bar. An account the engine lacks fails with "[PLUGIN::BACKTEST]
  // <Stock|Futures|Option> account engine has not been created.".
  void routeRow(int group, MarketQuotationSource& source, const std::string& symbol, int slot, bool bars);
  // Before each run of rows routed together (a batch, an account's rows of a step): the
  // futures and option accounts are valued again at their next row.
  void startRouting() {
    valuedEmpty_[2] = valuedEmpty_[3] = false;
    barFeeds_[2] = barFeeds_[3] = std::nullopt;
  }

 private:
  // Where the row at each place of its timestamp (its first, second, ... row routed)
  // found its symbol last: the rows of one time after another mostly come in the same order.
  window_hints::TimestampHints<QuotePlaces> places_;
  // Each group's flag in the map routing marks, found once (the map keeps its nodes;
  // `received` is set before the first row).
  bool* receivedFlags_[5] = {};
  // (futures, option) The account was last valued since startRouting, without books or orders.
  bool valuedEmpty_[5] = {};
  // (futures, option) The account's bar feed, taken at its first bar row since startRouting.
  std::optional<FutureBacktestEngine::BarFeed> barFeeds_[5];
};

}  // namespace vlm::BacktestPlugin
