// The cryptocurrency engine's clock: quotation tables read row by row, trading days
// started and settled on every account, funding settled as time moves, each row marked in
// the account of its contract type, rows handed to onSnapshot or onBar, and the end of
// the data.
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/crypto/crypto_schemas.h"
#include "plugins/backtest/crypto/cryptocurrency.h"

namespace vlm::BacktestPlugin {

namespace cryptocurrency_clock {

// Marks an append under way until the scope ends.
struct AppendingScope {
  explicit AppendingScope(BacktestEngine& e) : engine(e) { engine.setAppending(true); }
  ~AppendingScope() { engine.setAppending(false); }
  BacktestEngine& engine;
};

[[noreturn]] void throwNoEnoughCash(const CryptocurrencyEngine& account, long long time) {
  throw RuntimeException("accout " + account.accountName + " no enough cash at timestamp " + std::to_string(time));
}

}  // namespace cryptocurrency_clock

using namespace cryptocurrency_clock;

void Cryptocurrency::appendQuotationMsg(Heap* callerHeap, const TablePtr& table) {
  EngineHeapScope heapScope(*this, callerHeap);
  AppendingScope appendingScope(*this);
  if (!quotation.spec.compiledClass) quotation.createLayout(quoteMode);
  quotation.bind(table);
  if (!prepared) prepareFirstTable(quotation.messageTable);
  if (quoteMode == 2)
    appendBars();
  else
    appendSnapshot();
}

void Cryptocurrency::prepareFirstTable(const TablePtr& table) {
  std::vector<vlm::Field> output = cryptoTradeOutputColumns;
  if (config.outputQueuePosition != 0)
    output.insert(output.end(), cryptoQueuePositionColumns.begin(), cryptoQueuePositionColumns.end());
  for (CryptocurrencyEngine& account : accounts)
    account.matchEngine = account.getMatchEngine(account.name + "_backtest", "commodity", output);
  for (CryptocurrencyEngine& account : accounts) info.numIndicators += account.startIndicatorEngines(table);
  prepared = true;
  subscriptionsOpen = false;
}

void Cryptocurrency::startTradingDay(int day, bool settlePrevious) {
  if (settlePrevious)
    for (CryptocurrencyEngine& account : accounts) account.settleDay();
  tradeDate = day;
  currentTradeDate = day;
  policy->setTradeDate(day);
  for (CryptocurrencyEngine& account : accounts) account.setTradeDate(day);
  policy->beforeTrading(heap);
}

void Cryptocurrency::advanceTime(long long time) {
  currentTimestamp = time;
  policy->setTradeTime(time);
  setLastQuotationTime(time);
  checkNotStopped();
  for (CryptocurrencyEngine& account : accounts) account.advanceTime(time);
}

void Cryptocurrency::checkRowTime(std::string_view symbol, int tradingDay, long long time, const char* column) const {
  if (time == 0) throwZeroQuotationTime();
  checkTradingDayRowTime(symbol, tradingDay, time, column);
  // Dates never go back, as on every engine.
  if (tradingDay < tradeDate) throwBacktestError("The dates of quotation must be increasive.");
}

void Cryptocurrency::appendSnapshot() {
  policy->setQuotationTable(heap, quotation.messageTable);
  const bool pieces = config.msgAsPiecesOnSnapshot;
  CryptoSnapshotRow row;
  for (INDEX i = 0; i < quotation.rows(); ++i) {
    if (quotation.symbol(i) == "END") {
      flushSnapshots();
      endOfData();
      return;
    }
    quotation.readSnapshot(i, row);
    if (row.tradingDay < startDate || row.tradingDay > endDate) continue;
    checkRowTime(row.symbol, row.tradingDay, row.timestamp, "timestamp");
    if (row.timestamp != currentTimestamp) {
      const bool wentBack = row.tradingDay == tradeDate && row.timestamp < currentTimestamp;
      if (row.tradingDay != tradeDate) startTradingDay(row.tradingDay, tradeDate != NO_TRADE_DATE);
      if (pieces && currentTimestamp != NO_QUOTATION_TIME) flushSnapshots();
      // A time going back within a day, once the rows before it were handed on.
      if (wentBack) throwUnsortedQuotation();
      advanceTime(row.timestamp);
    }
    if (!universe.empty() && universe.find(row.symbol) == universe.end()) continue;
    CryptocurrencyEngine& account = accountOfContract(row.contractType);
    if (account.updatePrice(row) != 0) throwNoEnoughCash(account, currentTimestamp);
    pendingRows.push_back(static_cast<int>(i));
    if (!pieces) flushSnapshots();
  }
  handOverPendingRows(false);
}

void Cryptocurrency::appendBars() {
  policy->setQuotationTable(heap, quotation.messageTable);
  CryptoBarRow row;
  for (INDEX i = 0; i < quotation.rows(); ++i) {
    if (quotation.symbol(i) == "END") {
      flushBars();
      endOfData();
      return;
    }
    quotation.readBar(i, row);
    if (row.tradingDay < startDate || row.tradingDay > endDate) continue;
    checkRowTime(row.symbol, row.tradingDay, row.tradeTime, "tradeTime");
    if (row.tradeTime != currentTimestamp) {
      const bool wentBack = row.tradingDay == tradeDate && row.tradeTime < currentTimestamp;
      if (row.tradingDay != tradeDate) {
        bool previous = tradeDate != NO_TRADE_DATE;
        if (previous) flushBars();
        startTradingDay(row.tradingDay, previous);
      }
      if (currentTimestamp != NO_QUOTATION_TIME) flushBars();
      if (wentBack) throwUnsortedQuotation();
      advanceTime(row.tradeTime);
    }
    if (!universe.empty() && universe.find(row.symbol) == universe.end()) continue;
    CryptocurrencyEngine& account = accountOfContract(row.contractType);
    if (account.updateBar(row) != 0) throwNoEnoughCash(account, currentTimestamp);
    pendingRows.push_back(static_cast<int>(i));
    seenBarSymbols.emplace(row.symbol);
    // Minute bars go to onBar as soon as every symbol of the universe has its bar.
    if (config.dataType == 3 && seenBarSymbols.size() == universe.size()) flushBars();
  }
  handOverPendingRows(true);
}

DictMsgInstances* Cryptocurrency::messagePool(bool isBar) {
  // Script strategies receiving dictionaries get them from a pool refilled in place;
  // tables and compiled messages come from the policy itself.
  if (config.jit || config.msgAsTable) return nullptr;
  DictMsgInstances& pool = isBar ? barMessages : snapshotMessages;
  if (!pool.schemaReady) {
    std::vector<std::string> names;
    std::vector<int> types;
    for (INDEX i = 0; i < quotation.messageTable->columns(); ++i) {
      names.push_back(quotation.messageTable->getColumnName(i));
      types.push_back(quotation.messageTable->getColumnType(i));
    }
    pool.setSchema(names, types);
  }
  return &pool;
}

void Cryptocurrency::addPendingRowsToPolicy(bool isBar) {
  if (DictMsgInstances* pool = messagePool(isBar)) {
    for (int row : pendingRows) {
      pool->growIfFull();
      pool->fillTableRowMsg(quotation.messageColumns, std::string(quotation.symbol(row)), row);
    }
  }
  // One index vector serves every delivery: the policy reads the rows before the next.
  messageRows->clear();
  if (!pendingRows.empty()) messageRows->appendInt(pendingRows.data(), static_cast<int>(pendingRows.size()));
  ConstantPtr indicatorRows;
  policy->addMessageRows(messageRows, indicatorRows, isBar, isBar ? 0 : 1);
  pendingRows.clear();
}

void Cryptocurrency::flushSnapshots() {
  if (pendingRows.empty() && !rowsHandedOver) return;
  addPendingRowsToPolicy(false);
  rowsHandedOver = false;
  policy->onSnapshot(heap, messagePool(false), false, NO_QUOTATION_TIME);
}

void Cryptocurrency::flushBars() {
  if (seenBarSymbols.empty() && !rowsHandedOver) return;
  addPendingRowsToPolicy(true);
  seenBarSymbols.clear();
  rowsHandedOver = false;
  policy->onBar(heap, messagePool(true), NO_QUOTATION_TIME);
}

void Cryptocurrency::handOverPendingRows(bool isBar) {
  if (pendingRows.empty()) return;
  addPendingRowsToPolicy(isBar);
  // The policy keeps copies of the rows: they outlive this table and reach the strategy
  // with the next message, or at the end of the data. Rows kept already are added to.
  if (!rowsHandedOver) policy->keepMessageRows();
  rowsHandedOver = true;
}

void Cryptocurrency::endOfData() {
  for (CryptocurrencyEngine& account : accounts) account.expireOpenOrders();
  for (CryptocurrencyEngine& account : accounts) account.settleDay();
  for (CryptocurrencyEngine& account : accounts) account.finishAccount();
  policy->finalize(heap);
  setRunState(false);
}

void Cryptocurrency::finishData() {
  if (quoteMode == 2)
    flushBars();
  else
    flushSnapshots();
  endOfData();
}

void Cryptocurrency::appendEndMarker(Heap* callerHeap) {
  EngineHeapScope heapScope(*this, callerHeap);
  finishData();
}

}  // namespace vlm::BacktestPlugin
