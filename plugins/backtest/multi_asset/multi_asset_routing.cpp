#include "plugins/backtest/multi_asset/multi_asset_routing.h"

#include <iterator>
#include <optional>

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

namespace multi_asset_routing {

// A futures or option account's row: the last price and the simulator, then the account
// valued again when a row may have moved its value. An account without books or orders is
// worth its realized total, with no margin: while it has none (no fill without an order,
// no profit without a book), valued once it stays as valued; an order that left since
// (cancelled, refused) is valued away at once.
template <class Account, class Value>
void feedContractRow(Account& account, MarketQuotationSource& source, const std::string& symbol, int slot, bool bars,
                     QuotePlaces& places, std::optional<FutureBacktestEngine::BarFeed>& feed, bool& valuedEmpty,
                     Value value) {
  if (bars) {
    if (!feed) feed = account.barFeed();
    account.feedBarRow(source, symbol, slot, places, *feed);
  } else {
    account.feedSnapshotRow(source, symbol, slot, places);
  }
  const bool empty = account.longPositions.empty() && account.shortPositions.empty() && account.userOrders.empty();
  if (valuedEmpty && empty) return;
  valuedEmpty = empty;
  value(account);
}

}  // namespace multi_asset_routing

using namespace multi_asset_routing;

void MultiAssetAccounts::routeRow(int group, MarketQuotationSource& source, const std::string& symbol, int slot,
                                  bool bars) {
  QuotePlaces& places = places_.next(source.timestamp[slot]);
  if (group == 0) {
    if (!stock) throwBacktestError("Stock account engine has not been created.");
    if (bars) stock->updateQuoteFromBarRow(source, symbol, slot, places);
    else stock->updateQuoteFromSnapshotRow(source, symbol, slot, places);
  } else if (group == 2) {
    if (!futures) throwBacktestError("Futures account engine has not been created.");
    feedContractRow(*futures, source, symbol, slot, bars, places, barFeeds_[group], valuedEmpty_[group],
                    [](FutureBacktestEngine& e) { e.updatePortfolio(); });
  } else {
    if (!option) throwBacktestError("Option account engine has not been created.");
    feedContractRow(*option, source, symbol, slot, bars, places, barFeeds_[group], valuedEmpty_[group],
                    [](OptionBacktestEngine& e) { e.updateMarketValue(); });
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
