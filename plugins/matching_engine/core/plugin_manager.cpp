/*
 * Creates, configures and ends matching engines for the process. Creation turns a positional
 * argument list into one EngineConstruction: the configuration is read and checked, the output
 * tables are bound, a factory is picked by data type and exchange, the input columns are mapped,
 * and the finished engine is registered. The operations on an existing engine look it up first and
 * then act on it. Creation, drop, stop and price limit updates hold the manager's mutex while they
 * work, so they run one at a time.
 */
#include "plugins/matching_engine/core/plugin_manager.h"

#include <mutex>
#include <string>

#include "engine/plugin_bases/matching/table_index.h"
#include "engine/runtime/blocking_region.h"
#include "engine/runtime/session.h"
#include "engine/streaming/engines/stream_engine_manager.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/engine_factories.h"
#include "plugins/matching_engine/core/output_tables.h"
#include "plugins/matching_engine/core/xbond_column_maps.h"

namespace vlm::MatchingEnginePlugin {

namespace plugin_manager_detail {

const char* const kCreate = "createMatchEngine";
// The most levels per side a snapshot row or depth read holds.
constexpr int kMaxDepth = 10000;

[[noreturn]] void illegal(const std::string& message) { throw IllegalArgumentException(kCreate, message); }

// The size test comes first, so a missing argument, a null one and one of the wrong type or form
// all end in the same message.
std::string scalarString(const std::vector<ConstantPtr>& args, size_t position, const char* message) {
  if (args.size() <= position || !args[position] || !args[position]->isScalar() ||
      args[position]->getType() != DT_STRING)
    illegal(message);
  return args[position]->getString();
}

// The table every simulator presents as its schema.
TablePtr dummySchemaTable() {
  return Util::createTable({"id", "symbol", "type", "timestamp", "direction", "price", "volume"},
                           {DT_LONG, DT_STRING, DT_INT, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG}, 0, 1);
}

bool latencyAllowed(int dataType) {
  return dataType == STOCK_TICK || dataType == STOCK_SNAPSHOT || dataType == XBOND_SNAPSHOT ||
         dataType == FUTURES_SNAPSHOT || dataType == CRYPTO_SNAPSHOT;
}

// An empty result means the key is absent, which lets callers keep their default instead of taking
// absence for false.
std::optional<bool> readFlag(const ConstantPtr& dict, const char* key) {
  if (auto v = readConfigNumber(dict, key)) return configFlag(*v, key);
  return std::nullopt;
}

}  // namespace plugin_manager_detail

using namespace plugin_manager_detail;

MatchingEngineSimulatorPlugin::MatchingEngineSimulatorPlugin() { installInstance(this); }

// Initialization of a function-local static is thread safe, so concurrent first calls still build
// a single manager.
MatchingEngineSimulatorPlugin& MatchingEngineSimulatorPlugin::getPlugin() {
  // Never destroyed: engines still registered at exit stay as they are.
  static MatchingEngineSimulatorPlugin* plugin = new MatchingEngineSimulatorPlugin();
  return *plugin;
}

// Needs `config` already filled from the same dictionary, since the data type and latency decide
// which options are allowed. Keys that are absent leave the defaults of SimulatorOptions.
SimulatorOptions MatchingEngineSimulatorPlugin::readConfigOptions(const Config& config, const ConstantPtr& dict) {
  checkConfigDictionary(dict);
  SimulatorOptions options;
  if (auto v = readFlag(dict, "outputSeqNum")) options.outputSeqNum = *v;
  if (auto v = readFlag(dict, "mutualTrigger")) {
    options.mutualTrigger = *v;
    // Only a true value is restricted: mutualTrigger given as false passes for every data type.
    if (options.mutualTrigger) {
      if (config.dataType != STOCK_TICK && config.dataType != STOCK_SNAPSHOT)
        throw RuntimeException("mutualTrigger only supports stock tick and stock snapshot.");
      if (config.latency == LATENCY_UNTIL_RELEASED)
        illegal("mutualTrigger cannot be set to true when latency is -1.");
    }
  }
  // Here the mere presence of the key is tested, so even a false value is refused for an
  // unsupported data type such as a futures snapshot.
  if (readConfigNumber(dict, "immediateOrderConfirmation")) {
    if (config.dataType != STOCK_TICK && config.dataType != STOCK_SNAPSHOT && config.dataType != XBOND_SNAPSHOT)
      throw RuntimeException(
          "immediateOrderConfirmation only supports stock tick, stock snapshot, and XBond snapshot.");
    options.immediateOrderConfirmation = *readFlag(dict, "immediateOrderConfirmation");
  }
  return options;
}

ConstantPtr MatchingEngineSimulatorPlugin::createMatchEngine(Heap* heap, std::vector<ConstantPtr>& args) {
  std::unique_lock<Mutex> lock = lockBlocking(mutex());
  EngineConstruction c;
  c.name = scalarString(args, 0, "name must be a scalar string");
  std::string exchange = scalarString(args, 1, "exchange must be a scalar string");
  // Without a heap or a session the engine gets an empty user name.
  c.user = heap && heap->getSession() ? heap->getSession()->getUser() : std::string();
  ConstantPtr dict = args.size() > 2 ? args[2] : ConstantPtr();
  Config config;
  getConfigFromArgument(dict, config);
  c.options = readConfigOptions(config, dict);
  int dataType = config.dataType;
  if ((dataType == FUTURES_SNAPSHOT || dataType == FUTURES_MINUTE_BAR || dataType == FUTURES_DAY_BAR) &&
      exchange != "commodity" && exchange != "equity" && exchange != "universal")
    illegal("exchange must be commodity, equity or universal for future data type");
  if (config.latency != 0 && config.matchMode != LATENCY_UNTIL_RELEASED && !latencyAllowed(dataType))
    illegal("latency only support tick, snapshot, x_bond, future snapshot, generic snapshot, crypto snapshot");
  // The mode as configured is kept because adjustMatchMode may change it, and the range check
  // further down must judge what the user gave.
  int configuredMode = config.matchMode;
  config.adjustMatchMode();
  c.schemaTable = dummySchemaTable();
  c.argument.name = c.name;
  c.argument.exchange = exchange;
  // This is a copy: checkOutputTables may turn off the composite output in it, while the local
  // `config` keeps its earlier value. Later changes to the local one would not reach the engine.
  c.argument.config = config;
  checkOutputTables(c.argument, args, c.options);
  if (configuredMode < 1 || configuredMode > 3) illegal("matchingMode must be 1, 2 or 3");
  // Snapshot rows and depth reads hold `depth` levels per side, padded: a depth past any
  // book's levels would only take memory.
  if (config.depth < 1) illegal("depth must be a positive integer");
  // The bound is inclusive: 10000 passes and 10001 is refused.
  if (config.depth > kMaxDepth) illegal("depth must be at most " + std::to_string(kMaxDepth));
  if (config.snapshotOutputRequired && config.outputInterval <= 0)
    illegal("outputInterval must be positive when outputOrderBook is set");

  // The factory is looked up before the column maps are read, so an unsupported type is reported
  // as such and not as a mapping error.
  EngineFactory factory = engineFactoryFor(dataType, exchange);
  if (!factory) illegal("unsupported data type " + std::to_string(dataType));
  switch (dataType) {
    case XBOND_SNAPSHOT:
      // Pairs each key with the flag it sets; a key that is absent leaves its flag at the default.
      for (auto [key, field] : {std::pair{"immediateOrderConfirmation", &c.bondFlags.immediateOrderConfirmation},
                                std::pair{"immediateCancel", &c.bondFlags.immediateCancel},
                                std::pair{"tradeInLots", &c.bondFlags.tradeInLots}})
        if (auto v = readFlag(dict, key)) *field = *v;
      getXBondTableIndex(args, c.argument);
      break;
    case FUTURES_SNAPSHOT:
      getFutureSnapshotTableIndex(args, c.argument, config.extraLongColumn);
      break;
    case CRYPTO_SNAPSHOT:
      getCryptoSnapshotTableIndex(args, c.argument, c.decimalScale);
      // Runs after the index call, which is handed decimalScale, because the comparison needs the
      // final scale of the engine.
      checkOrderDetailsScale(c.argument, c.decimalScale);
      break;
    case CRYPTO_MINUTE_BAR:
    case CRYPTO_DAY_BAR:
      getCryptoMidLowTableIndex(args, c.argument, c.decimalScale);
      checkOrderDetailsScale(c.argument, c.decimalScale);
      break;
    default:
      getQuoteTableIndex(dataType, args, c.argument);
      getUserOrderTableIndex(args, c.argument);
  }
  MatchEnginePtr engine = factory(c);
  engine->initEngineStat();
  if (c.argument.config.registerStreamEngine) {
    StreamEngineManager& streams = StreamEngineManager::instance();
    // A name already taken throws before either registry holds the new engine, so the existing one
    // stays in place.
    if (streams.find(c.name)) illegal("name " + c.name + " already exists");
    streams.insert(c.name, StreamEnginePtr(engine.get()));
    // Set only after the insert succeeded, since endEngine relies on this mark to decide whether
    // to look in the stream registry.
    engine->setRegisteredWithStreamEngineManager(true);
  }
  registerEngine(engine);
  return engine;
}

// Callers hold the manager's mutex. A successful removal from the stream registry finishes the
// job; in the other cases, including a name now held by another engine or a removal that reports
// false, control falls through to finalize.
void MatchingEngineSimulatorPlugin::endEngine(const MatchEnginePtr& engine) {
  if (engine->isRegisteredWithStreamEngineManager()) {
    StreamEngineManager& streams = StreamEngineManager::instance();
    // The name may meanwhile belong to another engine; only this one is removed.
    if (streams.find(engine->getEngineName()).get() == engine.get() && streams.remove(engine->getEngineName())) return;
  }
  engine->finalize();
}

ConstantPtr MatchingEngineSimulatorPlugin::dropMatchEngine(Heap*, std::vector<ConstantPtr>& args) {
  std::unique_lock<Mutex> lock = lockBlocking(mutex());
  MatchEnginePtr engine = requireEngine(args, "dropMatchEngine");
  endEngine(engine);
  return Util::createBool(1);
}

ConstantPtr MatchingEngineSimulatorPlugin::stopMatchEngine(Heap*, std::vector<ConstantPtr>& args) {
  // The count is checked before the lock is taken and the engine looked up, so a call with too
  // many arguments fails without waiting.
  if (args.size() > 2)
    throw IllegalArgumentException("stopMatchEngine", "stopMatchEngine takes an engine and at most one symbol");
  std::unique_lock<Mutex> lock = lockBlocking(mutex());
  MatchEnginePtr engine = requireEngine(args, "stopMatchEngine");
  // A Nothing value in place of the symbol means the same as leaving it out: the whole engine
  // ends.
  if (args.size() == 1 || args[1]->isNothing()) {
    endEngine(engine);
    return Util::createBool(1);
  }
  if (!args[1]->isScalar() || args[1]->getType() != DT_STRING)
    throw IllegalArgumentException("stopMatchEngine", "symbolList must be a scalar string");
  // Only this symbol is reset; endEngine is not called, so the engine itself remains in use.
  engine->resetSymbol(args[1]->getString());
  return Util::createBool(1);
}

ConstantPtr MatchingEngineSimulatorPlugin::setLimitPrice(Heap*, std::vector<ConstantPtr>& args) {
  std::unique_lock<Mutex> lock = lockBlocking(mutex());
  MatchEnginePtr engine = requireEngine(args, "setLimitPrice");
  // The engine is resolved first, so with both arguments wrong the engine error is the one
  // reported.
  if (args.size() < 2 || !args[1] || !args[1]->isTable()) throw RuntimeException("data must be a table.");
  engine->setLimitData(args[1].as<Table>());
  return Util::createBool(1);
}

}  // namespace vlm::MatchingEnginePlugin
