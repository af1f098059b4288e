/*
 * Turns a table's column vectors into one complete Parquet file, handed to the sink strictly front
 * to back. Each column chunk is encoded with the file offset it will start at, and its metadata is
 * kept in memory until the footer, which describes all row groups, can be written last. The value
 * ranges of the chunks are merged per column on the way and returned with the row and byte counts.
 */
#include "engine/storage/parquet/file_writer.h"

#include <cstring>

#include "engine/storage/parquet/schema_text.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

namespace file_writer_detail {

// The schema: the root, then per column a leaf or the three-level LIST group.
std::vector<SchemaElement> buildSchema(const std::vector<ColumnSpec>& specs) {
  // The tree is flattened parent first, and the child counts let a reader rebuild it. One plain
  // and one array column give five elements: root, leaf, then list, middle and leaf.
  std::vector<SchemaElement> schema;
  SchemaElement root;
  root.name = "schema";
  root.repetition = Repetition::Required;
  root.numChildren = static_cast<int32_t>(specs.size());
  schema.push_back(root);
  for (const ColumnSpec& c : specs) {
    SchemaElement leaf = leafElement(elementType(c.type), c.scale);
    if (!isArrayType(c.type)) {
      leaf.name = c.name;
      schema.push_back(leaf);
      continue;
    }
    SchemaElement list;
    list.name = c.name;
    list.repetition = Repetition::Optional;
    list.numChildren = 1;
    list.convertedType = ConvertedType::List;
    list.logicalType.kind = LogicalType::Kind::List;
    SchemaElement middle;
    middle.name = "list";
    middle.repetition = Repetition::Repeated;
    middle.numChildren = 1;
    leaf.name = "element";
    schema.push_back(list);
    schema.push_back(middle);
    schema.push_back(leaf);
  }
  return schema;
}

}  // namespace file_writer_detail

using namespace file_writer_detail;

WrittenFile writeParquet(const std::vector<ColumnSpec>& specs, const std::vector<VectorPtr>& columns,
                         const FileWriteOptions& options, const ByteSink& sink) {
  // The emptiness test has to come first, because columns[0] is read right after it.
  if (specs.size() != columns.size() || specs.empty())
    throw RuntimeException("A Parquet file needs one column vector per column.");
  INDEX rows = columns[0]->size();
  for (size_t i = 0; i < specs.size(); ++i) {
    if (columns[i]->size() != rows) throw RuntimeException("The columns of a Parquet file must have one length.");
    if (!isStorableType(specs[i].type))
      throw RuntimeException("A " + getDataTypeName(specs[i].type) + " column cannot be stored in Parquet.");
  }
  WrittenFile written;
  written.rows = rows;
  written.ranges.resize(specs.size());
  FileMetaData meta;
  meta.schema = buildSchema(specs);
  meta.numRows = rows;
  meta.createdBy = "corvalith engine";
  meta.keyValues.push_back({kSchemaKey, encodeSchemaText(options.tableName, specs)});
  int64_t offset = 0;
  auto put = [&](const char* data, size_t size) {
    sink(data, size);
    offset += static_cast<int64_t>(size);
  };
  put(kMagic, 4);
  INDEX groupRows = options.rowGroupRows > 0 ? options.rowGroupRows : rows;
  // With 2,500,000 rows and groups of 1,048,576, the last group gets 402,848. With no rows the
  // loop does not run, and the file has a schema but no row groups.
  for (INDEX start = 0; start < rows; start += groupRows) {
    INDEX n = std::min(groupRows, rows - start);
    RowGroup group;
    group.numRows = n;
    for (size_t c = 0; c < specs.size(); ++c) {
      ColumnEncoding enc = c < options.encodings.size() ? options.encodings[c] : ColumnEncoding();
      EncodedChunk chunk = encodeColumnChunk(specs[c], *columns[c], start, n, enc, offset);
      // The chunk was encoded for the current offset, so nothing may be put between the two calls.
      put(chunk.bytes.data(), chunk.bytes.size());
      group.totalByteSize += chunk.meta.totalUncompressedSize;
      written.ranges[c].merge(chunk.range);
      group.columns.push_back(std::move(chunk.meta));
    }
    meta.rowGroups.push_back(std::move(group));
  }
  std::string footer = encodeFileMetaData(meta);
  put(footer.data(), footer.size());
  uint32_t len = static_cast<uint32_t>(footer.size());
  // A reader starts from these last eight bytes to find where the footer begins.
  char tail[8];
  std::memcpy(tail, &len, 4);
  std::memcpy(tail + 4, kMagic, 4);
  put(tail, 8);
  written.bytes = offset;
  return written;
}

}  // namespace vlm::parquet
