// Reading the Parquet files this engine wrote: the footer is parsed once, then any
// column is decoded (all row groups in order, or one row group) into a ColumnBuilder.
// The reader works on a file image in memory or on an open descriptor, from which it
// reads the footer and then only the column chunks asked for, by positioned reads.
// Database scans use descriptors: mapping and unmapping many small files would
// serialise the threads that read them in parallel on the process's address-space
// lock. A parsed footer can be kept and given to a later reader of the same file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/fs/files.h"
#include "engine/storage/parquet/column_builder.h"
#include "engine/storage/parquet/parquet_format.h"
#include "engine/storage/parquet/value_range.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

// What a file's footer says: its metadata and its columns (with the engine's types).
struct ParquetFooter {
  FileMetaData meta;
  std::string tableName;
  std::vector<ColumnSpec> columns;
};
using ParquetFooterPtr = std::shared_ptr<const ParquetFooter>;

// The values of a column chunk as its statistics give them (kind None when they give
// no minimum and maximum; the null count counts when they give one). Integral and
// temporal columns, FLOAT, DOUBLE, STRING and SYMBOL; other types give an unknown
// range (a Text range too long to keep).
ValueRange statisticsRange(const ColumnMetaData& chunk, int type);

class ParquetFile {
 public:
  // Parses the footer of the file image [data, data + size), which must stay valid
  // while this object is used. `name` names the file in errors. Throws
  // RuntimeException for a file that is not one of ours or is damaged.
  ParquetFile(const uint8_t* data, size_t size, std::string name);
  // The same for the file open as `file`, which this object keeps open (a file
  // deleted meanwhile stays readable through it).
  ParquetFile(storage::FileHandle file, std::string name);
  // The same with the footer a reader of the same file parsed before.
  ParquetFile(storage::FileHandle file, std::string name, ParquetFooterPtr footer);

  const ParquetFooterPtr& footer() const noexcept { return footer_; }
  const std::vector<ColumnSpec>& columns() const noexcept { return footer_->columns; }
  const std::string& tableName() const noexcept { return footer_->tableName; }
  int64_t rows() const noexcept { return footer_->meta.numRows; }
  const FileMetaData& metadata() const noexcept { return footer_->meta; }
  // Position of the column of that name, or -1.
  int findColumn(const std::string& name) const;
  // Appends every value of column `index` to `out`, whose spec must match the column's.
  void readColumn(int index, ColumnBuilder& out) const;
  // Appends the values of column `index` in row group `group`.
  void readColumn(int index, size_t group, ColumnBuilder& out) const;

 private:
  RuntimeException corrupt(const std::string& why) const;
  // `e` naming this file (and `where` in it) when it comes from a decoder.
  RuntimeException named(const RuntimeException& e, const std::string& where) const;
  void checkLeadingMagic(const uint8_t* start) const;
  void parseFooter(const uint8_t* tail, size_t tailLength);
  void checkColumn(int index, const ColumnBuilder& out) const;
  // The bytes [offset, offset + length) of the file: in the image, or read into a
  // buffer of this thread that stays valid until its next call.
  const uint8_t* bytes(size_t offset, size_t length) const;

  const uint8_t* data_ = nullptr;  // the image, or null when reading `file_`
  storage::FileHandle file_;
  size_t size_ = 0;
  std::string name_;
  ParquetFooterPtr footer_;
};

}  // namespace vlm::parquet
