// Fuzzes the readers of what storage keeps on disk and takes back from backups: the
// first byte picks the reader (backup metadata, commit record, checkpoint, database and
// table metadata, a log segment of commit records) and, with its high bit, makes the
// CRC32C that ends a metadata file match (so that changes reach the reader behind it);
// the rest is the file. Any bytes either read or fail with an engine error; what reads
// holds only paths inside its table's directories, and writing it again reads back the
// same.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "engine/storage/backup/backup_store.h"
#include "engine/storage/fs/crc32c.h"
#include "engine/storage/log/record_log.h"
#include "engine/storage/partitioned/database_meta.h"
#include "engine/storage/partitioned/table_meta.h"
#include "engine/storage/partitioned/table_version.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vlm::storage;

void require(bool ok) {
  if (!ok) std::abort();
}

void checkPaths(const std::vector<DataFile>& files, bool volumes) {
  for (const DataFile& f : files) {
    require(isTablePath(f.path, volumes));
    require(f.partition.empty() || isTablePath(f.partition, false));
  }
}

// Encodes what was decoded, decodes that and encodes again: both encodings are equal.
template <class Decode, class Encode>
void checkRoundTrip(const Decode& decode, const Encode& encode, const std::string& bytes) {
  std::string first = encode(decode(bytes));
  std::string second;
  try {
    second = encode(decode(first));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "what was written does not read back: %s\n", e.what());
    std::abort();
  }
  require(first == second);
}

void readOne(unsigned kind, const std::string& bytes) {
  switch (kind) {
    case 0: {
      backup::TableBackup b = backup::TableBackup::decode(bytes, "fuzz");
      std::vector<DataFile> files;
      for (const backup::BackupFile& f : b.files) {
        files.push_back(f.file);
        require(f.bytes >= 0 && f.file.bytes == f.bytes && f.file.crc == f.crc);
      }
      checkPaths(files, false);
      (void)b.version();
      checkRoundTrip([](const std::string& x) { return backup::TableBackup::decode(x, "fuzz"); },
                     [](const backup::TableBackup& x) { return x.encode(); }, bytes);
      return;
    }
    case 1: {
      CommitRecord r = decodeCommit(bytes, "fuzz");
      checkPaths(r.added, true);
      for (const std::string& p : r.removed) require(isTablePath(p, true));
      checkRoundTrip([](const std::string& x) { return decodeCommit(x, "fuzz"); },
                     [](const CommitRecord& x) { return encodeCommit(x); }, bytes);
      return;
    }
    case 2: {
      TableVersionPtr v = decodeCheckpoint(bytes, "fuzz");
      std::vector<DataFile> files;
      for (const DataFilePtr& f : v->files) files.push_back(*f);
      checkPaths(files, true);
      checkRoundTrip([](const std::string& x) { return decodeCheckpoint(x, "fuzz"); },
                     [](const TableVersionPtr& x) { return encodeCheckpoint(*x); }, bytes);
      return;
    }
    case 3:
      checkRoundTrip([](const std::string& x) { return DatabaseMeta::decode(x, "fuzz"); },
                     [](const DatabaseMeta& x) { return x.encode(); }, bytes);
      return;
    case 4:
      checkRoundTrip([](const std::string& x) { return TableMeta::decode(x, "fuzz"); },
                     [](const TableMeta& x) { return x.encode(); }, bytes);
      return;
    default: {
      const char* begin = bytes.data();
      ReplayEnd end = RecordLog::readSegmentBytes(bytes, "fuzz", 1, [&](uint64_t, std::string_view payload) {
        require(payload.data() >= begin && payload.data() + payload.size() <= begin + bytes.size());
        try {
          checkPaths(decodeCommit(payload, "fuzz").added, true);
        } catch (const vlm::RuntimeException&) {
        }
      });
      require(end.damagedOffset >= 0 && static_cast<size_t>(end.damagedOffset) <= bytes.size());
      require(end.damaged || !end.corrupt);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  (void)vlm::fuzz::memoryCapped;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 0x80) && bytes.size() >= 4) {
    uint32_t crc = crc32c(bytes.data(), bytes.size() - 4);
    std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
  }
  try {
    readOne((data[0] & 0x7F) % 6, bytes);
  } catch (const vlm::RuntimeException&) {
  } catch (const vlm::MemoryException&) {
  }
  return 0;
}
