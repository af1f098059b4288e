#include "plugins/backtest/api/compiled_accessors.h"

#include <typeinfo>

#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/api/crypto_front_end.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/reason_text.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/crypto/cryptocurrency.h"

namespace vlm::BacktestPlugin {

namespace compiled_accessors {

// Where each accessor keeps its last result on the engine.
enum AccessorSlot : int { POSITION = 0, STOCK_PORTFOLIOS, FUTURES_PORTFOLIOS, OPTION_PORTFOLIOS, CRYPTO_PORTFOLIO,
                          CRYPTO_POSITION };

// The engine value of a compiled value (a held object is not taken over).
ConstantPtr engineValue(const FalcoreValue& value) { return Falcore::JITOstrelInstance::getMemberValue(value); }

// The text of a compiled symbol value, from its payload by type code (the null flag is
// not consulted): integers in decimal, temporal values in their engine text, floating
// values with six decimals, an object as its text.
std::string symbolText(const FalcoreValue& v) {
  switch (v.type) {
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR: return std::to_string(v.payload.i8);
    case FalcoreValue::SHORT: return std::to_string(v.payload.i16);
    case FalcoreValue::INT: return std::to_string(v.payload.i32);
    case FalcoreValue::LONG: return std::to_string(v.payload.i64);
    case FalcoreValue::TIME: return Util::createTemporal(DT_TIME, v.payload.i32)->getString();
    case FalcoreValue::TIMESTAMP: return Util::createTemporal(DT_TIMESTAMP, v.payload.i64)->getString();
    case FalcoreValue::SECOND: return Util::createTemporal(DT_SECOND, v.payload.i32)->getString();
    case FalcoreValue::DATE: return Util::createTemporal(DT_DATE, v.payload.i32)->getString();
    case FalcoreValue::FLOAT: return fixedSix(static_cast<double>(v.payload.f32));
    case FalcoreValue::DOUBLE: return fixedSix(v.payload.f64);
    case FalcoreValue::DECIMAL64:
    case FalcoreValue::COUNTER: return v.payload.object ? v.payload.object->getString() : std::string();
    default: throw RuntimeException("JIT internal error");
  }
}

// Writes `object` as the compiled result: an object value that holds no reference (the
// engine keeps the object), the object no longer temporary.
void writeResult(FalcoreValue* result, const ConstantPtr& object) {
  result->type = FalcoreValue::COUNTER;
  result->flags = 0;
  result->payload.object = object.get();
  if (object) object->setTemporary(false);
}

// The variant's answer kept on the engine until that accessor's next call.
ConstantPtr keep(BacktestEngine& engine, AccessorSlot slot, const ConstantPtr& result) {
  engine.compiledAccessorResults[slot] = result;
  return result;
}

void getPositionImpl(FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) {
  writeResult(result, getBacktestEngineRegistry().getPositionJIT(heap, args, count));
}
void getCryptocurrencyPositionImpl(FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) {
  writeResult(result, getBacktestEngineRegistry().getCryptocurrencyPositionJIT(heap, args, count));
}
void getCryptocurrencyTotalPortfoliosImpl(FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) {
  writeResult(result, getBacktestEngineRegistry().getCryptocurrencyPortfolioJIT(heap, args, count));
}
void getStockTotalPortfoliosImpl(FalcoreValue* result, Heap*, FalcoreValue* args) {
  writeResult(result, getBacktestEngineRegistry().getStockTotalPortfoliosJIT(args));
}
void getFuturesTotalPortfoliosImpl(FalcoreValue* result, Heap*, FalcoreValue* args) {
  writeResult(result, getBacktestEngineRegistry().getFuturesTotalPortfoliosJIT(args));
}
void getOptionTotalPortfoliosImpl(FalcoreValue* result, Heap*, FalcoreValue* args) {
  writeResult(result, getBacktestEngineRegistry().getOptionTotalPortfoliosJIT(args));
}

template <class F>
void* address(F function) {
  return reinterpret_cast<void*>(function);
}

// The engine of a total-portfolio accessor, which must be of `group`.
ConstantPtr groupPortfolios(BacktestEngineRegistry& registry, FalcoreValue* values, int group, AccessorSlot slot,
                            const char* kind, const char* function) {
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(registry.engines, engineValue(values[0]), holder);
  if (engine->config.strategyGroup != group)
    throwBacktestError(std::string("only ") + kind + " engine support " + function);
  return keep(*engine, slot, engine->computeRealTimeTotalPortfolios());
}

// The run-time type name of the cryptocurrency engine class, as the checked cast of an
// engine to it names it.
constexpr const char* CRYPTO_ENGINE_TYPE = "N3vlm14BacktestPlugin14CryptocurrencyE";

// The cryptocurrency accessors: the exact count and the texts of the values after the
// engine, then the engine, which must be a cryptocurrency engine; `answer` runs with the
// calling heap as the engine's (the previous one comes back however it ends).
template <class Answer>
ConstantPtr cryptoAccessor(BacktestEngineRegistry& registry, Heap* heap, FalcoreValue* values, int count,
                           int expected, AccessorSlot slot, const char* function, const char* usage, Answer answer) {
  if (count != expected) throwBacktestArgumentError(function, usage);
  std::vector<std::string> texts;
  for (int i = 1; i < count; ++i) texts.push_back(engineValue(values[i])->getString());
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(registry.engines, engineValue(values[0]), holder);
  if (engine->config.strategyGroup != CRYPTO_GROUP)
    throw RuntimeException(std::string("cast from type<") + typeid(BacktestEngine).name() + "> to type<" +
                           CRYPTO_ENGINE_TYPE + "> is not allowed");
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  return keep(*engine, slot, answer(crypto, texts));
}

}  // namespace compiled_accessors

using namespace compiled_accessors;

ConstantPtr BacktestEngineRegistry::getPositionJIT(Heap* heap, FalcoreValue* values, int count) {
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, engineValue(values[0]), holder);
  std::string symbol = count > 1 ? symbolText(values[1]) : std::string();
  return keep(*engine, POSITION, engine->getPositionJIT(heap, symbol));
}

ConstantPtr BacktestEngineRegistry::getStockTotalPortfoliosJIT(FalcoreValue* values) {
  return groupPortfolios(*this, values, STOCK_GROUP, STOCK_PORTFOLIOS, "stock", "getStockTotalPortfolios");
}

ConstantPtr BacktestEngineRegistry::getFuturesTotalPortfoliosJIT(FalcoreValue* values) {
  return groupPortfolios(*this, values, FUTURES_GROUP, FUTURES_PORTFOLIOS, "futures", "getFuturesTotalPortfolios");
}

ConstantPtr BacktestEngineRegistry::getOptionTotalPortfoliosJIT(FalcoreValue* values) {
  return groupPortfolios(*this, values, OPTION_GROUP, OPTION_PORTFOLIOS, "option", "getOptionTotalPortfolios");
}

ConstantPtr BacktestEngineRegistry::getCryptocurrencyPortfolioJIT(Heap* heap, FalcoreValue* values, int count) {
  return cryptoAccessor(*this, heap, values, count, 2, CRYPTO_PORTFOLIO, "getCryptocurrencyPortfolioJIT",
                        "Usage: getCryptocurrencyTotalPortfolio(engine, account)",
                        [](Cryptocurrency& crypto, const std::vector<std::string>& texts) {
                          // (engine, account); no account is the default one, as getTotalPortfolios takes it.
                          return crypto.getEquity(texts[0].empty() ? crypto.defaultAccountName : texts[0]);
                        });
}

ConstantPtr BacktestEngineRegistry::getCryptocurrencyPositionJIT(Heap* heap, FalcoreValue* values, int count) {
  return cryptoAccessor(*this, heap, values, count, 3, CRYPTO_POSITION, "getCryptocurrencyPositionJIT",
                        "Usage: getCryptocurrencyPosition(engine, symbol, account)",
                        [](Cryptocurrency& crypto, const std::vector<std::string>& texts) {
                          // (engine, symbol, account)
                          return crypto.getPosition(texts[1], texts[0]);
                        });
}

ConstantPtr bindCompiledAccessors(Heap* heap) {
  struct Binding {
    const char* name;
    void* implementation;
    OstrelClassPtr resultClass;
  };
  const Binding bindings[] = {
      {"BacktestPlugin::getPosition", address<CompiledAccessorWithCount>(&getPositionImpl), getNormalPositionClass()},
      {"BacktestPlugin::getCryptocurrencyPosition", address<CompiledAccessorWithCount>(&getCryptocurrencyPositionImpl),
       getCryptocurrencyPositionClass()},
      {"BacktestPlugin::getCryptocurrencyTotalPortfolios",
       address<CompiledAccessorWithCount>(&getCryptocurrencyTotalPortfoliosImpl),
       getCryptocurrencyTotalPortfolioClass()},
      {"BacktestPlugin::getStockTotalPortfolios", address<CompiledAccessorOfEngine>(&getStockTotalPortfoliosImpl),
       getStockTotalPortfoliosClass()},
      {"BacktestPlugin::getFuturesTotalPortfolios", address<CompiledAccessorOfEngine>(&getFuturesTotalPortfoliosImpl),
       getPortfoliosClass(true)},
      {"BacktestPlugin::getOptionTotalPortfolios", address<CompiledAccessorOfEngine>(&getOptionTotalPortfoliosImpl),
       getPortfoliosClass(false)},
  };
  for (const Binding& binding : bindings) {
    FunctionDefPtr definition = Util::getFuncDefFromHeap(heap, binding.name);
    if (!definition) continue;
    definition->registerFalcoreImplementation(binding.implementation);
    definition->setFalcoreReturnClass(binding.resultClass);
  }
  return ConstantPtr(new Void(false, false));
}

}  // namespace vlm::BacktestPlugin
