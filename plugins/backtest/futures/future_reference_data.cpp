// The futures reference data: per contract its multiplier, margin ratio, trade unit, price
// unit, price tick, commission and delivery commission mode, from the creation's reference
// table and later tables; position books read the values of their contract.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/futures/future_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace future_reference_data {

// The columns of a reference table after the symbol, stored as DOUBLE.
constexpr const char* DOUBLE_FIELDS[] = {"multiplier", "marginRatio", "tradeUnit", "priceUnit", "priceTick",
                                         "commission"};
// The positions of the futures columns in a multi-asset reference table.
constexpr int MULTI_ASSET_POSITIONS[] = {0, 4, 5, 6, 7, 8, 9, 10};
constexpr INDEX MULTI_ASSET_COLUMNS = 14;

}  // namespace future_reference_data

using namespace future_reference_data;

void FutureBacktestEngine::setReferenceData(const std::vector<ConstantPtr>& columns) {
  const ConstantPtr& symbols = columns.at(0);
  const INDEX rows = symbols->size();
  for (INDEX r = 0; r < rows; ++r) {
    DictionaryPtr record = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
    for (size_t f = 0; f < 6; ++f)
      record->set(Util::createString(DOUBLE_FIELDS[f]),
                  Util::createDouble(nullIfNotFinite(columns.at(f + 1)->getDouble(r))));
    // An INT column (readSecurityInfo checked it): its value is the truncated double.
    record->set(Util::createString("deliveryCommissionMode"), Util::createInt(columns.at(7)->getInt(r)));
    referenceData->set(Util::createString(symbols->getString(r)), record);
  }
}

void FutureBacktestEngine::setSecurityReferenceData(const TablePtr& table) {
  TablePtr given = table;
  if (config.multiAssetSubEngine && given->columns() == MULTI_ASSET_COLUMNS) given = buildFuturesReferenceTable(given);
  setReferenceData(readSecurityInfo(given, futuresReferenceColumnNames, futuresReferenceColumnTypes));
  securityReferenceChanged = true;
}

TablePtr FutureBacktestEngine::buildFuturesReferenceTable(const TablePtr& table) {
  std::vector<ConstantPtr> columns;
  for (int position : MULTI_ASSET_POSITIONS) columns.push_back(table->getColumn(position));
  return Util::createTable(futuresReferenceColumnNames, columns);
}

void FutureBacktestEngine::updateAllDatesSecurityReferenceData(int) {
  for (auto& [symbol, book] : longPositions) book->updateReferenceData();
  for (auto& [symbol, book] : shortPositions) book->updateReferenceData();
}

void FutureBacktestEngine::collectSymbols(std::unordered_map<std::string, int>& symbols) {
  ConstantPtr keys = referenceData->keys();
  for (INDEX i = 0; i < keys->size(); ++i) symbols[keys->getString(i)] = FUTURES_GROUP;
}

}  // namespace vlm::BacktestPlugin
