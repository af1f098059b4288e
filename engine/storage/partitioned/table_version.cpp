/*
 * Turns commit records and whole table versions into bytes and back, and derives one version from
 * another. The read functions must take fields in exactly the order and width in which the write
 * functions put them, since nothing in the bytes labels a field. A commit and a checkpoint both
 * hold their file entries first and the checksums of those files last, because reaching the end of
 * the bytes is how a reader learns that there are none. Counts, kinds and paths are checked during
 * decoding, before a result goes back to the caller.
 */
#include "engine/storage/partitioned/table_version.h"

#include <unordered_set>

#include "engine/storage/partitioned/meta_codec.h"

namespace vlm::storage {

namespace table_version_detail {

constexpr char kCheckpointMagic[] = "VLMCP\x01";

// The null count goes first because it is written for every kind, even for a range that has no
// bounds.
void writeRange(MetaWriter& w, const parquet::ValueRange& r) {
  using K = parquet::ValueRange::Kind;
  w.i64(r.nullCount());
  if (!r.known()) {
    w.u8(r.kind() == K::None ? 0 : 4);  // 4: text too long to keep
    return;
  }
  // The enum's own number becomes part of the format: readRange expects 1 for integers, 2 for
  // floating and 3 for text, so renumbering Kind would break files already written.
  w.u8(static_cast<uint8_t>(r.kind()));
  switch (r.kind()) {
    case K::Integer:
      w.i64(r.minInteger());
      w.i64(r.maxInteger());
      break;
    case K::Floating:
      w.f64(r.minFloating());
      w.f64(r.maxFloating());
      break;
    case K::Text:
      w.text(r.minText());
      w.text(r.maxText());
      break;
    case K::None: break;
  }
}

// Rebuilds a range by adding its two bounds as if they were column values: stored bounds 3 and 9,
// added one after the other, span 3 to 9 again.
parquet::ValueRange readRange(MetaReader& r) {
  parquet::ValueRange out;
  out.addNulls(r.i64());
  switch (r.u8()) {
    case 0: break;
    case 1: {
      // Declarators in one declaration are evaluated left to right, so lo gets the first number.
      // Two reads passed as arguments of a single call would have no such fixed order.
      long long lo = r.i64(), hi = r.i64();
      out.addInteger(lo);
      out.addInteger(hi);
      break;
    }
    case 2: {
      double lo = r.f64(), hi = r.f64();
      out.addFloating(lo);
      out.addFloating(hi);
      break;
    }
    case 3: {
      std::string lo = r.text(), hi = r.text();
      out.addText(lo);
      out.addText(hi);
      break;
    }
    // A text one byte over the limit puts the new range back into the state that was saved as 4;
    // what the text says does not matter.
    case 4: out.addText(std::string(parquet::ValueRange::kMaxTextBytes + 1, ' ')); break;
    default: r.fail("a value range has an unknown kind");
  }
  return out;
}

void writeFile(MetaWriter& w, const DataFile& f) {
  w.text(f.path);
  w.text(f.partition);
  w.i64(f.rows);
  w.i64(f.seq);
  w.i32(static_cast<int>(f.parts.size()));
  for (const LevelPart& p : f.parts) {
    w.u8(p.key.null ? 1 : 0);
    w.i64(p.key.number);
    w.text(p.key.text);
    w.i32(p.index);
  }
  w.i32(static_cast<int>(f.ranges.size()));
  for (const parquet::ValueRange& r : f.ranges) writeRange(w, r);
}

DataFile readFile(MetaReader& r) {
  DataFile f;
  f.path = r.text();
  f.partition = r.text();
  if (!isTablePath(f.path, true)) r.fail("the file path '" + f.path + "' leaves the table's directories");
  if (!f.partition.empty() && !isTablePath(f.partition, false))
    r.fail("the partition '" + f.partition + "' leaves the table's directory");
  f.rows = r.i64();
  f.seq = r.i64();
  int parts = r.i32();
  if (parts < 0 || parts > 3) r.fail("a file has " + std::to_string(parts) + " partition levels");
  for (int i = 0; i < parts; ++i) {
    LevelPart p;
    p.key.null = r.u8() != 0;
    p.key.number = r.i64();
    p.key.text = r.text();
    p.index = r.i32();
    f.parts.push_back(std::move(p));
  }
  int ranges = r.i32();
  // The shift binds tighter than the comparison, so the limit is 65536 ranges. Checking before the
  // loop keeps a damaged count from driving it.
  if (ranges < 0 || ranges > 1 << 16) r.fail("a file has a bad number of value ranges");
  for (int i = 0; i < ranges; ++i) f.ranges.push_back(readRange(r));
  return f;
}

void writeFiles(MetaWriter& w, long long seq, const std::vector<const DataFile*>& files) {
  w.i64(seq);
  w.i32(static_cast<int>(files.size()));
  for (const DataFile* f : files) writeFile(w, *f);
}

// The sizes and checksums of `files`, after everything else of the record or file.
void writeChecksums(MetaWriter& w, const std::vector<const DataFile*>& files) {
  // The count is written again, although the entries had one, so that readChecksums can tell
  // whether the two lists belong together.
  w.i32(static_cast<int>(files.size()));
  for (const DataFile* f : files) {
    w.i64(f->bytes);
    w.i64(static_cast<long long>(f->crc));
  }
}

// Reads what writeChecksums wrote, when the bytes hold it (older ones end before).
void readChecksums(MetaReader& r, std::vector<DataFile>& files) {
  // This test works only while the checksums are the last thing in the bytes. Files read without
  // them keep bytes at -1, which marks the checksum as not recorded.
  if (r.atEnd()) return;
  int n = r.i32();
  if (n != static_cast<int>(files.size())) r.fail("its checksums do not match its files");
  for (DataFile& f : files) {
    long long bytes = r.i64(), crc = r.i64();
    // The CRC travels as a 64-bit number, so it must fit 32 bits before the cast below; -1 is a
    // valid size because unrecorded sizes are written back as they are.
    if (bytes < -1 || crc < 0 || crc > 0xFFFFFFFFLL) r.fail("a file checksum is out of range");
    f.bytes = bytes;
    f.crc = static_cast<uint32_t>(crc);
  }
}

}  // namespace table_version_detail

using namespace table_version_detail;

// For "@12/a/b" the slash is at 3, volume becomes 12 and rest "a/b"; "@null/a" fails at the letter
// n. Both outputs are left untouched when the result is false.
bool splitVolumePath(const std::string& path, size_t& volume, std::string& rest) {
  if (path.size() < 3 || path[0] != '@') return false;
  size_t slash = path.find('/');
  if (slash == std::string::npos || slash == 1 || slash > 6) return false;
  size_t k = 0;
  for (size_t i = 1; i < slash; ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
    k = k * 10 + static_cast<size_t>(path[i] - '0');
  }
  volume = k;
  rest = path.substr(slash + 1);
  return true;
}

bool isTablePath(const std::string& path, bool volume) {
  size_t at = 0, k;
  std::string rest;
  if (volume && splitVolumePath(path, k, rest)) at = path.size() - rest.size();
  // In a file path, '@' starts a volume mark or the null partition's directory.
  if (volume && at < path.size() && path[at] == '@' && path.compare(at, 6, "@null/") != 0) return false;
  if (at >= path.size()) return false;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second round starts at
  // the end of the path and finds an empty component. A leading slash fails the same way in the
  // first round.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + at, end - at);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    at = end + 1;
  }
  return true;
}

long long TableVersion::rows() const {
  long long n = 0;
  for (const DataFilePtr& f : files) n += f->rows;
  return n;
}

TableVersionPtr applyCommit(const TableVersionPtr& base, const CommitRecord& record) {
  auto next = std::make_shared<TableVersion>();
  next->seq = record.seq;
  // Removal applies to the base's files only, so a path that is both removed and added stays. Kept
  // files are shared with the base by pointer, and a null base gives a version of just the added
  // files.
  std::unordered_set<std::string> removed(record.removed.begin(), record.removed.end());
  if (base)
    for (const DataFilePtr& f : base->files)
      if (!removed.count(f->path)) next->files.push_back(f);
  for (const DataFile& f : record.added) next->files.push_back(std::make_shared<DataFile>(f));
  return next;
}

std::string encodeCommit(const CommitRecord& record) {
  MetaWriter w;
  std::vector<const DataFile*> added;
  for (const DataFile& f : record.added) added.push_back(&f);
  writeFiles(w, record.seq, added);
  w.i32(static_cast<int>(record.removed.size()));
  for (const std::string& p : record.removed) w.text(p);
  writeChecksums(w, added);
  return std::string(w.bytes());
}

CommitRecord decodeCommit(std::string_view bytes, const std::string& what) {
  MetaReader r(bytes, what);
  CommitRecord record;
  record.seq = r.i64();
  int added = r.i32();
  if (added < 0) r.fail("a commit adds a negative number of files");
  for (int i = 0; i < added; ++i) record.added.push_back(readFile(r));
  int removed = r.i32();
  if (removed < 0) r.fail("a commit removes a negative number of files");
  for (int i = 0; i < removed; ++i) {
    record.removed.push_back(r.text());
    if (!isTablePath(record.removed.back(), true))
      r.fail("the removed path '" + record.removed.back() + "' leaves the table's directories");
  }
  readChecksums(r, record.added);
  if (!r.atEnd()) r.fail("a commit record has bytes after its end");
  return record;
}

std::string encodeCheckpoint(const TableVersion& version) {
  MetaWriter w;
  std::vector<const DataFile*> files;
  for (const DataFilePtr& f : version.files) files.push_back(f.get());
  writeFiles(w, version.seq, files);
  writeChecksums(w, files);
  return w.framed(kCheckpointMagic);
}

TableVersionPtr decodeCheckpoint(const std::string& file, const std::string& path) {
  MetaReader r = MetaReader::framed(file, kCheckpointMagic, "checkpoint '" + path + "'");
  auto version = std::make_shared<TableVersion>();
  version->seq = r.i64();
  int n = r.i32();
  if (n < 0) r.fail("it holds a negative number of files");
  std::vector<DataFile> files;
  for (int i = 0; i < n; ++i) files.push_back(readFile(r));
  readChecksums(r, files);
  if (!r.atEnd()) r.fail("it has bytes after its end");
  // The entries become shared and const only now, because readChecksums still had to fill in their
  // sizes and CRCs.
  for (DataFile& f : files) version->files.push_back(std::make_shared<DataFile>(std::move(f)));
  return version;
}

}  // namespace vlm::storage
