// Building a stock engine: quotation layouts, the order-input table, the compiled
// context, the simulators; installing the strategy's callbacks.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_construction {

// Sets up a stock engine around its data type, which decides both the quotation layouts and the
// number of matching simulators. The constructor settles configuration and layouts first, then
// creates the simulators, whose result callback leads back into onMatchResult. Types 0, 5 and 6
// get one simulator for XSHG and one for XSHE; other types share a single one. Position books are
// created on first demand and owned by the positions map.
bool isTickData(int dataType) { return dataType == 0 || dataType == 5 || dataType == 6; }

}  // namespace stock_construction

using namespace stock_construction;

// The order matters: setupQuotationSchemas parses the configuration, and createSimulators then
// chooses simulators from config.
StockBacktestEngine::StockBacktestEngine(Heap* creatingHeap, const std::string& engineName,
                                         const BacktestConfig& engineConfig)
    : BacktestEngine(creatingHeap, engineName, engineConfig) {
  setupQuotationSchemas(creatingHeap);
  createSimulators(creatingHeap);
}

StockBacktestEngine::~StockBacktestEngine() = default;

void StockBacktestEngine::setupQuotationSchemas(Heap* creatingHeap) {
  // Comes first because the branches below depend on the parsed settings.
  parseEngineConfig();
  // Only type 0 uses the separate exchange handlers below. Types 5 and 6 take their columns from
  // this branch, although isTickData counts them as tick data.
  if (config.dataType != 0) {
    setStockQuotationColumns(quotationColumns, config, callbackForSnapshot);
  } else {
    TablePtr tickLayout = Util::createTable(stockTickColumnNames, stockTickColumnTypes, 0, 0);
    xshgQuotationHandler.setSchema(creatingHeap, tickLayout, 0, 3, 4);
    xsheQuotationHandler.setSchema(creatingHeap, tickLayout, 0, 3, 4);
    if (config.tickWithSnapshots)
      snapshotQuotationHandler.setSchema(
          creatingHeap, Util::createTable(stockSignalSnapshotColumnNames, stockSignalSnapshotColumnTypes, 0, 0), 0, 3, 4);
  }
  // The one row in which every user order (and cancel request) reaches the simulator, in
  // the simulator's own order layout.
  userOrderTable = Util::createTable(stockMatchOrderColumnNames, stockMatchOrderColumnTypes, 1, 1);
  buildTradeOutputSchemas();
  if (config.jit) {
    buildCompiledContext("stockContext");
    if (isTickData(config.dataType)) initFixedTickMessagePools();
  }
}

void StockBacktestEngine::createSimulators(Heap* creatingHeap) {
  // The callback captures this engine by pointer, so the engine must stay at its address while a
  // simulator can still report. The row count is taken from the first column, or is 0 without
  // columns, and onMatchResult runs in either case.
  TradeRowsCallback results = [this](std::vector<ConstantPtr>& columns, INDEX& inserted, std::string&) {
    inserted = columns.empty() ? 0 : columns[0]->size();
    onMatchResult(columns);
  };
  if (isTickData(config.dataType)) {
    xshgMatchEngine = createMatchEngine(creatingHeap, name + "_XSHG_backtest", "XSHG", results);
    xsheMatchEngine = createMatchEngine(creatingHeap, name + "_XSHE_backtest", "XSHE", results);
    // The interval snapshots are asked of the simulators (getSnapshot); the rows they would
    // write each interval are never read.
    if (!config.tickWithSnapshots)
      for (const MatchEnginePtr& simulator : {xshgMatchEngine, xsheMatchEngine})
        static_cast<MatchingEnginePlugin::StockTickEngine&>(*simulator).getOptions().snapshotRowsWritten = false;
  } else {
    // Here xsheMatchEngine is not created, which makes setPrevClosePrices return before it passes
    // prices to a simulator.
    stockMatchEngine = createMatchEngine(creatingHeap, name + "_backtest", "XSHG", results);
  }
}

// The base class installs the callbacks first, so that the initialize step that follows finds them
// in place.
void StockBacktestEngine::setCallbacks(Heap* callerHeap, StrategyCallbacks& callbacks, const DictionaryPtr& given) {
  BacktestEngine::setCallbacks(callerHeap, callbacks, given);
  runInitializeOnBinding(callerHeap);
}

// Drops this engine's references to the appended table and its two columns, so they do not keep
// that data in memory. The windowSlots object itself stays.
void StockBacktestEngine::clearDataSource() {
  quotationSource.clearCachedColumns();
  // The appended table is not kept past its append.
  if (windowSlots) windowSlots->table = TablePtr(), windowSlots->symbolColumn = windowSlots->kindColumn = ConstantPtr();
}

// Returns null for a symbol without a book and creates nothing. The pointer is borrowed; the map
// keeps ownership.
StockPositionBook* StockBacktestEngine::findPosition(std::string_view symbol) {
  auto found = positions.find(symbol);
  return found == positions.end() ? nullptr : found->second.get();
}

// Creates the book on first use, so a mere lookup through here adds an entry that loops over
// positions will visit; findPosition avoids that.
StockPositionBook& StockBacktestEngine::positionFor(std::string_view symbol) {
  std::unique_ptr<StockPositionBook>& book = positions[symbol];
  if (!book) book = std::make_unique<StockPositionBook>(std::string(symbol));
  return *book;
}

}  // namespace vlm::BacktestPlugin
