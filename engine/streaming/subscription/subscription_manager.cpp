/*
 * Keeps the process-wide list of subscriptions and the pool of workers that deliver them, all
 * behind one mutex. Subscribing checks the request, picks a worker, makes the subscription a
 * reader of its table and only then enters it in the list. Unsubscribing and stopping go the other
 * way: the entry leaves the list under the mutex, and the cancelling follows without it. Processed
 * offsets come from the live subscription if there is one, else from the offset store. Statistics
 * are built from a copy of the list.
 */
#include "engine/streaming/subscription/subscription_manager.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/shared_objects.h"
#include "engine/runtime/storage_settings.h"
#include "engine/streaming/node_alias.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/streaming/streaming_shutdown.h"
#include "engine/streaming/subscription/offset_store.h"
#include "engine/streaming/subscription/subscription_worker.h"
#include "engine/tables/basic_table.h"
#include "engine/util/util.h"
#include "engine/values/dictionary.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::streaming {

namespace subscription_manager_detail {

// The mutex guards all three containers. A subscription's workerId() is an index into `workers`,
// so the pool is filled once from empty and swapped out whole; removing a single worker would
// shift the others' indexes.
struct State {
  std::mutex mutex;
  std::vector<std::pair<std::string, SubscriptionPtr>> subscriptions;  // by local key, in order made
  std::vector<std::shared_ptr<SubscriptionWorker>> workers;
  // Subscriptions of workers that did not stop in time: their handlers are never
  // released, since the worker may still be inside one.
  std::vector<SubscriptionPtr> leaked;
};

State& state() {
  // Not deleted, so no static destructor destroys the mutex or the lists under a thread that still
  // uses them.
  static State* s = new State();  // used by engine threads until process exit
  return *s;
}

// The workers, started on first use; state mutex held.
std::vector<std::shared_ptr<SubscriptionWorker>>& workersLocked(State& s) {
  // Empty before the first subscription and again after stopAll, which takes the pool away: a
  // later subscribe then starts a new one.
  if (s.workers.empty()) {
    // At least one worker, even for a setting of 0, since chooseWorker divides by the pool's size.
    int count = std::max(1, storage_settings::subscriptionWorkers());
    for (int i = 0; i < count; ++i) {
      auto worker = std::make_shared<SubscriptionWorker>(i);
      worker->start();
      s.workers.push_back(worker);
    }
    registerStreamingShutdown();
  }
  return s.workers;
}

// hash >= 0: hash mod N; -1: the worker with the fewest subscriptions (lowest index on ties).
size_t chooseWorker(const std::vector<std::shared_ptr<SubscriptionWorker>>& workers, long long hash) {
  // With 2 workers, hash 5 gives worker 1. Subscriptions with the same hash share a worker and so
  // are served one after the other.
  if (hash >= 0) return static_cast<size_t>(hash % static_cast<long long>(workers.size()));
  size_t best = 0, fewest = SIZE_MAX;
  for (size_t i = 0; i < workers.size(); ++i) {
    // Takes the worker's own mutex while the caller holds the state mutex. Code that holds a
    // worker's mutex must therefore not ask for the state mutex.
    size_t n = workers[i]->subscriptionCount();
    if (n < fewest) {
      fewest = n;
      best = i;
    }
  }
  return best;
}

// Linear search; the caller holds the state mutex. An empty pointer means that the key has no live
// subscription.
SubscriptionPtr findLocked(State& s, const std::string& key) {
  for (const auto& entry : s.subscriptions)
    if (entry.first == key) return entry.second;
  return SubscriptionPtr();
}

// Accepts a loopback host without a port, or with the port this process is configured with.
// Another port on the same machine means another process and is refused.
bool isLoopback(const std::string& server) {
  std::string host = server, port;
  size_t colon = server.rfind(':');
  if (server.rfind("[", 0) == 0) {  // [::1]:port
    size_t close = server.find(']');
    if (close == std::string::npos) return false;
    host = server.substr(1, close - 1);
    if (close + 1 < server.size()) {
      // After the bracket only a colon may follow: "[::1]8848" is refused, while "[::1]:" counts
      // as having no port.
      if (server[close + 1] != ':') return false;
      port = server.substr(close + 2);
    }
  } else if (colon != std::string::npos && server.find(':') == colon) {
    // Reached only with exactly one colon, so a bare "::1" is not cut and stays whole as the host.
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
  }
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") return false;
  if (port.empty()) return true;
  // The ports are compared as text: "08848" does not match "8848". With an empty configured port,
  // any address that names a port is refused.
  std::string own = RuntimeConfig::instance().getText("port");
  return !own.empty() && own == port;
}

// A topic of another node and one without a table name give the same error as a topic nobody
// subscribed.
Topic parseLocalTopic(const std::string& text) {
  Topic topic = Topic::parse(text);
  if (!isLocalAlias(topic.alias) || topic.table.empty()) throw RuntimeException("Topic '" + text + "' does not exist.");
  return topic;
}

// ---- statistics tables --------------------------------------------------------------------

class Columns {
 public:
  void text(const char* name, std::vector<std::string> values) {
    VectorPtr v = Util::createVector(DT_STRING, 0, static_cast<INDEX>(values.size()));
    // Without rows the append is skipped, but the column is still added with its type, so an empty
    // table keeps all its columns.
    if (!values.empty()) v->appendString(values.data(), static_cast<int>(values.size()));
    add(name, v);
  }
  // The values are handed over as long whatever `type` is; timestamp and int columns are filled
  // this way too.
  void number(const char* name, const std::vector<long long>& values, int type = DT_LONG) {
    VectorPtr v = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
    if (!values.empty()) v->appendLong(values.data(), static_cast<int>(values.size()));
    add(name, v);
  }
  // Takes char rather than bool because std::vector<bool> packs its bits and has no data() to
  // append from.
  void flag(const char* name, const std::vector<char>& values) {
    VectorPtr v = Util::createVector(DT_BOOL, 0, static_cast<INDEX>(values.size()));
    if (!values.empty()) v->appendBool(values.data(), static_cast<int>(values.size()));
    add(name, v);
  }
  TablePtr table() const { return new BasicTable(columns_, names_); }

 private:
  // Names and vectors are matched by position, so the order of the calls is the order of the
  // columns.
  void add(const char* name, const VectorPtr& v) {
    names_.push_back(name);
    columns_.push_back(v);
  }
  std::vector<std::string> names_;
  std::vector<ConstantPtr> columns_;
};

// One row per subscription, in the order given. Each pass of the loop must push exactly one value
// to every vector, or the columns would differ in length.
TablePtr subWorkersTable(const std::vector<SubscriptionPtr>& subscriptions) {
  std::vector<std::string> topic, workerId, type, lastErrMsg, filter;
  std::vector<long long> queueDepthLimit, queueDepth, processed, lastMsgId, failed, lastFailedId, lastFailedTime,
      batchSize, throttle, hash;
  std::vector<char> msgAsTable, persistOffset, timeTrigger, needMsgId;
  long long limit = storage_settings::subscriptionQueueLimit();
  for (const SubscriptionPtr& s : subscriptions) {
    SubscriptionStats st = s->stats();
    const SubscriptionOptions& o = s->options();
    topic.push_back(s->topic().text());
    workerId.push_back(std::to_string(s->workerId()));
    type.push_back("local");
    queueDepthLimit.push_back(limit);
    // Rows not yet reached: a total of 120 and a next id of 100 give 20. The two values are not
    // read in one step, so the id may pass the total meanwhile; the floor of 0 hides that.
    queueDepth.push_back(std::max(0LL, s->table()->totalRows() - s->nextId()));
    processed.push_back(st.processedMsgCount);
    lastMsgId.push_back(st.lastMsgId);
    failed.push_back(st.failedMsgCount);
    lastFailedId.push_back(st.lastFailedMsgId);
    lastFailedTime.push_back(st.lastFailedTimestamp);
    lastErrMsg.push_back(st.lastErrMsg);
    msgAsTable.push_back(o.msgAsTable);
    batchSize.push_back(o.batchSize);
    // Shown in whole seconds: a throttle of 0.5 appears as 0 and 2.9 as 2.
    throttle.push_back(static_cast<long long>(std::trunc(o.throttle)));
    hash.push_back(o.hash);
    filter.push_back(s->filter().text());
    persistOffset.push_back(o.persistOffset);
    timeTrigger.push_back(o.timeTrigger);
    needMsgId.push_back(o.handlerNeedMsgId);
  }
  Columns c;
  c.text("topic", topic);
  c.text("workerId", workerId);
  c.text("type", type);
  c.number("queueDepthLimit", queueDepthLimit);
  c.number("queueDepth", queueDepth);
  c.number("processedMsgCount", processed);
  c.number("lastMsgId", lastMsgId);
  c.number("failedMsgCount", failed);
  c.number("lastFailedMsgId", lastFailedId);
  c.number("lastFailedTimestamp", lastFailedTime, DT_TIMESTAMP);
  c.text("lastErrMsg", lastErrMsg);
  c.flag("msgAsTable", msgAsTable);
  c.number("batchSize", batchSize);
  c.number("throttle", throttle);
  c.number("hash", hash);
  c.text("filter", filter);
  c.flag("persistOffset", persistOffset);
  c.flag("timeTrigger", timeTrigger);
  c.flag("handlerNeedMsgId", needMsgId);
  return c.table();
}

// Lists subscriptions, not tables: a table with three of them takes three rows, told apart by the
// subscriber's topic. The next id is read anew here and may be ahead of what subWorkers shows.
TablePtr pubTablesTable(const std::vector<SubscriptionPtr>& subscriptions) {
  std::vector<std::string> table, subscriber;
  std::vector<long long> next;
  for (const SubscriptionPtr& s : subscriptions) {
    table.push_back(s->topic().table);
    subscriber.push_back(s->topic().text());
    next.push_back(s->nextId());
  }
  Columns c;
  c.text("tableName", table);
  c.text("subscriber", subscriber);
  c.number("nextMsgId", next);
  return c.table();
}

TablePtr persistWorkersTable() {
  std::vector<long long> id, limit, depth;
  std::vector<std::string> tables;
  for (const PersistenceWorkers::WorkerStat& w : PersistenceWorkers::stats()) {
    id.push_back(w.workerId);
    limit.push_back(w.queueDepthLimit);
    depth.push_back(w.queueDepth);
    tables.push_back(w.tables);
  }
  Columns c;
  c.number("workerId", id, DT_INT);
  c.number("queueDepthLimit", limit);
  c.number("queueDepth", depth);
  c.text("tables", tables);
  return c.table();
}

}  // namespace subscription_manager_detail

using namespace subscription_manager_detail;

// A null pointer or VOID means this node. Anything else must be a string or symbol scalar with an
// accepted text, so a vector or a number is refused.
void SubscriptionManager::checkLocalServer(const ConstantPtr& server) {
  if (!server || server->getType() == DT_VOID) return;
  std::string text = server->getString();
  if (server->isScalar() && (server->getType() == DT_STRING || server->getType() == DT_SYMBOL) &&
      (isLocalAlias(text) || isLoopback(text)))
    return;
  throw RuntimeException("Subscribing to another node is not supported: '" + text + "'.");
}

std::string SubscriptionManager::subscribe(const SubscribeRequest& request) {
  checkLocalServer(request.server);
  // Held for the whole call, since `table` below is a plain pointer.
  ConstantPtr shared = SharedObjectRegistry::instance().find(request.table);
  StreamTable* table = asStreamTable(shared);
  if (!table) throw RuntimeException("Shared stream table '" + request.table + "' does not exist.");
  const ConstantPtr& handler = request.handler;
  if (!handler || !(handler->isTable() || (handler->isScalar() && handler->getType() == DT_FUNCTIONDEF)))
    throw RuntimeException("A subscription needs a handler: a function or a table.");
  const SubscriptionOptions& o = request.options;
  if (o.batchSize < 0) throw RuntimeException("batchSize must not be negative.");
  // The finite test is needed for NaN, which would pass `< 0` as not negative.
  if (!std::isfinite(o.throttle) || o.throttle < 0) throw RuntimeException("throttle must be a finite number of seconds.");
  // Built from the filter column as it is now: changing the table's column later leaves this
  // subscription's filter alone. It throws before anything is registered.
  MessageFilter filter(o.filter, table->filterColumn());
  Topic topic = Topic::local(request.table, request.action);
  auto subscription =
      std::make_shared<Subscription>(topic, StreamTablePtr(table), handler, o, filter);

  State& s = state();
  // Held from the duplicate check to the insertion, so two callers with the same table and action
  // cannot both get through.
  std::unique_lock<std::mutex> lock = lockBlocking(s.mutex);
  if (findLocked(s, topic.localKey()))
    throw RuntimeException("Table '" + request.table + "' already has a subscription with action '" +
                           request.action + "'.");
  long long offset = o.offset;
  bool resumed = false;
  if (o.persistOffset) {
    if (std::optional<long long> stored = offset_store::read(topic.localKey())) {
      // The store holds the last processed id, so 41 resumes at 42. A stored offset takes the
      // place of the requested one, which counts only when nothing is stored.
      offset = *stored + 1;
      resumed = true;
    }
  }
  std::vector<std::shared_ptr<SubscriptionWorker>>& workers = workersLocked(s);
  size_t w = chooseWorker(workers, o.hash);
  // Attached before the table learns of its reader, so that a notice from an append finds a worker
  // to wake.
  subscription->attach(workers[w], static_cast<int>(w));
  // A stored offset past the end: the rows it counted were lost with a crash (not
  // persisted, or persisted asynchronously). Delivery goes on from the end.
  long long start = table->addReader(subscription, offset, resumed);
  // With 99 stored, `offset` is 100; if the table ends at 60, `start` is 60 and the warning names
  // 99 again.
  if (resumed && start < offset)
    log_inst.print(LOG_WARNING, "Subscription ", topic.text(), ": its stored offset ", std::to_string(offset - 1),
                   " lies past the last message of table '", request.table, "' (", std::to_string(start),
                   " messages); delivery resumes at the end.");
  // Must precede add(): from then on the worker looks at the subscription and may deliver, which
  // needs the start position.
  subscription->startAt(start, resumed);
  workers[w]->add(subscription);
  s.subscriptions.emplace_back(topic.localKey(), subscription);
  lock.unlock();
  // Rows that were there before the subscription have no append to announce them. With a start of
  // 100 and a deliverable end of 500 the notice is given here; with nothing waiting, the next
  // append gives it.
  if (table->deliverableEnd() > start) subscription->onAppend();
  return topic.text();
}

void SubscriptionManager::unsubscribe(const ConstantPtr& server, const std::string& table, const std::string& action,
                                      bool removeOffset) {
  checkLocalServer(server);
  State& s = state();
  SubscriptionPtr subscription;
  std::shared_ptr<SubscriptionWorker> worker;
  {
    std::unique_lock<std::mutex> lock = lockBlocking(s.mutex);
    // Subscribe builds its key through Topic::local, here the alias is left empty; both must yield
    // the same local key for the search to match.
    std::string key = Topic{"", table, action}.localKey();
    auto it = std::find_if(s.subscriptions.begin(), s.subscriptions.end(), [&](const auto& e) { return e.first == key; });
    if (it == s.subscriptions.end())
      throw RuntimeException("No subscription of table '" + table + "' with action '" + action + "'.");
    // This copy keeps the subscription alive after the erase, as the raw pointers passed on below
    // require.
    subscription = it->second;
    s.subscriptions.erase(it);
    if (subscription->workerId() >= 0 && static_cast<size_t>(subscription->workerId()) < s.workers.size())
      worker = s.workers[subscription->workerId()];
  }
  // Comes first because removal from the worker only clears its lists: a delivery the thread has
  // already picked would go on without the cancel.
  subscription->cancel(removeOffset);
  subscription->table()->removeReader(subscription.get());
  if (worker) worker->remove(subscription.get());
}

long long SubscriptionManager::processedOffset(const std::string& text) {
  Topic topic = parseLocalTopic(text);
  {
    State& s = state();
    std::unique_lock<std::mutex> lock = lockBlocking(s.mutex);
    // The live value wins, as the store may hold nothing for a subscription that does not persist
    // its offset.
    if (SubscriptionPtr live = findLocked(s, topic.localKey())) return live->processedOffset();
  }
  if (std::optional<long long> stored = offset_store::read(topic.localKey())) return *stored;
  throw RuntimeException("Topic '" + text + "' does not exist.");
}

// Ignores a topic of another node, where processedOffset throws. A live subscription is not
// touched.
void SubscriptionManager::removeOffset(const std::string& text) {
  Topic topic = Topic::parse(text);
  if (!isLocalAlias(topic.alias)) return;
  offset_store::remove(topic.localKey());
}

ConstantPtr SubscriptionManager::statistics() {
  std::vector<SubscriptionPtr> subscriptions;
  {
    State& s = state();
    std::unique_lock<std::mutex> lock = lockBlocking(s.mutex);
    // The copy lets the tables be built without the mutex. A subscription cancelled meanwhile
    // stays alive through its pointer and may still be listed.
    for (const auto& entry : s.subscriptions) subscriptions.push_back(entry.second);
  }
  DictionaryPtr d = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  d->set(Util::createString("subWorkers"), subWorkersTable(subscriptions));
  d->set(Util::createString("pubTables"), pubTablesTable(subscriptions));
  d->set(Util::createString("persistWorkers"), persistWorkersTable());
  return d;
}

void SubscriptionManager::stopAll(long long boundMillis) {
  State& s = state();
  std::vector<std::pair<std::string, SubscriptionPtr>> subscriptions;
  std::vector<std::shared_ptr<SubscriptionWorker>> workers;
  {
    std::unique_lock<std::mutex> lock = lockBlocking(s.mutex);
    // Both lists are emptied in one step, so a second stopAll finds nothing to do and a new
    // subscription gets a new pool.
    subscriptions.swap(s.subscriptions);
    workers.swap(s.workers);
  }
  for (const auto& entry : subscriptions) {
    // All are cancelled before the first worker is asked to stop, so handlers on every worker are
    // interrupted early. False keeps the stored offsets for a later resume.
    entry.second->cancel(false);
    entry.second->table()->removeReader(entry.second.get());
  }
  std::vector<int> stuck;
  for (const auto& worker : workers) {
    // The bound holds per worker and they are stopped in turn: two stuck workers at 5000 ms take
    // about 10 seconds.
    if (worker->stop(std::chrono::milliseconds(boundMillis))) continue;
    stuck.push_back(worker->id());
    log_inst.print(LOG_WARNING, "Subscription worker ", std::to_string(worker->id()),
                   " is still inside a handler after ", std::to_string(boundMillis),
                   " ms; it is left to finish and its handlers are kept");
  }
  for (const auto& entry : subscriptions) {
    if (std::find(stuck.begin(), stuck.end(), entry.second->workerId()) != stuck.end()) {
      std::unique_lock<std::mutex> lock = lockBlocking(s.mutex);
      s.leaked.push_back(entry.second);
      continue;
    }
    // Reached only when the worker's thread has been joined, so no call can still be inside the
    // handler.
    entry.second->releaseHandler();
  }
}

}  // namespace vlm::streaming
