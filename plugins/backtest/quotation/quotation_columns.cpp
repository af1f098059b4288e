/*
 * Chooses the named and typed columns a quotation table must have for an engine and checks tables
 * against that choice. The set...Columns functions pick a layout by data type and account kind and
 * store it through setSchema; bindTable then maps column names to table positions and compares
 * types, and positionOf and getQuotationKeyColumns answer from that map. So the schema has to be
 * set before a table is bound, and the table bound before its key columns are asked for. The
 * QuotationColumns object passed along carries this state from step to step.
 */
#include "plugins/backtest/quotation/quotation_columns.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin {

namespace quotation_layouts {

// The open, close, low, high and volume columns of bars built from snapshots.
void setWithBarColumns(QuotationColumns& columns, const ColumnNames& names, const ColumnTypes& types,
                       int callbackForSnapshot) {
  // Copies are extended because the layouts passed in are shared constants that must not grow.
  // Names and types are appended in one order, which readSnapshotBarColumns later relies on by
  // position: after a layout of 14 columns, open is at 14 and volume at 18.
  ColumnNames n = names;
  ColumnTypes t = types;
  if (callbackForSnapshot != 0) {
    n.insert(n.end(), {"open", "close", "low", "high", "volume"});
    t.insert(t.end(), {DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG});
  }
  columns.setSchema(n, t);
}

// What to do about a column of another type: pandas' own conversion where there is a
// plain one, and the module's convert_table with the column's type always.
std::string conversionHint(const std::string& column, int expected) {
  // Stays null for a type without a case below, and the hint then offers convert_table alone. For
  // DT_DOUBLE the hint names .astype("float64") first and convert_table second.
  const char* pandas = nullptr;
  switch (expected) {
    case DT_TIMESTAMP: pandas = ".astype(\"datetime64[ms]\")"; break;
    case DT_DATE: pandas = ".dt.date"; break;
    case DT_INT: pandas = ".astype(\"int32\")"; break;
    case DT_LONG: pandas = ".astype(\"int64\")"; break;
    case DT_DOUBLE: pandas = ".astype(\"float64\")"; break;
    case DT_STRING: pandas = ".astype(str)"; break;
    default: break;
  }
  std::string mapping =
      "convert_table(table, {\"" + column + "\": \"" + Util::getDataTypeString(expected) + "\"})";
  return pandas ? std::string("with pandas' ") + pandas + " or with " + mapping : "with " + mapping;
}

}  // namespace quotation_layouts

using quotation_layouts::conversionHint;
using quotation_layouts::setWithBarColumns;

void QuotationColumns::setSchema(const std::vector<std::string>& names, const std::vector<int>& types) {
  expectedNames = names;
  expectedCount = static_cast<int>(names.size());
  expectedTypes = types;
  // With SYMBOL folded into STRING, bindTable needs one special case only: a layout listing either
  // type accepts a table column of either type.
  for (int& t : expectedTypes)
    if (t == DT_SYMBOL) t = DT_STRING;
}

int QuotationColumns::positionOf(const std::string& name) const {
  // The map is that of the last table given to bindTable, so a position is valid for that table
  // alone.
  auto found = nameIndex.find(name);
  if (found == nameIndex.end()) throwBacktestError("The quotation table has no column " + name + ".");
  return found->second;
}

void QuotationColumns::bindTable(const TablePtr& table) {
  INDEX n = table->columns();
  // Extend columns are checked for VOID as well. This runs before nameIndex is touched, so a table
  // refused here leaves the earlier map in place, while one refused further down has already
  // replaced it.
  for (INDEX i = 0; i < n; ++i)
    if (table->getColumnType(i) == DT_VOID)
      throwBacktestError("The column from quotation table with index " + std::to_string(i) + " can't be void type.");
  nameIndex.clear();
  // emplace leaves an existing key alone: with the same name at positions 4 and 7, the map keeps
  // 4.
  for (INDEX i = 0; i < n; ++i) nameIndex.emplace(table->getColumnName(i), static_cast<int>(i));
  for (size_t j = 0; j < expectedNames.size(); ++j) {
    auto found = nameIndex.find(expectedNames[j]);
    if (found == nameIndex.end()) throwBacktestError("Can't get quotation column: " + expectedNames[j] + ".");
    int type = table->getColumnType(found->second);
    // There is no widening: an INT column is refused where LONG is expected, and the user has to
    // convert it first.
    if (type != expectedTypes[j] && !(type == DT_SYMBOL && expectedTypes[j] == DT_STRING))
      throwBacktestError("Invalid data type of column " + expectedNames[j] + ", should be " +
                         Util::getDataTypeString(expectedTypes[j]) + ". Received " + Util::getDataTypeString(type) +
                         "; convert the column first, e.g. " + conversionHint(expectedNames[j], expectedTypes[j]) +
                         ".");
  }
}

void setStockQuotationColumns(QuotationColumns& columns, const BacktestConfig& config, int callbackForSnapshot) {
  switch (config.dataType) {
    case 1:
      setWithBarColumns(columns, stockSnapshotColumnNames, stockSnapshotColumnTypes, callbackForSnapshot);
      break;
    case 3:
    case 4:
      columns.setSchema(stockBarColumnNames, stockBarColumnTypes);
      break;
    case 5:
      // Types 5 and 6 must agree with tickWithSnapshots (false for 5, true for 6). The test comes
      // before setSchema, so a refused configuration leaves the columns unchanged.
      if (config.tickWithSnapshots) throwBacktestError("Invalid mode of data type 5, frequency should be set.");
      columns.setSchema(stockTickQuotationColumnNames, stockTickQuotationColumnTypes);
      break;
    case 6:
      if (!config.tickWithSnapshots) throwBacktestError("Invalid mode of data type 6, frequency shouldn't be set.");
      columns.setSchema(stockTickSnapshotColumnNames, stockTickSnapshotColumnTypes);
      break;
    default:
      setWithBarColumns(columns, stockTradeSnapshotColumnNames, stockTradeSnapshotColumnTypes, callbackForSnapshot);
  }
}

void setMultiStockQuotationColumns(int dataType, int callbackForSnapshot, QuotationColumns& columns) {
  // callbackForSnapshot matters for snapshots only; bar layouts already have their own price
  // columns and ignore it.
  if (dataType == 1)
    setWithBarColumns(columns, stockSnapshotColumnNames, stockSnapshotColumnTypes, callbackForSnapshot);
  else
    columns.setSchema(stockBarColumnNames, stockBarColumnTypes);
}

void setFutureQuotationColumns(int dataType, int callbackForSnapshot, QuotationColumns& columns) {
  if (dataType == 1)
    setWithBarColumns(columns, futuresSnapshotColumnNames, futuresSnapshotColumnTypes, callbackForSnapshot);
  else if (dataType == 3 || dataType == 4)
    columns.setSchema(futuresBarColumnNames, futuresBarColumnTypes);
  else
    throwBacktestError("Only support snapshot(1), minute(3) and day(4) data type on futures engine.");
}

void setOptionQuotationColumns(int dataType, bool compiled, int callbackForSnapshot, QuotationColumns& columns) {
  if (dataType == 1) {
    // The bar columns go after whichever layout is chosen, so their first position follows that
    // layout's length.
    if (compiled)
      setWithBarColumns(columns, optionExtendedSnapshotColumnNames, optionExtendedSnapshotColumnTypes,
                        callbackForSnapshot);
    else
      setWithBarColumns(columns, optionSnapshotColumnNames, optionSnapshotColumnTypes, callbackForSnapshot);
  } else if (dataType == 3 || dataType == 4) {
    if (compiled)
      columns.setSchema(optionExtendedBarColumnNames, optionExtendedBarColumnTypes);
    else
      columns.setSchema(optionBarColumnNames, optionBarColumnTypes);
  } else {
    throwBacktestError("Only support snapshot(1), minute(3) and day(4) data type on option engine.");
  }
}

void setBondQuotationColumns(int dataType, QuotationColumns& columns, int bondMarket) {
  // Market and data type are tested as a pair: bar types 3 and 4 are refused for market 1, and
  // type 1 is refused for both.
  if (bondMarket == 1 && dataType == 2)
    columns.setSchema(xshgBondQuotationColumnNames, xshgBondQuotationColumnTypes);
  else if (bondMarket != 1 && dataType == 2)
    columns.setSchema(cfetsBondQuotationColumnNames, cfetsBondQuotationColumnTypes);
  else if (bondMarket != 1 && (dataType == 3 || dataType == 4))
    columns.setSchema(cfetsBondBarColumnNames, cfetsBondBarColumnTypes);
  else
    throwBacktestError("Only support data type 2 for XSHG bond or 2, 3, 4 for CFETS bond.");
}

void setQuotationColumnsByAssetType(int assetType, int dataType, bool compiled, int callbackForSnapshot,
                                    QuotationColumns& columns) {
  switch (assetType) {
    case STOCK_GROUP:
      setMultiStockQuotationColumns(dataType, callbackForSnapshot, columns);
      break;
    case FUTURES_GROUP:
      setFutureQuotationColumns(dataType, callbackForSnapshot, columns);
      break;
    case BOND_GROUP:
      // The fixed 0 selects the CFETS layouts, so data types other than 2, 3 and 4 raise an error
      // here.
      setBondQuotationColumns(dataType, columns, 0);
      break;
    default:
      // An asset type not listed above is treated as an option, so with data type 2 it fails with
      // the option engine's message.
      setOptionQuotationColumns(dataType, compiled, callbackForSnapshot, columns);
  }
}

QuotationKeyColumns getQuotationKeyColumns(const TablePtr& table, int assetKind, QuotationColumns& columns,
                                           bool snapshot, bool bar, bool tick, int bondMarket) {
  // The time column is second in these layouts and third in the others. Both numbers index
  // expectedNames, not the table, whose own position is looked up in nameIndex.
  bool timeFirst = (bar && (assetKind == STOCK_GROUP || assetKind == MARGIN_GROUP || assetKind == CRYPTO_GROUP)) ||
                   (snapshot && assetKind == BOND_GROUP && bondMarket == 1);
  size_t timePosition = timeFirst ? 1 : 2;
  bool hasTradingDay = assetKind == FUTURES_GROUP || assetKind == OPTION_GROUP || assetKind == MULTI_ASSET_GROUP;
  QuotationKeyColumns keys;
  // The empty test comes first so that expectedNames[0] is never read from a layout that was not
  // set.
  if (columns.expectedNames.empty() || columns.positionOf(columns.expectedNames[0]) != 0)
    throwBacktestError("Symbol column must be placed in column idx 0 now.");
  keys.symbol = table->getColumn(0);
  // A layout too short for this position leaves the time null instead of raising an error.
  if (timePosition < columns.expectedNames.size()) {
    auto found = columns.nameIndex.find(columns.expectedNames[timePosition]);
    if (found != columns.nameIndex.end()) keys.time = table->getColumn(found->second);
  }
  if (hasTradingDay && columns.expectedNames.size() > 3) {
    auto found = columns.nameIndex.find(columns.expectedNames[3]);
    // Position 0 belongs to the symbol column, so it is not accepted as a trading day.
    if (found != columns.nameIndex.end() && found->second > 0) keys.tradingDay = table->getColumn(found->second);
  }
  if (tick) {
    // When the table has no such column, sourceTypeIndex keeps its earlier value, 3 by default.
    INDEX sourceType = table->getColumnIndex("sourceType");
    if (sourceType >= 0) columns.sourceTypeIndex = static_cast<int>(sourceType);
  }
  return keys;
}

}  // namespace vlm::BacktestPlugin
