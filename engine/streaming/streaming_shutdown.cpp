/*
 * Takes the streaming machinery down in a fixed order when the runtime stops, and keeps a
 * per-thread mark by which a subscription worker is refused that stop.
 */
#include "engine/streaming/streaming_shutdown.h"

#include <mutex>

#include "engine/runtime/velmora_lib.h"
#include "engine/streaming/engines/engine_timer.h"
#include "engine/streaming/engines/stream_engine_manager.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/streaming/subscription/subscription_manager.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace streaming_shutdown_detail {
thread_local bool subscriptionWorkerThread = false;
// How long the stop waits for each subscription worker to leave a handler.
constexpr long long kWorkerStopMillis = 5000;
}  // namespace streaming_shutdown_detail

void registerStreamingShutdown() {
  static std::once_flag once;
  std::call_once(once, [] { VelmoraLib::addShutdownHook(&stopStreaming); });
}

void stopStreaming() {
  // A worker running the stop would have to wait for its own thread to end, so the call throws
  // before anything is stopped.
  if (onSubscriptionWorkerThread())
    throw RuntimeException("The runtime cannot be stopped from a subscription handler.");
  EngineTimer::instance().stop();
  // Handlers may append to stream tables and engines, so their workers stop before the persistence
  // queues and engines go.
  SubscriptionManager::stopAll(streaming_shutdown_detail::kWorkerStopMillis);
  PersistenceWorkers::stopAll();
  StreamEngineManager::instance().removeAll();
}

bool onSubscriptionWorkerThread() { return streaming_shutdown_detail::subscriptionWorkerThread; }

void markSubscriptionWorkerThread() { streaming_shutdown_detail::subscriptionWorkerThread = true; }

}  // namespace vlm::streaming
