// Builds simulators and their input tables for the engine tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::MatchingEnginePlugin::engine_test_support {

inline ConstantPtr identityMap(const std::vector<std::string>& roles) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& r : roles) map->set(Util::createString(r), Util::createString(r));
  return map;
}

inline ConstantPtr configOf(const std::vector<std::pair<std::string, double>>& entries) {
  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  for (const auto& [key, value] : entries) dict->set(Util::createString(key), Util::createDouble(value));
  return dict;
}

struct Schema {
  std::vector<std::string> names;
  std::vector<int> types;
};

// A simulator not registered by name, with an order-details table laid out for its
// configuration (returned in `details`) and, when given, an order-book snapshot table.
inline ConstantPtr createSimulator(const std::string& name, const std::string& exchange,
                                   std::vector<std::pair<std::string, double>> entries, const Schema& quotes,
                                   const Schema& orders, TablePtr& details, const TablePtr& snapshots = TablePtr()) {
  entries.emplace_back("registerStreamEngine", 0);
  ConstantPtr config = configOf(entries);
  Config parsed;
  SimulatorManager::getConfigFromArgument(config, parsed);
  SimulatorOptions options;
  for (const auto& [key, value] : entries) {
    if (key == "outputSeqNum") options.outputSeqNum = value != 0;
  }
  OrderDetailLayout layout = orderDetailLayout(parsed, options, parsed.dataType, exchange);
  details = Util::createTable(layout.names, layout.types, 0, 16);
  std::vector<ConstantPtr> args = {Util::createString(name),
                                   Util::createString(exchange),
                                   config,
                                   Util::createTable(quotes.names, quotes.types, 0, 1),
                                   identityMap(quotes.names),
                                   Util::createTable(orders.names, orders.types, 0, 1),
                                   identityMap(orders.names),
                                   details};
  if (snapshots) args.insert(args.end(), {Util::nullConstant(), snapshots});
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

}  // namespace vlm::MatchingEnginePlugin::engine_test_support
