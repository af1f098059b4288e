/*
 * Holds what simulator engines share whatever their handler type: building the context a handler
 * starts from, merging one handler's open orders into a result table, and shaping the reply to an
 * order append.
 */
#include "plugins/matching_engine/core/matching_engine_imp.h"

#include "engine/tables/table.h"
#include "engine_support/exceptions.h"
#include "engine/util/util.h"

namespace vlm::MatchingEnginePlugin {

MatchingEngineImp::MatchingEngineImp(const std::string& name, const std::string& engineType, const std::string& user,
                                     const TablePtr& schemaTable, const EngineArgument& argument,
                                     const SimulatorOptions& engineOptions)
    : MatchEngine(name, engineType, user, schemaTable, argument), options(engineOptions) {
  engineArgument.config.restoreMatchMode();
}

HandlerContext MatchingEngineImp::handlerContext() {
  HandlerContext context;
  // Exchange, config and options are pointers into this engine, so the engine must outlive
  // whatever keeps the context.
  context.exchange = &engineArgument.exchange;
  context.config = &engineArgument.config;
  context.outputs = engineArgument.outputs;
  context.options = &options;
  context.decimalScale = decimalScale;
  context.bondFlags = bondFlags;
  context.isCffex = engineArgument.exchange == "CFFEX";
  return context;
}

void MatchingEngineImp::appendOpenOrders(const TablePtr& result, const TablePtr& orders) {
  if (!orders || orders->size() == 0) return;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < orders->columns(); ++c) columns.push_back(orders->getColumn(c));
  INDEX inserted = 0;
  std::string errMsg;
  // A false return and a non-empty message each count as failure, so an error reported in only one
  // of the two ways still raises.
  if (!result->append(columns, inserted, errMsg) || !errMsg.empty())
    throw RuntimeException("failed to getOpenOrders: " + errMsg);
}

ConstantPtr MatchingEngineImp::orderIdsResult(const std::vector<long long>& ids, bool returnIds) {
  if (!returnIds) return void_;
  VectorPtr out = Util::createVector(DT_LONG, 0, static_cast<INDEX>(ids.size()));
  // With no ids the append is skipped and the caller still gets an empty LONG vector; void_ means
  // only that ids were not asked for.
  if (!ids.empty()) out->appendLong(ids.data(), static_cast<int>(ids.size()));
  return out;
}

}  // namespace vlm::MatchingEnginePlugin
