// The account's simulator and the order events it reports: creation with the account's
// settings, the trade table's callback, and the application of each event to the order,
// the book, the outputs and the strategy.
#include <algorithm>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/accounts/backtest_trade_table.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/simulator_tables.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/crypto/crypto_account.h"
#include "plugins/backtest/crypto/crypto_account_calls.h"
#include "plugins/backtest/crypto/crypto_schemas.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace crypto_account_events {

// The simulator data type of a backtest data type: snapshots 13, minute bars 14, day bars 15.
double simulatorDataType(int dataType) {
  switch (dataType) {
    // Types 1 and 2 look the same here; cryptoSimulatorConfig tells them apart by forcing matching
    // mode 2 for type 2.
    case 1:
    case 2:
      return 13;
    case 3:
      return 14;
    case 4:
      return 15;
    default:
      return 0;
  }
}

std::vector<std::string> namesOf(const FieldList& fields) {
  std::vector<std::string> names;
  for (const vlm::Field& f : fields) names.push_back(f.name);
  return names;
}

// An empty table of `fields` (DECIMAL128 columns at scale 8, array fields as array vectors).
TablePtr emptyTableOf(const FieldList& fields) {
  TableSpec spec;
  spec.fields = fields;
  return buildTableFromColumns(TableRowWriter(spec));
}

// Reads the events of a batch block by block.
void decodeEvents(const std::vector<ConstantPtr>& columns, std::deque<CryptoOrderEvent>& out) {
  // The order id column sets the row count, so the other columns read here must be at least as
  // long.
  const INDEX n = columns[TRADE_ORDER_ID]->size();
  long long ids[Util::BUF_SIZE], times[Util::BUF_SIZE];
  int128 prices[Util::BUF_SIZE], qtys[Util::BUF_SIZE];
  int statuses[Util::BUF_SIZE], flags[Util::BUF_SIZE];
  // Reading in blocks keeps the stack buffers at a fixed size whatever the batch length. If
  // BUF_SIZE were 1024, 2500 rows would be read as 1024, 1024 and 452.
  for (INDEX start = 0; start < n; start += Util::BUF_SIZE) {
    const int count = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, n - start));
    const long long* id = columns[TRADE_ORDER_ID]->getLongConst(start, count, ids);
    const long long* time = columns[TRADE_TIME]->getLongConst(start, count, times);
    // Asking for the account's own scale lets the raw integers go straight into
    // decimal128::fromRaw without rescaling.
    const int128* price = columns[TRADE_PRICE]->getDecimal128Const(start, count, decimal128::SCALE, prices);
    const int128* qty = columns[TRADE_QTY]->getDecimal128Const(start, count, decimal128::SCALE, qtys);
    const int* status = columns[TRADE_STATUS]->getIntConst(start, count, statuses);
    const int* flag = columns[TRADE_FLAG]->getIntConst(start, count, flags);
    // Events are appended in row order behind those already queued. Only a flag of 2 makes an
    // event a taker fill.
    for (int i = 0; i < count; ++i)
      out.push_back({id[i], time[i], decimal128::fromRaw(price[i]), decimal128::fromRaw(qty[i]), status[i],
                     flag[i] == 2});
  }
}

}  // namespace crypto_account_events

using namespace crypto_account_events;

// The matching mode is read as it stands in `config`, so getMatchEngine has to translate mode 4
// before it calls this.
DictionaryPtr cryptoSimulatorConfig(const BacktestConfig& config) {
  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  auto set = [&](const char* key, double value) { dict->set(Util::createString(key), Util::createDouble(value)); };
  set("dataType", simulatorDataType(config.dataType));
  set("matchingMode", config.dataType == 2 ? 2 : config.matchingMode);
  set("latency", config.latency);
  set("depth", static_cast<double>(config.depth));
  set("orderBookMatchingRatio", config.orderBookMatchingRatio);
  set("matchingRatio", config.matchingRatio);
  set("outputQueuePosition", config.outputQueuePosition);
  set("outputOrderTradeFlag", 1);
  set("detectionInList", 0);
  set("mutualTrigger", config.mutualTrigger ? 1 : 0);
  set("immediateCancel", config.immediateCancel ? 1 : 0);
  // The key is left out altogether when the setting is off, instead of being stored as 0.
  if (config.immediateOrderConfirmation) set("immediateOrderConfirmation", 1);
  return dict;
}

std::vector<std::pair<std::string, int>> cryptoSimulatorOutputColumns(const std::vector<vlm::Field>& accountColumns) {
  std::vector<std::pair<std::string, int>> output;
  for (const vlm::Field& f : accountColumns) output.emplace_back(f.name, f.type);
  // The replacement below works by position on index 10, whatever that column is called, so 11
  // entries are the minimum. Eleven account columns give twelve simulator columns.
  if (output.size() < 11) throwBacktestError("The output columns of a crypto simulator need at least 11 entries.");
  output[10] = {"sysReceiveTime", DT_NANOTIMESTAMP};
  output.emplace_back("orderTradeFlag", DT_INT);
  return output;
}

MatchEnginePtr CryptocurrencyEngine::getMatchEngine(const std::string& simulatorName, const std::string& exchange,
                                                    const std::vector<vlm::Field>& outputColumns) {
  // The refusal has to come before the rewrite, otherwise an account configured with mode 4 would
  // be refused as mode 3. The rewritten value stays in the account's configuration.
  if (config.matchingMode == 3) throwBacktestError("Crypto backtest does not support matching mode 3.");
  if (config.matchingMode == 4) config.matchingMode = 3;
  const FieldList& quoteColumns = cryptoSimulatorQuoteColumns(quoteKind);
  std::vector<std::pair<std::string, int>> output = cryptoSimulatorOutputColumns(outputColumns);
  // The callback holds a bare pointer to this account, so the account must outlive any use of the
  // simulator's trade table. All rows are reported as inserted, including events that onTrade
  // later ignores.
  TradeRowsCallback onRows = [this](std::vector<ConstantPtr>& columns, INDEX& insertedRows, std::string&) {
    insertedRows = columns.empty() ? 0 : columns[0]->size();
    handleTradeTable(columns);
  };
  // The arguments are positional: name, exchange, settings, quote table with its column map, order
  // table with its column map, and the trade table that receives the events.
  std::vector<ConstantPtr> arguments{Util::createString(simulatorName),
                                     Util::createString(exchange),
                                     cryptoSimulatorConfig(config),
                                     emptyTableOf(quoteColumns),
                                     identityColumnMap(namesOf(quoteColumns)),
                                     emptyTableOf(cryptoSimulatorOrderColumns),
                                     identityColumnMap(namesOf(cryptoSimulatorOrderColumns)),
                                     TablePtr(new BacktestTradeTable(output, std::move(onRows)))};
  ConstantPtr created =
      MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(heap, arguments);
  MatchEnginePtr simulator = created.as<MatchingEnginePlugin::MatchEngine>();
  if (!simulator) throwBacktestError("Create match engine failed.");
  return simulator;
}

void CryptocurrencyEngine::handleTradeTable(std::vector<ConstantPtr>& columns) {
  // decodeEvents picks columns by fixed index, so the count is checked before anything is read or
  // queued.
  if (columns.size() != TRADE_COLUMN_COUNT) throwBacktestError("Invalid trade table of " + accountName + " account.");
  decodeEvents(columns, queuedEvents);
  if (simulatorCalls == 0) applyQueuedEvents();
}

void CryptocurrencyEngine::applyQueuedEvents() {
  // A callback run by onTrade may submit or cancel an order, and that simulator call ends up here
  // again. Returning leaves its events at the back of the queue, where the outer loop takes them
  // after the ones already waiting. This keeps events from being applied in the middle of another
  // one.
  if (applyingEvents || queuedEvents.empty()) return;
  applyingEvents = true;
  try {
    while (!queuedEvents.empty()) {
      // The event is copied and removed first, because the callbacks can add to the queue, and a
      // failing nested simulator call clears it.
      CryptoOrderEvent event = queuedEvents.front();
      queuedEvents.pop_front();
      onTrade(event);
    }
  } catch (...) {
    // Without this reset, every later call would return at the guard above and events would pile
    // up unapplied.
    applyingEvents = false;
    cashShort = false;
    queuedEvents.clear();
    throw;
  }
  applyingEvents = false;
  // Every event of the batch is booked and delivered before a shortage fails the run.
  if (cashShort) {
    cashShort = false;
    throw RuntimeException("run out of cash when opening position at timestamp " + std::to_string(currentTimestamp));
  }
  // The margin is checked once per drained queue, not after each event, so it may dip below the
  // level between two events of a batch. With nothing queued, the method has returned before this
  // point.
  checkMaintenanceMargin();
}

ConstantPtr CryptocurrencyEngine::orderMessage() const {
  if (config.createdByBacktester) return messageHolder.orderMessage;
  return messageHolder.orderMessageList;
}

ConstantPtr CryptocurrencyEngine::tradeMessage() const {
  if (config.createdByBacktester) return messageHolder.tradeMessage;
  return messageHolder.tradeMessageList;
}

void CryptocurrencyEngine::onTrade(const CryptoOrderEvent& event) {
  auto found = openOrders.find(event.orderId);
  if (found == openOrders.end()) return;
  const long long id = event.orderId;
  CryptoOrder& order = found->second;
  SecurityManager& b = book();
  order.orderStatus = event.status;
  order.updateTime = event.time;
  // Status 0 is a fill that leaves the order open and 1 the fill that ends it. An order for 10
  // filled by 4 and then 6 gets statuses 0 and 1, and filledQty goes to 4 and then 10.
  const bool fill = event.status == 0 || event.status == 1;
  if (fill) {
    tradedToday = true;
    order.tradePrice = event.price;
    order.tradeQty = event.qty;
    Fill booked{event.qty, event.price};
    // Directions 1 and 2 open a position; any other direction closes one.
    if (order.direction == 1 || order.direction == 2) {
      // A false result is only remembered here; applyQueuedEvents fails the run once the whole
      // queue is delivered.
      if (!b.openPosition(static_cast<int>(id), order.symbol, booked, event.taker)) cashShort = true;
      updateMaxMarginRatio();
    } else {
      b.closePosition(static_cast<int>(id), order.symbol, booked, event.taker);
    }
    order.filledQty = order.filledQty + event.qty;
  } else if (event.status == 2 || event.status == -1) {
    // A cancelled order, and one the simulator refused, give back what they froze.
    b.removeOpenOrder(static_cast<int>(id), order.symbol);
  }
  // The history gets a copy for each event, so an order with two fills appears twice, each time in
  // its state at that moment.
  orderHistory.emplace_back(id, order);
  outputTradeDetails(id, order);
  // The messages must be filled while `order` still exists, since the erase below may destroy it
  // before the callbacks run.
  messageHolder.fill(id, order);
  outputPositions();
  outputPortfolio();
  // Ended orders leave the map before the callbacks, so a strategy no longer finds them in
  // openOrders. Any other status keeps the order open. After the erase, neither `order` nor
  // `found` may be used.
  if (fill ? event.status == 1 : event.status == 2 || event.status == -1) openOrders.erase(found);
  if (!policy) return;
  // onOrder comes first for each event, and a fill is then also reported through onTrade.
  policy->onOrder(heap, orderMessage());
  if (fill) policy->onTrade(heap, tradeMessage());
}

void CryptocurrencyEngine::checkMaintenanceMargin() {
  if (maintenanceMargin <= decimal128()) return;
  const SecurityManager& b = book();
  // With a position margin of 1000 and a level of 0.75, 750 is required: cash 700 plus floating
  // profit 40 fails, while exactly 750 passes.
  decimal128 required = b.positionMargin * maintenanceMargin;
  decimal128 available = b.cash + b.floatingPnl;
  if (available < required) throwBacktestError("Maintainance margin has exceeded. " + accountName);
}

}  // namespace vlm::BacktestPlugin
