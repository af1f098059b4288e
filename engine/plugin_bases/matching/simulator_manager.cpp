/*
 * Keeps the process's engines in one table keyed by address and runs operations on the engine
 * given as first argument. Such an operation looks the engine up under the registry mutex, lets
 * that mutex go, checks its other arguments, then takes the engine's own mutex and calls it. The
 * pointer returned by the lookup keeps the engine alive for the call even if another thread
 * unregisters it meanwhile. Manager objects hold no state here: the table, the creation counter
 * and the installed manager all live in the registry. The column lists of the result tables are
 * built here too, during static initialization.
 */
#include "engine/plugin_bases/matching/simulator_manager.h"

#include <algorithm>

#include "engine/runtime/blocking_region.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::MatchingEnginePlugin {

namespace simulator_manager_detail {

// A registered engine and its place in creation order. The entry shares ownership, so a registered
// engine stays alive when its other holders let go.
struct Entry {
  MatchEnginePtr engine;
  long long sequence;
};

// The one registry of the process: engines by address. Never destroyed, so that engines
// still registered at exit are not torn down after the runtime they need.
struct Registry {
  Mutex mutex;
  // Sorted by address, which says nothing about age; engines() sorts by sequence to get creation
  // order.
  std::map<long long, Entry> engines;
  // Only grows, so a place is not given out twice: with engines 0, 1 and 2, removing 1 and adding
  // another gives the new one 3.
  long long nextSequence = 0;
  // The manager getInstance returns; null until one is installed or first asked for. Guarded by
  // `mutex`.
  SimulatorManager* installed = nullptr;
};

// A function-local static is built on first use, so code running during another file's static
// initialization can already reach the registry.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// The address is only compared, not followed, so a value of some other kind can be looked up
// without a cast to an engine.
long long keyOf(const void* engine) { return static_cast<long long>(reinterpret_cast<intptr_t>(engine)); }

// The joined list is built on the first call and kept, so `base` counts only then; the one call
// here passes OPEN_ORDER_NAMES. The six extra names must stay in step with the six types
// positionTypes adds.
const std::vector<std::string>& withPosition(const std::vector<std::string>& base) {
  static const std::vector<std::string> extra = {"openVolumeWithBetterPrice", "openVolumeWithWorsePrice",
                                                 "openVolumeAtOrderPrice", "priorOpenVolumeAtOrderPrice",
                                                 "depthWithBetterPrice", "updateTime"};
  static const std::vector<std::string> all = [&] {
    std::vector<std::string> v = base;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  }();
  return all;
}

// The types for the names of withPosition, in the same order: four volumes of type `volume`, then
// the INT depth and the TIMESTAMP update time. Eight base types become fourteen.
std::vector<int> positionTypes(const std::vector<int>& base, int volume) {
  std::vector<int> v = base;
  v.insert(v.end(), {volume, volume, volume, volume, DT_INT, DT_TIMESTAMP});
  return v;
}

bool isStringScalar(const ConstantPtr& v) {
  return v && v->isScalar() && (v->getType() == DT_STRING || v->getType() == DT_SYMBOL);
}

}  // namespace simulator_manager_detail

using namespace simulator_manager_detail;

// Names and types are matched by position: thirteen of each, so a column added to one list needs
// its type at the same place in the other.
const std::vector<std::string> SimulatorManager::SNAPSHOT_OUTPUT_NAMES = {
    "symbol",   "time",   "avgBidPrice", "avgOfferPrice", "totalBidQty", "totalOfferQty", "bidPrice",
    "bidQty",   "offerPrice", "offerQty", "lastPrice", "highPrice", "lowPrice"};
const std::vector<int> SimulatorManager::SNAPSHOT_OUTPUT_TYPES = {
    DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, DT_DOUBLE + DT_ARRAY_BASE,
    DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};
const std::vector<std::string> SimulatorManager::OPEN_ORDER_NAMES = {
    "orderId", "timestamp", "symbol", "price", "totalQty", "openQty", "direction", "isMatching"};
const std::vector<int> SimulatorManager::OPEN_ORDER_TYPES = {DT_LONG, DT_TIMESTAMP, DT_STRING, DT_DOUBLE,
                                                             DT_LONG, DT_LONG,      DT_INT,    DT_BOOL};
// Must stay below OPEN_ORDER_NAMES: statics of one file are initialized from top to bottom, and
// this one reads that list. The same holds for the type lists made by positionTypes.
const std::vector<std::string> SimulatorManager::OPEN_ORDER_NAMES_WITH_POSITION = withPosition(OPEN_ORDER_NAMES);
const std::vector<int> SimulatorManager::OPEN_ORDER_TYPES_WITH_POSITION = positionTypes(OPEN_ORDER_TYPES, DT_LONG);
// Pairs with OPEN_ORDER_NAMES, as there is no separate crypto name list; price and the two
// quantities become DECIMAL128.
const std::vector<int> SimulatorManager::CRYPTO_OPEN_ORDER_TYPES = {DT_LONG, DT_TIMESTAMP, DT_STRING, DT_DECIMAL128,
                                                                    DT_DECIMAL128, DT_DECIMAL128, DT_INT, DT_BOOL};
const std::vector<int> SimulatorManager::CRYPTO_OPEN_ORDER_TYPES_WITH_POSITION =
    positionTypes(CRYPTO_OPEN_ORDER_TYPES, DT_DECIMAL128);

SimulatorManager::SimulatorManager() = default;
SimulatorManager::~SimulatorManager() = default;

// The check and the creation happen under one lock, so two threads asking first get the same
// manager.
SimulatorManager& SimulatorManager::getInstance() {
  Registry& r = registry();
  std::unique_lock<Mutex> lock = lockBlocking(r.mutex);
  if (!r.installed) r.installed = new SimulatorManager();
  return *r.installed;
}

// The manager replaced is not deleted, so references getInstance gave out earlier stay valid.
// Installing null makes the next getInstance create a plain manager.
void SimulatorManager::installInstance(SimulatorManager* manager) {
  Registry& r = registry();
  std::unique_lock<Mutex> lock = lockBlocking(r.mutex);
  r.installed = manager;
}

ConstantPtr SimulatorManager::createMatchEngine(Heap*, std::vector<ConstantPtr>&) {
  throw RuntimeException("createMatchEngine method in SimulatorManager not supported.");
}

Mutex& SimulatorManager::mutex() { return registry().mutex; }

void SimulatorManager::registerEngine(const MatchEnginePtr& engine) {
  Registry& r = registry();
  std::unique_lock<Mutex> lock = lockBlocking(r.mutex);
  auto it = r.engines.find(keyOf(engine.get()));
  if (it == r.engines.end()) r.engines.emplace(keyOf(engine.get()), Entry{engine, r.nextSequence++});
  else it->second.engine = engine;
  // Set while the registry is still locked, so the flag and the entry change together for whoever
  // holds the mutex; requireRegistered reads the flag without it.
  engine->registeredWithManager_.store(true, std::memory_order_release);
}

// Takes a raw pointer and only compares its address until an entry is found. The sequence goes
// with the entry, so an engine registered again later goes last.
void SimulatorManager::unregisterEngine(const MatchEngine* engine) {
  Registry& r = registry();
  MatchEnginePtr released;  // dropped after the lock is let go
  std::unique_lock<Mutex> lock = lockBlocking(r.mutex);
  auto it = r.engines.find(keyOf(engine));
  if (it == r.engines.end()) return;
  // Holds the engine across the erase; otherwise the erase could drop the last reference and run
  // the engine's destructor under the registry mutex.
  released = it->second.engine;
  released->registeredWithManager_.store(false, std::memory_order_release);
  r.engines.erase(it);
  lock.unlock();
}

// The pointer is copied under the lock, so the engine can't disappear between the lookup and its
// use by the caller.
MatchEnginePtr SimulatorManager::findEngine(const ConstantPtr& value) const {
  if (!value) return MatchEnginePtr();
  Registry& r = registry();
  std::unique_lock<Mutex> lock = lockBlocking(r.mutex);
  auto it = r.engines.find(keyOf(value.get()));
  return it == r.engines.end() ? MatchEnginePtr() : it->second.engine;
}

namespace {

[[noreturn]] void throwNoEngine(const char* operation) {
  throw RuntimeException(std::string("must pass a engine to ") + operation);
}

}  // namespace

// No arguments, a null first argument and a value that is not registered all end in the same
// error.
MatchEnginePtr SimulatorManager::requireEngine(const std::vector<ConstantPtr>& args, const char* operation) const {
  MatchEnginePtr engine = args.empty() ? MatchEnginePtr() : findEngine(args[0]);
  if (!engine) throwNoEngine(operation);
  return engine;
}

void SimulatorManager::requireRegistered(const MatchEngine& engine, const char* operation) {
  if (!engine.registeredWithManager()) throwNoEngine(operation);
}

// Copies the entries under the lock and sorts after it, so callers walk a snapshot and hold no
// lock while they use the engines.
std::vector<MatchEnginePtr> SimulatorManager::engines() const {
  std::vector<std::pair<long long, MatchEnginePtr>> ordered;
  {
    Registry& r = registry();
    std::unique_lock<Mutex> lock = lockBlocking(r.mutex);
    for (const auto& entry : r.engines) ordered.emplace_back(entry.second.sequence, entry.second.engine);
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MatchEnginePtr> out;
  for (auto& e : ordered) out.push_back(std::move(e.second));
  return out;
}

ConstantPtr SimulatorManager::insertMsg(Heap*, std::vector<ConstantPtr>& args) {
  MatchEnginePtr engine = requireEngine(args, "insertMsg");
  ConstantPtr kind = args.size() > 2 ? args[2] : ConstantPtr();
  // The type must be exactly INT: a LONG 1 is refused like a 3.
  if (!kind || !kind->isScalar() || kind->getType() != DT_INT || (kind->getInt() != 1 && kind->getInt() != 2))
    throw RuntimeException("msgType must be 1 or 2");
  // The headroom asked for below is 256 per row, and anything but a table counts as one row: a
  // table of 1000 rows asks for 256000.
  ConstantPtr data = args.size() > 1 ? args[1] : Util::voidConstant();
  // The books an engine keeps are tracked, not refused, as they grow (a book refused
  // halfway through a message would be torn): a message is refused up front when the
  // memory limit has no room for it.
  memory_budget::checkHeadroom((data->isTable() ? static_cast<long long>(data->size()) : 1) * 256);
  // Declared after `engine`, so it is destroyed first: the mutex is released before this pointer
  // to its owner is dropped.
  std::unique_lock<Mutex> lock = lockBlocking(engine->engineMutex());
  return engine->appendMsg(data, kind->getInt());
}

ConstantPtr SimulatorManager::getOpenOrders(Heap*, std::vector<ConstantPtr>& args) {
  MatchEnginePtr engine = requireEngine(args, "getOpenOrders");
  std::string symbol;
  // A missing or NOTHING argument leaves `symbol` empty, which asks for the orders of all symbols.
  if (args.size() > 1 && !args[1]->isNothing()) {
    if (!isStringScalar(args[1])) throw RuntimeException("symbol must be a string");
    symbol = args[1]->getString();
  }
  std::unique_lock<Mutex> lock = lockBlocking(engine->engineMutex());
  return engine->getOpenOrders(symbol);
}

ConstantPtr SimulatorManager::getSnapshotTable(Heap*, std::vector<ConstantPtr>& args) {
  MatchEnginePtr engine = requireEngine(args, "getSnapshotTable");
  ConstantPtr symbols = Util::createVector(DT_STRING, 0);
  // Tells "no symbols given" from "an empty list given": an empty STRING vector sets this to false
  // and so doesn't ask for every symbol.
  bool all = true;
  if (args.size() > 2) throw RuntimeException("symbol must be a string scalar or vector");
  if (args.size() == 2 && !args[1]->isNothing()) {
    const ConstantPtr& s = args[1];
    bool vector = s->isVector() && (s->getType() == DT_STRING || s->getType() == DT_SYMBOL);
    if (!isStringScalar(s) && !vector) throw RuntimeException("symbol must be a string scalar or vector");
    symbols = s;
    all = false;
  }
  std::unique_lock<Mutex> lock = lockBlocking(engine->engineMutex());
  return engine->getSnapshot(symbols, all);
}

ConstantPtr SimulatorManager::resetMatchEngine(Heap*, std::vector<ConstantPtr>& args) {
  MatchEnginePtr engine = requireEngine(args, "resetMatchEngine");
  // A null BOOL counts as false, so orders are cancelled only on an explicit true. The tests run
  // left to right, each guarding the next.
  bool cancelOrders = args.size() > 1 && !args[1]->isNothing() && !args[1]->isNull() && args[1]->getBool();
  std::unique_lock<Mutex> lock = lockBlocking(engine->engineMutex());
  engine->reset(cancelOrders);
  return Util::createBool(1);
}

ConstantPtr SimulatorManager::getAllSymbol(Heap*, std::vector<ConstantPtr>& args) {
  MatchEnginePtr engine = requireEngine(args, "getAllSymbol");
  std::unique_lock<Mutex> lock = lockBlocking(engine->engineMutex());
  return engine->getAllSymbol();
}

ConstantPtr SimulatorManager::getAllMatchEngine(Heap*, std::vector<ConstantPtr>&) {
  DictionaryPtr out = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  for (const MatchEnginePtr& engine : engines())
    out->set(Util::createString(engine->getEngineName()), ConstantPtr(engine));
  return out;
}

ConstantPtr SimulatorManager::setPrevClose(Heap*, std::vector<ConstantPtr>& args) {
  MatchEnginePtr engine = requireEngine(args, "setPrevClose");
  ConstantPtr dict = args.size() > 1 ? args[1] : ConstantPtr();
  // isDictionary must come before the casts, which check nothing themselves. The types must match
  // exactly: a dictionary with INT values is refused.
  if (!dict || !dict->isDictionary() || static_cast<Dictionary*>(dict.get())->getKeyType() != DT_STRING ||
      static_cast<Dictionary*>(dict.get())->getValueType() != DT_DOUBLE)
    throw RuntimeException("prevClose must be a dictionary from STRING to DOUBLE");
  std::unique_lock<Mutex> lock = lockBlocking(engine->engineMutex());
  engine->setPrevCloseDict(dict);
  return Util::createBool(1);
}

ConstantPtr SimulatorManager::extractInfo(Heap*, std::vector<ConstantPtr>&) {
  throw RuntimeException("extractInfo is not supported");
}

void SimulatorManager::getConfigFromArgument(const ConstantPtr& dict, Config& config) {
  // The namespace is spelled out because the bare name would find this member function and call
  // itself without end.
  MatchingEnginePlugin::getConfigFromArgument(dict, config);
}

}  // namespace vlm::MatchingEnginePlugin
