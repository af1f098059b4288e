/*
 * Keeps an in-memory list of tasks for the whole process behind one mutex. A caller takes an id
 * from start and later passes it to finish, which fills in that entry's outcome; tasks copies
 * matching entries out under the lock, and table builds its columns from that copy. Nothing here
 * goes to disk, so the list and the ids begin anew with each process.
 */
#include "engine/storage/partitioned/task_log.h"

#include <deque>
#include <mutex>

#include "engine/storage/partitioned/result_columns.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::storage::task_log {

namespace task_log_detail {

constexpr size_t kKept = 10000;

// Guards both the deque and nextId. all() takes no lock itself, so its callers must hold this one.
std::mutex mutex;
std::deque<Task>& all() {
  static std::deque<Task> tasks;
  return tasks;
}
long long nextId = 1;

}  // namespace task_log_detail

long long start(Task task) {
  using namespace task_log_detail;
  std::lock_guard<std::mutex> guard(mutex);
  task.id = nextId++;
  task.startedAt = Util::getEpochTime();
  task.status = "RUNNING";
  // Dropping the oldest entry before adding keeps the size at kKept or below, even when that entry
  // is still running.
  if (all().size() >= kKept) all().pop_front();
  all().push_back(task);
  return task.id;
}

void finish(long long id, long long files, long long rows, long long bytes, long long seq, const std::string& error) {
  using namespace task_log_detail;
  std::lock_guard<std::mutex> guard(mutex);
  // Ids are unique, so the search from the newest entry stops at its first match. An id whose
  // entry was already dropped matches nothing, and its outcome is discarded.
  for (auto it = all().rbegin(); it != all().rend(); ++it)
    if (it->id == id) {
      it->endedAt = Util::getEpochTime();
      it->status = error.empty() ? "COMPLETED" : "FAILED";
      it->files = files;
      it->rows = rows;
      it->bytes = bytes;
      it->seq = seq;
      it->error = error;
      return;
    }
}

std::vector<Task> tasks(const std::string& kind, const std::string& engine) {
  using namespace task_log_detail;
  std::lock_guard<std::mutex> guard(mutex);
  std::vector<Task> out;
  for (const Task& t : all())
    if ((kind.empty() || t.kind == kind) && (engine.empty() || t.engine == engine)) out.push_back(t);
  return out;
}

ConstantPtr table(const std::string& kind, const std::string& engine) {
  // tasks locks and releases the mutex itself; holding it here as well would deadlock, since
  // std::mutex is not recursive.
  std::vector<Task> all = tasks(kind, engine);
  std::vector<std::string> kinds, users, urls, tables, partitions, dirs, statuses, errors;
  std::vector<long long> ids, starts, ends, files, rows, bytes, seqs;
  for (const Task& j : all) {
    ids.push_back(j.id);
    kinds.push_back(j.kind);
    users.push_back(j.user);
    urls.push_back(j.url);
    tables.push_back(j.table);
    partitions.push_back(j.partition);
    dirs.push_back(j.directory);
    starts.push_back(j.startedAt);
    // A running task has endedAt 0, which would otherwise show as the epoch, so it becomes null.
    ends.push_back(j.endedAt ? j.endedAt : LONG_NULL);
    statuses.push_back(j.status);
    files.push_back(j.files);
    rows.push_back(j.rows);
    bytes.push_back(j.bytes);
    seqs.push_back(j.seq);
    errors.push_back(j.error);
  }
  // Names and columns pair up by position, so a new column must go at the same place in both
  // lists.
  return Util::createTable({"taskId", "type", "userName", "dbName", "tableName", "partition", "directory", "startTime", "endTime", "status",
                            "files", "rows", "bytes", "commitSeq", "errorMsg"},
                           {result_columns::longs(ids), result_columns::texts(kinds), result_columns::texts(users),
                            result_columns::texts(urls), result_columns::texts(tables), result_columns::texts(partitions), result_columns::texts(dirs),
                            result_columns::timestamps(starts), result_columns::timestamps(ends), result_columns::texts(statuses),
                            result_columns::longs(files), result_columns::longs(rows), result_columns::longs(bytes), result_columns::longs(seqs),
                            result_columns::texts(errors)});
}

}  // namespace vlm::storage::task_log
