// The engine operations and script functions of subscriptions: subscribeTable,
// unsubscribeTable, getStreamingStat, getTopicProcessedOffset and removeTopicOffset.
#include <limits>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/ops/operator_imp.h"
#include "engine/streaming/subscription/subscription_manager.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace subscription_functions_detail {

[[noreturn]] void fail(const std::string& message) { throw RuntimeException(message); }

const ConstantPtr& argument(const std::vector<ConstantPtr>& args, size_t index, const char* op) {
  if (index >= args.size() || !args[index])
    fail("Argument " + std::to_string(index + 1) + " of " + op + " is missing.");
  return args[index];
}

// The argument, or empty when it is not given (absent or VOID).
ConstantPtr given(const std::vector<ConstantPtr>& args, size_t index, const char* op) {
  if (index >= args.size()) return ConstantPtr();
  argument(args, index, op);
  return fnargs::optionalArg(args, index);
}

std::string textOf(const ConstantPtr& v, const char* op, const char* what) {
  if (!v) return "";
  if (!v->isScalar() || (v->getType() != DT_STRING && v->getType() != DT_SYMBOL))
    fail(std::string(op) + ": " + what + " must be a STRING scalar.");
  return v->getString();
}

long long longOf(const ConstantPtr& v, long long fallback, const char* op, const char* what) {
  if (!v) return fallback;
  if (!v->isScalar() || getCategoryOf(v->getType()) != INTEGRAL || v->isNull())
    fail(std::string(op) + ": " + what + " must be an integral scalar.");
  return v->getLong();
}

bool boolOf(const ConstantPtr& v, bool fallback, const char* op, const char* what) {
  if (!v) return fallback;
  if (!v->isScalar() || (v->getType() != DT_BOOL && getCategoryOf(v->getType()) != INTEGRAL) || v->isNull())
    fail(std::string(op) + ": " + what + " must be a BOOL scalar.");
  return v->getBool() != 0;
}

}  // namespace subscription_functions_detail

using namespace subscription_functions_detail;

// subscribeTable(server, tableName, actionName, offset, handler, msgAsTable, batchSize,
// throttle, hash, reconnect, filter, persistOffset, timeTrigger, handlerNeedMsgId,
// (unused), userId, password, udp): the topic "alias/table/action". The user, password
// and udp entries are accepted and not used; the password is neither kept nor shown.
ConstantPtr subscribeTableFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "subscribeTable";
  SubscribeRequest r;
  r.server = argument(args, 0, op);
  r.table = textOf(argument(args, 1, op), op, "tableName");
  r.action = textOf(given(args, 2, op), op, "actionName");
  SubscriptionOptions& o = r.options;
  o.offset = longOf(given(args, 3, op), -1, op, "offset");
  r.handler = given(args, 4, op);
  o.msgAsTable = boolOf(given(args, 5, op), false, op, "msgAsTable");
  o.batchSize = longOf(given(args, 6, op), 0, op, "batchSize");
  if (ConstantPtr throttle = given(args, 7, op)) {
    if (!throttle->isScalar() || (getCategoryOf(throttle->getType()) != INTEGRAL &&
                                  getCategoryOf(throttle->getType()) != FLOATING))
      fail("throttle must be a finite number of seconds.");
    o.throttle = throttle->isNull() ? std::numeric_limits<double>::quiet_NaN() : throttle->getDouble();
  }
  o.hash = longOf(given(args, 8, op), -1, op, "hash");
  o.reconnect = boolOf(given(args, 9, op), false, op, "reconnect");
  o.filter = given(args, 10, op);
  o.persistOffset = boolOf(given(args, 11, op), false, op, "persistOffset");
  o.timeTrigger = boolOf(given(args, 12, op), false, op, "timeTrigger");
  o.handlerNeedMsgId = boolOf(given(args, 13, op), false, op, "handlerNeedMsgId");
  for (size_t i = 14; i < args.size(); ++i) argument(args, i, op);
  return Util::createString(SubscriptionManager::subscribe(r));
}

// unsubscribeTable(server, tableName, actionName, removeOffset = true).
ConstantPtr unsubscribeTableFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "unsubscribeTable";
  ConstantPtr server = argument(args, 0, op);
  std::string table = textOf(argument(args, 1, op), op, "tableName");
  std::string action = textOf(given(args, 2, op), op, "actionName");
  bool removeOffset = boolOf(given(args, 3, op), true, op, "removeOffset");
  SubscriptionManager::unsubscribe(server, table, action, removeOffset);
  return Util::voidConstant();
}

ConstantPtr getStreamingStatFunction(Heap*, std::vector<ConstantPtr>&) { return SubscriptionManager::statistics(); }

ConstantPtr getTopicProcessedOffsetFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "getTopicProcessedOffset";
  return Util::createLong(SubscriptionManager::processedOffset(textOf(argument(args, 0, op), op, "topic")));
}

ConstantPtr removeTopicOffsetFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "removeTopicOffset";
  SubscriptionManager::removeOffset(textOf(argument(args, 0, op), op, "topic"));
  return Util::voidConstant();
}

namespace subscription_functions_detail {

const FunctionRegistrar registrars[] = {
    {"subscribeTable", subscribeTableFunction, 5, 18,
     {"server", "tableName", "actionName", "offset", "handler", "msgAsTable", "batchSize", "throttle", "hash",
      "reconnect", "filter", "persistOffset", "timeTrigger", "handlerNeedMsgId", "unused", "userId", "password",
      "udp"}},
    {"unsubscribeTable", unsubscribeTableFunction, 2, 4, {"server", "tableName", "actionName", "removeOffset"}},
    {"getStreamingStat", getStreamingStatFunction, 0, 0, {}},
    {"getTopicProcessedOffset", getTopicProcessedOffsetFunction, 1, 1, {"topic"}},
    {"removeTopicOffset", removeTopicOffsetFunction, 1, 1, {"topic"}},
};

}  // namespace subscription_functions_detail

}  // namespace vlm::streaming

namespace vlm {

ConstantPtr OperatorImp::subscribeTable(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::subscribeTableFunction(heap, args);
}
ConstantPtr OperatorImp::unsubscribeTable(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::unsubscribeTableFunction(heap, args);
}
ConstantPtr OperatorImp::getStreamingStat(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::getStreamingStatFunction(heap, args);
}
ConstantPtr OperatorImp::getTopicProcessedOffset(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::getTopicProcessedOffsetFunction(heap, args);
}
ConstantPtr OperatorImp::removeTopicOffset(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::removeTopicOffsetFunction(heap, args);
}

}  // namespace vlm
