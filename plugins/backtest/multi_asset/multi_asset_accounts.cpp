// The cash accounts of a multi-asset engine: the configuration's "cash" dictionary maps
// account strings to amounts. A key naming one asset type is that asset type's own
// account; a key naming several (comma-separated, blanks allowed) is one account they
// share, and must then be the only key.
#include <sstream>

#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

int parseAccountString(const std::string& account, bool emptyIsStock) {
  if (account.empty()) {
    if (emptyIsStock) return STOCK_GROUP;
    throwBacktestError("Argument account can't be empty.");
  }
  if (account == "stock" || account == "stocks") return STOCK_GROUP;
  if (account == "futures") return FUTURES_GROUP;
  if (account == "option" || account == "options") return OPTION_GROUP;
  throwBacktestError("Invalid account string " + account + ".");
}

std::map<int, std::shared_ptr<AccountInfo>> MultiBacktestEngine::setupAccounts(const DictionaryPtr& cash) {
  std::map<int, std::shared_ptr<AccountInfo>> accounts;
  ConstantPtr keys = cash->keys();
  ConstantPtr values = cash->values();
  for (INDEX k = 0; k < keys->size(); ++k) {
    ConstantPtr value = values->get(k);
    if (!value->isNull() && value->getType() != DT_DOUBLE)
      throwBacktestError("The value of cash dictionary should be double.");
    auto info = std::make_shared<AccountInfo>();
    info->initialCash = info->cash = value->getDouble();
    std::string key = keys->getString(k);
    std::string compact;
    for (char c : key)
      if (c != ' ') compact.push_back(c);
    std::istringstream items(compact);
    std::string item;
    int count = 0;
    while (std::getline(items, item, ',')) {
      const int group = parseAccountString(item);
      if (!accounts.emplace(group, info).second)
        throwBacktestError("Asset " + item + " is already used for other account.");
      ++count;
    }
    if (count > 1) {
      sharesAccount = true;
      account = info;
    }
  }
  if (sharesAccount && keys->size() > 1)
    throwBacktestError("When account sharing is exists, all asset types must share the same account.");
  return accounts;
}

}  // namespace vlm::BacktestPlugin
