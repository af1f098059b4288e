/*
 * Validates the result tables handed to a simulator at creation and binds them to the engine
 * argument. Each table given has its column types checked before it is stored. The layout check
 * reads the configuration, options and exchange, so these must be filled in first; the decimal
 * scale check dereferences the stored order details table and so has to come later.
 */
#include "plugins/matching_engine/core/output_tables.h"

#include "engine/plugin_bases/matching/column_checks.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/tables/table.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace output_tables_detail {

// A position past the end, a null pointer, a Nothing value and a void scalar all count as left
// out, so a caller can skip argument 8 and still pass 9.
bool given(const std::vector<ConstantPtr>& args, size_t position) {
  return args.size() > position && args[position] && !args[position]->isNothing() &&
         !(args[position]->getType() == DT_VOID && args[position]->isScalar());
}

TablePtr requireTable(const ConstantPtr& value, const std::string& name) {
  if (!value || !value->isTable()) throw IllegalArgumentException("createMatchEngine", name + " must be a table object.");
  return value.as<Table>();
}

}  // namespace output_tables_detail

using namespace output_tables_detail;

void checkOutputTables(EngineArgument& argument, const std::vector<ConstantPtr>& args, const SimulatorOptions& options) {
  Config& config = argument.config;
  TablePtr details = requireTable(args.size() > 7 ? args[7] : ConstantPtr(), "orderDetailsOutput");
  checkTableStructure(details, orderDetailLayout(config, options, config.dataType, argument.exchange).types,
                      "orderDetailsOutput");
  argument.outputs.orderDetails = details;
  if (!given(args, 8)) {
    // `config` refers to the argument's own configuration, so the switch reaches the engine
    // through `argument`.
    config.compositeOutputEnabled = false;
  } else {
    TablePtr composite = requireTable(args[8], "orderDetailsAndSnapshotOutput");
    checkTableStructure(composite, {DT_INT, DT_BLOB}, "orderDetailsAndSnapshotOutput");
    argument.outputs.composite = composite;
  }
  if (given(args, 9)) {
    TablePtr snapshot = requireTable(args[9], "snapshotOutput");
    checkTableStructure(snapshot, SimulatorManager::SNAPSHOT_OUTPUT_TYPES, "snapshotOutput");
    argument.outputs.snapshot = snapshot;
  }
  if (config.snapshotOutputRequired && !argument.outputs.snapshot)
    throw IllegalArgumentException("createMatchEngine", "snapshotOutput is not set up. ");
}

void checkOrderDetailsScale(const EngineArgument& argument, int scale) {
  const TablePtr& details = argument.outputs.orderDetails;
  // Columns of other types are passed over: with scale 8, a DECIMAL128 column of scale 4 throws, a
  // double column does not.
  for (INDEX c = 0; c < details->columns(); ++c)
    if (details->getColumnType(c) == DT_DECIMAL128 && details->getColumnScale(c) != scale)
      throw RuntimeException("the scale of orderDetailsOutput must be equal to the config scale " +
                             std::to_string(scale));
}

}  // namespace vlm::MatchingEnginePlugin
