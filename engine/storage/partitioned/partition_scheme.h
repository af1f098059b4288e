// Partition schemes of the databases: how the rows of an append are spread over
// partition directories. A scheme is one level (VALUE, RANGE, HASH, LIST) or a COMPO of
// two or three levels, one directory level each.
//
//   VALUE  a vector of values whose type sets the granularity (a DATE scheme puts a
//          TIMESTAMP column by date(x)); values outside the vector get new partitions
//   RANGE  ascending boundaries b0 < ... < bn: partition k holds [bk, bk+1)
//   HASH   (type, buckets): integral and temporal values mod buckets, text by XXH64
//   LIST   a list of value vectors: partition k holds the values of list k
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/values/vector.h"

namespace vlm::storage {

enum class PartitionKind : int { Seq = 0, Value = 1, Range = 2, List = 3, Compo = 4, Hash = 5 };

// "VALUE", "RANGE", ... for messages.
const char* partitionKindName(PartitionKind kind);
// The kind a partitionType argument names: a PartitionType constant, its INT code or
// its name. SEQ is refused ("SEQ partitions are not supported.").
PartitionKind parsePartitionKind(const ConstantPtr& value);

// One directory level of a scheme.
struct SchemeLevel {
  PartitionKind kind = PartitionKind::Value;
  int type = DT_VOID;  // the type of the scheme's values: the granularity of VALUE and RANGE
  VectorPtr values;    // VALUE: the values; RANGE: the boundaries; LIST: an ANY vector of vectors
  int buckets = 0;     // HASH

  bool textual() const { return type == DT_SYMBOL || type == DT_STRING; }
  // The number of partitions of a RANGE, HASH or LIST level (0 for VALUE).
  int partitionCount() const;
};

// A level from a scheme value of `kind` (not COMPO); throws RuntimeException on a
// scheme that does not fit the kind.
SchemeLevel parseSchemeLevel(PartitionKind kind, const ConstantPtr& scheme);

// Whether a column of `columnType` can be partitioned by the level: the same kind of
// value, and for temporal types no coarser than the level's type.
bool columnFitsLevel(int columnType, const SchemeLevel& level);

// The key of a value for a level, after conversion to the level's type: integral and
// temporal values as integers, SYMBOL and STRING as text.
struct LevelKey {
  bool null = false;
  long long number = 0;
  std::string text;
  bool operator==(const LevelKey& o) const { return null == o.null && number == o.number && text == o.text; }
};

// Where one partition lies on one level: for VALUE its key, for the others the
// partition's index (range, bucket or list).
struct LevelPart {
  LevelKey key;  // VALUE
  int index = 0;  // RANGE, HASH, LIST
  bool operator==(const LevelPart& o) const { return key == o.key && index == o.index; }
};

// The rows of an append spread over one level: each row's slot, and per slot the
// partition and its directory name.
struct LevelRouting {
  std::vector<int> slotOfRow;
  std::vector<LevelPart> parts;
  std::vector<std::string> directories;
};

// Routes every row of `column` (the partition column `columnName`) through `level`;
// VALUE directories are named as valueDirectoryName does with `keyName`. A row that no
// RANGE or LIST partition holds refuses the whole append: "Value <v> of column '<c>' is
// outside the range partitions." (list partitions likewise).
LevelRouting routeLevel(const SchemeLevel& level, const ConstantPtr& column, const std::string& columnName,
                        const std::string& keyName);

// The keys of `values` (any vector or scalar) converted to the level's type, and
// which of them are null. `holder` keeps converted values alive while the text keys
// are used.
struct LevelKeys {
  std::vector<long long> numbers;
  std::vector<std::string_view> texts;
  std::vector<char> nulls;
  ConstantPtr holder;
  size_t size() const { return nulls.size(); }
  LevelKey key(size_t i) const;
};
LevelKeys levelKeys(const SchemeLevel& level, const ConstantPtr& values);

// The partition index of a key on a RANGE, HASH or LIST level, -1 when none holds it.
int partitionIndexOf(const SchemeLevel& level, const LevelKey& key);

// The directory name of a VALUE partition: the value with temporal values in ISO-8601
// (2024-01-02, 2024-01), bytes outside [A-Za-z0-9_.-] percent-escaped, a leading '.'
// or '_' escaped (readers of Parquet datasets skip such directories), values longer
// than 96 bytes as "~<16 hex digits of a hash>", and null as "@null". The name holds no
// '=', so no dataset reader takes it for a column: every column comes from the files,
// with its own type and value.
//
// Databases of the first layout named the directory "<keyName>=<value>" after the
// partition column (null "__null__"); a non-empty `keyName` keeps naming them so.
std::string valueDirectoryName(const std::string& keyName, int type, const LevelKey& key);
// The directory of a RANGE, HASH or LIST partition: "range<k>", "hash<k>", "list<k>".
std::string indexDirectoryName(PartitionKind kind, int index);

}  // namespace vlm::storage
