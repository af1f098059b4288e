/*
 * Builds the classes that scripts see for portfolios and positions, and default instances of them.
 * Column lists pass through one of two routes: straight into class attributes, or into Field
 * records from which a class and an instance are made. In both, a type code above DT_ARRAY_BASE
 * means a vector of the remaining type. The getters build their class on first use and return that
 * same class from then on.
 */
#include "plugins/backtest/common/script_classes.h"

#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/core/jit_class.h"

namespace vlm::BacktestPlugin {

namespace {
// Initialised at program start, so the getters that read it should not be called from static
// initialisers in other source files, whose order is not fixed.
const std::string kModule = "BacktestClass";
}  // namespace

// Both lists run in parallel: a shorter typeCodes makes at() throw, while surplus codes are
// ignored.
void addClassAttributes(const OstrelClassPtr& cls, const std::vector<std::string>& attributeNames,
                        const std::vector<int>& typeCodes) {
  for (size_t i = 0; i < attributeNames.size(); ++i) {
    int type = typeCodes.at(i);
    // The default carries the attribute's type: DT_ARRAY_BASE + DT_DOUBLE gives an empty DOUBLE
    // vector, plain DT_DOUBLE a DOUBLE null.
    ConstantPtr defaultValue = type > DT_ARRAY_BASE ? ConstantPtr(Util::createVector(type - DT_ARRAY_BASE, 0, 0))
                                                    : Util::createNullConstant(type, 0);
    cls->addAttributeWithType(attributeNames[i], 0, defaultValue);
  }
}

OstrelClassPtr createScriptClass(const std::string& name, const std::vector<std::string>& attributeNames,
                                 const std::vector<int>& typeCodes, const std::string& module) {
  OstrelClassPtr cls(new OstrelClass(module, name));
  addClassAttributes(cls, attributeNames, typeCodes);
  // finish() comes after the last attribute, here and in createBacktestClass, and before the class
  // is handed out.
  cls->finish();
  return cls;
}

OstrelClassPtr getStockTotalPortfoliosClass() {
  // A function-local static is initialised once even when several threads make the first call.
  static const OstrelClassPtr cls =
      createScriptClass("StockTotalPortfolios", stockPortfolioColumnNames, stockPortfolioColumnTypes, kModule);
  return cls;
}

OstrelClassPtr getPortfoliosClass(bool futures) {
  // The first call builds both classes, whichever is asked for; futures is element 0 and options
  // element 1.
  static const OstrelClassPtr both[2] = {
      createScriptClass("FuturesPortfolios", futuresPortfolioColumnNames, futuresPortfolioColumnTypes, kModule),
      createScriptClass("OptionPortfolios", optionPortfolioColumnNames, optionPortfolioColumnTypes, kModule)};
  return both[futures ? 0 : 1];
}

OstrelClassPtr getNormalPositionClass() {
  // The attributes come from the same lists as the non-bond position tables, so a change to those
  // lists changes this class too.
  static const OstrelClassPtr cls =
      createScriptClass("NormalPosition", positionColumnNames, positionColumnTypes, kModule);
  return cls;
}

OstrelClassPtr getCryptocurrencyPositionClass() {
  // The lambda runs once, as the static's initialiser, because the field list is assembled in a
  // loop. Volumes are DECIMAL128 here just like prices and values.
  static const OstrelClassPtr cls = [] {
    std::vector<Field> fields = {{"symbol", DT_STRING, 0}, {"accountType", DT_STRING, 0}};
    for (const char* name : {"lastDayLongPosition", "lastDayShortPosition", "longPosition", "longPositionAvgPrice",
                             "shortPosition", "shortPositionAvgPrice", "todayBuyVolume", "todayBuyValue",
                             "todaySellVolume", "todaySellValue"})
      fields.push_back({name, DT_DECIMAL128, 0});
    return createJitClass(fields, "CryptocurrencyPosition");
  }();
  return cls;
}

OstrelClassPtr getCryptocurrencyTotalPortfolioClass() {
  // Amounts are DECIMAL128, while the ratios, netValue and totalReturn are DOUBLE.
  static const OstrelClassPtr cls = createJitClass({{"tradeDate", DT_DATE, 0},
                                                    {"accountType", DT_STRING, 0},
                                                    {"margin", DT_DECIMAL128, 0},
                                                    {"floatingPnl", DT_DECIMAL128, 0},
                                                    {"realizedPnl", DT_DECIMAL128, 0},
                                                    {"totalPnl", DT_DECIMAL128, 0},
                                                    {"cash", DT_DECIMAL128, 0},
                                                    {"marketValue", DT_DECIMAL128, 0},
                                                    {"totalEquity", DT_DECIMAL128, 0},
                                                    {"marginRatio", DT_DOUBLE, 0},
                                                    {"pnl", DT_DECIMAL128, 0},
                                                    {"netValue", DT_DOUBLE, 0},
                                                    {"totalReturn", DT_DOUBLE, 0},
                                                    {"ratio", DT_DOUBLE, 0},
                                                    {"totalFee", DT_DECIMAL128, 0},
                                                    {"totalFundingFee", DT_DECIMAL128, 0}},
                                                   "CryptocurrencyTotalPortfolio");
  return cls;
}

// Makes the same scalar or vector split as addClassAttributes but records it as a form:
// DT_ARRAY_BASE + DT_LONG becomes type DT_LONG with DF_VECTOR.
std::vector<Field> makeJITFields(const std::vector<std::string>& names, const std::vector<int>& typeCodes) {
  std::vector<Field> fields;
  fields.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    int type = typeCodes.at(i);
    if (type > DT_ARRAY_BASE) fields.push_back({names[i], type - DT_ARRAY_BASE, DF_VECTOR});
    else fields.push_back({names[i], type, DF_SCALAR});
  }
  return fields;
}

// Values are set by position, so fields must list the attributes of cls in the order in which they
// were added to it; another order would put a value into the wrong attribute.
Falcore::JITOstrelInstancePtr createDefaultJITInstance(const OstrelClassPtr& cls, const std::vector<Field>& fields) {
  Falcore::JITOstrelInstancePtr instance = createJitInstance(cls);
  for (size_t i = 0; i < fields.size(); ++i) {
    ConstantPtr start = createConstantByTypeForm(fields[i].form, fields[i].type);
    instance->setAttributeChecked(static_cast<int>(i), Falcore::toFalcoreValue(start));
  }
  return instance;
}

// Makes a new class on each call, with no caching as in the getters. Class defaults and instance
// values come from the same function over the same fields, so they agree. Without withInstance,
// out.instance is left as ClassAndInstance initialises it.
ClassAndInstance createBacktestClass(const std::string& name, const std::vector<Field>& fields, bool withInstance) {
  ClassAndInstance out;
  out.cls = new OstrelClass(kModule, name);
  for (const Field& f : fields) out.cls->addAttributeWithType(f.name, 0, createConstantByTypeForm(f.form, f.type));
  out.cls->finish();
  if (withInstance) out.instance = createDefaultJITInstance(out.cls, fields);
  return out;
}

}  // namespace vlm::BacktestPlugin
