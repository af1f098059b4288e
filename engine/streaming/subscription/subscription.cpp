#include "engine/streaming/subscription/subscription.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "engine/streaming/subscription/offset_store.h"
#include "engine/streaming/subscription/subscription_worker.h"
#include "engine/streaming/steady_clock.h"
#include "engine/tables/basic_table.h"
#include "engine/util/util.h"
#include "engine/values/any_vector.h"
#include "engine/values/function_def.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming {

namespace subscription_detail {

// At most this many rows go into one call, unless the batch size asks for more.
constexpr long long kMaxCallRows = 65536;
// Deliveries in a row before the worker turns to its other subscriptions.
constexpr int kRoundsPerTurn = 4;
// A time trigger fires at most this often, whatever the throttle.
constexpr long long kMinTriggerNanos = 1000000;
// A read of pending rows that the memory limit refused is tried again after a pause that
// doubles from the first to the longest while it is refused.
constexpr long long kFirstRoomPauseNanos = 10000000;
constexpr long long kLongestRoomPauseNanos = 1000000000;

}  // namespace subscription_detail

using namespace subscription_detail;

Subscription::Subscription(Topic topic, StreamTablePtr table, ConstantPtr handler, SubscriptionOptions options,
                           MessageFilter filter)
    : topic_(std::move(topic)),
      table_(std::move(table)),
      options_(std::move(options)),
      filter_(std::move(filter)),
      handler_(std::move(handler)),
      tableHandler_(handler_ && handler_->isTable()),
      rights_(session_rights::current()) {
  for (INDEX c = 0; c < table_->columns(); ++c) names_.push_back(table_->getColumnName(c));
  lastCallNanos_ = steadyNanos();
}

void Subscription::startAt(long long id, bool resumed) {
  setNextId(id);
  std::lock_guard<std::mutex> guard(mutex_);
  stats_.lastMsgId = resumed ? id - 1 : -1;
}

void Subscription::attach(const std::shared_ptr<SubscriptionWorker>& worker, int workerId) {
  worker_ = worker;
  workerId_ = workerId;
}

long long Subscription::throttleNanos() const {
  double nanos = options_.throttle * 1e9;
  return nanos >= 9e18 ? LLONG_MAX / 4 : static_cast<long long>(nanos);
}

void Subscription::cancel(bool removeOffset) {
  std::lock_guard<std::mutex> guard(mutex_);
  cancelled_.store(true, std::memory_order_release);
  stop_.raise();
  if (removeOffset) offset_store::remove(topic_.localKey());
}

void Subscription::onAppend() {
  if (cancelled()) return;
  // The clock is read only when no row was pending: most appends come while some are.
  // The mark is read with a read-modify-write, not a load: the worker clears it with one
  // when it finds nothing pending and then looks at the table again (clearPending), so
  // either that look sees these rows or this reads its 0 and wakes it as for a first row.
  long long none = 0;
  bool first = pendingSince_.fetch_add(0, std::memory_order_acq_rel) == 0 &&
               pendingSince_.compare_exchange_strong(none, steadyNanos());
  // Below a batch, the worker needs waking only for the first pending row (it then
  // keeps the throttle's time itself) and for the row that completes the batch.
  if (!first && options_.batchSize > 0 && table_->deliverableEnd() - nextId() < options_.batchSize) return;
  auto worker = worker_.lock();
  if (!worker) return;
  // A busy worker looks at this subscription (dueNanos) before it sleeps.
  if (!worker->idleAfterAppend()) return;
  if (queued_.exchange(true, std::memory_order_acq_rel)) return;
  worker->wake(shared_from_this());
}

long long Subscription::dueNanos(long long nowNanos) const {
  if (cancelled()) return LLONG_MAX;
  if (roomRetryNanos_ > nowNanos) return roomRetryNanos_;
  long long due = LLONG_MAX;
  long long since = pendingSince_.load();
  long long pending = table_->deliverableEnd() - nextId();
  // Rows that make a call now (appends skip waking a busy worker, which relies on this).
  if (pending > 0 && (options_.batchSize <= 0 || pending >= options_.batchSize)) return nowNanos;
  // A pending mark without pending rows: an append marked rows the worker had already
  // delivered (it saw them before the append got to tell it). Later appends find the mark
  // and do not wake the worker, so it clears the mark now (process).
  if (since > 0 && pending <= 0) return nowNanos;
  if (options_.batchSize > 0 && since > 0 && pending > 0) due = since + throttleNanos();
  if (options_.timeTrigger) due = std::min(due, lastCallNanos_ + std::max(throttleNanos(), kMinTriggerNanos));
  return due;
}

void Subscription::process(Heap* heap, long long nowNanos) {
  RightsScope rights(rights_);
  cancellation::CancelScope stop(stop_);
  for (int round = 0; round < kRoundsPerTurn; ++round) {
    if (cancelled() || roomRetryNanos_ > nowNanos) return;
    long long next = nextId();
    long long pending = table_->deliverableEnd() - next;
    if (pending <= 0) {
      if (clearPending()) continue;  // rows came meanwhile
      if (options_.timeTrigger && nowNanos - lastCallNanos_ >= std::max(throttleNanos(), kMinTriggerNanos)) {
        StreamMessages empty;
        empty.firstId = next;
        for (INDEX c = 0; c < table_->columns(); ++c)
          empty.columns.push_back(Util::createVector(table_->getColumnType(c), 0, 0, true, table_->getColumnScale(c)));
        deliver(heap, empty, nowNanos);
      }
      return;
    }
    long long since = pendingSince_.load();
    if (since == 0 && pendingSince_.compare_exchange_strong(since, nowNanos)) since = nowNanos;
    if (options_.batchSize > 0 && pending < options_.batchSize && nowNanos - since < throttleNanos()) return;
    INDEX wanted = static_cast<INDEX>(std::min(pending, std::max(options_.batchSize, kMaxCallRows)));
    StreamMessages messages;
    try {
      // A table handler appends the rows from windows onto the table's segments, and a
      // function that takes its message as a table gets them as its columns: the table
      // copies a column only when it is changed or handed out to be changed (a Python
      // handler's msg.col), so a handler pays for the columns it takes, not for all. A
      // call that would span two segments is cut at the first one's end when what comes
      // before it and what waits after it each make a batch: the call then comes without
      // a copy, and the next follows at once. A function that takes a tuple of columns
      // gets vectors of its own (its columns are handed out as they are).
      INDEX splitAt = tableHandler_ || options_.msgAsTable
                          ? static_cast<INDEX>(std::min<long long>(options_.batchSize, wanted))
                          : -1;
      messages = table_->read(next, wanted, splitAt);
    } catch (const MemoryException& e) {
      // Accepted rows wait for room (the cursor stays), they are not dropped.
      waitForRoom(next, nowNanos, "read", e.what());
      return;
    } catch (const std::exception& e) {
      // The rows are gone (their files were removed): skip to the earliest still kept,
      // in memory or in files (those written when persistence was switched on again);
      // past rows that can't be read, to memory.
      long long earliest = table_->earliestId();
      long long available = next < earliest ? earliest : std::max(next + 1, table_->memoryOffset());
      recordFailure(available - next, available - 1, e.what());
      setNextId(available);
      continue;
    }
    if (messages.rows == 0) return;
    if (!deliver(heap, messages, nowNanos)) return;
    roomRetryNanos_ = 0;
    roomPauseNanos_ = 0;
    setNextId(messages.firstId + messages.rows);
    if (table_->deliverableEnd() > nextId())
      pendingSince_.store(nowNanos);
    else
      clearPending();  // rows that came meanwhile get their mark in the next round or below
  }
  // More is pending: come back after the worker's other subscriptions.
  if (!cancelled() && table_->deliverableEnd() > nextId()) onAppend();
}

void Subscription::waitForRoom(long long next, long long nowNanos, const char* step, const char* refusal) {
  if (roomPauseNanos_ == 0) {
    memory_budget::CountOnly line;  // the limit that refused the rows must not refuse saying so
    log_inst.print(LOG_WARNING, "Subscription ", topic_.text(), ": the messages from id ", std::to_string(next),
                   " wait for memory to be ", step, ": ", refusal);
  }
  roomPauseNanos_ = roomPauseNanos_ == 0 ? kFirstRoomPauseNanos : std::min(roomPauseNanos_ * 2, kLongestRoomPauseNanos);
  roomRetryNanos_ = nowNanos + roomPauseNanos_;
}

bool Subscription::clearPending() {
  pendingSince_.exchange(0, std::memory_order_acq_rel);
  return table_->deliverableEnd() > nextId();
}

bool Subscription::deliver(Heap* heap, const StreamMessages& messages, long long nowNanos) {
  INDEX rows = messages.rows;
  long long lastId = messages.firstId + messages.rows - 1;
  bool functionCalled = false;
  try {
    std::vector<ConstantPtr> columns = filter_.apply(heap, messages.columns, names_, rows);
    // A message the filter empties is not delivered; an empty message of the time
    // trigger is.
    if (rows > 0 || messages.rows == 0) {
      functionCalled = !tableHandler_;
      callHandler(heap, columns, rows, lastId);
    }
  } catch (const MemoryException& e) {
    // The filter, or a table handler's append (which takes a message whole or not at
    // all), found no room: nothing was handed over, so the rows wait for room as a read
    // does. A handler function may have done part of its work: its failure is counted.
    if (!functionCalled) {
      waitForRoom(messages.firstId, nowNanos, "handed over", e.what());
      return false;
    }
    recordFailure(messages.rows, lastId, e.what());
  } catch (const std::exception& e) {
    recordFailure(messages.rows, lastId, e.what());
  } catch (...) {
    recordFailure(messages.rows, lastId, "unknown error");
  }
  lastCallNanos_ = nowNanos;
  if (messages.rows == 0) return true;
  std::lock_guard<std::mutex> guard(mutex_);
  stats_.processedMsgCount += messages.rows;
  stats_.lastMsgId = lastId;
  if (!options_.persistOffset || cancelled()) return true;
  try {
    offset_store::write(topic_.localKey(), lastId);
  } catch (const std::exception& e) {
    log_inst.print(LOG_ERROR, "Keeping the offset of ", topic_.text(), " failed: ", e.what());
  }
  return true;
}

void Subscription::callHandler(Heap* heap, const std::vector<ConstantPtr>& columns, INDEX rows, long long lastId) {
  ConstantPtr handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    handler = handler_;
  }
  if (!handler) throw RuntimeException("The subscription's handler was released: the runtime is stopping.");
  if (handler->isTable()) {
    // A table (a stream table, a database or store table, a stream engine) receives
    // the message as an append.
    std::vector<ConstantPtr> values{new BasicTable(columns, names_)};
    INDEX inserted = 0;
    std::string error;
    if (!static_cast<Table*>(handler.get())->append(values, inserted, error)) throw RuntimeException(error);
    return;
  }
  ConstantPtr message;
  if (options_.msgAsTable)
    message = new BasicTable(columns, names_);
  else
    message = new AnyVector(columns);
  std::vector<ConstantPtr> args{message};
  if (options_.handlerNeedMsgId) args.push_back(Util::createLong(lastId));
  static_cast<const FunctionDef*>(handler.get())->call(heap, args);
}

void Subscription::recordFailure(long long rows, long long lastId, const std::string& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  stats_.failedMsgCount += rows;
  stats_.lastFailedMsgId = lastId;
  stats_.lastFailedTimestamp = Util::getEpochTime();
  stats_.lastErrMsg = message;
}

SubscriptionStats Subscription::stats() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stats_;
}

long long Subscription::processedOffset() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stats_.lastMsgId;
}

void Subscription::releaseHandler() {
  ConstantPtr handler;  // declared before the guard: released after the lock is let go
  std::lock_guard<std::mutex> guard(mutex_);
  handler = handler_;
  handler_ = ConstantPtr();
  stop_.raise();
}

}  // namespace vlm::streaming
