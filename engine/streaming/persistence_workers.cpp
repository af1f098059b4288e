/*
 * Hands table batches to a set of writer threads, each working through its own queue in order. An
 * appender calls reserve, then push, which turns the reservation into queued rows; run writes the
 * batch outside the lock and gives the rows back afterwards. One pool mutex guards the queues,
 * counters and flags, while each worker has two condition variables: one wakes its writer, the
 * other wakes waiting appenders and drain callers. stopAll lets the queues empty before the
 * threads end.
 */
#include "engine/streaming/persistence_workers.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/storage_settings.h"
#include "engine/streaming/stream_persistence.h"
#include "engine/streaming/streaming_shutdown.h"

namespace vlm::streaming {

namespace persistence_workers_detail {

struct Job {
  std::shared_ptr<StreamPersistence> target;
  long long firstId;
  INDEX rows;
  std::vector<ConstantPtr> columns;
};

struct Worker {
  std::deque<Job> queue;
  long long queuedRows = 0;
  long long reservedRows = 0;
  const StreamPersistence* writing = nullptr;  // the target of the batch being written
  std::condition_variable work;   // a job arrived, or stop
  std::condition_variable room;   // rows left the queue, or a job finished
  std::thread thread;
};

struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Worker>> workers;
  bool stopping = false;
  bool held = false;
  long long queueLimit = 1000000;
};

Pool& pool() {
  static Pool* p = new Pool();  // used by engine threads until process exit
  return *p;
}

int configuredCount() { return std::max(1, storage_settings::persistenceWorkers()); }

void run(Worker* w) {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    // Stopping overrides a hold, so held batches are still written before the thread ends.
    w->work.wait(lock, [&] { return (!w->queue.empty() && !p.held) || p.stopping; });
    if (w->queue.empty()) return;  // stopping, and everything is written
    Job job = std::move(w->queue.front());
    w->queue.pop_front();
    w->writing = job.target.get();
    long long rows = job.rows;
    lock.unlock();
    job.target->writeAccepted(job.firstId, job.rows, job.columns);
    // Lets go of the columns and the target before the lock is retaken, so that freeing them
    // doesn't happen under the pool mutex.
    job = Job();
    lock.lock();
    w->writing = nullptr;
    // Rows count until they are written: at a limit of 1000000, with 600000 rows being written, a
    // reserve of 500000 waits, since 1100000 is too many.
    w->queuedRows -= rows;
    w->room.notify_all();
  }
}

// Starts the threads when they are not running; pool mutex held.
void startLocked(Pool& p) {
  if (!p.workers.empty()) return;
  p.stopping = false;
  int count = configuredCount();
  for (int i = 0; i < count; ++i) p.workers.push_back(std::make_unique<Worker>());
  // The new threads block on the pool mutex held here, so none touches its worker before startup
  // is done.
  for (auto& w : p.workers) w->thread = std::thread(run, w.get());
  registerStreamingShutdown();
}

Worker& workerLocked(Pool& p, int worker) {
  startLocked(p);
  // The modulo keeps the index inside the running pool: number 5 with 4 workers goes to worker 1.
  return *p.workers[static_cast<size_t>(worker) % p.workers.size()];
}

}  // namespace persistence_workers_detail

using namespace persistence_workers_detail;

int PersistenceWorkers::workerFor(const std::string& tableName) {
  return static_cast<int>(std::hash<std::string>()(tableName) % static_cast<size_t>(configuredCount()));
}

void PersistenceWorkers::reserve(int worker, long long rows) {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  Worker& w = workerLocked(p, worker);
  auto hasRoom = [&] {
    long long held = w.queuedRows + w.reservedRows;
    // An idle worker takes a batch of whatever size; otherwise one larger than the limit would
    // wait forever.
    return held == 0 || held + rows <= p.queueLimit;
  };
  if (!hasRoom()) {
    BlockingRegion region;
    w.room.wait(lock, hasRoom);
  }
  w.reservedRows += rows;
}

void PersistenceWorkers::unreserve(int worker, long long rows) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  Worker& w = workerLocked(p, worker);
  w.reservedRows -= rows;
  w.room.notify_all();
}

void PersistenceWorkers::push(int worker, const std::shared_ptr<StreamPersistence>& target, long long firstId,
                              INDEX rows, std::vector<ConstantPtr> columns, long long reserved) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    Worker& w = workerLocked(p, worker);
    // Released under the same lock that queues the rows, so no other appender can take the room in
    // between.
    w.reservedRows -= reserved;
    if (!p.stopping && rows > 0) {
      w.queuedRows += rows;
      w.queue.push_back(Job{target, firstId, rows, std::move(columns)});
      w.work.notify_one();
      return;
    }
    w.room.notify_all();
  }
  // While the workers stop, a late batch is written by its appender.
  if (rows <= 0) return;
  drain(target);  // its earlier batches first
  target->writeAccepted(firstId, rows, columns);
}

void PersistenceWorkers::drain(const std::shared_ptr<StreamPersistence>& target) {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  for (auto& w : p.workers) {
    // A batch being written has left the queue, so both places are checked. Batches pushed for the
    // target during the wait prolong it.
    auto done = [&] {
      if (w->writing == target.get()) return false;
      for (const Job& job : w->queue)
        if (job.target == target) return false;
      return true;
    };
    if (done()) continue;
    BlockingRegion region;
    w->room.wait(lock, done);
  }
}

std::vector<PersistenceWorkers::WorkerStat> PersistenceWorkers::stats() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  std::vector<WorkerStat> out;
  for (size_t i = 0; i < p.workers.size(); ++i) {
    const Worker& w = *p.workers[i];
    std::string tables;
    for (const Job& job : w.queue) {
      const std::string& name = job.target->tableName();
      if (tables == name || tables.find(name + ",") == 0 || tables.find("," + name) != std::string::npos) continue;
      tables += (tables.empty() ? "" : ",") + name;
    }
    out.push_back({static_cast<int>(i), p.queueLimit, w.queuedRows, tables});
  }
  return out;
}

void PersistenceWorkers::setQueueLimit(long long rows) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.queueLimit = rows;
  // A raised limit may let waiting appenders in; a lowered one leaves queued rows alone and holds
  // back further reserves.
  for (auto& w : p.workers) w->room.notify_all();
}

void PersistenceWorkers::holdForTests(bool hold) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.held = hold;
  for (auto& w : p.workers) w->work.notify_all();
}

void PersistenceWorkers::stopAll() {
  Pool& p = pool();
  // Declared before the second lock, so the joined workers are destroyed after the mutex is
  // released.
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.stopping = true;
    for (auto& w : p.workers) w->work.notify_all();
  }
  // Joined without the pool mutex, which run needs to finish its remaining jobs; holding it here
  // would deadlock.
  for (auto& w : p.workers) {
    if (!w->thread.joinable()) continue;
    BlockingRegion region;
    w->thread.join();
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  workers.swap(p.workers);
  p.stopping = false;
  p.held = false;
}

}  // namespace vlm::streaming
