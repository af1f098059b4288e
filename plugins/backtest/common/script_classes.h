// Script classes of backtest results and messages, and default instances of compiled
// classes. Every creation makes a new class with a new class id, also under a name used
// before; only the six result classes are made once per process.
#pragma once

#include <string>
#include <vector>

#include "plugins/backtest/common/field.h"
#include "plugins/backtest/core/jit_instance.h"

namespace vlm::BacktestPlugin {

// A new finished class whose attributes start as typed nulls (an empty vector of the
// element type for an array type code).
OstrelClassPtr createScriptClass(const std::string& name, const std::vector<std::string>& attributeNames,
                                 const std::vector<int>& typeCodes, const std::string& module);
// Adds the attributes to an unfinished class in that way.
void addClassAttributes(const OstrelClassPtr& cls, const std::vector<std::string>& attributeNames,
                        const std::vector<int>& typeCodes);

// The process-wide result classes of the position and portfolio queries.
OstrelClassPtr getStockTotalPortfoliosClass();
// "FuturesPortfolios" with `futures`, else "OptionPortfolios".
OstrelClassPtr getPortfoliosClass(bool futures);
OstrelClassPtr getNormalPositionClass();
OstrelClassPtr getCryptocurrencyPositionClass();
OstrelClassPtr getCryptocurrencyTotalPortfolioClass();

// One field per name: an array type code (above 64) becomes its element type with form 1.
std::vector<Field> makeJITFields(const std::vector<std::string>& names, const std::vector<int>& typeCodes);

struct ClassAndInstance {
  OstrelClassPtr cls;
  Falcore::JITOstrelInstancePtr instance;  // empty unless asked for
};
// A new class in module "BacktestClass" whose attributes start at the engine's zero of
// their type ("string" for texts), with its default instance when `withInstance`.
ClassAndInstance createBacktestClass(const std::string& name, const std::vector<Field>& fields, bool withInstance);
// An instance of `cls` (made from `fields`) holding those zero values, not nulls.
Falcore::JITOstrelInstancePtr createDefaultJITInstance(const OstrelClassPtr& cls, const std::vector<Field>& fields);

}  // namespace vlm::BacktestPlugin
