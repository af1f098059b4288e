/*
 * Passes one stream of batches on to several tables or engines. The creating function checks the
 * arguments and registers the engine; from then on appendMsg binds a batch once and hands that
 * same batch to the outputs in turn. The engine lock covers only the list of outputs, which
 * finalize empties, and the row counter is atomic.
 */
#include "engine/streaming/engines/broadcast_engine.h"

#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/streaming/engines/engine_arguments.h"
#include "engine/streaming/operation_arguments.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming {

using namespace engine_arguments;

BroadcastEngine::BroadcastEngine(const std::string& name, const std::string& user, const TablePtr& schema,
                                 std::vector<TablePtr> outputs)
    : AbstractStreamEngine("StreamBroadcastEngine", name, user, schema), outputs_(std::move(outputs)) {}

void BroadcastEngine::appendMsg(const TablePtr& message, long long) {
  TablePtr batch = boundMessage(message);
  std::vector<TablePtr> outputs;
  {
    // The list is copied under the lock and the appends run without it, so a slow output doesn't
    // hold up finalize. The copied pointers keep the outputs alive even if finalize clears the
    // list meanwhile.
    auto lock = lockEngine();
    outputs = outputs_;
  }
  // The batch is weighed for every output before any has it, and then appended to
  // each without refusals by the memory limit (engine_arguments.h).
  memory_budget::checkHeadroom(appendBytes(batch) * static_cast<long long>(outputs.size()));
  memory_budget::CountOnly accepted;
  // Counts a batch once, however many outputs there are, and also when an output then refuses it.
  rows_.fetch_add(batch->size());
  std::string firstError;
  for (const TablePtr& output : outputs) {
    try {
      appendTo(output, batch);
    } catch (const std::exception& e) {
      if (firstError.empty()) firstError = e.what();
    }
  }
  // By now the other outputs have the batch, so sending it again after this error would give them
  // its rows twice.
  if (!firstError.empty()) throw RuntimeException(firstError);
}

TablePtr BroadcastEngine::generateEngineStatTable() const {
  return StatRow(*this)
      .integer("numGroups", LONG_NULL)
      .integer("numRows", rows_.load())
      .integer("numMetrics", 0)
      .text("metrics", "")
      .noSnapshots()
      .integer("garbageSize", LONG_NULL)
      .integer("memoryUsed", 0)
      .table();
}

void BroadcastEngine::finalize() {
  AbstractStreamEngine::finalize();
  // Declared before the lock so that it is destroyed after it: the references to the outputs are
  // dropped once the lock is free, and no output's destructor runs under it.
  std::vector<TablePtr> released;
  auto lock = lockEngine();
  released.swap(outputs_);
}

ConstantPtr createStreamBroadcastEngine(Heap* heap, std::vector<ConstantPtr>& args) {
  const char* op = "createStreamBroadcastEngine";
  std::string name = newEngineName(args, 0, op);
  TablePtr schema = tableArg(args, 1, op, "dummyTable");
  const ConstantPtr& outputArg = operation_arguments::required(args, 2, op);
  std::vector<TablePtr> outputs;
  auto addOutput = [&](const ConstantPtr& v) {
    if (!v || !v->isTable()) throw RuntimeException(std::string(op) + ": outputTables must be tables or stream engines.");
    outputs.push_back(v.as<Table>());
  };
  if (outputArg->isTable()) {
    addOutput(outputArg);
  } else if (outputArg->isVector() && outputArg->getType() == DT_ANY) {
    for (INDEX i = 0; i < outputArg->size(); ++i) addOutput(outputArg->get(i));
  } else {
    // The empty pointer fails the check in addOutput, which gives this case the same error text as
    // a wrong element.
    addOutput(ConstantPtr());
  }
  // Reached with an empty ANY vector, which passes the type test above but adds nothing.
  if (outputs.empty()) throw RuntimeException(std::string(op) + ": outputTables must name at least one table.");
  return registered(new BroadcastEngine(name, creatingUser(heap), schema, std::move(outputs)));
}

namespace broadcast_engine_detail {
const FunctionRegistrar registrars[] = {
    {"createStreamBroadcastEngine", createStreamBroadcastEngine, 3, 3, {"name", "dummyTable", "outputTables"}},
};
}  // namespace broadcast_engine_detail

}  // namespace vlm::streaming
