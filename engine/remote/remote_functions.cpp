// Builtins of remote sessions:
//   xdb(host, port, userId, password)       a connection handle to another engine
//   remoteRun(conn, script)                 runs script there; its value
//   remoteRun(conn, function, args...)      calls a function there by name
//   remoteRunCompatible, remoteRunWithCompression
//                                           the same as remoteRun: the link between
//                                           engines has a single wire format and no
//                                           compression, so these differ in name only
//   runSQL(script, [reserved], [vars])      runs script in the calling session with
//                                           the dictionary `vars` as extra variables
// and the operators the module calls them through (OperatorImp::xdb, remoteRun).
#include <unordered_map>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/remote/remote_handle.h"
#include "engine/runtime/session.h"
#include "engine/runtime/session_rights.h"
#include "engine/values/containers.h"

namespace vlm::remote_functions {

Session* sessionOf(Heap* heap) { return heap ? heap->getSession() : nullptr; }

ConstantPtr xdbFn(Heap* heap, std::vector<ConstantPtr>& args) {
  const std::string name = "xdb";
  session_rights::checkConnection(name);
  std::string host = fnargs::stringParam(name, "host", args[0]);
  long long port = fnargs::integerParam(name, "port", args[1]);
  if (port < 1 || port > 65535)
    fnargs::throwArgument(name, "The argument 'port' of xdb must be a port number from 1 to 65535.");
  std::string user = fnargs::stringParam(name, "userId", args[2]);
  std::string password = fnargs::stringParam(name, "password", args[3]);
  return RemoteHandle::connect(host, static_cast<int>(port), user, password);
}

// The function to call remotely: its name, from a text or a function value (which the
// server resolves by that name).
std::string remoteFunctionName(const ConstantPtr& function) {
  const std::string name = "remoteRun";
  if (!function) fnargs::throwArgument(name, "remoteRun: the function to run is missing.");
  if (function->getType() == DT_FUNCTIONDEF) return function.cast<FunctionDef>()->getName();
  return fnargs::stringParam(name, "function", function);
}

ConstantPtr remoteRunFn(Heap* heap, std::vector<ConstantPtr>& args) {
  const std::string name = "remoteRun";
  session_rights::checkConnection(name);
  RemoteHandle* handle = args[0] ? dynamic_cast<RemoteHandle*>(args[0].get()) : nullptr;
  if (!handle)
    fnargs::throwArgument(name, "The first argument of remoteRun must be a connection handle returned by xdb.");
  // Keeps the handle alive for the whole round trip, whatever the caller does with args.
  ConstantPtr keep = args[0];
  const bool isScript = args.size() == 2 && args[1] && args[1]->getType() != DT_FUNCTIONDEF;
  if (isScript) return handle->runScript(fnargs::stringParam(name, "script", args[1]), sessionOf(heap));
  std::string function = remoteFunctionName(args[1]);
  std::vector<ConstantPtr> arguments(args.begin() + 2, args.end());
  for (size_t i = 0; i < arguments.size(); ++i)
    if (!arguments[i])
      fnargs::throwArgument(name, "remoteRun: argument " + std::to_string(i + 1) + " of " + function + " is missing.");
  return handle->runFunction(function, arguments, sessionOf(heap));
}

// The variables of a runSQL call: a dictionary with text keys.
std::unordered_map<std::string, ConstantPtr> sqlBindings(const ConstantPtr& vars) {
  const std::string name = "runSQL";
  std::unordered_map<std::string, ConstantPtr> bindings;
  if (!vars) return bindings;
  if (!vars->isDictionary() || getCategoryOf(vars.cast<Dictionary>()->getKeyType()) != LITERAL)
    fnargs::throwArgument(name, "The argument 'vars' of runSQL must be a dictionary with string keys.");
  ConstantPtr keys = vars->keys();
  ConstantPtr values = vars->values();
  for (INDEX i = 0; i < keys->size(); ++i) bindings[keys->getString(i)] = values->get(i);
  return bindings;
}

ConstantPtr runSqlFn(Heap* heap, std::vector<ConstantPtr>& args) {
  const std::string name = "runSQL";
  std::string script = fnargs::stringParam(name, "script", args[0]);
  ConstantPtr reserved = fnargs::optionalArg(args, 1);
  if (reserved && !(reserved->getType() == DT_VOID))
    fnargs::throwArgument(name, "The second argument of runSQL is reserved and must be NULL.");
  std::unordered_map<std::string, ConstantPtr> bindings = sqlBindings(fnargs::optionalArg(args, 2));
  Session* session = sessionOf(heap);
  if (!session) throw RuntimeException("runSQL needs a session to run in.");
  return bindings.empty() ? session->run(script) : session->run(script, bindings);
}

const FunctionRegistrar registrars[] = {
    {"xdb", xdbFn, 4, 4, {"host", "port", "userId", "password"}},
    {"remoteRun", remoteRunFn, 2, INT32_MAX, {"conn", "script", "args"}},
    {"remoteRunCompatible", remoteRunFn, 2, INT32_MAX, {"conn", "script", "args"}},
    {"remoteRunWithCompression", remoteRunFn, 2, INT32_MAX, {"conn", "script", "args"}},
    {"runSQL", runSqlFn, 1, 3, {"script", "reserved", "vars"}},
};

}  // namespace vlm::remote_functions

namespace vlm {

namespace remote_functions {
// Calls the builtin as script would, with its argument-count checks.
ConstantPtr callBuiltin(const char* name, Heap* heap, std::vector<ConstantPtr>& args) {
  FunctionDefPtr fn = FunctionRegistry::instance().find(name);
  if (!fn) throw RuntimeException(std::string("The function [") + name + "] is not defined.");
  return fn->call(heap, args);
}
}  // namespace remote_functions

ConstantPtr OperatorImp::xdb(Heap* heap, std::vector<ConstantPtr>& args) {
  return remote_functions::callBuiltin("xdb", heap, args);
}

ConstantPtr OperatorImp::remoteRun(Heap* heap, std::vector<ConstantPtr>& args) {
  return remote_functions::callBuiltin("remoteRun", heap, args);
}

}  // namespace vlm
