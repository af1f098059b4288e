// Reading the Parquet files this engine wrote: the footer is parsed once, then any
// column is decoded (all row groups, in order) into a ColumnBuilder. The reader works
// on the file's bytes in memory, usually a read-only mapping (MappedFile).
#pragma once

#include <string>
#include <vector>

#include "engine/storage/parquet/column_builder.h"
#include "engine/storage/parquet/parquet_format.h"

namespace vlm::parquet {

class ParquetFile {
 public:
  // Parses the footer of the file image [data, data + size), which must stay valid
  // while this object is used. `name` names the file in errors. Throws
  // RuntimeException for a file that is not one of ours or is damaged.
  ParquetFile(const uint8_t* data, size_t size, std::string name);

  const std::vector<ColumnSpec>& columns() const noexcept { return columns_; }
  const std::string& tableName() const noexcept { return tableName_; }
  int64_t rows() const noexcept { return meta_.numRows; }
  const FileMetaData& metadata() const noexcept { return meta_; }
  // Position of the column of that name, or -1.
  int findColumn(const std::string& name) const;
  // Appends every value of column `index` to `out`, whose spec must match the column's.
  void readColumn(int index, ColumnBuilder& out) const;

 private:
  const uint8_t* data_;
  size_t size_;
  std::string name_;
  FileMetaData meta_;
  std::string tableName_;
  std::vector<ColumnSpec> columns_;
};

// A whole file mapped read-only. The mapping stays readable after the file is deleted.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vlm::parquet
