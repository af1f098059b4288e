// The script functions of the stream-engine registry: getStreamEngine,
// dropStreamEngine and getStreamEngineStat.
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/streaming/engines/stream_engine_manager.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace stream_engine_functions_detail {

// Both the lookup and the drop raise through here, so an unknown name gives the same text from
// either; [[noreturn]] tells the compiler that callers don't continue past it.
[[noreturn]] void noSuchEngine(const std::string& name) {
  throw RuntimeException("Stream engine '" + name + "' does not exist.");
}

// `op` is the calling function's script name, handed on so that a missing or unsuitable name can
// be reported under that function.
std::string engineNameArg(const std::vector<ConstantPtr>& args, const char* op) {
  return operation_arguments::text(operation_arguments::required(args, 0, op), op, "name");
}

// The returned pointer is independent of the registration: a script may still hold the engine
// after dropStreamEngine took its name away.
ConstantPtr getStreamEngineFunction(Heap*, std::vector<ConstantPtr>& args) {
  std::string name = engineNameArg(args, "getStreamEngine");
  StreamEnginePtr engine = StreamEngineManager::instance().find(name);
  if (!engine) noSuchEngine(name);
  return engine;
}

// The engine is finalized on the calling thread before this returns. Dropping the same name twice
// raises the second time, because the first call already took the entry out.
ConstantPtr dropStreamEngineFunction(Heap*, std::vector<ConstantPtr>& args) {
  std::string name = engineNameArg(args, "dropStreamEngine");
  if (!StreamEngineManager::instance().remove(name)) noSuchEngine(name);
  return Util::voidConstant();
}

// appendMsg(engine, msgBody, [msgId]): the append of a message with its number, as the
// table append does it (status and last error recorded); a refusal raises its text.
ConstantPtr appendMsgFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "appendMsg";
  AbstractStreamEngine* engine = asStreamEngine(operation_arguments::required(args, 0, op));
  if (!engine) throw RuntimeException("appendMsg: the first argument must be a stream engine.");
  std::vector<ConstantPtr> values{operation_arguments::required(args, 1, op)};
  INDEX rows = 0;
  std::string error;
  // append reports a refusal by returning false with its text in `error`; only here does it become
  // an exception. The row count it fills in is not passed on to the script.
  if (!engine->append(values, rows, error)) throw RuntimeException(error);
  return Util::voidConstant();
}

ConstantPtr getStreamEngineStatFunction(Heap*, std::vector<ConstantPtr>&) {
  return StreamEngineManager::instance().statistics();
}

// The two numbers bound the argument count: appendMsg takes 2 or 3, so msgId may be left out,
// while the handlers' own checks cover arguments given as null.
const FunctionRegistrar registrars[] = {
    {"getStreamEngine", getStreamEngineFunction, 1, 1, {"name"}},
    {"dropStreamEngine", dropStreamEngineFunction, 1, 1, {"name"}},
    {"appendMsg", appendMsgFunction, 2, 3, {"engine", "msgBody", "msgId"}},
    {"getStreamEngineStat", getStreamEngineStatFunction, 0, 0, {}},
};

}  // namespace stream_engine_functions_detail

}  // namespace vlm::streaming

namespace vlm {

// These OperatorImp entries forward to the registered script functions, so a call from C++ goes
// through the same checks and raises the same texts.
ConstantPtr OperatorImp::getStreamEngineStat(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::stream_engine_functions_detail::getStreamEngineStatFunction(heap, args);
}
ConstantPtr OperatorImp::getStreamEngine(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::stream_engine_functions_detail::getStreamEngineFunction(heap, args);
}
ConstantPtr OperatorImp::dropStreamEngine(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::stream_engine_functions_detail::dropStreamEngineFunction(heap, args);
}

}  // namespace vlm
