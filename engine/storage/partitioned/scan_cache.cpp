/*
 * Keeps decoded columns and Parquet footers of one table's files in memory, so that later scans
 * can take them from here. A kept column spans several files; each file entry points to its place
 * in that column, and the column goes once no file uses it. Files are recognised by path and
 * stamp, but piece() and whole() take no stamp: footer(), keepFooter() and keep() drop a changed
 * file's rows, so the stamp must be checked before its rows are taken. One byte cap covers the
 * caches of the whole process, with the least recently used column evicted first.
 */
#include "engine/storage/partitioned/scan_cache.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <unordered_set>

#include "engine/values/symbol_base.h"
#include "engine_support/memory_budget.h"

namespace vlm::storage {

// One kept column holding the rows of its files end to end. With files of 100, 50 and 70 rows the
// offsets are 0, 100, 150 and 220, so the second file starts at row 100. The full size stays
// charged until the last live file lets go, because the vector is freed only as a whole.
struct ScanCache::Source {
  VectorPtr column;
  int position = 0;
  std::vector<std::string> paths;
  std::vector<INDEX> offsets;  // paths.size() + 1
  size_t live = 0;             // files whose rows of `position` are still taken from here
  long long bytes = 0;
  uint64_t lastUse = 0;
};

struct ScanCache::FileEntry {
  FileStamp stamp;
  parquet::ParquetFooterPtr footer;
  // Per table column: the kept column holding the file's rows, and the file's place in it.
  std::map<int, std::pair<std::shared_ptr<Source>, size_t>> pieces;
};

namespace scan_cache_detail {

// Each use takes a fresh tick, so no two uses share a value and eviction can find its victim by
// lastUse alone.
std::atomic<uint64_t> useClock{0};
std::atomic<long long> keptBytes{0};

// Every cache of the process, so that the least recently used column goes first
// whichever table holds it.
struct Registry {
  std::mutex mutex;
  std::unordered_set<ScanCache*> caches;
};
Registry& registry() {
  static Registry* r = new Registry();  // used until process exit
  return *r;
}

// A quarter of the memory budget, or of physical memory when no budget is set, or 1 GiB when the
// system does not tell. A budget of 8 GiB thus lets 2 GiB of columns be kept. Pages are divided
// before multiplying to keep the product small.
long long capBytes() {
  long long limit = memory_budget::limit();
  if (limit > 0) return limit / 4;
  long long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? pages / 4 * size : (1LL << 30);
}

}  // namespace scan_cache_detail

using namespace scan_cache_detail;

ScanCache::ScanCache() {
  std::lock_guard<std::mutex> guard(registry().mutex);
  registry().caches.insert(this);
}

ScanCache::~ScanCache() {
  {
    // Leaving the registry comes first, so that an eviction run by another cache cannot reach this
    // one while it is being destroyed.
    std::lock_guard<std::mutex> guard(registry().mutex);
    registry().caches.erase(this);
  }
  clear();
}

// A stamp mismatch drops the file's column pieces along with its footer. The answer can also be
// null for a known file, since keep() may create an entry without a footer.
parquet::ParquetFooterPtr ScanCache::footer(const std::string& path, const FileStamp& stamp) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return nullptr;
  if (it->second.stamp != stamp) {
    dropFile(it);
    return nullptr;
  }
  return it->second.footer;
}

void ScanCache::keepFooter(const std::string& path, const FileStamp& stamp, parquet::ParquetFooterPtr footer) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it != files_.end() && it->second.stamp != stamp) {
    dropFile(it);
    it = files_.end();
  }
  if (it == files_.end()) it = files_.emplace(path, FileEntry{stamp, nullptr, {}}).first;
  it->second.footer = std::move(footer);
}

// Columns decoded with this base pass the symbol base check in keep().
SymbolBasePtr ScanCache::symbols(int position) {
  std::lock_guard<std::mutex> guard(mutex_);
  SymbolBasePtr& base = symbols_[position];
  if (!base) base = SymbolBasePtr(new SymbolBase());
  return base;
}

// Answers only when the paths are exactly the files of one kept column, in its order. For a column
// of files a, b, c, asking for a, b fails on the length check, since the vector would bring c's
// rows too.
VectorPtr ScanCache::whole(int position, const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (paths.empty()) return VectorPtr();
  std::shared_ptr<Source> source;
  for (size_t k = 0; k < paths.size(); ++k) {
    auto it = files_.find(paths[k]);
    if (it == files_.end()) return VectorPtr();
    auto p = it->second.pieces.find(position);
    if (p == it->second.pieces.end() || p->second.second != k) return VectorPtr();
    if (k == 0) source = p->second.first;
    else if (p->second.first != source) return VectorPtr();
  }
  if (source->paths.size() != paths.size()) return VectorPtr();
  source->lastUse = ++useClock;
  return source->column;
}

ScanCache::Piece ScanCache::piece(int position, const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return Piece();
  auto p = it->second.pieces.find(position);
  if (p == it->second.pieces.end()) return Piece();
  Source& s = *p->second.first;
  s.lastUse = ++useClock;
  return Piece{s.column, s.offsets[p->second.second]};
}

void ScanCache::keep(int position, const VectorPtr& column, const std::vector<std::string>& paths,
                     const std::vector<FileStamp>& stamps, const std::vector<INDEX>& rows) {
  long long bytes = column->getAllocatedMemory();
  long long cap = capBytes();
  // A column above the cap would push out all others and then itself.
  if (bytes > cap) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Kept SYMBOL columns of one table column share one symbol base, so that their
    // rows are copied as they are.
    if (column->getType() == DT_SYMBOL) {
      SymbolBasePtr& base = symbols_[position];
      if (!base) base = column->getSymbolBase();
      if (base.get() != column->getSymbolBase().get()) return;
    }
    auto source = std::make_shared<Source>();
    source->column = column;
    source->position = position;
    source->offsets.push_back(0);
    for (size_t k = 0; k < paths.size(); ++k) {
      source->paths.push_back(paths[k]);
      source->offsets.push_back(source->offsets.back() + rows[k]);
    }
    for (size_t k = 0; k < paths.size(); ++k) {
      // Such a file gets no piece from this column, but the offsets still count its rows, so the
      // files after it keep their true places.
      if (!stampSettled(stamps[k])) continue;
      auto it = files_.find(paths[k]);
      if (it != files_.end() && it->second.stamp != stamps[k]) {
        dropFile(it);
        it = files_.end();
      }
      if (it == files_.end()) it = files_.emplace(paths[k], FileEntry{stamps[k], nullptr, {}}).first;
      auto& slot = it->second.pieces[position];
      std::shared_ptr<Source> replaced = slot.first;
      slot = {source, k};
      // The new column is counted before the replaced one is released, so a path listed twice
      // cannot bring the new column's count to zero.
      ++source->live;
      if (replaced && --replaced->live == 0) dropSource(replaced);
    }
    if (source->live == 0) return;
    // whole() and piece() hand out this very vector, not a copy, so it is marked before the lock
    // is released.
    column->markSharedByTables(true);
    source->bytes = bytes;
    source->lastUse = ++useClock;
    sources_.push_back(source);
    bytes_ += bytes;
    keptBytes += bytes;
  }
  evictBeyond(cap);
}

// Locks the registry first and then one cache at a time, so the caller must not hold its own
// mutex_; keep() releases it beforehand. If the chosen column is used or dropped between the
// search and the second lock, nothing matches and the loop searches again.
void ScanCache::evictBeyond(long long cap) {
  std::lock_guard<std::mutex> guard(registry().mutex);
  while (keptBytes.load() > cap) {
    ScanCache* oldestCache = nullptr;
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    for (ScanCache* c : registry().caches) {
      std::lock_guard<std::mutex> inner(c->mutex_);
      for (const auto& s : c->sources_)
        if (s->lastUse < oldest) {
          oldest = s->lastUse;
          oldestCache = c;
        }
    }
    if (!oldestCache) return;
    std::lock_guard<std::mutex> inner(oldestCache->mutex_);
    for (const auto& s : oldestCache->sources_)
      if (s->lastUse == oldest) {
        // The copy keeps the column alive while dropSource() erases it from the list being walked,
        // which is also why the loop stops here.
        std::shared_ptr<Source> victim = s;
        oldestCache->dropSource(victim);
        break;
      }
  }
}

void ScanCache::dropSource(const std::shared_ptr<Source>& source) {
  auto at = std::find(sources_.begin(), sources_.end(), source);
  if (at == sources_.end()) return;
  // The files still taken from it lose their rows of its column.
  for (const std::string& path : source->paths) {
    auto it = files_.find(path);
    if (it == files_.end()) continue;
    auto p = it->second.pieces.find(source->position);
    if (p != it->second.pieces.end() && p->second.first == source) it->second.pieces.erase(p);
  }
  bytes_ -= source->bytes;
  keptBytes -= source->bytes;
  sources_.erase(at);
}

// Columns left without files are collected first and dropped after the entry is erased, because
// dropSource() itself edits the pieces of the entries it finds.
void ScanCache::dropFile(std::unordered_map<std::string, FileEntry>::iterator it) {
  std::vector<std::shared_ptr<Source>> emptied;
  for (auto& [position, piece] : it->second.pieces)
    if (--piece.first->live == 0) emptied.push_back(piece.first);
  files_.erase(it);
  for (const auto& s : emptied) dropSource(s);
}

bool ScanCache::leftOutRowsBefore(int position) {
  std::lock_guard<std::mutex> guard(mutex_);
  return filtered_.count(position) > 0;
}

void ScanCache::noteLeftOutRows(int position) {
  std::lock_guard<std::mutex> guard(mutex_);
  filtered_.insert(position);
}

// Drops files the version no longer lists. A repeated sequence number returns at once, so scans of
// an unchanged table skip the walk.
void ScanCache::retain(const TableVersion& version) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (version.seq == seenSeq_) return;
  seenSeq_ = version.seq;
  std::unordered_set<std::string> paths;
  for (const DataFilePtr& f : version.files) paths.insert(f->path);
  for (auto it = files_.begin(); it != files_.end();) {
    // Taken before dropFile() erases the entry and invalidates its iterator.
    auto next = std::next(it);
    if (!paths.count(it->first)) dropFile(it);
    it = next;
  }
}

void ScanCache::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  keptBytes -= bytes_;
  bytes_ = 0;
  sources_.clear();
  files_.clear();
  symbols_.clear();
  filtered_.clear();
  // Makes the next retain() walk the files again, even for the version seen last.
  seenSeq_ = -1;
}

long long ScanCache::bytes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return bytes_;
}

// The longest kept column, not a sum: columns of 100 and 220 rows give 220.
INDEX ScanCache::rows() const {
  std::lock_guard<std::mutex> guard(mutex_);
  INDEX most = 0;
  for (const auto& s : sources_) most = std::max(most, s->column->size());
  return most;
}

bool ScanCache::holds(const Vector* column) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& s : sources_)
    if (s->column.get() == column) return true;
  return false;
}

}  // namespace vlm::storage
