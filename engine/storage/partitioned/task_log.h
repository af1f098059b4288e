// The storage tasks this process has run — backups, restores, compactions, moves to the
// cold volume — for the status functions (getBackupStatus, getRecoveryTaskStatus,
// getTSDBCompactionTaskStatus, ...): one entry per task with its outcome. The last
// 10,000 tasks are kept.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::storage::task_log {

struct Task {
  long long id = 0;
  std::string kind;  // "BACKUP", "RESTORE", "COMPACTION", "MOVE"
  std::string engine;  // the database's engine kind, for compactions
  std::string user;
  std::string url, table, partition, directory;
  long long startedAt = 0, endedAt = 0;  // epoch ms; 0 while running
  std::string status;                    // "RUNNING", "COMPLETED" or "FAILED"
  long long files = 0, rows = 0, bytes = 0;
  long long seq = 0;
  std::string error;
};

// Records a task as running; its id.
long long start(Task task);
// Records its end (error empty: completed).
void finish(long long id, long long files, long long rows, long long bytes, long long seq, const std::string& error);
// Every task of `kind` (all when empty), oldest first.
std::vector<Task> tasks(const std::string& kind, const std::string& engine = "");
// The tasks of `kind` as a table: taskId, type, userName, dbName, tableName, partition,
// directory, startTime, endTime, status, files, rows, bytes, commitSeq, errorMsg.
ConstantPtr table(const std::string& kind, const std::string& engine = "");

}  // namespace vlm::storage::task_log
