// Script functions of volumes: addVolumes gives a database further directories for its
// partitions; moveHotDataToColdVolume moves partitions older than the database's
// hoursToColdVolume (setRetentionPolicy) to its first volume. A move copies a
// partition's files, commits the copies through the table's log and then deletes the
// originals, so a crash at any point leaves each file readable in exactly one place
// (the clean-up removes the copy or the original that no commit names).
#include <filesystem>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/runtime/session_rights.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/database_functions.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/util/util.h"

namespace vlm::storage::volume_functions {

using namespace database_functions_detail;
using fnargs::optionalArg;
namespace fs = std::filesystem;

// addVolumes(dbHandle, volumes): directories (each checked as a user path) that the
// database may keep partitions in; the first is the cold volume. The number added.
ConstantPtr addVolumesFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "addVolumes";
  std::vector<std::string> given = textsArg(fn, "volumes", a[1]);
  if (given.empty()) fnargs::throwArgument(fn, "addVolumes: give one or more directories.");
  // Every path passes the session's check first, then the database is read, and only
  // then are directories made: a call that fails leaves none behind.
  std::vector<fs::path> paths;
  for (const std::string& text : given) {
    if (text.empty()) fnargs::throwArgument(fn, "addVolumes: a volume must be a directory path.");
    paths.push_back(session_rights::resolvePath(fn, text));
  }
  std::shared_ptr<Database> db = databaseArg(fn, a[0], true);
  std::vector<std::string> resolved;
  for (const fs::path& path : paths) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) throw RuntimeException("addVolumes: can't use the directory " + path.string() + ".");
    resolved.push_back(fs::weakly_canonical(path).string());
  }
  int added = 0;
  db->updateMeta([&](DatabaseMeta& m) {
    for (const std::string& v : resolved)
      if (std::find(m.volumes.begin(), m.volumes.end(), v) == m.volumes.end()) {
        m.volumes.push_back(v);
        ++added;
      }
  });
  return Util::createInt(added);
}

// moveHotDataToColdVolume([dbHandle]): moves the partitions whose time ended more than
// hoursToColdVolume ago (the active partition stays) to the first volume, for the
// database given or every database under the data root. The number of files moved.
ConstantPtr moveHotDataToColdVolumeFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "moveHotDataToColdVolume";
  std::vector<std::shared_ptr<Database>> databases;
  if (ConstantPtr d = optionalArg(a, 0)) databases.push_back(databaseArg(fn, d, true));
  else
    for (const std::string& url : Database::allUrls()) databases.push_back(Database::open(url));
  long long moved = 0;
  for (const auto& db : databases) {
    const DatabaseMeta& meta = db->meta();
    int level = temporalLevel(meta);
    if (meta.hoursToColdVolume <= 0 || meta.volumes.empty() || level < 0) continue;
    long long cutoff = Util::getEpochTime() - meta.hoursToColdVolume * 3600000LL;
    for (const std::string& name : db->tableNames()) {
      std::shared_ptr<TableStore> store = db->table(name);
      if (store->meta().dimension) continue;
      moved += static_cast<long long>(store->moveToVolume(partitionsEndingBefore(meta, *store->version(), level, cutoff), 0));
    }
  }
  return Util::createLong(moved);
}

const FunctionRegistrar registrars[] = {
    {"addVolumes", addVolumesFn, 2, 2, {"dbHandle", "volumes"}, FunctionFlags::commandFn()},
    {"moveHotDataToColdVolume", moveHotDataToColdVolumeFn, 0, 1, {"dbHandle"}, FunctionFlags::commandFn()},
};

const FunctionDescriptions descriptions{
    {"addVolumes", "Gives a database further directories for its partitions; the first is its cold volume."},
    {"moveHotDataToColdVolume", "Moves partitions older than the database's hoursToColdVolume to its cold volume."},
};

}  // namespace vlm::storage::volume_functions
