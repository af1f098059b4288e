/*
 * Turns a table's description into the bytes of its metadata file and back, and answers which
 * columns have value ranges tracked. The format has no field names: encode and decode must go
 * through the same fields in the same order, inside a frame marked by a shared magic text.
 * Decoding checks version, counts and column types as it goes and fails with the file's path in
 * the message.
 */
#include "engine/storage/partitioned/table_meta.h"

#include <algorithm>

#include "engine/storage/partitioned/meta_codec.h"

namespace vlm::storage {

namespace table_meta_detail {
constexpr char kMagic[] = "VLMTB\x01";

void writeNames(MetaWriter& w, const std::vector<std::string>& names) {
  w.i32(static_cast<int>(names.size()));
  for (const std::string& n : names) w.text(n);
}

std::vector<std::string> readNames(MetaReader& r) {
  int n = r.i32();
  // Checked before the loop, so that a damaged count cannot make it read on; 65536 names are the
  // most allowed.
  if (n < 0 || n > 1 << 16) r.fail("a name list is out of range");
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(r.text());
  return out;
}
}  // namespace table_meta_detail

using namespace table_meta_detail;

int TableMeta::columnIndex(const std::string& n) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == n) return static_cast<int>(i);
  return -1;
}

// Partition columns come first, then sort columns not among them: partition column day with sort
// columns sym and day gives day, sym.
std::vector<std::string> TableMeta::trackedColumns() const {
  std::vector<std::string> out = partitionColumns;
  for (const std::string& c : sortColumns)
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  return out;
}

std::string TableMeta::encode() const {
  MetaWriter w;
  w.i32(1);  // format version
  w.text(name);
  w.i32(static_cast<int>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    w.text(columns[i].name);
    w.i32(columns[i].type);
    w.i32(columns[i].scale);
    // A column without an encoding is written with the default one, since decode expects these
    // fields for each column.
    parquet::ColumnEncoding e = i < encodings.size() ? encodings[i] : parquet::ColumnEncoding();
    w.i32(static_cast<int>(e.codec));
    w.u8(e.delta ? 1 : 0);
  }
  w.u8(dimension ? 1 : 0);
  writeNames(w, partitionColumns);
  writeNames(w, sortColumns);
  w.i32(static_cast<int>(keep));
  writeNames(w, primaryKey);
  w.i64(creationSeq);
  std::vector<std::string> allComments = comments;
  // One comment per column, empty where none was given, so that comments match columns by
  // position.
  allComments.resize(columns.size());
  writeNames(w, allComments);
  return w.framed(kMagic);
}

TableMeta TableMeta::decode(const std::string& file, const std::string& path) {
  MetaReader r = MetaReader::framed(file, kMagic, "table metadata '" + path + "'");
  if (int version = r.i32(); version != 1) r.fail("its format version " + std::to_string(version) + " is unknown");
  TableMeta m;
  m.name = r.text();
  int n = r.i32();
  if (n < 1 || n > 1 << 16) r.fail("its column count is out of range");
  for (int i = 0; i < n; ++i) {
    parquet::ColumnSpec c;
    c.name = r.text();
    c.type = r.i32();
    c.scale = r.i32();
    if (!parquet::isStorableType(c.type)) r.fail("column " + c.name + " has an unknown type");
    parquet::ColumnEncoding e;
    e.codec = static_cast<parquet::Codec>(r.i32());
    e.delta = r.u8() != 0;
    m.columns.push_back(c);
    m.encodings.push_back(e);
  }
  m.dimension = r.u8() != 0;
  m.partitionColumns = readNames(r);
  m.sortColumns = readNames(r);
  m.keep = static_cast<KeepDuplicates>(r.i32());
  m.primaryKey = readNames(r);
  m.creationSeq = r.i64();
  if (!r.atEnd()) m.comments = readNames(r);  // files written before comments existed have none
  // Gives older files, too, one comment per column.
  m.comments.resize(m.columns.size());
  return m;
}

}  // namespace vlm::storage
