// One subscription: a cursor into a stream table (the id of the next message it
// delivers), its handler, options and statistics. Appends only wake it; its worker
// copies the pending rows out of the table, lets every engine lock go, filters them
// and calls the handler, and then moves the cursor on (a failed call is counted and
// not retried). A copy the memory limit refuses keeps the cursor where it is: the rows
// are read again after a pause. The handler runs with the rights of the session that subscribed
// (engine/runtime/session_rights.h), and cancelling the subscription interrupts a
// call under way.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/runtime/session_rights.h"
#include "engine/streaming/stream_table.h"
#include "engine/streaming/subscription/message_filter.h"
#include "engine/streaming/subscription/topic.h"
#include "engine_support/cancellation.h"

namespace vlm::streaming {

class SubscriptionWorker;

struct SubscriptionOptions {
  long long offset = -1;        // -1 the current end, 0 the earliest row still available, n id n
  bool msgAsTable = false;      // the message as a table, else a tuple of columns
  long long batchSize = 0;      // > 0: a call waits for this many rows ...
  double throttle = 1;          // ... or this many seconds after the oldest pending row
  long long hash = -1;          // >= 0: worker hash mod N; -1 the least busy worker
  bool reconnect = false;       // accepted, unused: subscriptions are local
  ConstantPtr filter;           // see MessageFilter
  bool persistOffset = false;   // keep the last processed id on disk
  bool timeTrigger = false;     // a call every throttle seconds, even without rows
  bool handlerNeedMsgId = false;  // a second argument: the id of the message's last row
};

// The statistics of a subscription, as getStreamingStat shows them.
struct SubscriptionStats {
  long long processedMsgCount = 0;
  long long lastMsgId = -1;
  long long failedMsgCount = 0;
  long long lastFailedMsgId = -1;
  long long lastFailedTimestamp = LONG_NULL;  // TIMESTAMP ms; null before the first failure
  std::string lastErrMsg;
};

class Subscription : public StreamReader, public std::enable_shared_from_this<Subscription> {
 public:
  // Made on the thread of the session that subscribes: it keeps that session's rights.
  Subscription(Topic topic, StreamTablePtr table, ConstantPtr handler, SubscriptionOptions options,
               MessageFilter filter);
  // Sets the cursor; `resumed` when it follows a stored offset (the processed offset is
  // then id - 1).
  void startAt(long long id, bool resumed);

  const Topic& topic() const noexcept { return topic_; }
  const StreamTablePtr& table() const noexcept { return table_; }
  const SubscriptionOptions& options() const noexcept { return options_; }
  const MessageFilter& filter() const noexcept { return filter_; }
  int workerId() const noexcept { return workerId_; }
  void attach(const std::shared_ptr<SubscriptionWorker>& worker, int workerId);

  // Cancels it: no call starts after this, and a call under way is interrupted. With
  // `removeOffset`, its stored offset goes too.
  void cancel(bool removeOffset);
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // StreamReader: wakes the worker (at most one pending wake-up).
  void onAppend() override;
  // Runs on the worker: delivers what is due at `nowNanos` (steady clock).
  void process(Heap* heap, long long nowNanos);
  // When the worker must look at it again without an append (steady ns; LLONG_MAX: never).
  long long dueNanos(long long nowNanos) const;
  // The worker took the pending wake-up.
  void clearWake() noexcept { queued_.store(false, std::memory_order_release); }

  SubscriptionStats stats() const;
  // The last processed id (-1 before the first).
  long long processedOffset() const;
  // Drops the handler (the runtime stops and nothing may call it again).
  void releaseHandler();

 private:
  // Builds the message of `messages` and calls the handler; records a failure. False when
  // the memory limit refused the filter or a table handler's append: nothing was handed
  // over, and the rows wait for room (waitForRoom) to be handed over again.
  bool deliver(Heap* heap, const StreamMessages& messages, long long nowNanos);
  void callHandler(Heap* heap, const std::vector<ConstantPtr>& columns, INDEX rows, long long lastId);
  void recordFailure(long long rows, long long lastId, const std::string& message);
  long long throttleNanos() const;
  // A read or a handover (`step`) of the rows from id `next` was refused by the memory
  // limit: the cursor stays and the worker tries them again after a pause (the first such
  // refusal is logged).
  void waitForRoom(long long next, long long nowNanos, const char* step, const char* refusal);
  // The worker found no row pending: clears the pending mark, then looks at the table
  // again (true: rows came meanwhile). An append that read the mark still set did not
  // wake the worker; without the second look its rows, if they were the last, would
  // have no deadline and wait for ever.
  bool clearPending();

  Topic topic_;
  StreamTablePtr table_;
  SubscriptionOptions options_;
  MessageFilter filter_;
  std::vector<std::string> names_;
  std::weak_ptr<SubscriptionWorker> worker_;
  int workerId_ = -1;

  mutable std::mutex mutex_;  // the handler, the statistics, cancelling against offset writes
  ConstantPtr handler_;
  const bool tableHandler_;  // the handler is a table (it takes windows onto the rows)
  SubscriptionStats stats_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> queued_{false};
  std::atomic<long long> pendingSince_{0};  // steady ns when rows became pending (0: none)
  long long lastCallNanos_ = 0;             // the worker's own
  long long roomRetryNanos_ = 0;            // the worker's own: when a refused read is tried again
  long long roomPauseNanos_ = 0;            // the worker's own: the pause before it (0: none)
  const SessionRights rights_;              // of the session that subscribed
  cancellation::CancelFlag stop_;           // raised when cancelled or released
};

using SubscriptionPtr = std::shared_ptr<Subscription>;

}  // namespace vlm::streaming
