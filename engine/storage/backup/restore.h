// Restoring backups: the backed-up files of some partitions of a table copied into the
// same table or another one (of the same or another database, created from the
// backup's metadata when missing), replacing those partitions in one commit; and
// reading a backup's rows without restoring them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace vlm::storage::backup {

struct RestoreOutcome {
  std::vector<std::string> partitions;  // restored, in the backup's order
  long long files = 0, bytes = 0, seq = 0;
};

// Restores the partitions of `table`'s backup that `spec` names (empty or "%": all; else
// as for dropPartition) into `targetUrl`.`targetTable`.
RestoreOutcome restoreTable(const std::filesystem::path& backupDir, const std::string& url, const std::string& table,
                            const ConstantPtr& spec, const std::string& targetUrl, const std::string& targetTable);

// The rows of the backed-up partitions `spec` names (as read from the database).
TablePtr loadBackup(const std::filesystem::path& backupDir, const std::string& url, const std::string& table,
                    const ConstantPtr& spec);

}  // namespace vlm::storage::backup
