// Stopping the streaming machinery when the runtime stops: subscription workers are
// woken and joined (each within a bound), the persistence queues are written out, then
// the stream engines are finalized and the engine registry emptied.
// Subscription workers mark their threads, so that code running on them can refuse
// what must not happen there (stopping the runtime from a handler).
#pragma once

namespace vlm::streaming {

// Installs the runtime shutdown hook that calls stopStreaming (once per process).
void registerStreamingShutdown();
// Stops subscriptions and persistence workers; safe to call more than once.
void stopStreaming();

// Whether the calling thread is a subscription worker.
bool onSubscriptionWorkerThread();
void markSubscriptionWorkerThread();

}  // namespace vlm::streaming
