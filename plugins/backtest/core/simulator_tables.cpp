/*
 * Resolves a strategy group to its user-order column layout and hands that layout out either as an
 * empty table or as a name-to-itself dictionary. Both public getters go through the same lookup,
 * so the table and the column map agree on the names for a given group.
 */
#include "plugins/backtest/core/simulator_tables.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_config.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin {

namespace simulator_tables {

// The user-order layout of a group; null for groups without one.
const ColumnNames* orderNames(int group, const ColumnTypes** types) {
  switch (group) {
    case STOCK_GROUP:
    case MARGIN_GROUP:
      *types = &stockMatchOrderColumnTypes;
      // Names are returned and types go out through the parameter in the same case, so the two
      // lists stay paired; stock and margin share one layout.
      return &stockMatchOrderColumnNames;
    case FUTURES_GROUP:
    case OPTION_GROUP:
      *types = &futuresMatchOrderColumnTypes;
      return &futuresMatchOrderColumnNames;
    case BOND_GROUP:
      *types = &bondMatchOrderColumnTypes;
      return &bondMatchOrderColumnNames;
    default:
      // Here types is left as the caller set it, so the returned pointer is the only sign of
      // failure.
      return nullptr;
  }
}

}  // namespace simulator_tables

DictionaryPtr identityColumnMap(const std::vector<std::string>& names) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& n : names) map->set(Util::createString(n), Util::createString(n));
  return map;
}

TablePtr getDummyUserOrderTable(int strategyGroup) {
  const ColumnTypes* types = nullptr;
  const ColumnNames* names = simulator_tables::orderNames(strategyGroup, &types);
  // This test has to precede the return, which dereferences both pointers; for an unmatched group
  // both are still null.
  if (!names) throwBacktestError("Invalid strategy group in getDummyUserOrderTable.");
  return Util::createTable(*names, *types, 0, 0);
}

DictionaryPtr getUserOrderColMap(int strategyGroup) {
  const ColumnTypes* types = nullptr;
  const ColumnNames* names = simulator_tables::orderNames(strategyGroup, &types);
  if (!names) throwBacktestError("Invalid strategy group in getUserOrderColMap.");
  return identityColumnMap(*names);
}

}  // namespace vlm::BacktestPlugin
