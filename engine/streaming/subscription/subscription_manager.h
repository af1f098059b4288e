// The subscription manager: every subscription of this process by topic, the workers
// that deliver them, and the engine operations on them (subscribe, unsubscribe,
// offsets, statistics). Only local subscriptions exist: a server other than this node
// is refused.
#pragma once

#include <string>

#include "engine/streaming/subscription/subscription.h"

namespace vlm::streaming {

struct SubscribeRequest {
  ConstantPtr server;  // VOID, "", "<local>", the node alias or a loopback address
  std::string table;
  std::string action;
  ConstantPtr handler;  // a function or a table
  SubscriptionOptions options;
};

class SubscriptionManager {
 public:
  // Subscribes and returns the topic text. Throws RuntimeException with the reason.
  static std::string subscribe(const SubscribeRequest& request);
  // Cancels a subscription and returns at once (a call under way may still end).
  // Throws "No subscription of table '<t>' with action '<a>'.".
  static void unsubscribe(const ConstantPtr& server, const std::string& table, const std::string& action,
                          bool removeOffset);
  // The last processed id of a topic (-1 before the first), from the live subscription
  // or its stored offset. Throws "Topic '<topic>' does not exist.".
  static long long processedOffset(const std::string& topic);
  static void removeOffset(const std::string& topic);
  // The dictionary of getStreamingStat: "subWorkers", "pubTables", "persistWorkers".
  static ConstantPtr statistics();

  // Cancels every subscription and stops the workers (each within `boundMillis`).
  static void stopAll(long long boundMillis);
  // Refuses a server that is not this node (D8 of the streaming design).
  static void checkLocalServer(const ConstantPtr& server);
};

}  // namespace vlm::streaming
