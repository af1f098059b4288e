// The persistence workers: engine threads that write the batches of asynchronously
// persisted stream tables to disk, in the order they were appended. A table always
// goes to the worker of its name's hash, so its batches stay in order. Each worker has
// a bounded queue (in rows): an appender reserves room before it takes the table's
// append mutex and waits, inside a BlockingRegion, only when the queue is full.
// Persistence workers never call Python. A batch whose write fails stops the writing of
// its table's later batches (StreamPersistence::writeAccepted).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::streaming {

class StreamPersistence;

class PersistenceWorkers {
 public:
  // The worker of a table name among the configured count (-persistenceWorkers).
  static int workerFor(const std::string& tableName);

  // Waits until worker `worker` has room for `rows` more rows (a queue that holds
  // nothing always has room), then holds that room for a later push.
  static void reserve(int worker, long long rows);
  // Gives back room reserved and not used.
  static void unreserve(int worker, long long rows);
  // Queues one batch, using `reserved` rows of room reserved before.
  static void push(int worker, const std::shared_ptr<StreamPersistence>& target, long long firstId, INDEX rows,
                   std::vector<ConstantPtr> columns, long long reserved);
  // Waits until every batch queued for `target` so far is written.
  static void drain(const std::shared_ptr<StreamPersistence>& target);

  struct WorkerStat {
    int workerId;
    long long queueDepthLimit;
    long long queueDepth;  // rows queued
    std::string tables;    // names of the tables with queued rows, comma separated
  };
  static std::vector<WorkerStat> stats();

  // The room of each queue in rows (for tests; the default is 1,000,000).
  static void setQueueLimit(long long rows);
  // While held, the workers take no batch (for tests of a full queue).
  static void holdForTests(bool hold);
  // Writes what is queued and stops the threads (the runtime stops). Threads start
  // again on the next push.
  static void stopAll();
};

}  // namespace vlm::streaming
