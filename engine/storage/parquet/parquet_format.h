// The Parquet metadata structures this engine writes and reads: the file footer
// (FileMetaData with its schema, row groups and column chunks), column statistics,
// key-value metadata and page headers, with their Thrift compact encodings. Only the
// fields we use are modelled; others are skipped on read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlm::parquet {

inline constexpr char kMagic[4] = {'P', 'A', 'R', '1'};

enum class PhysicalType : int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};

enum class Repetition : int32_t { Required = 0, Optional = 1, Repeated = 2 };

enum class ConvertedType : int32_t {
  Utf8 = 0,
  List = 3,
  Decimal = 5,
  Date = 6,
  Int8 = 15,
  Int16 = 16,
  Int32 = 17,
};

enum class Encoding : int32_t {
  Plain = 0,
  PlainDictionary = 2,
  Rle = 3,
  DeltaBinaryPacked = 5,
  RleDictionary = 8,
};

enum class Codec : int32_t { Uncompressed = 0, Zstd = 6, Lz4Raw = 7 };

enum class PageType : int32_t { DataPage = 0, DictionaryPage = 2, DataPageV2 = 3 };

enum class TimeUnit { Millis, Micros, Nanos };

// The logical type of a schema element (a union in the format).
struct LogicalType {
  enum class Kind { None, String, List, Decimal, Date, Time, Timestamp, Integer, Uuid };
  Kind kind = Kind::None;
  int32_t scale = 0, precision = 0;   // Decimal
  TimeUnit unit = TimeUnit::Millis;   // Time, Timestamp
  bool adjustedToUtc = false;         // Time, Timestamp
  int8_t bitWidth = 0;                // Integer
  bool isSigned = true;               // Integer
};

struct SchemaElement {
  std::optional<PhysicalType> type;  // absent for groups
  int32_t typeLength = 0;
  Repetition repetition = Repetition::Optional;
  std::string name;
  int32_t numChildren = 0;
  std::optional<ConvertedType> convertedType;
  int32_t scale = 0, precision = 0;
  LogicalType logicalType;
};

// min and max in the column's plain encoding (byte arrays without length).
struct Statistics {
  std::optional<int64_t> nullCount;
  std::optional<std::string> minValue, maxValue;
};

struct ColumnMetaData {
  PhysicalType type = PhysicalType::Int32;
  std::vector<Encoding> encodings;
  std::vector<std::string> pathInSchema;
  Codec codec = Codec::Uncompressed;
  int64_t numValues = 0;
  int64_t totalUncompressedSize = 0;
  int64_t totalCompressedSize = 0;
  int64_t dataPageOffset = 0;
  std::optional<int64_t> dictionaryPageOffset;
  Statistics statistics;
};

struct RowGroup {
  std::vector<ColumnMetaData> columns;
  int64_t totalByteSize = 0;
  int64_t numRows = 0;
};

struct KeyValue {
  std::string key, value;
};

struct FileMetaData {
  int32_t version = 2;
  std::vector<SchemaElement> schema;  // the root first, then the tree depth first
  int64_t numRows = 0;
  std::vector<RowGroup> rowGroups;
  std::vector<KeyValue> keyValues;
  std::string createdBy;
};

struct PageHeader {
  PageType type = PageType::DataPage;
  int32_t uncompressedSize = 0;
  int32_t compressedSize = 0;
  // The CRC-32 (gzip) of the page's bytes as stored (after compression); written for
  // every page, checked when present.
  std::optional<uint32_t> crc;
  // data page
  int32_t numValues = 0;
  Encoding encoding = Encoding::Plain;
  Encoding definitionLevelEncoding = Encoding::Rle;
  Encoding repetitionLevelEncoding = Encoding::Rle;
  // dictionary page (numValues and encoding above are shared)
};

std::string encodeFileMetaData(const FileMetaData& meta);
FileMetaData decodeFileMetaData(const uint8_t* data, size_t size);

std::string encodePageHeader(const PageHeader& header);
// Decodes the header at `data`; `headerSize` receives its encoded length.
PageHeader decodePageHeader(const uint8_t* data, size_t size, size_t& headerSize);

}  // namespace vlm::parquet
