#include "plugins/backtest/python/backtest_bindings.h"

#include <array>
#include <set>
#include <string>
#include <utility>

#include "convert/converter.h"
#include "engine/values/containers.h"
#include "module/exceptions.h"
#include "module/runtime.h"
#include "module/thread_context.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/function_table.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "values/function_def_class.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace backtest_bindings_detail {

// When the runtime stops, every engine goes first (a busy one is stopped and waited
// for), then the script names of the functions.
void onRuntimeStop() {
  vlm::BacktestPlugin::getBacktestEngineRegistry().dropAllBacktestEngines(getCurrentHeap());
  vlm::BacktestPlugin::removeBacktestPluginFunctions();
}

// The functions whose answer the engine keeps and goes on rewriting or appending to
// (trade details, daily rows, position and portfolio answers, compiled result
// instances): Python gets a copy, which later engine activity leaves as it was. Script
// callers inside the engine get the engine's objects.
const std::set<std::string> copiedAnswers = {
    "getTradeDetails",   "getDailyPosition",          "getDailyTotalPortfolios",  "getPosition",
    "getTodayPnl",       "getCryptocurrencyPosition", "getTotalPortfolios",       "getStockTotalPortfolios",
    "getFuturesTotalPortfolios", "getOptionTotalPortfolios", "getCryptocurrencyTotalPortfolios"};

vlm::ConstantPtr copyOf(const vlm::ConstantPtr& answer) {
  if (!answer) return answer;
  if (answer->isDictionary()) return vlm::BacktestPlugin::copyDictionary(answer.as<vlm::Dictionary>());
  return answer->getValue();
}

template <size_t Index>
vlm::ConstantPtr copyingBody(vlm::Heap* heap, std::vector<vlm::ConstantPtr>& args) {
  // The copy takes its room from the query's headroom.
  return vlm::BacktestPlugin::withQueryHeadroom(
      [&] { return copyOf(vlm::BacktestPlugin::backtestFunctionTable()[Index].body(heap, args)); });
}

template <size_t... Index>
constexpr std::array<vlm::SystemFunctionBody, sizeof...(Index)> copyingBodies(std::index_sequence<Index...>) {
  return {&copyingBody<Index>...};
}

// The body of the module attribute of entry `index`.
vlm::SystemFunctionBody pythonBody(size_t index) {
  using vlm::BacktestPlugin::BACKTEST_FUNCTION_COUNT;
  static constexpr auto copying = copyingBodies(std::make_index_sequence<BACKTEST_FUNCTION_COUNT>());
  const vlm::BacktestPlugin::BacktestFunctionEntry& entry = vlm::BacktestPlugin::backtestFunctionTable()[index];
  return copiedAnswers.count(entry.name) ? copying[index] : entry.body;
}

// A plain Python callable where a callback belongs would fail in the conversion as an
// unsupported object; the callback is named instead, with the wrapping it needs.
void refuseBareFunction(py::handle value, const std::string& callback) {
  vlm::ConstantPtr engineValue;
  if (!PyCallable_Check(value.ptr()) || converter::Converter::unwrapConstant(value, engineValue)) return;
  py::object name = py::getattr(value, "__name__", py::none());
  // A lambda's "<lambda>" names nothing the user could write.
  bool named = py::isinstance<py::str>(name) && name.attr("isidentifier")().cast<bool>();
  std::string function = named ? name.cast<std::string>() : "func";
  throw BindDataException("The " + callback + " callback is a Python function; wrap it in FunctionDef: FunctionDef(" +
                          function + ", name=\"" + callback + "\").");
}

// createBacktester(name, config, callbacks, ...): the callbacks by name.
void checkCallbackDictionary(const py::tuple& args) {
  if (args.size() < 3 || !py::isinstance<py::dict>(args[2])) return;
  for (const auto& [key, value] : args[2].cast<py::dict>())
    if (py::isinstance<py::str>(key)) refuseBareFunction(value, key.cast<std::string>());
}

// createBacktestEngine(name, config, reference, initialize, ..., finalized): the
// callbacks by position.
void checkPositionalCallbacks(const py::tuple& args) {
  static const char* names[] = {"initialize", "beforeTrading", "onBar", "onSnapshot",
                                "onOrder",    "onTrade",       "afterTrading", "finalized"};
  for (size_t i = 3; i < args.size() && i < 11; ++i) refuseBareFunction(args[i], names[i - 3]);
}

}  // namespace backtest_bindings_detail

void registerBacktestBindings(py::module_& m) {
  const auto& table = vlm::BacktestPlugin::backtestFunctionTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const vlm::BacktestPlugin::BacktestFunctionEntry entry{table[i].name, backtest_bindings_detail::pythonBody(i)};
    CorvalithFunctionDef object(vlm::BacktestPlugin::makeBacktestFunction(entry), FunctionOrigin::System);
    object.setBuiltin(true);
    if (entry.name == std::string("createBacktester"))
      object.setArgumentCheck(&backtest_bindings_detail::checkCallbackDictionary);
    if (entry.name == std::string("createBacktestEngine"))
      object.setArgumentCheck(&backtest_bindings_detail::checkPositionalCallbacks);
    std::string attribute = std::string("plugin_backtest_") + entry.name;
    // The attribute owns its own copy; a name the module already has fails the import.
    m.add_object(attribute.c_str(), py::cast(object, py::return_value_policy::copy));
  }
  addInitHook(&vlm::BacktestPlugin::installBacktestPluginFunctions);
  addUninitHook(&backtest_bindings_detail::onRuntimeStop);
}

}  // namespace pybind_velmora
