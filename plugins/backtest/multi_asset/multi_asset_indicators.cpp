// Indicator subscriptions of a multi-asset engine: each account (stock, futures, option)
// may have one "snapshot" and one "kline" indicator, a reactive-state stream engine keyed
// by symbol. The strategy's initialize runs twice: the run made when the callbacks are
// set only records each account's result columns (for genIndicatorColumns); the run of
// the first append creates the stream engines over the appended table.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/multi_asset/multi_asset_input.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_indicators {

// The account a subscription names, in its singular form; "[PLUGIN::BACKTEST] Invalid
// account: <a>." for any other text.
std::string singularAccount(const std::string& account) {
  if (account == "stock" || account == "stocks") return "stock";
  if (account == "options" || account == "option") return "option";
  if (account == "futures") return "futures";
  throwBacktestError("Invalid account: " + account + ".");
}

}  // namespace multi_asset_indicators

using namespace multi_asset_indicators;

void MultiAssetQuotationInput::subscribeIndicator(Heap* heap, const std::string& kind, const ConstantPtr& metrics,
                                                  const std::string& account) {
  IndicatorSubscriptions& state = owner.indicatorState;
  if (state.initializeTable) {
    state.pending.push_back({kind, account.empty() ? std::string("stock") : account, metrics->getValue()});
    subscribeIndicatorImpl(heap, state.initializeTable);
    return;
  }
  if (!owner.subscriptionsOpen) throwBacktestError("Invoke subscribeIndicator should in initialize function.");
  TablePtr output = owner.parseIndicatorMetrics(heap, metrics->getValue());
  if (kind != "snapshot" && kind != "kline") return;
  std::pair<IndicatorSpec, IndicatorSpec>& specs = specsOf(parseAccountString(account));
  (kind == "snapshot" ? specs.first : specs.second).stateOutput = output;
}

void MultiAssetQuotationInput::subscribeIndicatorImpl(Heap* heap, const TablePtr& table) {
  if (owner.indicatorSource.loaded)
    throwBacktestError("Cannot append a message with the key indicator once subscribe the indicator");
  std::vector<PendingIndicator>& pending = owner.indicatorState.pending;
  for (PendingIndicator& subscription : pending) {
    TablePtr output = owner.parseIndicatorMetrics(heap, subscription.metrics);
    subscription.assetKind = singularAccount(subscription.assetKind);
    const std::string& account = subscription.assetKind;
    const int group = parseAccountString(account);
    if (!accounts.engineOf(group)) throwBacktestError("SubscribeIndicator: account " + account + " is not exist.");
    int filter = groupToAccountType(group);
    TablePtr source = table;
    if (!unified) {
      source = quotationStateAt(group).table;
      if (!source)
        throwBacktestError("Can't subscribe " + account +
                           " asset because haven't received any market data from this asset type.");
      filter = -1;
    }
    owner.checkIndicatorSubscription(subscription.kind);
    const bool snapshot = subscription.kind == "snapshot";
    IndicatorSpec& spec = snapshot ? specsOf(group).first : specsOf(group).second;
    const std::string name =
        owner.name + "_" + account + (snapshot ? "_reactiveState_snapshot" : "_reactiveState_kline");
    owner.createSpecStreamEngine(heap, name, spec, source, output, subscription.metrics, filter);
  }
  pending.clear();
}

TablePtr MultiAssetQuotationInput::genIndicatorColumns(const std::string& kind, const std::string& account) {
  const int group = parseAccountString(account);
  TablePtr chosen;
  auto found = owner.indicatorSpecs.find(group);
  if (found != owner.indicatorSpecs.end()) {
    const std::pair<IndicatorSpec, IndicatorSpec>& specs = found->second;
    if (kind.empty()) chosen = specs.first.stateOutput ? specs.first.stateOutput : specs.second.stateOutput;
    else if (kind == "snapshot") chosen = specs.first.stateOutput;
    else if (kind == "kline") chosen = specs.second.stateOutput;
  }
  if (chosen) return createEmptyTableLike(chosen);
  return Util::createTable({"symbol"}, {DT_SYMBOL}, 0, 0);
}

}  // namespace vlm::BacktestPlugin
