/*
 * Turns a database's metadata into one framed byte string and back. Both directions go through the
 * fields in the same order, which is what pairs a value with its field, so a change to one needs
 * the same change in the other. The administration settings come last and may be absent, in which
 * case they keep their defaults.
 */
#include "engine/storage/partitioned/database_meta.h"

#include "engine/storage/partitioned/meta_codec.h"

namespace vlm::storage {

namespace database_meta_detail {
constexpr char kMagic[] = "VLMDB\x01";
}  // namespace database_meta_detail

std::string DatabaseMeta::encode() const {
  MetaWriter w;
  w.i32(formatVersion);
  w.i32(static_cast<int>(partitionType));
  w.i32(static_cast<int>(engine));
  w.text(atomic);
  w.value(locations);
  w.i64(createdAt);
  w.i32(static_cast<int>(levels.size()));
  for (const SchemeLevel& l : levels) {
    w.i32(static_cast<int>(l.kind));
    w.i32(l.type);
    w.i32(l.buckets);
    w.value(l.values);
  }
  // Administration settings, after what every version of the file holds.
  w.i64(retentionHours);
  w.i32(retentionLevel);
  w.i64(hoursToColdVolume);
  w.i32(static_cast<int>(volumes.size()));
  for (const std::string& v : volumes) w.text(v);
  w.value(activePartition);
  return w.framed(database_meta_detail::kMagic);
}

DatabaseMeta DatabaseMeta::decode(const std::string& file, const std::string& path) {
  MetaReader r = MetaReader::framed(file, database_meta_detail::kMagic, "database metadata '" + path + "'");
  DatabaseMeta m;
  m.formatVersion = r.i32();
  // The version is kept as read and not raised to the current one, because directoryKey derives
  // the names of existing VALUE directories from it.
  if (m.formatVersion != kKeyedLayout && m.formatVersion != kCurrentFormat) r.fail("its format version " + std::to_string(m.formatVersion) + " is unknown");
  m.partitionType = static_cast<PartitionKind>(r.i32());
  m.engine = static_cast<EngineKind>(r.i32());
  m.atomic = r.text();
  m.locations = r.value();
  m.createdAt = r.i64();
  int count = r.i32();
  if (count < 1 || count > 3) r.fail("it has " + std::to_string(count) + " partition levels");
  for (int i = 0; i < count; ++i) {
    SchemeLevel l;
    l.kind = static_cast<PartitionKind>(r.i32());
    l.type = r.i32();
    l.buckets = r.i32();
    ConstantPtr values = r.value();
    // A hash level may come without a vector, which leaves l.values empty; other kinds need one.
    if (values && values->isVector()) l.values = values.as<Vector>();
    else if (l.kind != PartitionKind::Hash) r.fail("a partition level has no values");
    m.levels.push_back(std::move(l));
  }
  if (r.atEnd()) return m;  // written before administration settings existed
  m.retentionHours = r.i64();
  m.retentionLevel = r.i32();
  // Levels count from zero: with two levels, 0 and 1 pass and 2 is refused.
  if (m.retentionLevel < 0 || m.retentionLevel >= count) r.fail("its retention level is out of range");
  m.hoursToColdVolume = r.i64();
  int volumes = r.i32();
  if (volumes < 0 || volumes > 1024) r.fail("its volume count is out of range");
  for (int i = 0; i < volumes; ++i) m.volumes.push_back(r.text());
  ConstantPtr active = r.value();
  // encode writes this value even when none is set, so null or void leaves the member empty.
  if (active && active->getType() != DT_VOID) m.activePartition = active;
  return m;
}

}  // namespace vlm::storage
