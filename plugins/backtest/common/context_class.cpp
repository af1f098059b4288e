/*
 * Turns the user's context dictionary into a class with one attribute per key and returns an
 * instance of it for compiled callbacks. Four reserved attributes come first, and both the setup
 * code and setContextAttributeIndexes address them by position, not by name. The enum and the
 * order in which attributes are added must therefore change together.
 */
#include "plugins/backtest/common/context_class.h"

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace {
enum ReservedAttribute {
  ATTR_TRADE_TIME = 0,
  ATTR_TRADE_DATE = 1,
  ATTR_BAR_TIME = 2,
  ATTR_ENGINE = 3,
  ATTR_FIRST_CONTEXT_KEY = 4
};
}  // namespace

Falcore::JITOstrelInstancePtr createContextClass(ConstantPtr& context, const std::string& className) {
  if (!context || context->isNull()) context = createStringAnyDictionary();
  if (!context->isDictionary()) throwBacktestError("Invalid config: config context must be a dictionary");
  DictionaryPtr dict = context.as<Dictionary>();
  // The key type must be exactly STRING, because the keys become attribute names through
  // getString.
  if (dict->getKeyType() != DT_STRING || dict->getValueType() != DT_ANY)
    throwBacktestError("Invalid config: config context must be a string->any dictionary");
  // A reserved key is refused whatever its value, a null one included.
  for (const char* reserved : {"tradeTime", "tradeDate", "barTime", "engine"})
    if (dict->hasKey(Util::createString(reserved)))
      throwBacktestError(
          "Invalid config: config context dictionary should't have these keys: tradeTime, tradeDate, barTime, "
          "engine.");

  OstrelClassPtr cls(new OstrelClass("BacktestClass", className));
  cls->addAttributeWithType("tradeTime", 0, Util::createNullConstant(DT_TIMESTAMP));
  cls->addAttributeWithType("tradeDate", 0, Util::createNullConstant(DT_DATE));
  cls->addAttributeWithType("barTime", 0, Util::createNullConstant(DT_TIMESTAMP));
  cls->addAttributeWithType("engine", 0, Util::createNullConstant(DT_LONG));
  // Key i becomes attribute 4 + i: with the keys "a" and "b", "a" sits at 4 and "b" at 5. The
  // filling loop below repeats this order, so keys and values must stay aligned.
  ConstantPtr keys = dict->keys(), values = dict->values();
  for (INDEX i = 0; i < keys->size(); ++i) cls->addAttributeWithType(keys->getString(i), 0, values->get(i));
  cls->finish();

  Falcore::JITOstrelInstancePtr instance = createJitInstance(cls);
  // The class was declared with typed nulls for these four; the instance starts from 0 instead.
  instance->setAttributeValue(Util::createInt(ATTR_TRADE_TIME), Util::createTemporal(DT_TIMESTAMP, 0));
  instance->setAttributeValue(Util::createInt(ATTR_TRADE_DATE), Util::createTemporal(DT_DATE, 0));
  instance->setAttributeValue(Util::createInt(ATTR_BAR_TIME), Util::createTemporal(DT_TIMESTAMP, 0));
  instance->setAttributeValue(Util::createInt(ATTR_ENGINE), Util::createLong(0));
  for (INDEX i = 0; i < values->size(); ++i) {
    ConstantPtr value = values->get(i);
    // getValue gives the instance its own copy, so callbacks that change an attribute do not alter
    // the caller's dictionary. A function definition is stored as it is.
    ConstantPtr stored = value->getType() == DT_FUNCTIONDEF ? value : value->getValue();
    instance->setAttributeValue(Util::createInt(ATTR_FIRST_CONTEXT_KEY + i), stored);
  }
  return instance;
}

// Fills in positions only and leaves context.instance alone; until it runs, the indexes keep their
// initial -1.
void setContextAttributeIndexes(CompiledContext& context) {
  context.barTimeIndex = ATTR_BAR_TIME;
  context.tradeDateIndex = ATTR_TRADE_DATE;
  context.tradeTimeIndex = ATTR_TRADE_TIME;
  context.engineIndex = ATTR_ENGINE;
}

}  // namespace vlm::BacktestPlugin
