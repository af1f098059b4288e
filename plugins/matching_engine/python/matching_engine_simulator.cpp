/*
 * Exposes the matching engine plugin to Python. Methods convert their arguments to engine
 * constants, put the engine itself first, and pass the list to callPlugin, which runs the plugin
 * operation with the interpreter lock released; results are wrapped for Python once the lock is
 * held again. Creation and lookup are free functions that end in a wrapped engine, and
 * registerMatchingEngineSimulator binds everything to the module.
 */
#include "plugins/matching_engine/python/matching_engine_simulator.h"

#include <cmath>
#include <vector>

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "module/thread_context.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;
using vlm::MatchingEnginePlugin::MatchingEngineSimulatorPlugin;
using vlm::MatchingEnginePlugin::MatchEngine;

namespace pybind_velmora {

namespace matching_engine_simulator_detail {

using Operation = vlm::ConstantPtr (MatchingEngineSimulatorPlugin::*)(vlm::Heap*, std::vector<vlm::ConstantPtr>&);

// Runs one manager operation without the interpreter lock.
vlm::ConstantPtr callPlugin(Operation operation, std::vector<vlm::ConstantPtr>& args) {
  // The heap and the plugin are fetched while the lock is still held. The lock is taken back when
  // release goes out of scope, on an exception too, so callers may create Python objects from the
  // result. Nothing in args may need Python during the call, which is why conversion happens
  // beforehand.
  vlm::Heap* heap = getCurrentHeap();
  MatchingEngineSimulatorPlugin& plugin = MatchingEngineSimulatorPlugin::getPlugin();
  ReleasedInterpreterLock release;
  return (plugin.*operation)(heap, args);
}

vlm::ConstantPtr allEngines() {
  // Operations take their arguments by non-const reference, so even an empty list must be a named
  // variable.
  std::vector<vlm::ConstantPtr> none;
  return callPlugin(&MatchingEngineSimulatorPlugin::getAllMatchEngine, none);
}

// Together with wrapMatchingEngineSimulator this forms the pair registered at the end: the test
// recognises an engine, the other function wraps it.
bool isMatchingEngineSimulator(const vlm::ConstantPtr& engine) {
  return static_cast<bool>(MatchingEngineSimulatorPlugin::getPlugin().findEngine(engine));
}

py::object wrapMatchingEngineSimulator(const vlm::ConstantPtr& engine) {
  // Ownership of the new wrapper moves to the Python object.
  return py::cast(std::make_unique<CorvalithMatchingEngineSimulatorEngine>(engine));
}

py::object list() {
  vlm::ConstantPtr engines = allEngines();
  auto* dict = static_cast<vlm::Dictionary*>(engines.get());
  vlm::ConstantPtr names = dict->keys();
  py::list out;
  for (vlm::INDEX i = 0; i < names->size(); ++i) {
    std::string name = names->getString(i);
    // The cast is unchecked and relies on the plugin's dictionary holding only MatchEngine values.
    auto* engine = static_cast<MatchEngine*>(dict->getMember(vlm::Util::createString(name)).get());
    out.append(py::make_tuple(py::str(name), CorvalithMatchingEngineSimulatorEngine::kEngineType,
                              py::str(engine->getEngineCreator())));
  }
  return out;
}

py::object get(const std::string& name) {
  vlm::ConstantPtr engines = allEngines();
  auto* dict = static_cast<vlm::Dictionary*>(engines.get());
  vlm::ConstantPtr key = vlm::Util::createString(name);
  // An unknown name gives None instead of an error. The test and the lookup use the same
  // dictionary, so they cannot disagree.
  if (!dict->hasKey(key)) return py::none();
  return wrapConstant(dict->getMember(key));
}

// The conversion turns NaN and the infinities into the DOUBLE null, which the engine
// reads as "not given"; a configuration written in Python that holds one is refused
// here, as the engine refuses other values out of range.
void checkConfigNumbers(const py::handle& config) {
  // Anything other than a dict is passed on unchecked.
  if (!py::isinstance<py::dict>(config)) return;
  for (const auto& item : py::reinterpret_borrow<py::dict>(config)) {
    // Only Python floats can hold NaN or an infinity here; integers, strings and other values are
    // skipped. A NaN under the key k raises "config k is out of range".
    if (!py::isinstance<py::float_>(item.second)) continue;
    double value = item.second.cast<double>();
    if (!std::isfinite(value))
      throw vlm::IllegalArgumentException("createMatchEngine",
                                          "config " + py::str(item.first).cast<std::string>() + " is out of range");
  }
}

py::object createMatchingEngineSimulator(const py::args& args) {
  // The configuration is the third positional argument. It has to be checked before the conversion
  // below, after which a NaN can no longer be told from a value left out.
  if (args.size() > 2) checkConfigNumbers(args[2]);
  std::vector<vlm::ConstantPtr> arguments;
  arguments.reserve(args.size());
  // None becomes the void constant, so an output that is not wanted can be skipped without moving
  // the arguments after it.
  for (const py::handle& a : args)
    arguments.push_back(a.is_none() ? vlm::Util::voidConstant() : converter::Converter::toConstant(a));
  vlm::ConstantPtr engine = callPlugin(&MatchingEngineSimulatorPlugin::createMatchEngine, arguments);
  return wrapStreamEngine(engine);
}

}  // namespace matching_engine_simulator_detail

using namespace matching_engine_simulator_detail;

const EngineType CorvalithMatchingEngineSimulatorEngine::kEngineType = EngineType::ExtensionEngine;

void CorvalithMatchingEngineSimulatorEngine::reset(bool cancelOrder) {
  // The engine handle leads the argument list, as in the other methods of this class.
  std::vector<vlm::ConstantPtr> args = {checked(), vlm::Util::createBool(cancelOrder ? 1 : 0)};
  callPlugin(&MatchingEngineSimulatorPlugin::resetMatchEngine, args);
}

void CorvalithMatchingEngineSimulatorEngine::drop() {
  std::vector<vlm::ConstantPtr> args = {checked()};
  callPlugin(&MatchingEngineSimulatorPlugin::dropMatchEngine, args);
}

py::object CorvalithMatchingEngineSimulatorEngine::getOpenOrders(const py::object& symbol) {
  std::vector<vlm::ConstantPtr> args = {checked()};
  // For None the argument is left out altogether, so the plugin sees a list of one and answers for
  // all symbols.
  if (!symbol.is_none()) args.push_back(converter::Converter::toConstant(symbol));
  return wrapConstant(callPlugin(&MatchingEngineSimulatorPlugin::getOpenOrders, args));
}

py::object CorvalithMatchingEngineSimulatorEngine::symbolList() {
  std::vector<vlm::ConstantPtr> args = {checked()};
  return wrapConstant(callPlugin(&MatchingEngineSimulatorPlugin::getAllSymbol, args));
}

void CorvalithMatchingEngineSimulatorEngine::insertMarket(const py::object& msgBody) {
  // Market data and user orders go through the same insertMsg operation; the last argument tells
  // them apart, 1 for market data and 2 for orders. The result is dropped here, whereas
  // insertOrder returns it as the order ids.
  std::vector<vlm::ConstantPtr> args = {checked(), converter::Converter::toConstant(msgBody), vlm::Util::createInt(1)};
  callPlugin(&MatchingEngineSimulatorPlugin::insertMsg, args);
}

py::object CorvalithMatchingEngineSimulatorEngine::insertOrder(const py::object& msgBody) {
  std::vector<vlm::ConstantPtr> args = {checked(), converter::Converter::toConstant(msgBody), vlm::Util::createInt(2)};
  return wrapConstant(callPlugin(&MatchingEngineSimulatorPlugin::insertMsg, args));
}

bool CorvalithMatchingEngineSimulatorEngine::setLimitPrice(const py::object& data) {
  std::vector<vlm::ConstantPtr> args = {checked(), converter::Converter::toConstant(data)};
  return callPlugin(&MatchingEngineSimulatorPlugin::setLimitPrice, args)->getBool();
}

bool CorvalithMatchingEngineSimulatorEngine::setPrevClose(const py::object& prevClose) {
  // The key and value types are fixed to string and double, so the dictionary's type does not
  // depend on what Python passed, for example whole-number prices.
  std::vector<vlm::ConstantPtr> args = {
      checked(), converter::Converter::toDictionary(prevClose, TypeDescriptor(vlm::DT_STRING),
                                                    TypeDescriptor(vlm::DT_DOUBLE), true, true)};
  return callPlugin(&MatchingEngineSimulatorPlugin::setPrevClose, args)->getBool();
}

py::object CorvalithMatchingEngineSimulatorEngine::getSnapshot(const py::object& symbol) {
  std::vector<vlm::ConstantPtr> args = {checked()};
  // Follows the same rule as getOpenOrders: no symbol means a shorter argument list, not a null.
  if (!symbol.is_none()) args.push_back(converter::Converter::toConstant(symbol));
  return wrapConstant(callPlugin(&MatchingEngineSimulatorPlugin::getSnapshotTable, args));
}

void registerMatchingEngineSimulator(py::module_& m) {
  using Cls = CorvalithMatchingEngineSimulatorEngine;
  // pybind11 needs the base class CorvalithStreamingEngine to be registered before this call, or
  // the class definition fails when the module is loaded. The engine_type property returns a
  // reference to a static constant, which outlives any Python object that refers to it.
  py::class_<Cls, CorvalithStreamingEngine>(m, "MatchingEngineSimulator",
                                           "A simulator that matches user orders against market data.")
      .def_property_readonly_static(
          "engine_type", [](const py::object&) -> const EngineType& { return Cls::kEngineType; },
          py::return_value_policy::reference)
      .def_static("list", &list, "The simulators as (name, EngineType.ExtensionEngine, creator), in creation order.")
      .def_static("get", &get, py::arg("name"), "The simulator of that name, or None.")
      .def("reset", &Cls::reset, py::arg("cancel_order") = false,
           "Clears every symbol's orders; with cancel_order, reports them cancelled first.")
      .def("drop", &Cls::drop, "Ends the simulator.")
      .def("get_open_orders", &Cls::getOpenOrders, py::arg("symbol") = py::none(),
           "The open user orders of one symbol, or of all.")
      .def_property_readonly("symbol_list", &Cls::symbolList, "The symbols the simulator has seen.")
      .def("insert_market", &Cls::insertMarket, py::arg("msg_body"), "Inserts market data (a table or one row).")
      .def("insert_order", &Cls::insertOrder, py::arg("msg_body"),
           "Inserts user orders (a table or one row) and returns their order ids.")
      .def("set_limit_price", &Cls::setLimitPrice, py::arg("data"),
           "Sets price limits from a table of symbol, upLimitPrice, downLimitPrice.")
      .def("set_prev_close", &Cls::setPrevClose, py::arg("prev_close"),
           "Sets the previous close prices (a dict of symbol to price).")
      .def("get_snapshot", &Cls::getSnapshot, py::arg("symbol") = py::none(),
           "The simulated order book of one or all symbols (tick simulators).");
  // Lets generic code that holds only an engine constant produce this class.
  // createMatchingEngineSimulator takes bare positional arguments, so the names in its help text
  // cannot be used as keywords.
  registerStreamEngineWrapper(&isMatchingEngineSimulator, &wrapMatchingEngineSimulator);
  m.def("createMatchingEngineSimulator", &createMatchingEngineSimulator,
        "createMatchingEngineSimulator(name, exchange, config, dummyQuoteTable, quoteColMap, dummyUserOrderTable, "
        "userOrderColMap, orderDetailsOutput[, orderDetailsAndSnapshotOutput[, snapshotOutput]]): a new simulator.");
}

}  // namespace pybind_velmora
