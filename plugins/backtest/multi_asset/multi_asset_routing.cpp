#include "plugins/backtest/multi_asset/multi_asset_routing.h"

#include <iterator>

#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

int groupToAccountType(int group) { return group == 0 ? 0 : group == 2 ? 1 : 2; }

BacktestEngine* MultiAssetAccounts::engineOf(int group) const {
  switch (group) {
    case 0:
      return stock;
    case 2:
      return futures;
    case 3:
      return option;
    default:
      return nullptr;
  }
}

bool MultiAssetAccounts::needsValuation(int group, const FutureBacktestEngine& account) {
  // An account without books or orders is worth its realized total, with no margin: while
  // it has none (no fill without an order, no profit without a book), valued once it stays
  // as valued. An order that left since (cancelled, refused) is valued away.
  const bool empty = account.longPositions.empty() && account.shortPositions.empty() && account.userOrders.empty();
  if (valuedEmpty_[group] && empty) return false;
  valuedEmpty_[group] = empty;
  return true;
}

void MultiAssetAccounts::routeRow(int group, MarketQuotationSource& source, const std::string& symbol, int slot,
                                  bool bars) {
  QuotePlaces& places = places_.next(source.timestamp[slot]);
  if (group == 0) {
    if (!stock) throwBacktestError("Stock account engine has not been created.");
    if (bars) stock->updateQuoteFromBarRow(source, symbol, slot, places);
    else stock->updateQuoteFromSnapshotRow(source, symbol, slot, places);
  } else if (group == 2) {
    if (!futures) throwBacktestError("Futures account engine has not been created.");
    if (bars) futures->feedBarRow(source, symbol, slot, places);
    else futures->feedSnapshotRow(source, symbol, slot, places);
    if (needsValuation(group, *futures)) futures->updatePortfolio();
  } else {
    if (!option) throwBacktestError("Option account engine has not been created.");
    if (bars) option->feedBarRow(source, symbol, slot, places);
    else option->feedSnapshotRow(source, symbol, slot, places);
    if (needsValuation(group, *option)) option->updateMarketValue();
  }
  std::map<int, bool>& marks = received ? *received : assetDataReceived;
  if (group < 0 || group >= static_cast<int>(std::size(receivedFlags_))) {
    marks[group] = true;
    return;
  }
  bool*& flag = receivedFlags_[group];
  if (!flag) flag = &marks[group];
  *flag = true;
}

}  // namespace vlm::BacktestPlugin
