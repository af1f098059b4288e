// The engine operations and script functions of subscriptions: subscribeTable,
// unsubscribeTable, getStreamingStat, getTopicProcessedOffset and removeTopicOffset.
#include <limits>

#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/streaming/subscription/subscription_manager.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace checked = operation_arguments;


// subscribeTable(server, tableName, actionName, offset, handler, msgAsTable, batchSize,
// throttle, hash, reconnect, filter, persistOffset, timeTrigger, handlerNeedMsgId,
// (unused), userId, password, udp): the topic "alias/table/action". The user, password
// and udp entries are accepted and not used; the password is neither kept nor shown.
ConstantPtr subscribeTableFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "subscribeTable";
  SubscribeRequest r;
  // Arguments are read by position, in the order of the parameter names registered at the end, so
  // moving one means changing both places.
  r.server = checked::required(args, 0, op);
  r.table = checked::text(checked::required(args, 1, op), op, "tableName");
  r.action = checked::text(checked::given(args, 2, op), op, "actionName");
  SubscriptionOptions& o = r.options;
  // The fallback values given here and below repeat the defaults of SubscriptionOptions; keep the
  // two in step.
  o.offset = checked::integer(checked::given(args, 3, op), -1, op, "offset");
  r.handler = checked::given(args, 4, op);
  o.msgAsTable = checked::flag(checked::given(args, 5, op), false, op, "msgAsTable");
  o.batchSize = checked::integer(checked::given(args, 6, op), 0, op, "batchSize");
  // Read by hand because whole and fractional seconds are both accepted: 2 and 0.5 are valid, and
  // 0.5 later becomes 500000000 ns in throttleNanos. When the argument is left out, the 1 second
  // set in SubscriptionOptions stays.
  if (ConstantPtr throttle = checked::given(args, 7, op)) {
    if (!throttle->isScalar() || (getCategoryOf(throttle->getType()) != INTEGRAL &&
                                  getCategoryOf(throttle->getType()) != FLOATING))
      throw RuntimeException("throttle must be a finite number of seconds.");
    // A null number is passed on as NaN and is not treated like a left-out throttle, so it doesn't
    // fall back to 1 second.
    o.throttle = throttle->isNull() ? std::numeric_limits<double>::quiet_NaN() : throttle->getDouble();
  }
  o.hash = checked::integer(checked::given(args, 8, op), -1, op, "hash");
  o.reconnect = checked::flag(checked::given(args, 9, op), false, op, "reconnect");
  // Passed on as given: its kind is worked out by MessageFilter, which also throws for a value it
  // can't use.
  o.filter = checked::given(args, 10, op);
  o.persistOffset = checked::flag(checked::given(args, 11, op), false, op, "persistOffset");
  o.timeTrigger = checked::flag(checked::given(args, 12, op), false, op, "timeTrigger");
  o.handlerNeedMsgId = checked::flag(checked::given(args, 13, op), false, op, "handlerNeedMsgId");
  // Positions 14 to 17 go through the check for required arguments, but their values don't enter
  // the request. With 14 arguments or fewer the loop does nothing.
  for (size_t i = 14; i < args.size(); ++i) checked::required(args, i, op);
  return Util::createString(SubscriptionManager::subscribe(r));
}

// unsubscribeTable(server, tableName, actionName, removeOffset = true).
ConstantPtr unsubscribeTableFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "unsubscribeTable";
  ConstantPtr server = checked::required(args, 0, op);
  std::string table = checked::text(checked::required(args, 1, op), op, "tableName");
  std::string action = checked::text(checked::given(args, 2, op), op, "actionName");
  // Left out, this is true and the stored offset goes with the subscription. A script that wants
  // to resume later from the stored offset has to pass false.
  bool removeOffset = checked::flag(checked::given(args, 3, op), true, op, "removeOffset");
  SubscriptionManager::unsubscribe(server, table, action, removeOffset);
  return Util::voidConstant();
}

// Registered with no arguments, so both parameters stay unnamed.
ConstantPtr getStreamingStatFunction(Heap*, std::vector<ConstantPtr>&) { return SubscriptionManager::statistics(); }

ConstantPtr getTopicProcessedOffsetFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "getTopicProcessedOffset";
  // The topic comes as one string here, whereas unsubscribeTable takes the server, table and
  // action apart.
  return Util::createLong(SubscriptionManager::processedOffset(checked::text(checked::required(args, 0, op), op, "topic")));
}

ConstantPtr removeTopicOffsetFunction(Heap*, std::vector<ConstantPtr>& args) {
  const char* op = "removeTopicOffset";
  SubscriptionManager::removeOffset(checked::text(checked::required(args, 0, op), op, "topic"));
  return Util::voidConstant();
}

namespace subscription_functions_detail {

// Each entry gives the script name, the function, the least and greatest argument counts and the
// parameter names. The greatest count equals the number of names, 18 for subscribeTable, and its
// least is 5 because the handler is the fifth argument. A new parameter therefore needs its name,
// a higher count and a read at the matching position.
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

// These members forward to the functions registered for scripts, so both ways in share the same
// argument checks; a new check belongs in the shared function.
ConstantPtr OperatorImp::subscribeTable(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::subscribeTableFunction(heap, args);
}
ConstantPtr OperatorImp::unsubscribeTable(Heap* heap, std::vector<ConstantPtr>& args) {
  return streaming::unsubscribeTableFunction(heap, args);
}
// The heap is handed on only to fit the common signature, since the streaming functions here don't
// use it.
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
