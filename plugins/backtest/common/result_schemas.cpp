/*
 * Turns an engine's configuration into column layouts and allocates what later row writers fill:
 * empty answers, one-row buffers and growing tables. Each init function picks a names list and a
 * types list, extends both in step and then creates its tables from them, so one column index is
 * valid in the names, the types and the row buffers alike. The row buffers point at the cells of
 * the answer itself, which lets a writer change an answer without building a new one. The orders
 * output follows the same pattern through a table spec and a class compiled from it.
 */
#include "plugins/backtest/common/result_schemas.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/core/jit_class.h"

namespace vlm::BacktestPlugin {

// Fills the writer in two stages: the daily table, which every group gets, and then the single-row
// and many-row answers, which the margin group does not get.
void initPositionTableSchema(PositionRowWriter& writer, const BacktestConfig& config) {
  int group = config.strategyGroup;
  writer.multiAssetSubEngine = config.multiAssetSubEngine;
  writer.accountName.clear();
  ColumnNames names = group == BOND_GROUP ? bondPositionColumnNames : positionColumnNames;
  ColumnTypes types = group == BOND_GROUP ? bondPositionColumnTypes : positionColumnTypes;
  if (writer.multiAssetSubEngine) {
    writer.accountName = getAccountTypeName(group);
    // assetType goes last here, so the position fields keep the same index with and without it;
    // the trading statistics put it second instead.
    names.push_back("assetType");
    types.push_back(DT_STRING);
  }
  // The daily tables take their own column lists unchanged, so the assetType pushed above does not
  // reach them.
  if (group == BOND_GROUP)
    writer.dailyPositionTable = Util::createTable(bondDailyPositionColumnNames, bondDailyPositionColumnTypes, 0, 0);
  else if (group == MARGIN_GROUP)
    writer.dailyPositionTable = Util::createTable(marginDailyPositionColumnNames, marginDailyPositionColumnTypes, 0, 0);
  else
    writer.dailyPositionTable = Util::createTable(dailyPositionColumnNames, dailyPositionColumnTypes, 0, 0);
  // For margin the members below are not touched, so code for that group must not count on the row
  // buffers, the empty answers or positionTable being set here.
  if (group == MARGIN_GROUP) return;

  writer.emptyTable = Util::createTable(names, types, 0, 1);
  writer.emptyDictionary = createStringAnyDictionary();
  writer.rowDictionary = createStringAnyDictionary();
  // Every field gets its default before the loop below looks it up, as rowValues collects the
  // values found under these names.
  for (size_t i = 0; i < names.size(); ++i) addPositionFieldDefault(writer.rowDictionary, names[i], types[i]);
  // This table starts with one row, not just room for one, because the cell setters write element
  // 0 and never append.
  writer.oneRowTable = Util::createTable(names, types, 1, 1);
  // Without clearing, a second call would leave the old cells in front and index i would reach a
  // column of the replaced table.
  writer.rowColumns.clear();
  writer.rowValues.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    // These are the table's own columns: writing through them changes oneRowTable, while putting
    // another vector into the list would cut that link.
    writer.rowColumns.push_back(writer.oneRowTable->getColumn(static_cast<INDEX>(i)).as<Vector>());
    writer.rowValues.push_back(lookupKey(writer.rowDictionary, names[i]));
  }
  writer.positionTable = Util::createTable(names, types, 0, 24);
}

// Keeps the final names and types in the writer, unlike the position schema, which uses them only
// while building.
void initTradingStatisticsSchema(TradingStatisticsRowWriter& writer, const BacktestConfig& config) {
  writer.multiAssetSubEngine = config.multiAssetSubEngine;
  writer.accountName.clear();
  writer.names = tradingStatisticsColumnNames;
  writer.types = tradingStatisticsColumnTypes;
  if (writer.multiAssetSubEngine) {
    writer.accountName = getAccountTypeName(config.strategyGroup);
    // The insertion needs at least one base column. The first column stays at index 0 and every
    // later one moves up by one, so a field at index 3 is found at 4 in a sub-engine.
    writer.names.insert(writer.names.begin() + 1, "assetType");
    writer.types.insert(writer.types.begin() + 1, DT_STRING);
  }
  writer.emptyTable = Util::createTable(writer.names, writer.types, 0, 0);
  writer.emptyDictionary = createStringAnyDictionary();
  writer.rowDictionary = createStringAnyDictionary();
  writer.rowValues.clear();
  for (size_t i = 0; i < writer.names.size(); ++i) {
    addPositionFieldDefault(writer.rowDictionary, writer.names[i], writer.types[i]);
    writer.rowValues.push_back(lookupKey(writer.rowDictionary, writer.names[i]));
  }
  writer.statisticsTable = Util::createTable(writer.names, writer.types, 0, 24);
  writer.dailyStatisticsTable = Util::createTable(writer.names, writer.types, 0, 24);
}

// The layout follows the strategyGroup argument, not config.strategyGroup. The record is reset
// first, so nothing of an earlier layout survives, even when the group has no case below.
void initPortfolioTableSchema(ResultRecord& record, int strategyGroup, const BacktestConfig& config) {
  record = ResultRecord();
  record.dictionaryMode = config.createdByBacktester;
  // totalEquityIndex is a fixed position in the chosen list, so adding or moving a column in front
  // of it means changing the number in the matching case as well.
  auto use = [&](const ColumnNames& names, const ColumnTypes& types, int totalEquityIndex) {
    record.names = names;
    record.types = types;
    record.totalEquityIndex = totalEquityIndex;
  };
  switch (strategyGroup) {
    case STOCK_GROUP: use(stockPortfolioColumnNames, stockPortfolioColumnTypes, 6); break;
    case MARGIN_GROUP:
      use(marginPortfolioColumnNames, marginPortfolioColumnTypes, 15);
      // The index is set in either case, but the column exists only with initial positions. Being
      // appended, it lands at 21 only while the base list has exactly 21 entries, indices 0 to 20.
      record.bottomNetValueIndex = 21;
      if (config.hasInitialPositions) {
        record.names.push_back("bottomNetValue");
        record.types.push_back(DT_DOUBLE);
      }
      break;
    case FUTURES_GROUP: use(futuresPortfolioColumnNames, futuresPortfolioColumnTypes, 6); break;
    case OPTION_GROUP: use(optionPortfolioColumnNames, optionPortfolioColumnTypes, 7); break;
    case BOND_GROUP: use(bondPortfolioColumnNames, bondPortfolioColumnTypes, 3); break;
    case MULTI_ASSET_GROUP: use(multiPortfolioColumnNames, multiPortfolioColumnTypes, 8); break;
    default: return;  // the cryptocurrency engine keeps its own results
  }
  if (record.dictionaryMode) {
    record.rowDictionary = createStringAnyDictionary();
    for (size_t i = 0; i < record.names.size(); ++i) {
      ConstantPtr value = getDataTypeDefaultValue(record.types[i]);
      // The same scalar goes to the dictionary and to rowValues, so a cell can be reached by
      // column index without a lookup by name.
      record.rowDictionary->set(Util::createString(record.names[i]), value);
      record.rowValues.push_back(value);
    }
  }
  for (int type : record.types) record.rowColumns.push_back(Util::createVector(type, 1, 1));
  // The account tables use the multi-asset columns, not the lists of the single groups, and are
  // created before the benchmark columns are considered.
  if (strategyGroup == MULTI_ASSET_GROUP)
    for (int account : {STOCK_GROUP, FUTURES_GROUP, OPTION_GROUP, BOND_GROUP})
      record.accountPortfolioTables[account] = Util::createTable(record.names, record.types, 0, 0);
  // This copies pointers, not vectors: the portfolio row and the real-time row share these cells,
  // and a write to one overwrites the other. Only the benchmark vectors added below belong to the
  // portfolio row alone.
  record.portfolioRowColumns = record.rowColumns;
  // The benchmark names go into local copies, so record.names still matches rowColumns. With 18
  // names in the record, the benchmark columns take indices 18 and 19 of a 20-column
  // portfolioTable.
  ColumnNames names = record.names;
  ColumnTypes types = record.types;
  if (!config.multiAssetSubEngine && !config.benchmark.empty()) {
    for (const char* name : {"benchmarkClosePrice", "benchmarkNetValue"}) {
      record.portfolioRowColumns.push_back(Util::createVector(DT_DOUBLE, 1, 1));
      names.push_back(name);
      types.push_back(DT_DOUBLE);
    }
  }
  record.portfolioTable = Util::createTable(names, types, 0, 0);
}

namespace {

// The order of the pushes is the column order of the output. Rows are written column by column, so
// the append code has to follow the same order and the same conditions.
TableSpec orderOutputSpec(const BacktestConfig& config, bool isBond, bool withQuoteParty) {
  TableSpec spec;
  auto add = [&](const ColumnSchema& schema) {
    for (const Field& f : schema) spec.fields.push_back({f.name, f.type, 0});
  };
  add(orderOutputColumnSchema);
  if (isBond) {
    spec.fields.push_back({"yield", DT_DOUBLE, 0});
    if (withQuoteParty) spec.fields.push_back({"quoteParty", DT_STRING, 0});
  }
  if (config.outputOrderInfo) spec.fields.push_back({"outputOrderInfo", DT_STRING, 0});
  if (config.outputQueuePosition != 0) add(orderQueuePositionColumnSchema);
  if (config.outputSeqNum) spec.fields.push_back({"seqNum", DT_LONG, 0});
  if (config.outputTradeSeqNum) spec.fields.push_back({"tradeSeqNum", DT_LONG, 0});
  if (config.enableAlgoOrder) add(algoOrderColumnSchema);
  std::vector<Field> fields;
  for (const Field& c : spec.fields) fields.push_back({c.name, c.type, 0});
  // The class is created last because it needs the complete field list.
  spec.compiledClass = createJitClass(fields, spec.name);
  return spec;
}

}  // namespace

// The flags repeat the conditions of orderOutputSpec so that the append code knows which columns
// exist; change both together. withQuoteParty adds a column only for bonds, though the flag keeps
// the argument as given. spec must stay declared before writer, since members are initialised in
// declaration order and writer is built from spec.
OrderRowWriter::OrderRowWriter(const BacktestConfig& config, bool isBond_, bool withQuoteParty_)
    : withQueuePosition(config.outputQueuePosition != 0),
      withSeqNum(config.outputSeqNum),
      withTradeSeqNum(config.outputTradeSeqNum),
      withAlgoOrder(config.enableAlgoOrder),
      withOrderInfo(config.outputOrderInfo),
      isBond(isBond_),
      withQuoteParty(withQuoteParty_),
      spec(orderOutputSpec(config, isBond_, withQuoteParty_)),
      writer(spec) {}

std::pair<ColumnNames, ColumnTypes> getOpenOrderFields(bool withQueuePosition) {
  ColumnNames names = openOrderMatchingColumnNames;
  ColumnTypes types = openOrderMatchingColumnTypes;
  if (withQueuePosition) {
    names.insert(names.end(), openOrderQueuePositionColumnNames.begin(), openOrderQueuePositionColumnNames.end());
    types.insert(types.end(), openOrderQueuePositionColumnTypes.begin(), openOrderQueuePositionColumnTypes.end());
  }
  // The index of these two depends on the queue columns: with 10 matching and 2 queue columns,
  // updateTime is at 12 and label at 13, without the queue columns at 10 and 11.
  names.insert(names.end(), {"updateTime", "label"});
  types.insert(types.end(), {DT_TIMESTAMP, DT_STRING});
  return {names, types};
}

// count works only as a switch: 1 and 7 both add the five columns once.
void getBarColumnNames(int count, ColumnNames& names, ColumnTypes& types) {
  if (count == 0) return;
  names.insert(names.end(), {"open", "close", "low", "high", "volume"});
  types.insert(types.end(), {DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG});
}

void addOptionAdjustmentColumns(const TablePtr& table, ColumnNames& names, ColumnTypes& types) {
  for (INDEX i = 0; i < table->columns(); ++i) {
    // The name has to match exactly, including case; a table without such a column leaves both
    // lists unchanged.
    if (table->getColumnName(i) != "exDate") continue;
    names.insert(names.end(), {"exDate", "adjStrikePrice", "adjMultiplier"});
    types.insert(types.end(), {DT_DATE, DT_DOUBLE, DT_DOUBLE});
  }
}

}  // namespace vlm::BacktestPlugin
