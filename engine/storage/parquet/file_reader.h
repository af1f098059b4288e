// Reading the Parquet files this engine wrote: the footer is parsed once, then any
// column is decoded (all row groups, in order) into a ColumnBuilder. The reader works
// on a file image in memory or on an open descriptor, from which it reads the footer
// and then only the column chunks asked for, by positioned reads. Database scans use
// descriptors: mapping and unmapping many small files would serialise the threads
// that read them in parallel on the process's address-space lock.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/fs/files.h"
#include "engine/storage/parquet/column_builder.h"
#include "engine/storage/parquet/parquet_format.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

class ParquetFile {
 public:
  // Parses the footer of the file image [data, data + size), which must stay valid
  // while this object is used. `name` names the file in errors. Throws
  // RuntimeException for a file that is not one of ours or is damaged.
  ParquetFile(const uint8_t* data, size_t size, std::string name);
  // The same for the file open as `file`, which this object keeps open (a file
  // deleted meanwhile stays readable through it).
  ParquetFile(storage::FileHandle file, std::string name);

  const std::vector<ColumnSpec>& columns() const noexcept { return columns_; }
  const std::string& tableName() const noexcept { return tableName_; }
  int64_t rows() const noexcept { return meta_.numRows; }
  const FileMetaData& metadata() const noexcept { return meta_; }
  // Position of the column of that name, or -1.
  int findColumn(const std::string& name) const;
  // Appends every value of column `index` to `out`, whose spec must match the column's.
  void readColumn(int index, ColumnBuilder& out) const;

 private:
  RuntimeException corrupt(const std::string& why) const;
  // `e` naming this file (and `where` in it) when it comes from a decoder.
  RuntimeException named(const RuntimeException& e, const std::string& where) const;
  void checkLeadingMagic(const uint8_t* start) const;
  void parseFooter(const uint8_t* tail, size_t tailLength);
  // The bytes [offset, offset + length) of the file: in the image, or read into a
  // buffer of this thread that stays valid until its next call.
  const uint8_t* bytes(size_t offset, size_t length) const;

  const uint8_t* data_ = nullptr;  // the image, or null when reading `file_`
  storage::FileHandle file_;
  size_t size_ = 0;
  std::string name_;
  FileMetaData meta_;
  std::string tableName_;
  std::vector<ColumnSpec> columns_;
};

}  // namespace vlm::parquet
