// The security reference data of a multi-asset engine. One table serves every account:
// its rows are split by assetType (1 futures; 2, 3, 4 options on futures, indexes and
// funds; 0 stocks, which need none) into the futures and the option account's reference
// tables before the account engines are built. A table holding only the futures or only
// the option columns is taken as that account's reference as it is. The combined table
// is built from copies of the caller's columns, so the caller's table never changes.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/result_schemas.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_reference {

bool tableHasColumn(const TablePtr& table, const char* name) { return table->getColumnIndex(name) >= 0; }

// The rows `rows` of every column.
std::vector<ConstantPtr> selectRows(const std::vector<ConstantPtr>& columns, const std::vector<int>& rows) {
  VectorPtr index = Util::createVector(DT_INT, 0, static_cast<INDEX>(rows.size()));
  index->appendInt(rows.data(), static_cast<int>(rows.size()));
  std::vector<ConstantPtr> selected;
  for (const ConstantPtr& column : columns) selected.push_back(column->get(index));
  return selected;
}

// The columns `names` and `types`, then "underlyingCode" when the table has one, then
// the adjustment columns when `adjustments` allows them and the table has an exDate.
std::pair<ColumnNames, ColumnTypes> referenceLayout(const TablePtr& table, const ColumnNames& names,
                                                    const ColumnTypes& types, bool adjustments) {
  std::pair<ColumnNames, ColumnTypes> layout{names, types};
  if (tableHasColumn(table, "underlyingCode")) {
    layout.first.push_back("underlyingCode");
    layout.second.push_back(DT_STRING);
  }
  if (adjustments) addOptionAdjustmentColumns(table, layout.first, layout.second);
  return layout;
}

}  // namespace multi_asset_reference

using namespace multi_asset_reference;

std::vector<std::pair<int, ConstantPtr>> MultiBacktestEngine::loadSecurityReference(const ConstantPtr& reference,
                                                                                    const std::vector<int>& groups) {
  std::vector<std::pair<int, ConstantPtr>> result{{STOCK_GROUP, makeVoid()}};
  if (!reference || reference->isNull()) {
    result.emplace_back(FUTURES_GROUP, makeVoid());
    result.emplace_back(OPTION_GROUP, makeVoid());
    return result;
  }
  if (!reference->isTable() || reference.as<Table>()->getTableType() != BASICTBL)
    throwBacktestError("SecurityReference should be a basic table.");
  TablePtr table = reference.as<Table>();
  const bool hasUnderlyingCode = tableHasColumn(table, "underlyingCode");
  const bool futuresOnly = groups.size() == 1 && groups[0] == FUTURES_GROUP;
  const bool optionOnly = groups.size() == 1 && groups[0] == OPTION_GROUP;

  if (futuresOnly) {
    std::vector<ConstantPtr> columns = readSecurityInfo(table, futuresReferenceColumnNames, futuresReferenceColumnTypes);
    result.emplace_back(FUTURES_GROUP, Util::createTable(futuresReferenceColumnNames, columns)->getValue());
    result.emplace_back(OPTION_GROUP, makeVoid());
    return result;
  }
  if (optionOnly && !tableHasColumn(table, "assetType") && !tableHasColumn(table, "optType")) {
    // Adjustments come with an underlying code only on this path.
    auto [names, types] = referenceLayout(table, optionReferenceColumnNames, optionReferenceColumnTypes,
                                          hasUnderlyingCode);
    std::vector<ConstantPtr> columns = readSecurityInfo(table, names, types);
    result.emplace_back(FUTURES_GROUP, makeVoid());
    result.emplace_back(OPTION_GROUP, Util::createTable(names, columns)->getValue());
    return result;
  }

  // The combined table: every asset type in one table, told apart by assetType.
  auto [names, types] = referenceLayout(table, assetReferenceColumnNames, assetReferenceColumnTypes, true);
  std::vector<ConstantPtr> columns = readSecurityInfo(table, names, types);
  for (ConstantPtr& column : columns) column = column->getValue();
  ConstantPtr& assetTypes = columns[1];
  std::vector<int> futuresRows, optionRows;
  const int rows = static_cast<int>(table->size());
  for (int row = 0; row < rows; ++row) {
    const int assetType = assetTypes->getInt(row);
    if (assetType > 4 || assetType < 0) throwBacktestError("Invalid contract type, should be 0, 1, 2, 3, 4.");
    if (assetType == 1) {
      futuresRows.push_back(row);
    } else if (assetType >= 2) {
      assetTypes->setInt(row, assetType - 1);
      optionRows.push_back(row);
    }
  }
  if (futuresRows.empty()) {
    result.emplace_back(FUTURES_GROUP, makeVoid());
  } else {
    TablePtr futures = Util::createTable(names, selectRows(columns, futuresRows));
    result.emplace_back(FUTURES_GROUP, FutureBacktestEngine::buildFuturesReferenceTable(futures));
  }
  if (optionRows.empty()) {
    result.emplace_back(OPTION_GROUP, makeVoid());
    return result;
  }
  std::vector<ConstantPtr> selected = selectRows(columns, optionRows);
  // The option layout by position: symbol, underlyingAssetType, multiplier, type,
  // strikePrice, then marginRatio ... exerciseSettlementDate; the optional columns behind.
  ColumnNames optionNames = optionReferenceColumnNames;
  std::vector<ConstantPtr> optionColumns{selected[0], selected[1], selected[4], selected[2], selected[3]};
  for (size_t c = 5; c < 14; ++c) optionColumns.push_back(selected[c]);
  for (size_t c = 14; c < selected.size(); ++c) {
    optionNames.push_back(names[c]);
    optionColumns.push_back(selected[c]);
  }
  result.emplace_back(OPTION_GROUP, Util::createTable(optionNames, optionColumns));
  return result;
}

void MultiBacktestEngine::setSecurityReferenceData(const TablePtr& table, const std::string& accountString) {
  if (accountString != "futures") throwBacktestError("Only futures account support setSecurityReferenceData.");
  if (!futuresEngine) throwBacktestError("The engine of futures account doesn't exist.");
  futuresEngine->setSecurityReferenceData(table);
  futuresEngine->collectSymbols(symbolStrategyGroups);
  securityReferenceChanged = true;
}

}  // namespace vlm::BacktestPlugin
