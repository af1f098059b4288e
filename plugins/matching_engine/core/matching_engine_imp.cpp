#include "plugins/matching_engine/core/matching_engine_imp.h"

namespace vlm::MatchingEnginePlugin {

MatchingEngineImp::MatchingEngineImp(const std::string& name, const std::string& engineType, const std::string& user,
                                     const TablePtr& schemaTable, const EngineArgument& argument,
                                     const SimulatorOptions& engineOptions)
    : MatchEngine(name, engineType, user, schemaTable, argument), options(engineOptions) {
  engineArgument.config.restoreMatchMode();
}

HandlerContext MatchingEngineImp::handlerContext() {
  HandlerContext context;
  context.exchange = &engineArgument.exchange;
  context.config = &engineArgument.config;
  context.outputs = engineArgument.outputs;
  context.options = &options;
  context.decimalScale = decimalScale;
  context.bondFlags = bondFlags;
  context.isCffex = engineArgument.exchange == "CFFEX";
  return context;
}

}  // namespace vlm::MatchingEnginePlugin
