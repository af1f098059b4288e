/*
 * Keeps the process's stream engines in a map by name, guarded by one mutex, and numbers each on
 * insertion because the map itself has no order. Lookups and listings copy engine pointers out
 * under the lock; finalizing engines and building their statistics happen after it is released.
 * Statistics start from such a listing and join the rows of engines of one type into one table.
 */
#include "engine/streaming/engines/stream_engine_manager.h"

#include <algorithm>

#include "engine/runtime/blocking_region.h"
#include "engine/sql/column_concat.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm {

namespace stream_engine_manager_detail {

// The statistics rows of engines of one kind, one table.
TablePtr concatenatedRows(const std::vector<TablePtr>& rows) {
  // Needs at least one table; statistics() makes a kind's list only when it has a row to put in
  // it. A lone table is handed back as it is.
  if (rows.size() == 1) return rows[0];
  const TablePtr& first = rows[0];
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < first->columns(); ++c) {
    std::vector<ConstantPtr> parts;
    // Columns are matched by name, not by position, so engines of one kind must all report the
    // column names that the first one does.
    for (const TablePtr& r : rows) parts.push_back(r->getColumn(first->getColumnName(c)));
    names.push_back(first->getColumnName(c));
    columns.push_back(sql::concatColumns(parts, "a statistics column"));
  }
  return Util::createTable(names, columns);
}

}  // namespace stream_engine_manager_detail

StreamEngineManager& StreamEngineManager::instance() {
  // The pointer is never deleted; initialization of a local static runs once even when several
  // threads make the first call.
  static StreamEngineManager* manager = new StreamEngineManager();  // outlives static destructors
  return *manager;
}

StreamEnginePtr StreamEngineManager::find(const std::string& name) const {
  std::unique_lock<std::mutex> lock = lockBlocking(mutex_);
  auto it = engines_.find(name);
  return it == engines_.end() ? StreamEnginePtr() : it->second.engine;
}

void StreamEngineManager::insert(const std::string& name, const StreamEnginePtr& engine) {
  if (!engine) throw RuntimeException("A stream engine to register is missing.");
  std::unique_lock<std::mutex> lock = lockBlocking(mutex_);
  // Checked explicitly because emplace on a used name would leave the old entry in place without
  // an error.
  if (engines_.count(name)) throw RuntimeException("Stream engine '" + name + "' already exists.");
  // Numbers are not reused: with A as 0 and B as 1, dropping A and registering it again gives it
  // 2, so it is then listed after B.
  engines_.emplace(name, Entry{nextSequence_++, engine});
}

bool StreamEngineManager::remove(const std::string& name) {
  // Declared outside the locked block so that the engine stays alive past the erase, and its
  // reference is let go only after the lock.
  StreamEnginePtr engine;
  {
    std::unique_lock<std::mutex> lock = lockBlocking(mutex_);
    auto it = engines_.find(name);
    if (it == engines_.end()) return false;
    engine = it->second.engine;
    engines_.erase(it);
  }
  // The name is already free here, so a new engine may take it while the old one is ending; if
  // finalize throws, the engine stays unregistered.
  engine->finalize();
  return true;
}

std::vector<StreamEnginePtr> StreamEngineManager::engines() const {
  std::vector<std::pair<long long, StreamEnginePtr>> ordered;
  {
    std::unique_lock<std::mutex> lock = lockBlocking(mutex_);
    for (const auto& entry : engines_) ordered.emplace_back(entry.second.sequence, entry.second.engine);
  }
  // Sequence numbers are unique, so the order is fully determined.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<StreamEnginePtr> out;
  for (auto& e : ordered) out.push_back(std::move(e.second));
  return out;
}

void StreamEngineManager::removeAll() {
  std::unordered_map<std::string, Entry> taken;
  {
    std::unique_lock<std::mutex> lock = lockBlocking(mutex_);
    // The swap empties the registry in one step; an engine inserted during the finalizing below
    // lands in the emptied map and is not finalized by this call.
    taken.swap(engines_);
  }
  for (auto& entry : taken) {
    // One engine's failure is logged and the rest are still finalized.
    try {
      entry.second.engine->finalize();
    } catch (const std::exception& e) {
      log_inst.print(LOG_ERROR, "Finalizing stream engine ", entry.first, " failed: ", e.what());
    }
  }
}

ConstantPtr StreamEngineManager::statistics() const {
  // Keeps the types in the order first met, which the hash map loses: engines of types X, Y, X
  // give kinds {X, Y}, with two rows in X's table.
  std::vector<std::string> kinds;
  std::unordered_map<std::string, std::vector<TablePtr>> rows;
  // Works on a copied list, so an engine dropped meanwhile can still contribute its row.
  for (const StreamEnginePtr& engine : engines()) {
    const std::string& kind = engine->getEngineType();
    if (!rows.count(kind)) kinds.push_back(kind);
    rows[kind].push_back(engine->generateEngineStatTable());
  }
  DictionaryPtr out = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  for (const std::string& kind : kinds)
    out->set(Util::createString(kind), stream_engine_manager_detail::concatenatedRows(rows[kind]));
  return out;
}

}  // namespace vlm
